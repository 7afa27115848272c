#pragma once

#include "framework/PluginReferencer.h"
#include "ui/ColorShiftingComponent.h"

// The name strip at the top of an effect panel: it shows the slot's effect
// and opens the effect menu on a press. It keeps the slot the panel had when
// it was built.
class EffectSelector : public ColorShiftingComponent,
                       public juce::ChangeListener,
                       public juce::AsyncUpdater
{
public:
    explicit EffectSelector (PluginReferencer::Ptr slot);
    ~EffectSelector() override;

    PluginReferencer* getSlot() const { return slot.get(); }
    // What the strip reads now.
    juce::String getShownText() const;

    // The press that opens the effect menu for the slot.
    void showEffectMenu();

    void mouseDown (const juce::MouseEvent&) override { showEffectMenu(); }
    void paint (juce::Graphics& g) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override { triggerAsyncUpdate(); }
    void handleAsyncUpdate() override { repaint(); }

private:
    PluginReferencer::Ptr slot;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EffectSelector)
};
