/*
 * Draws one favourite slot and handles its clicks. The stored name is the whole state: empty means
 * free, and the click handler, the colours and the mark all branch on it. Processor changes arrive
 * through the display listener and end in a posted repaint, because the highlight depends on
 * comparing the stored name with the processor's present one.
 */
#include "ui/PresetButton.h"

#include "framework/InternalPlugin.h"
#include "ui/GraphBackground.h"

PresetQuickLaunch::PresetButton::PresetButton (InternalPlugin* processorToUse)
    : processor (processorToUse)
{
    if (processor != nullptr)
        processor->addDisplayListener (this);
    setRepaintsOnMouseActivity (true);
}

PresetQuickLaunch::PresetButton::~PresetButton()
{
    if (processor != nullptr)
        processor->removeDisplayListener (this);
}

void PresetQuickLaunch::PresetButton::setPresetName (const juce::String& name)
{
    presetName = name;
    repaint();
}

void PresetQuickLaunch::PresetButton::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&)
{
    repaintPoster.triggerAsyncUpdate();
}

void PresetQuickLaunch::PresetButton::mouseDown (const juce::MouseEvent& event)
{
    if (processor == nullptr)
        return;

    // Emptiness is tested before the clear zone, so a click on the "+" of a free slot stores a
    // name although it lands where a filled slot has its "x".
    if (presetName.isEmpty())
        setPresetName (processor->getPresetName());
    else if (isInClearZone (event.x))
        setPresetName ({});
    else
        processor->loadPreset (presetName, false);
}

void PresetQuickLaunch::PresetButton::paint (juce::Graphics& g)
{
    const int width = getWidth(), height = getHeight();
    const bool hasName = presetName.isNotEmpty();

    auto background = findColour (10020);
    if (isMouseOver())
        background = background.withMultipliedBrightness (1.5f);
    if (hasName)
        background = background.withMultipliedBrightness (1.2f);
    g.setColour (background);
    g.fillRoundedRectangle (2.0f, 2.0f, (float) width - 4.0f, (float) height - 4.0f, (float) (height / 4));

    const bool isLoaded = processor != nullptr && presetName == processor->getPresetName();
    g.setColour (findColour (isLoaded ? 10005 : 10006));
    g.drawText (hasName ? presetName : juce::String (" - set - "), 10, 4, width - 39, height - 8,
                juce::Justification::centredLeft, true);

    g.setFont (15.0f);
    auto markColour = juce::Colour (0xffd3d3d3);
    // In a button 120 wide the zone starts at x = 95, and the mark spans 97 to 112 inside it.
    if (hasName && isMouseOver() && isInClearZone (getMouseXYRelative().x))
        markColour = juce::Colour (0xff8b0000);
    g.setColour (markColour);
    g.drawText (hasName ? "x" : "+", juce::Rectangle<float> ((float) width - 23.0f, (float) height / 2.0f - 7.5f, 15.0f, 15.0f),
                juce::Justification::centred, true);

    paintGraphBackground (g, *this);
}
