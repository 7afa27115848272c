#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "app/QL_PluginStandaloneApp.h"
#include "app/StandaloneMidiInputs.h"
#include "services/MySharedData.h"
#include "services/StandInService.h"

namespace kova::test
{
// An output device that plays only when the test pumps it: each pump hands
// the device manager's callback one block, as a driver's thread would.
class PumpedDevice : public juce::AudioIODevice
{
public:
    explicit PumpedDevice (const juce::String& name) : juce::AudioIODevice (name, "Pumped") {}
    ~PumpedDevice() override { close(); }

    juce::StringArray getOutputChannelNames() override { return { "Left", "Right" }; }
    juce::StringArray getInputChannelNames() override { return {}; }
    juce::Array<double> getAvailableSampleRates() override { return { 44100.0, 48000.0, 96000.0 }; }
    juce::Array<int> getAvailableBufferSizes() override { return { 32, 256, 512, 8192 }; }
    int getDefaultBufferSize() override { return 512; }
    juce::String open (const juce::BigInteger&, const juce::BigInteger& outputs, double rate, int block) override
    {
        opened = true;
        activeOutputs = outputs;
        currentRate = rate;
        currentBlock = block;
        return {};
    }
    void close() override
    {
        stop();
        opened = false;
    }
    bool isOpen() override { return opened; }
    void start (juce::AudioIODeviceCallback* callback) override
    {
        if (callback != nullptr)
            callback->audioDeviceAboutToStart (this);
        playing = callback;
    }
    void stop() override
    {
        if (auto* old = std::exchange (playing, nullptr))
            old->audioDeviceStopped();
    }
    bool isPlaying() override { return playing != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return currentBlock; }
    double getCurrentSampleRate() override { return currentRate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return {}; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    // Plays `blocks` blocks; the loudest block's RMS over both channels, or
    // -1 when nothing is playing.
    float pump (int blocks = 1)
    {
        if (playing == nullptr)
            return -1.0f;
        juce::AudioBuffer<float> out (2, currentBlock);
        float loudest = 0.0f;
        for (int b = 0; b < blocks; ++b)
        {
            out.clear();
            playing->audioDeviceIOCallbackWithContext (nullptr, 0, out.getArrayOfWritePointers(), 2, currentBlock, {});
            loudest = juce::jmax (loudest, out.getRMSLevel (0, 0, currentBlock), out.getRMSLevel (1, 0, currentBlock));
        }
        return loudest;
    }

private:
    bool opened = false;
    juce::AudioIODeviceCallback* playing = nullptr;
    juce::BigInteger activeOutputs;
    double currentRate = 44100.0;
    int currentBlock = 512;
};

class PumpedDeviceType : public juce::AudioIODeviceType
{
public:
    PumpedDeviceType() : juce::AudioIODeviceType ("Pumped") {}
    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool wantInputNames) const override
    {
        return wantInputNames ? juce::StringArray() : juce::StringArray ({ "Null A", "Null B" });
    }
    int getDefaultDeviceIndex (bool) const override { return 0; }
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override
    {
        return device == nullptr ? -1 : getDeviceNames (asInput).indexOf (device->getName());
    }
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice (const juce::String& outputName, const juce::String&) override
    {
        return getDeviceNames (false).contains (outputName) ? new PumpedDevice (outputName) : nullptr;
    }
};

class PumpedDeviceManager : public juce::AudioDeviceManager
{
    void createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types) override
    {
        types.add (new PumpedDeviceType());
    }
};

// Two MIDI keyboards, "keys" and "pads", that a test plays into. Like the
// device manager, an input hands its messages only to callbacks added for
// it, and only while it is enabled; enabling or disabling one is a device
// change that the manager announces.
class FakeMidiInputs : public StandaloneMidiInputs
{
public:
    explicit FakeMidiInputs (juce::AudioDeviceManager& managerToTell) : manager (managerToTell) {}

