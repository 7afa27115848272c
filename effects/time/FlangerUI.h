#pragma once

#include "ui/ColorShiftingComponent.h"
#include "ui/Goniometer.h"
#include "ui/QL_Slider.h"
#include "ui/WaveGeneratorGraph.h"

class FlangerProcessor;

// The Flanger's panel: the LFO graph with "Freq" under it and "Depth" beside
// it, four knobs below, and a goniometer of the signal entering the effect
// framed by "Spread" and "Feedback".
class FlangerUI : public ColorShiftingComponent,
                  public juce::SettableTooltipClient,
                  public juce::Button::Listener
{
public:
    explicit FlangerUI (FlangerProcessor& flanger);
    ~FlangerUI() override;

    void resized() override;
    void buttonClicked (juce::Button*) override {}

    QL_Slider& slider (int index) { return *sliders[index]; }
    WaveGeneratorGraph& getGraph() { return *graph; }
    Goniometer& getGoniometer() { return *goniometer; }

private:
    std::unique_ptr<WaveGeneratorGraph> graph;
    std::unique_ptr<Goniometer> goniometer;
    juce::OwnedArray<QL_Slider> sliders;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FlangerUI)
};
