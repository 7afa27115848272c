/*
 * Draws the choosers' common backdrop and adjusts font spacing.
 */
#include "ui/ComboPainters.h"

void drawComboBackground (juce::Graphics& g, juce::Component& component)
{
    const float height = (float) component.getHeight();
    // Fills first, so the outline lies on top.
    g.fillAll (component.findColour (10034, true).withAlpha (0.25f));

    const auto outline = component.findColour (10020, true);
    // Alpha climbs from 0 at the top to 0.9 at the bottom, about 0.45 halfway down.
    g.setGradientFill (juce::ColourGradient (outline.withAlpha (0.0f), 0.0f, 0.0f,
                                             outline.withAlpha (0.9f), 0.0f, height, false));
    g.drawRect (component.getLocalBounds(), 1);
}

juce::Font fontWithKerning (const juce::Font& font, float extraKerning)
{
    return font.withExtraKerningFactor (extraKerning);
}
