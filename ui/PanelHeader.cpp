/*
 * Fills a rounded bar and centres an italic title on it, looking both colours up through the
 * component's parents when it doesn't specify them itself.
 */
#include "ui/PanelHeader.h"

void drawPanelHeader (juce::Graphics& g, juce::Component& component, const juce::String& title,
                      juce::Rectangle<float> area, bool highlighted)
{
    auto fill = component.findColour (10031, true);
    auto text = component.findColour (10032, true);
    if (highlighted)
    {
        fill = fill.brighter (0.15f);
        text = text.brighter (0.15f);
    }

    g.setColour (fill);
    g.fillRoundedRectangle (area, 4.0f);

    g.setColour (text);
    g.setFont (juce::Font (10.0f, juce::Font::italic));
    // Leaves 10 pixels free at each end; a bar 15 wide would give -5, so the width stops at 0.
    const juce::Rectangle<float> titleArea (area.getX() + 10.0f, area.getY(),
                                            juce::jmax (area.getWidth() - 20.0f, 0.0f),
                                            juce::jmax (area.getHeight(), 0.0f));
    g.drawText (title.toUpperCase(), titleArea, juce::Justification::centred, false);
}
