#pragma once

#include "editors/ADSR_GenGraph.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/QL_Slider.h"

class ADSRMod;

// A compact envelope panel that effects embed: the envelope's graph above
// the "A", "D", "S" and "R" knobs.
class ADSR_ControlUI : public ColorShiftingComponent,
                       public juce::ChangeListener
{
public:
    explicit ADSR_ControlUI (ADSRMod& envelope);
    ~ADSR_ControlUI() override;

    void resized() override;
    // From the envelope: "D" and "S" only while it has a decay stage.
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    const juce::OwnedArray<QL_Slider>& getKnobs() const { return knobs; }
    juce::Rectangle<int> getGraphArea() const { return graph.getBounds(); }
    ADSR_GenGraph& getGraph() { return graph; }

private:
    ADSRMod& envelope;
    ADSR_GenGraph graph;
    juce::OwnedArray<QL_Slider> knobs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ADSR_ControlUI)
};
