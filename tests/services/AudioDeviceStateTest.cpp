/*
 * Checks how the chosen audio device is stored and opened again, without using real hardware.
 * NullDeviceManager offers a single device type, that type makes NullDevice objects by name, and
 * sharedWithNullDevices() hands the manager to the shared state through its factory. The tests
 * install the factory before they ask for the manager or call initAudioDevice. They then change
 * the setup through the manager, as a user's choice would, and look at the settings in memory and
 * on disk. The settings name decides whether the shared state acts as the standalone program or as
 * a plug-in.
 */
#include <gtest/gtest.h>

#include "services/KovaConstants.h"
#include "services/MySharedData.h"
#include "services/StandInService.h"
#include "support/TestEnvironment.h"

namespace
{
// A device that opens at any of its rates and plays nothing: the device
// manager's bookkeeping is what is tested, not sound.
class NullDevice : public juce::AudioIODevice
{
public:
    explicit NullDevice (const juce::String& name) : juce::AudioIODevice (name, "Null") {}

    juce::StringArray getOutputChannelNames() override { return { "Left", "Right" }; }
    juce::StringArray getInputChannelNames() override { return {}; }
    juce::Array<double> getAvailableSampleRates() override { return { 44100.0, 48000.0 }; }
    juce::Array<int> getAvailableBufferSizes() override { return { 256, 512 }; }
    int getDefaultBufferSize() override { return 512; }
    // Takes over whatever rate, block size and outputs it is given without checking them against
    // the lists above. In JUCE an empty string returned from here means success.
    juce::String open (const juce::BigInteger&, const juce::BigInteger& outputs, double rate, int block) override
    {
        opened = true;
        activeOutputs = outputs;
        // "Null Zero" stands for a driver that reports no rate.
        currentRate = getName() == "Null Zero" ? 0.0 : rate;
        currentBlock = block;
        return {};
    }
    void close() override { opened = false; }
    bool isOpen() override { return opened; }
    void start (juce::AudioIODeviceCallback* callback) override
    {
        // The callback hears about the device before it counts as playing; stop() mirrors this by
        // telling it first and forgetting it afterwards.
        if (callback != nullptr)
            callback->audioDeviceAboutToStart (this);
        playing = callback;
    }
    void stop() override
    {
        if (playing != nullptr)
            playing->audioDeviceStopped();
        playing = nullptr;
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

private:
    bool opened = false;
    // Not owned: the pointer is only kept between start() and stop().
    juce::AudioIODeviceCallback* playing = nullptr;
    juce::BigInteger activeOutputs;
    double currentRate = 44100.0;
    int currentBlock = 512;
};

class NullDeviceType : public juce::AudioIODeviceType
{
public:
    NullDeviceType() : juce::AudioIODeviceType ("Null") {}
    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool wantInputNames) const override
    {
        // There are no inputs, so the input list is empty and getIndexOfDevice gives -1 for any
        // device asked about as an input.
        return wantInputNames ? juce::StringArray() : juce::StringArray ({ "Null A", "Null B", "Null Zero" });
    }
    // Index 0 makes "Null A" the default device, which the tests below expect whenever nothing
    // usable is stored.
    int getDefaultDeviceIndex (bool) const override { return 0; }
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override
    {
        return device == nullptr ? -1 : getDeviceNames (asInput).indexOf (device->getName());
    }
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice (const juce::String& outputName, const juce::String&) override
    {
        // An unknown name gives nullptr, as a device that has been unplugged would. The caller
        // owns the device that is returned.
        return getDeviceNames (false).contains (outputName) ? new NullDevice (outputName) : nullptr;
    }
};

class NullDeviceManager : public juce::AudioDeviceManager
{
    // The base class is not called, so the platform's real device types are never listed and a
    // test cannot open actual hardware.
    void createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types) override
    {
        types.add (new NullDeviceType());
    }
};

