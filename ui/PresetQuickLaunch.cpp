/*
 * Owns the favourite slots and lays them side by side. Names are copied into the buttons at
 * construction and live there until the destructor stores all of them, hidden ones included.
 */
#include "ui/PresetQuickLaunch.h"

#include "framework/InternalPlugin.h"
#include "ui/PresetButton.h"

PresetQuickLaunch::PresetQuickLaunch (InternalPlugin* processorToUse)
    : processor (processorToUse)
{
    for (int i = 0; i < numSlots; ++i)
    {
        auto* button = buttons.add (new PresetButton (processor));
        if (processor != nullptr)
            button->setPresetName (processor->getFavoriteName (i));
        addAndMakeVisible (button);
    }
}

PresetQuickLaunch::~PresetQuickLaunch()
{
    // This must come before the buttons are cleared, since they hold the names.
    if (processor != nullptr)
        for (int i = 0; i < numSlots; ++i)
            processor->setFavoriteName (i, buttons[i]->getPresetName());
    buttons.clear();
}

void PresetQuickLaunch::resized()
{
    // At 650 wide, 6 slots show, each 642 / 6 = 107 wide; below 500 it stays at 4, from 1000 on at
    // 10.
    const int shown = juce::jlimit (4, numSlots, getWidth() / 100);
    const float slotWidth = (float) (getWidth() - 8) / (float) shown;
    for (int i = 0; i < numSlots; ++i)
    {
        auto* button = buttons[i];
        button->setVisible (i < shown);
        if (i < shown)
            button->setBounds ((int) ((float) i * slotWidth + 4.0f), 4, (int) slotWidth, getHeight() - 8);
    }
}

void PresetQuickLaunch::paint (juce::Graphics& g)
{
    const auto area = getLocalBounds().toFloat();
    g.setColour (findColour (10001));
    g.fillRoundedRectangle (area, 4.0f);
    g.setColour (findColour (10020));
    g.drawRoundedRectangle (area, 4.0f, 1.0f);
}
