#pragma once

#include "ui/ColorShiftingComponent.h"
#include "ui/FilterGraph.h"
#include "ui/QL_Button.h"
#include "ui/QL_Slider.h"
#include "ui/WaveGeneratorGraph.h"

class ReverbProcessor;

// The Reverb's panel: Mix, Size, Width, Damping and PreDelay knobs, the
// filter's graph with its power switch, and the filter LFO's wave with its
// rate and amount knobs.
class Reverb_Editor : public ColorShiftingComponent,
                      public juce::ChangeListener
{
public:
    explicit Reverb_Editor (ReverbProcessor& processor);
    ~Reverb_Editor() override;

    void resized() override;
    void paint (juce::Graphics& g) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override { refreshFilterEnablement(); }

    // The graphs follow the filter's power switch.
    void refreshFilterEnablement();

    QL_Slider& getSlider (int index) { return *sliders[index]; }
    FilterGraph& getFilterGraph() { return filterGraph; }
    QL_Button& getFilterPowerButton() { return filterPowerButton; }
    WaveGeneratorGraph* getLfoGraph() const { return lfoGraph.get(); }

private:
    ReverbProcessor& processor;
    // The graphs outlive a processor that goes first; so may the editor.
    juce::WeakReference<InternalPlugin> processorRef;
    FilterGraph filterGraph;
    QL_Button filterPowerButton;
    juce::OwnedArray<QL_Slider> sliders;
    std::unique_ptr<WaveGeneratorGraph> lfoGraph;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Reverb_Editor)
};
