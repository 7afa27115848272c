#pragma once

#include "effects/dynamics/EnvGraph.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/QL_Slider.h"

// The envelope follower's panel: the history graph over a row of one knob
// per parameter.
class EnvFollowerUI : public ColorShiftingComponent
{
public:
    explicit EnvFollowerUI (EnvFollowerProcessor& processor);
    ~EnvFollowerUI() override;

    void resized() override;

    const juce::OwnedArray<QL_Slider>& getKnobs() const { return knobs; }
    EnvGraph& getGraph() { return graph; }

private:
    juce::OwnedArray<QL_Slider> knobs;
    EnvGraph graph;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EnvFollowerUI)
};
