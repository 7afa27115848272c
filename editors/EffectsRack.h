#pragma once

#include "ui/ColorShiftingComponent.h"

class EffectsHost;

// Stand-in for the quick-control rack of an effects chain: until the rack
// itself is built it shows what each of the chain's four slots holds, and
// follows the chain's changes. Message thread only; the chain outlives it.
class EffectsRack : public ColorShiftingComponent,
                    public juce::TooltipClient,
                    public juce::ChangeListener,
                    public juce::AsyncUpdater
{
public:
    static constexpr int numPanels = 4;

    explicit EffectsRack (EffectsHost* chain);
    ~EffectsRack() override;

    // What slot `index` shows: its effect's name, or "Empty".
    juce::String getSlotText (int index) const;

    juce::String getTooltip() override { return "Effects Rack\nQuick control of an effects chain"; }
    void paint (juce::Graphics& g) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void handleAsyncUpdate() override { repaint(); }

private:
    juce::WeakReference<EffectsHost> chain;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EffectsRack)
};
