#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class MySharedData;
class QL_AudioDevSelector;

// The standalone program's "Audio & Midi" page: the devices, channels and
// MIDI ports of the given device manager (the shared state's in the program).
// It only shows what the manager offers; it opens nothing by itself.
class AudioSettingsLayout : public juce::Component
{
public:
    explicit AudioSettingsLayout (juce::AudioDeviceManager& deviceManager);
    ~AudioSettingsLayout() override;

    void resized() override;

private:
    std::shared_ptr<MySharedData> sharedData;
    juce::AudioDeviceManager& deviceManager;
    std::unique_ptr<QL_AudioDevSelector> selector;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioSettingsLayout)
};
