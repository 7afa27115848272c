#pragma once

#include "ui/ColorShiftingComponent.h"
#include "ui/PointerPresence.h"

#include <functional>
#include <memory>

class AutoMod;
class InternalPlugin;
class QL_Slider;

// A side panel of the modulation rack row: the meta knobs at its left edge,
// the MIDI modulators at its right. The panels belong to the editors, a layer
// above this one, which register how to make them; a row made before that
// shows no side panels. Each panel folds to a narrow strip with its button,
// and offers a link button that starts link mode for its selected modulator:
// it hears every press in the program, so the next knob pressed gets linked.
// Message thread only.
class ModRowPanel : public ColorShiftingComponent
{
public:
    enum class Side { meta, midi };
    using Maker = std::function<std::unique_ptr<ModRowPanel> (InternalPlugin*)>;

    static void setMaker (Side side, Maker maker);
    template <typename Panel>
    static void registerPanel (Side side)
    {
        setMaker (side, [] (InternalPlugin* p) { return std::make_unique<Panel> (p); });
    }
    // None when no maker is registered for the side.
    static std::unique_ptr<ModRowPanel> make (Side side, InternalPlugin* processor);

    ~ModRowPanel() override;

    bool isCollapsed() const { return collapseButton.getToggleState(); }
    juce::TextButton& getCollapseButton() { return collapseButton; }
    juce::DrawableButton& getLinkButton() { return linkButton; }
    // The meta knobs shown; panels without knobs have none.
    virtual int getNumKnobs() const { return 0; }
    // The row calls this after each of its rebuilds.
    virtual void refreshFromProcessor() = 0;
    // A press anywhere in the program (the panel listens to all of them).
    virtual void handlePress (const juce::MouseEvent& press) = 0;
    // The modulator the link button links: the selected meta knob's or MIDI source's.
    virtual AutoMod* getPanelModulator() const = 0;
    virtual void updateLinkButton() = 0;

    // The knob the component is, or lies inside; none when there is none.
    static QL_Slider* knobUnder (juce::Component* component);

protected:
    ModRowPanel (const juce::String& openText, const juce::String& collapsedText,
                 const juce::String& linkName, const juce::String& linkTooltip);

    // The rounded background and the header word: across the top while
    // open, turned upright along the strip while collapsed.
    void paintBackground (juce::Graphics& g, const juce::String& word);
    // The word turned upright, centred along the collapsed strip.
    void drawUprightWord (juce::Graphics& g, const juce::String& word);

    // A press while collapsed opens the panel (unless it is on the collapse
    // button, which then opens it itself). True when the panel was collapsed.
    bool openOnPress (const juce::MouseEvent& press);
    // Links the selected modulator to the knob pressed in link mode, and
    // leaves link mode unless Shift, Ctrl or Alt is held.
    void linkPressedKnob (QL_Slider& knob, const juce::MouseEvent& press);

    juce::TextButton collapseButton;
    juce::DrawableButton linkButton;

private:
    struct PressListener : juce::MouseListener
    {
        explicit PressListener (ModRowPanel& p) : panel (p) {}
        void mouseDown (const juce::MouseEvent& e) override { panel.handlePress (e); }
        ModRowPanel& panel;
    };

    void linkClicked();

    juce::String openText;
    // Hears the presses through the program's windows, not as a desktop-wide
    // listener: while one of those is registered JUCE asks the X server
    // where the pointer is ten times a second.
    PressListener pressListener { *this };
};