class AudioDeviceStateTest : public ::testing::Test
{
protected:
    // The override is global state, so TearDown clears it again for the tests that follow.
    void SetUp() override { MySharedData::setSettingsNameOverride ("Standalone Kova"); }
    void TearDown() override { MySharedData::setSettingsNameOverride ({}); }

    static std::shared_ptr<MySharedData> sharedWithNullDevices()
    {
        auto shared = getSharedData();
        // Replaces the factory only. A manager that already exists would not be changed by this,
        // so it comes straight after getSharedData().
        shared->makeDeviceManager = [] { return std::make_unique<NullDeviceManager>(); };
        return shared;
    }

    kova::test::ScopedDataFolders folders;
};

TEST_F (AudioDeviceStateTest, TheChosenDeviceIsStoredAndOpenedAgainAtTheNextStart)
{
    {
        // The closing brace drops this reference. If it were kept, the second half could be
        // answered from memory instead of from the settings file.
        auto shared = sharedWithNullDevices();
        // False means that no stored device was restored; a device is open all the same.
        EXPECT_FALSE (shared->initAudioDevice (2, 2)) << "first start: the default device";
        auto& manager = shared->getAudioDeviceManager();
        ASSERT_NE (manager.getCurrentAudioDevice(), nullptr);
        EXPECT_EQ (manager.getCurrentAudioDevice()->getName(), "Null A");
        EXPECT_FALSE (shared->getSettings ("Standalone Kova").hasProperty ("audioDevice")) << "nothing stored before a change";

        auto setup = manager.getAudioDeviceSetup();
        setup.outputDeviceName = "Null B";
        setup.sampleRate = 48000.0;
        setup.bufferSize = 256;
        // The second argument marks the setup as chosen by the user. Without it JUCE's manager
        // does not record the device in the state XML it creates.
        ASSERT_TRUE (manager.setAudioDeviceSetup (setup, true).isEmpty());
        // The manager announces changes asynchronously, so the property appears some time after
        // the call has returned.
        ASSERT_TRUE (kova::test::pollUntil ([&] { return shared->getSettings ("Standalone Kova").hasProperty ("audioDevice"); }));
        EXPECT_DOUBLE_EQ (shared->getSampleRate(), 48000.0);
    }

    // The file, not memory: a new shared state reads it.
    const auto file = getSharedData()->getSettingsFile ("Standalone Kova");
    ASSERT_TRUE (file.existsAsFile());

    auto shared = sharedWithNullDevices();
    EXPECT_TRUE (shared->initAudioDevice (2, 2));
    auto* device = shared->getAudioDeviceManager().getCurrentAudioDevice();
    ASSERT_NE (device, nullptr);
    // Name, rate and block size all differ from what the first start gives (Null A, 44100, 512),
    // so these values can only come from the stored state.
    EXPECT_EQ (device->getName(), "Null B");
    EXPECT_DOUBLE_EQ (device->getCurrentSampleRate(), 48000.0);
    EXPECT_EQ (device->getCurrentBufferSizeSamples(), 256);
    EXPECT_EQ (shared->deviceSetup.bufferSize, 256);
}