    juce::Array<juce::MidiDeviceInfo> getAvailableDevices() override
    {
        return { juce::MidiDeviceInfo ("Keys", "keys"), juce::MidiDeviceInfo ("Pads", "pads") };
    }
    bool isEnabled (const juce::String& identifier) override { return enabled.count (identifier) > 0; }
    void setEnabled (const juce::String& identifier, bool on) override
    {
        if (on)
            enabled.insert (identifier);
        else
            enabled.erase (identifier);
        manager.sendChangeMessage();
    }
    void addCallback (const juce::String& identifier, juce::MidiInputCallback& callback) override
    {
        callbacks.emplace_back (identifier, &callback);
    }
    void removeCallback (const juce::String& identifier, juce::MidiInputCallback& callback) override
    {
        callbacks.erase (std::remove (callbacks.begin(), callbacks.end(), std::make_pair (identifier, &callback)),
                         callbacks.end());
    }

    int callbacksFor (const juce::String& identifier) const
    {
        return (int) std::count_if (callbacks.begin(), callbacks.end(), [&] (const auto& c) { return c.first == identifier; });
    }

    // A message from the input, stamped as a driver stamps it.
    void play (const juce::String& identifier, juce::MidiMessage message)
    {
        if (! isEnabled (identifier))
            return;
        message.setTimeStamp (juce::Time::getMillisecondCounterHiRes() * 0.001);
        for (const auto& [id, callback] : callbacks)
            if (id == identifier)
                callback->handleIncomingMidiMessage (nullptr, message);
    }

private:
    juce::AudioDeviceManager& manager;
    std::set<juce::String> enabled;
    std::vector<std::pair<juce::String, juce::MidiInputCallback*>> callbacks;
};

// One run of the program in this process: made and initialised as JUCE
// would, on pumped devices and fake MIDI inputs, its notices collected.
class StandaloneRun
{
public:
    // With `collectNotices` false the program shows its notices as it does for the user.
    explicit StandaloneRun (const juce::String& commandLine = {},
                            std::function<bool (const juce::String&)> scannerCheck = {},
                            bool collectNotices = true)
        : previousFactory (juce::JUCEApplicationBase::createInstance)
    {
        // JUCE's application base expects to be made by its factory.
        juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
        app = std::make_unique<QL_PluginStandaloneApp>();
        auto shared = getSharedData();
        sharedState = shared;
        shared->makeDeviceManager = [this]
        {
            ++deviceManagersMade;
            return std::make_unique<PumpedDeviceManager>();
        };
        app->makeMidiInputs = [this] (juce::AudioDeviceManager& manager)
        {
            auto inputs = std::make_unique<FakeMidiInputs> (manager);
            midi = inputs.get();
            return inputs;
        };
        if (collectNotices)
            app->showNotice = [this] (const juce::String& title, const juce::String& message)
            {
                notices.add (title + ": " + message);
            };
        app->startScannerWorker = std::move (scannerCheck);
        app->initialise (commandLine);
    }

    ~StandaloneRun() { quit(); }

    // JUCE's quit: shutdown, then the application is deleted. Returns once
    // the shared state is gone too, as it is when the process ends.
    bool quit()
    {
        if (app == nullptr)
            return true;
        app->shutdown();
        app.reset();
        juce::JUCEApplicationBase::createInstance = previousFactory;
        return pollUntil ([this] { return sharedState.expired(); }, 20000);
    }

    std::shared_ptr<MySharedData> shared() const { return sharedState.lock(); }

    PumpedDevice* device() const
    {
        auto state = shared();
        return state != nullptr ? dynamic_cast<PumpedDevice*> (state->getAudioDeviceManager().getCurrentAudioDevice())
                                : nullptr;
    }

    std::unique_ptr<QL_PluginStandaloneApp> app;
    FakeMidiInputs* midi = nullptr;
    juce::StringArray notices;
    int deviceManagersMade = 0;

private:
    juce::JUCEApplicationBase::CreateInstanceFunction previousFactory;
    std::weak_ptr<MySharedData> sharedState;
};
} // namespace kova::test
