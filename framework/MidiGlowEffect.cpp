/*
 * Hands each new colour to JUCE's glow and keeps a copy of it, from which applyEffect draws its
 * wash.
 */
#include "framework/MidiGlowEffect.h"

MidiGlowEffect::MidiGlowEffect()
{
    setGlowProperties (2.0f, colour);
}

void MidiGlowEffect::setGlowColour (juce::Colour newColour)
{
    colour = newColour;
    setGlowProperties (2.0f, colour);
}

void MidiGlowEffect::applyEffect (juce::Image& image, juce::Graphics& g, float scaleFactor, float alpha)
{
    juce::GlowEffect::applyEffect (image, g, scaleFactor, alpha);
    // A fully transparent colour, the default, gets no wash.
    if (colour.getAlpha() > 0)
    {
        g.setColour (colour.withAlpha (juce::jmin (colour.getFloatAlpha(), 0.2f)));
        g.fillRect (image.getBounds().toFloat() / scaleFactor);
    }
}
