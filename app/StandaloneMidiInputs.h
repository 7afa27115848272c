#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>

// The MIDI inputs the standalone program plays from: which exist, which are
// enabled, and who hears them. The program's own come from the system
// through the device manager; tests give inputs they can play into.
class StandaloneMidiInputs
{
public:
    virtual ~StandaloneMidiInputs() = default;

    virtual juce::Array<juce::MidiDeviceInfo> getAvailableDevices() = 0;
    virtual bool isEnabled (const juce::String& identifier) = 0;
    virtual void setEnabled (const juce::String& identifier, bool enabled) = 0;
    virtual void addCallback (const juce::String& identifier, juce::MidiInputCallback& callback) = 0;
    virtual void removeCallback (const juce::String& identifier, juce::MidiInputCallback& callback) = 0;

    // The system's inputs, enabled and heard through this device manager.
    static std::unique_ptr<StandaloneMidiInputs> forSystem (juce::AudioDeviceManager& deviceManager);
};
