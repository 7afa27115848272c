#include "browser/SearchLayout.h"

#include "ui/PanelHeader.h"

SearchLayout::SearchLayout (InternalPlugin* processorToSearchFor) : processor (processorToSearchFor)
{
    setName ("SearchLayout");
}

SearchLayout::~SearchLayout() = default;

void SearchLayout::paint (juce::Graphics& g)
{
    updateColours();
    const auto bounds = getLocalBounds().toFloat().reduced (2.0f);
    if (bounds.getWidth() < 20.0f || bounds.getHeight() < 20.0f)
        return;
    g.setColour (findColour (10034));
    g.fillRoundedRectangle (bounds, 4.0f);
    drawPanelHeader (g, *this, "Presets", bounds.withHeight (14.0f), false);
    const auto field = bounds.withTrimmedTop (20.0f).withHeight (24.0f).reduced (6.0f, 0.0f);
    g.setColour (findColour (10000));
    g.fillRoundedRectangle (field, 3.0f);
    g.setColour (findColour (10006).withAlpha (0.5f));
    g.setFont (juce::Font (13.0f));
    g.drawText ("Search presets", field.reduced (6.0f, 0.0f), juce::Justification::centredLeft);
}
