#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Glow that a MIDI-learnable control can use to show its learn state: JUCE's
// glow, then a light wash of the colour over the whole control.
class MidiGlowEffect : public juce::GlowEffect
{
public:
    MidiGlowEffect();

    void setGlowColour (juce::Colour newColour);
    juce::Colour getGlowColour() const { return colour; }

    void applyEffect (juce::Image& image, juce::Graphics& g, float scaleFactor, float alpha) override;

private:
    juce::Colour colour { 0x00000000u };
};
