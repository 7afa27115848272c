#pragma once

#include "framework/EffectsReferencer.h"
#include "ui/ColorShiftingComponent.h"

class EffectPanel;
class EffectsHost;

// The quick-control view of an effects chain: four panels side by side, one
// per chain slot 0 to 3. It stores nothing of its own: what the user changes
// lands in the chain. It follows the chain through a referencer, so it
// outlives the chain safely, and it carries the drags that move an effect
// from one panel to another. Message thread only.
class EffectsRack : public ColorShiftingComponent,
                    public juce::TooltipClient,
                    public juce::ChangeListener,
                    public juce::AsyncUpdater,
                    public juce::DragAndDropContainer
{
public:
    static constexpr int numPanels = 4;

    explicit EffectsRack (EffectsHost* chain);
    ~EffectsRack() override;

    // Re-binds every panel to its chain slot (only while on screen and while
    // the chain exists).
    void rebuildPanels();

    int getNumPanels() const { return panels.size(); }
    EffectPanel* getPanel (int index) const { return panels[index]; }
    EffectsHost* getHost() const { return referencer->getHost(); }

    juce::String getTooltip() override { return "Effects Rack\nQuick control of an effects chain"; }
    void resized() override;
    void parentHierarchyChanged() override { triggerAsyncUpdate(); }
    void changeListenerCallback (juce::ChangeBroadcaster*) override { triggerAsyncUpdate(); }
    void handleAsyncUpdate() override { rebuildPanels(); }

private:
    EffectsReferencer::Ptr referencer;
    juce::OwnedArray<EffectPanel> panels;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EffectsRack)
};
