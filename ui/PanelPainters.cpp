/*
 * Draws the backgrounds of panels and buttons from a given colour or the component's own colours,
 * keeping no state between calls. The button painter works its colour out in steps whose order
 * matters: choose on or off, override, brighten, dim, turn the hue, then cap the opacity.
 * paintButtonBackground only passes a juce::Button on to it.
 */
#include "ui/PanelPainters.h"

void paintPanelBackground (juce::Graphics& g, juce::Rectangle<float> bounds, juce::Colour colour)
{
    constexpr float corner = 4.0f;
    g.setColour (colour);
    g.fillRoundedRectangle (bounds.reduced (1.0f), corner);

    const juce::ColourGradient rim (colour.withMultipliedBrightness (1.35f).withRotatedHue (bounds.getX() / 15000.0f),
                                    bounds.getX() + bounds.getWidth() * 0.2f, bounds.getY() + bounds.getHeight() * 0.2f,
                                    colour.withMultipliedBrightness (0.75f).withRotatedHue (bounds.getRight() / 15000.0f),
                                    bounds.getX() + bounds.getWidth() * 0.9f, bounds.getY() + bounds.getHeight() * 0.9f,
                                    true);
    g.setGradientFill (rim);
    g.drawRoundedRectangle (bounds.reduced (1.5f), corner, 1.5f);
    g.drawRoundedRectangle (bounds.reduced (0.75f), corner, 1.5f);
}

void paintPlainBackground (juce::Graphics& g, juce::Component& component)
{
    g.fillAll (component.findColour (10000, true));
}

void drawParameterButtonBackground (juce::Graphics& g, juce::Component& component, bool mouseOver, bool buttonDown, bool on)
{
    const int width = component.getWidth(), height = component.getHeight();
    if (width < 10 || height < 10)
        return;

    const auto& properties = component.getProperties();
    auto colour = on ? component.findColour (juce::TextButton::buttonOnColourId)
                     : component.findColour (juce::TextButton::buttonColourId);
    if (! on)
        colour = colour.withSaturation (juce::jmin (colour.getSaturation(), 0.33f));
    // Having the property is enough, even with the value false. The test follows the desaturation,
    // so it replaces the muted colour too.
    if (properties.contains ("alwaysOn"))
        colour = component.findColour (juce::TextButton::buttonOnColourId);
    if (mouseOver || buttonDown)
        colour = colour.brighter (0.2f);
    if (! component.isEnabled())
        colour = colour.withMultipliedSaturation (0.33f).withMultipliedAlpha (0.33f).withMultipliedBrightness (0.25f);
    colour = colour.withRotatedHue (hueDriftAt (component.getX(), component.getY()));
    // Capped last, so opaque colours become translucent, while a disabled one, already at 0.33 or
    // less, keeps its alpha.
    colour = colour.withAlpha (juce::jmin (colour.getFloatAlpha(), 0.45f));

    const float w = (float) width, h = (float) height;
    // The fade ends at h or w / 2, whichever is greater: on a 100 by 20 button it runs 50 pixels,
    // so the bottom edge still has about 60% of the top's alpha.
    g.setGradientFill (juce::ColourGradient (colour, w / 2.0f, 0.0f,
                                             colour.withAlpha (0.0f), w / 2.0f, juce::jmax (h, w / 2.0f), false));
    // The size check above keeps the corner radius positive: a height of 10 gives about 1.3.
    if ((bool) properties.getWithDefault ("square", false))
        g.fillRect (1.0f, 1.0f, w - 2.0f, h - 2.0f);
    else
        g.fillRoundedRectangle (1.0f, 1.0f, w - 2.0f, h - 2.0f, h / 3.0f - 2.0f);
}

void paintButtonBackground (juce::Graphics& g, juce::Button& button, bool highlighted, bool down, bool toggled)
{
    drawParameterButtonBackground (g, button, highlighted, down, toggled);
}
