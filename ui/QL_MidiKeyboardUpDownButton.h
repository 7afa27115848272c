#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class QL_MidiKeyboardComponent;

// One of the keyboard's two octave buttons. The keyboard draws it, so the
// arrow follows the keyboard's orientation and colours.
class QL_MidiKeyboardUpDownButton : public juce::Button
{
public:
    QL_MidiKeyboardUpDownButton (QL_MidiKeyboardComponent& keyboard, int delta);

    // −1 scrolls one octave down, +1 one octave up.
    const int delta;

protected:
    void clicked() override;
    void paintButton (juce::Graphics& g, bool isMouseOver, bool isButtonDown) override;

private:
    QL_MidiKeyboardComponent& keyboard;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QL_MidiKeyboardUpDownButton)
};
