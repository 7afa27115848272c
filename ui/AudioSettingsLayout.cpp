/*
 * Hosts one device selector built over the given manager and keeps it inset by 10 pixels on every
 * side.
 */
#include "ui/AudioSettingsLayout.h"

#include "services/MySharedData.h"
#include "ui/QL_AudioDevSelector.h"

AudioSettingsLayout::AudioSettingsLayout (juce::AudioDeviceManager& manager)
    : sharedData (getSharedData()),
      deviceManager (manager)
{
    selector = std::make_unique<QL_AudioDevSelector> (deviceManager, 0, 16, 0, 16, true, true, true, false);
    addAndMakeVisible (*selector);
    setRepaintsOnMouseActivity (true);
    // Comes after the selector is made: setSize calls resized(), which uses the selector without a
    // null check.
    setSize (400, 500);
    setOpaque (false);
}

AudioSettingsLayout::~AudioSettingsLayout() = default;

void AudioSettingsLayout::resized()
{
    selector->setColour (juce::Label::backgroundColourId, juce::Colour (0x00000000));
    selector->sendLookAndFeelChange();
    selector->setBounds (10, 10, getWidth() - 20, getHeight() - 20);
}
