/*
 * Ties a control row to its chain slot: change messages from the slot and moves in the component
 * tree both queue an asynchronous update, which ends in refreshFromEffect. Drawing is left to
 * DynamicControl unless the slot holds a loaded instrument, which gets a gradient look of its own.
 */
#include "editors/PluginRow.h"

#include "framework/PluginEffect.h"

PluginRow::PluginRow (const juce::String& name, PluginReferencer::Ptr slotToShow)
    : DynamicControl (name), slot (std::move (slotToShow))
{
    if (slot != nullptr)
        slot->addChangeListener (this);
    setColourShift (-0.02f, 1.0f);
    setSize (20, 150);
}

PluginRow::~PluginRow()
{
    cancelPendingUpdate();
    if (slot != nullptr)
        slot->removeChangeListener (this);
}

EffectsHost* PluginRow::getLinkedObject() const
{
    return slot != nullptr ? slot->getEffect().getHost() : nullptr;
}

void PluginRow::paint (juce::Graphics& g)
{
    const bool instrument = slot != nullptr && slot->isLoaded() && slot->getEffect().getLoadedDescription().isInstrument;
    if (! instrument)
    {
        DynamicControl::paint (g);
        return;
    }

    updateColours();
    if (isAnimating())
        return;
    // The hue turn grows with the width: a row 300 wide gives s = 0.02, a fiftieth of the colour
    // circle.
    const float w = (float) getWidth(), h = (float) getHeight(), s = w / 15000.0f;
    const auto top = findColour (10000);
    g.setGradientFill (juce::ColourGradient (top, 0.0f, 0.0f, top.withMultipliedBrightness (0.75f).withRotatedHue (s), 0.0f, h, false));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 4.0f);
    const auto edge = findColour (10002);
    g.setGradientFill (juce::ColourGradient (edge, 0.0f, 0.0f, edge.withMultipliedBrightness (1.2f).withRotatedHue (s), 0.0f, h, false));
    // Inset by half the 1.5 stroke, so the outline stays inside the bounds.
    g.drawRoundedRectangle (0.75f, 0.75f, w - 1.5f, h - 1.5f, 4.0f, 1.5f);
}