// Each case starts with no device open, so that only the stored text decides.
TEST_F (AudioDeviceStateTest, AStoredDeviceThatIsGoneOrUnreadableFallsBackToTheDefault)
{
    struct Case
    {
        const char* what;
        const char* stored;
        // The result expected from initAudioDevice. The device opened is "Null A" in each case;
        // only the way it came to be opened differs.
        bool restored;
    };
    const Case cases[] = {
        // JUCE opens the default device while restoring: a device is open after the restore.
        { "gone", "<?xml version=\"1.0\"?>\n<DEVICESETUP deviceType=\"Null\" audioOutputDeviceName=\"Unplugged\"/>", true },
        // Nothing to restore from: the default device is opened instead.
        { "not xml", "not xml", false },
        { "empty", "", false },
    };
    for (const auto& c : cases)
    {
        auto shared = sharedWithNullDevices();
        ASSERT_EQ (shared->getAudioDeviceManager().getCurrentAudioDevice(), nullptr) << c.what;
        // Written straight into the settings tree before initAudioDevice reads it, so no earlier
        // device change is needed to get the text there.
        shared->getSettings ("Standalone Kova").setProperty ("audioDevice", c.stored, nullptr);

        EXPECT_EQ (shared->initAudioDevice (0, 2), c.restored) << c.what;
        ASSERT_NE (shared->getAudioDeviceManager().getCurrentAudioDevice(), nullptr) << c.what;
        EXPECT_EQ (shared->getAudioDeviceManager().getCurrentAudioDevice()->getName(), "Null A") << c.what;
    }
}

// A device that reports a rate of 0 (a closed or broken driver) leaves the
// stored state and the setup the processors read as they were.
TEST_F (AudioDeviceStateTest, AChangeToASampleRateOfZeroStoresNothing)
{
    auto shared = sharedWithNullDevices();
    EXPECT_FALSE (shared->initAudioDevice (0, 2));
    auto& manager = shared->getAudioDeviceManager();

    auto setup = manager.getAudioDeviceSetup();
    setup.outputDeviceName = "Null Zero";
    ASSERT_TRUE (manager.setAudioDeviceSetup (setup, true).isEmpty());
    ASSERT_NE (manager.getCurrentAudioDevice(), nullptr);
    // An exact comparison is right here: NullDevice assigns 0.0 for this name, it does not
    // calculate it.
    ASSERT_EQ (manager.getAudioDeviceSetup().sampleRate, 0.0);
    ASSERT_NE (manager.createStateXml(), nullptr) << "the user chose it: only the rate keeps it from being stored";

    // Called directly, because a test cannot wait for a message whose effect is that nothing
    // happens.
    shared->changeListenerCallback (&manager); // what the change message would do
    EXPECT_FALSE (shared->getSettings ("Standalone Kova").hasProperty ("audioDevice"));
    // The rate and the name are still those of "Null A", opened by initAudioDevice above, although
    // the manager itself has moved on to "Null Zero".
    EXPECT_DOUBLE_EQ (shared->getSampleRate(), 44100.0);
    EXPECT_EQ (shared->deviceSetup.outputDeviceName, "Null A");

    juce::Array<juce::File> files;
    settingsFolder().findChildFiles (files, juce::File::findFiles, false);
    // The check on the property covers memory; this one makes sure that the device was not written
    // to any file directly in the settings folder.
    for (const auto& f : files)
        EXPECT_FALSE (f.loadFileAsString().contains ("Null Zero")) << f.getFullPathName();
}

TEST_F (AudioDeviceStateTest, APlugInNeverStoresADevice)
{
    // Undoes the name set in SetUp. With no settings name the shared state behaves as it does
    // inside a plug-in host.
    MySharedData::setSettingsNameOverride ({});
    auto shared = sharedWithNullDevices();
    EXPECT_FALSE (shared->initAudioDevice (0, 2));
    auto& manager = shared->getAudioDeviceManager();
    auto setup = manager.getAudioDeviceSetup();
    setup.outputDeviceName = "Null B";
    // Chosen in the same way as in the standalone test, so the missing settings name is what keeps
    // "Null B" from being stored.
    ASSERT_TRUE (manager.setAudioDeviceSetup (setup, true).isEmpty());
    shared->changeListenerCallback (&manager); // what the change message would do

    juce::Array<juce::File> files;
    settingsFolder().findChildFiles (files, juce::File::findFiles, false);
    // There is no settings name to look a property up under, so the files in the settings folder
    // are searched for the device name instead.
    for (const auto& f : files)
        EXPECT_FALSE (f.loadFileAsString().contains ("Null B")) << f.getFullPathName();
}
} // namespace
