/*
 * Passes the MIDI input calls on to one audio device manager, so enabling an input here enables it
 * for everything else that uses that manager. Only the device list comes straight from the system,
 * asked afresh at each call.
 */
#include "app/StandaloneMidiInputs.h"

namespace
{
class SystemMidiInputs : public StandaloneMidiInputs
{
public:
    explicit SystemMidiInputs (juce::AudioDeviceManager& managerToUse) : manager (managerToUse) {}

    juce::Array<juce::MidiDeviceInfo> getAvailableDevices() override { return juce::MidiInput::getAvailableDevices(); }
    bool isEnabled (const juce::String& identifier) override { return manager.isMidiInputDeviceEnabled (identifier); }
    void setEnabled (const juce::String& identifier, bool enabled) override
    {
        manager.setMidiInputDeviceEnabled (identifier, enabled);
    }
    void addCallback (const juce::String& identifier, juce::MidiInputCallback& callback) override
    {
        // The manager keeps the plain pointer, so a callback has to be removed before it is
        // destroyed.
        manager.addMidiInputDeviceCallback (identifier, &callback);
    }
    void removeCallback (const juce::String& identifier, juce::MidiInputCallback& callback) override
    {
        manager.removeMidiInputDeviceCallback (identifier, &callback);
    }

private:
    // Not owned: it must outlive this object.
    juce::AudioDeviceManager& manager;
};
} // namespace

std::unique_ptr<StandaloneMidiInputs> StandaloneMidiInputs::forSystem (juce::AudioDeviceManager& deviceManager)
{
    return std::make_unique<SystemMidiInputs> (deviceManager);
}
