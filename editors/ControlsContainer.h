#pragma once

#include "editors/DynamicControl.h"

#include <memory>

class EffectsHost;

// The chain's own row: a button per control its chain names, which shows
// that control in the row until its close button (or Delete) hides it. It
// stands for the chain through a referencer, so it outlives the chain safely.
class ControlsContainer : public DynamicControl,
                          public juce::Button::Listener,
                          public juce::ChangeListener,
                          public juce::AsyncUpdater
{
public:
    explicit ControlsContainer (EffectsHost* host);
    ~ControlsContainer() override;

    EffectsHost* getHost() const { return referencer->getHost(); }
    int getNumListButtons() const { return buttons.size(); }
    juce::TextButton* getListButton (int index) const { return buttons[index]; }
    juce::Component* getShownControl() const { return shown.get(); }
    juce::DrawableButton& getCloseButton() { return close; }

    // Shows control `index` of the chain; false when the chain makes none.
    bool showControl (int index);
    void closeControl();

    juce::String getTooltip() override;
    void resized() override;
    void buttonClicked (juce::Button* button) override;
    bool keyPressed (const juce::KeyPress& key, juce::Component* origin) override;
    using DynamicControl::keyPressed;
    void changeListenerCallback (juce::ChangeBroadcaster*) override { triggerAsyncUpdate(); }
    void handleAsyncUpdate() override { resized(); }

private:
    juce::OwnedArray<juce::TextButton> buttons;
    juce::DrawableButton close { "load", juce::DrawableButton::ImageFitted };
    std::unique_ptr<juce::Component> shown;
    int shownWidth = 0; // the control's own width, before the row laid it out

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ControlsContainer)
};
