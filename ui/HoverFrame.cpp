/*
 * Fills a rounded rectangle and outlines it, brightening both colours for the mouse and desktop
 * states in turn, so together they multiply by 1.95.
 */
#include "ui/HoverFrame.h"

void paintHoverFrame (juce::Graphics& g, juce::Component& component, juce::Colour fill, juce::Colour outline)
{
    // Stays true through a drag that leaves the component.
    if (component.isMouseOverOrDragging (true))
    {
        fill = fill.withMultipliedBrightness (1.3f);
        outline = outline.withMultipliedBrightness (1.3f);
    }
    if (component.isOnDesktop())
    {
        fill = fill.withMultipliedBrightness (1.5f);
        outline = outline.withMultipliedBrightness (1.5f);
    }
    g.setColour (fill);
    g.fillRoundedRectangle (component.getLocalBounds().toFloat(), 4.0f);
    g.setColour (outline);
    g.drawRoundedRectangle (1.0f, 1.0f, (float) component.getWidth() - 2.0f, (float) component.getHeight() - 2.0f, 4.0f, 1.0f);
}
