/*
 * Paints a popup-menu row in layers: hover highlight, tick tint, then icon and text. With text,
 * the icon takes a slot at the left; without text, it fills the row. Everything drawn comes from
 * the copies taken at construction, the row's size and state, and the look-and-feel colours.
 */
#include "ui/CustomMenuItem.h"

#include "ui/ComboPainters.h"

CustomMenuItem::CustomMenuItem (const juce::DrawablePath& source, const juce::String& textToShow, bool isTicked)
    : juce::PopupMenu::CustomComponent (true), text (textToShow), ticked (isTicked)
{
    icon.setPath (source.getPath());
    icon.setFill (source.getFill());
    icon.setStrokeFill (source.getStrokeFill());
    // Always 1.0, whatever the source has: only its path and two fills are carried over.
    icon.setStrokeThickness (1.0f);
}

void CustomMenuItem::getIdealSize (int& idealWidth, int& idealHeight)
{
    idealWidth = 100;
    idealHeight = 25;
}

void CustomMenuItem::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    g.setFont (fontWithKerning (juce::Font (12.0f), 0.075f));

    const auto highlight = findColour (10002, true);
    const juce::Rectangle<float> row (2.0f, 2.0f, (float) w - 4.0f, (float) h - 4.0f);
    if (isMouseOver() || isItemHighlighted())
    {
        g.setColour (highlight.withAlpha (0.5f));
        g.fillRect (row);
    }
    if (ticked)
    {
        // Both layers are half transparent, so a ticked row under the mouse shows both.
        g.setColour (highlight.withRotatedHue (0.15f).withAlpha (0.5f));
        g.fillRect (row);
    }

    if (text.isNotEmpty())
    {
        juce::Rectangle<int> textArea (4, 4, w - 8, h - 8);
        // An empty path has length 0, and the text then keeps its plain 4 px inset.
        if (icon.getPath().getLength() != 0.0f)
        {
            // A 100 x 25 row gives a 21 x 17 slot, with the text starting at x = 29.
            const juce::Rectangle<float> iconArea (2.0f, 4.0f, (float) juce::jmax (h - 4, 0), (float) juce::jmax (h - 8, 0));
            icon.drawWithin (g, iconArea, juce::RectanglePlacement::centred, 1.0f);
            textArea = { h + 4, 0, w - h - 4, h };
        }
        g.setColour (findColour (10006, true));
        g.drawText (text, textArea, juce::Justification::centredLeft, true);
    }
    else
    {
        // The icon is stretched without keeping its proportions: 80 x 19 in a 100 x 25 row.
        const juce::Rectangle<float> iconArea (10.0f, 3.0f, (float) juce::jmax (w - 20, 0), (float) juce::jmax (h - 6, 0));
        icon.drawWithin (g, iconArea, juce::RectanglePlacement::stretchToFit, 1.0f);
    }
}
