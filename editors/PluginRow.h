#pragma once

#include "editors/DynamicControl.h"
#include "framework/PluginReferencer.h"

// A control row bound to one chain slot, which it keeps alive and listens to.
class PluginRow : public DynamicControl,
                  public juce::ChangeListener,
                  public juce::AsyncUpdater
{
public:
    PluginRow (const juce::String& name, PluginReferencer::Ptr slot);
    ~PluginRow() override;

    PluginReferencer* getSlot() const { return slot.get(); }
    // The chain that holds the slot's effect.
    EffectsHost* getLinkedObject() const override;

    virtual void slotHook() {}
    // Brings the row in line with its slot.
    virtual void refreshFromEffect() {}

    juce::String getTooltip() override { return "Plugin Row"; }
    void paint (juce::Graphics& g) override;
    // Coming on screen brings the row in line with its slot.
    void parentHierarchyChanged() override { triggerAsyncUpdate(); }
    void changeListenerCallback (juce::ChangeBroadcaster*) override { triggerAsyncUpdate(); }
    void handleAsyncUpdate() override { refreshFromEffect(); }

protected:
    PluginReferencer::Ptr slot;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginRow)
};
