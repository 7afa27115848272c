/*
 * Draws the glow effect from one empty image onto another and checks the centre pixel, so whatever
 * colour appears there comes from the glow.
 */
#include <gtest/gtest.h>

#include "framework/MidiGlowEffect.h"

namespace
{
juce::Colour centreAfterGlow (juce::Colour glowColour)
{
    juce::Image source (juce::Image::ARGB, 20, 20, true);
    juce::Image target (juce::Image::ARGB, 20, 20, true);
    MidiGlowEffect glow;
    glow.setGlowColour (glowColour);
    juce::Graphics g (target);
    glow.applyEffect (source, g, 1.0f, 1.0f);
    return target.getPixelAt (10, 10);
}

TEST (MidiGlowEffect, WashesTheControlInItsColourAtMostOneFifthOpaque)
{
    const auto washed = centreAfterGlow (juce::Colours::red);
    // Opaque red is capped at 0.2, whereas an alpha of 0.1 below passes unchanged rather than
    // being scaled to 0.02.
    EXPECT_NEAR (washed.getFloatAlpha(), 0.2f, 0.02f);
    EXPECT_GT (washed.getRed(), 200);

    const auto faint = centreAfterGlow (juce::Colours::red.withAlpha (0.1f));
    EXPECT_NEAR (faint.getFloatAlpha(), 0.1f, 0.02f);

    EXPECT_EQ (centreAfterGlow (juce::Colour (0x00000000u)).getAlpha(), 0);
}
} // namespace
