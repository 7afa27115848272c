#pragma once

#include "ui/ColorShiftingComponent.h"
#include "ui/FilterGraph.h"
#include "ui/QL_Slider.h"

class DelayProcessor;

// The Delay's panel: per tap its level, feedback, pan and time knobs above a
// filter graph with the filter's four knobs below it, and vertical Dry and
// Wet faders at the right edge.
class DelayUI : public ColorShiftingComponent,
                public juce::ChangeListener,
                public juce::AsyncUpdater
{
public:
    explicit DelayUI (DelayProcessor& processor);
    ~DelayUI() override;

    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void handleAsyncUpdate() override;

    QL_Slider& getSlider (int index) { return *sliders[index]; }
    FilterGraph& getGraph (int tap) { return *graphs[tap]; }

    // Parameter indices of a tap's knobs.
    static int knobIndex (int tap, int knobInTap) { return 3 + 9 * tap + knobInTap; }

private:
    DelayProcessor& processor;
    // The graphs outlive a processor that goes first; so may the editor.
    juce::WeakReference<InternalPlugin> processorRef;
    juce::OwnedArray<QL_Slider> sliders;
    juce::OwnedArray<FilterGraph> graphs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DelayUI)
};
