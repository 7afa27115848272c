#include "ui/QL_MidiKeyboardUpDownButton.h"

#include "ui/QL_MidiKeyboardComponent.h"

QL_MidiKeyboardUpDownButton::QL_MidiKeyboardUpDownButton (QL_MidiKeyboardComponent& owner, int d)
    : juce::Button ({}), delta (d), keyboard (owner)
{
    setOpaque (true);
}

void QL_MidiKeyboardUpDownButton::clicked()
{
    // Always lands on a C: down on the C at or below the key before the
    // first visible one, up on the next C above it.
    auto note = (int) keyboard.getLowestVisibleKey();
    note = delta < 0 ? (note - 1) / 12 : note / 12 + 1;
    keyboard.setLowestVisibleKey ((float) (note * 12));
}

void QL_MidiKeyboardUpDownButton::paintButton (juce::Graphics& g, bool isMouseOver, bool isButtonDown)
{
    keyboard.drawUpDownButton (g, getWidth(), getHeight(), isMouseOver, isButtonDown, delta > 0);
}
