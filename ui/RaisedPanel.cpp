/*
 * Fills a rounded rectangle in the given colour, then strokes its outline twice with one radial
 * gradient, so the rim goes from a brighter to a darker shade with distance from the middle.
 */
#include "ui/RaisedPanel.h"

void drawRaisedPanel (juce::Graphics& g, juce::Rectangle<float> bounds, juce::Colour colour)
{
    if (bounds.isEmpty())
        return;

    constexpr float corner = 4.0f;
    g.setColour (colour);
    g.fillRoundedRectangle (bounds.reduced (1.0f), corner);

    const auto scaled = [] (juce::Colour c, float factor)
    {
        return c.withBrightness (juce::jlimit (0.0f, 1.0f, c.getBrightness() * factor));
    };
    const auto inner = scaled (colour, 1.35f).withRotatedHue (bounds.getX() / 15000.0f);
    const auto outer = scaled (colour, 0.75f).withRotatedHue (bounds.getRight() / 15000.0f);

    // Measured from the middle: light up to a fifth of the size, dark from nine tenths.
    const auto centre = bounds.getCentre();
    // Half the longer side: on a 200 by 40 panel it is 100, so the middle of a long edge, about 20
    // away, gets the light shade and the short ends the dark one.
    const float radius = juce::jmax (bounds.getWidth(), bounds.getHeight()) * 0.5f;
    juce::ColourGradient rim (inner, centre, outer, centre.translated (radius, 0.0f), true);
    rim.clearColours();
    rim.addColour (0.0, inner);
    rim.addColour (0.2, inner);
    rim.addColour (0.9, outer);
    rim.addColour (1.0, outer);

    g.setGradientFill (rim);
    g.drawRoundedRectangle (bounds.reduced (1.5f), corner, 1.5f);
    g.drawRoundedRectangle (bounds.reduced (0.75f), corner, 1.5f);
}
