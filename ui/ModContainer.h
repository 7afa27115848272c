#pragma once

#include "ui/ModRow.h"
#include "ui/SyncRepaintComponent.h"

#include <memory>

class StyleSheet;

// The frame of one modulator in the rack row: its name, and either a trace
// of its recent output (closed) or its own editor (open, when selected or
// pinned). Five icon buttons along the top, shown only while the mouse is
// over the frame, enable the modulator, clear or remove its slot, start link
// mode, list its links and pin the frame open. It listens to every mouse
// event of the program, to notice the mouse leaving and the knob pressed in
// link mode. Message thread only.
class ModRow::ModContainer : public SyncRepaintComponent,
                             public juce::ChangeListener
{
public:
    explicit ModContainer (AutoMod::Ptr modulator);
    ~ModContainer() override;

    void setModulator (AutoMod::Ptr newModulator);
    AutoMod* getModulator() const { return modulator.get(); }
    // Reseeds the frame's look and redraws the icons in the colour.
    void setModColour (juce::Colour colour);
    // Button visibility from hover, selection and the modulator's state.
    void updateButtons();
    bool isPinned() const { return pinButton.getToggleState(); }
    // Selected (inside a row) or pinned.
    bool isOpen() const;
    ModRow* findModRow() const;
    juce::Component* getEditor() const { return editor.get(); }

    juce::DrawableButton& getEnableButton()    { return enableButton; }
    juce::DrawableButton& getClearButton()     { return clearButton; }
    juce::DrawableButton& getLinkButton()      { return linkButton; }
    juce::DrawableButton& getShowLinksButton() { return showLinksButton; }
    juce::DrawableButton& getPinButton()       { return pinButton; }

    void mouseMove (const juce::MouseEvent&) override  { updateButtons(); }
    void mouseEnter (const juce::MouseEvent&) override { updateButtons(); }
    void mouseExit (const juce::MouseEvent&) override  { updateButtons(); }
    void mouseDown (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    void focusLost (FocusChangeType) override { resized(); }
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

protected:
    // Only a closed frame's trace moves by itself, and only while the
    // modulator's output changes; every other change repaints where it happens.
    bool hasNewContent() override;

private:
    bool isSelected() const;
    bool isActive() const;
    void enableClicked();
    void clearClicked();
    void linkClicked();
    void pinClicked();
    void showLinksClicked();
    void setIcons (juce::Colour colour, float enableOnThickness);

    AutoMod::Ptr modulator;
    juce::DrawableButton enableButton { "IO", juce::DrawableButton::ImageFitted };
    juce::DrawableButton clearButton { "clearButton", juce::DrawableButton::ImageFitted };
    juce::DrawableButton linkButton { "link", juce::DrawableButton::ImageFitted };
    juce::DrawableButton showLinksButton { "showLinks", juce::DrawableButton::ImageFitted };
    juce::DrawableButton pinButton { "pin", juce::DrawableButton::ImageFitted };
    std::unique_ptr<StyleSheet> styleSheet;
    std::unique_ptr<juce::Component> editor;
    int editorKind = -1; // the kind the editor was made for
    juce::Array<float> shownHistory;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModContainer)
};
