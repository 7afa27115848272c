/*
 * Gives tests a hosted plug-in that runs in the same process, so hosting code can be exercised
 * without a plug-in binary on disk. A test builds a description with describe, and
 * createPluginInstance turns it into an instance or an error, handing the result to the callback
 * before it returns. The instance then records what its host does: the rate it was prepared at,
 * the blocks and notes it received and the state bytes it was given. Scanning finds nothing, so
 * descriptions have to come from describe.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace kova::test
{
// An in-process external plug-in: a gain in dB with a switch, whose state
// block is whatever bytes it was last given, and which can emit a note.
class FakeInstance : public juce::AudioPluginInstance
{
public:
    explicit FakeInstance (juce::PluginDescription descriptionToUse)
        : juce::AudioPluginInstance (BusesProperties().withInput ("In", juce::AudioChannelSet::stereo(), true)
                                                      .withOutput ("Out", juce::AudioChannelSet::stereo(), true)),
          description (std::move (descriptionToUse))
    {
        // Has to be added first, as processBlock reads the level as parameter 0.
        addHostedParameter (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "level", 1 }, "Level",
                                                                         juce::NormalisableRange<float> (-24.0f, 24.0f), 0.0f,
                                                                         juce::AudioParameterFloatAttributes().withLabel ("dB")
                                                                             .withStringFromValueFunction ([] (float v, int) { return juce::String (v, 1); })));
        addHostedParameter (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "switch", 1 }, "Switch", false));
    }

    const juce::String getName() const override { return description.name; }
    void prepareToPlay (double rate, int) override { preparedRate = rate; }
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        // Counted before the instance adds its own note, which would otherwise count as one
        // received.
        for (const auto event : midi)
            if (event.getMessage().isNoteOn())
                ++notesSeen;
        if (emitNote)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 0);
        // getValue is normalised to 0..1, so this repeats the constructor's -24..24 range by hand;
        // change both together. For example 0.75 gives 0.75 * 48 - 24 = 12 dB, a gain of about
        // 3.98.
        const float dB = getParameters()[0]->getValue() * 48.0f - 24.0f;
        buffer.applyGain (juce::Decibels::decibelsToGain (dB));
        ++blocks;
    }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    // The parameters are not part of the state: restoring bytes moves neither level nor switch.
    void getStateInformation (juce::MemoryBlock& block) override { block = stateBytes; }
    void setStateInformation (const void* data, int size) override { stateBytes = juce::MemoryBlock (data, (size_t) size); }
    void fillInPluginDescription (juce::PluginDescription& d) const override { d = description; }

    juce::PluginDescription description;
    juce::MemoryBlock stateBytes;
    // Stays 0.0 until prepareToPlay is called, and releaseResources does not reset it.
    double preparedRate = 0.0;
    // A plain bool, so set it before another thread starts calling processBlock. While true, each
    // block gains a note-on and no note-off follows.
    bool emitNote = false;
    // Atomic so that a test can read them while another thread plays.
    std::atomic<int> notesSeen { 0 }, blocks { 0 };
};

// The format of FakeInstance. A description whose identifier is "fail" cannot
// be made; every creation is counted.
class FakePluginFormat : public juce::AudioPluginFormat
{
public:
    static constexpr const char* formatName = "Fake";

    static juce::PluginDescription describe (const juce::String& name, int uniqueId, bool instrument = false)
    {
        juce::PluginDescription d;
        d.name = d.descriptiveName = name;
        // Has to equal getName, by which a format manager matches a description to its format.
        d.pluginFormatName = formatName;
        d.category = "Effect";
        d.manufacturerName = "Tests";
        // The name doubles as the identifier, so describe ("fail", 1) yields a description that is
        // refused.
        d.fileOrIdentifier = name;
        d.uniqueId = d.deprecatedUid = uniqueId;
        d.isInstrument = instrument;
        d.numInputChannels = d.numOutputChannels = 2;
        return d;
    }

    juce::String getName() const override { return formatName; }
    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>&, const juce::String&) override {}
    bool fileMightContainThisPluginType (const juce::String&) override { return true; }
    juce::String getNameOfPluginFromIdentifier (const juce::String& id) override { return id; }
    bool pluginNeedsRescanning (const juce::PluginDescription&) override { return false; }
    bool doesPluginStillExist (const juce::PluginDescription&) override { return true; }
    bool canScanForPlugins() const override { return false; }
    bool isTrivialToScan() const override { return true; }
    juce::StringArray searchPathsForPlugins (const juce::FileSearchPath&, bool, bool) override { return {}; }
    juce::FileSearchPath getDefaultLocationsToSearch() override { return {}; }
    bool requiresUnblockedMessageThreadDuringCreation (const juce::PluginDescription&) const override { return false; }

    // One count for the whole process, shared by all format objects and not reset here, so compare
    // readings taken before and after.
    static std::atomic<int>& creations() { static std::atomic<int> count { 0 }; return count; }

protected:
    void createPluginInstance (const juce::PluginDescription& d, double, int, PluginCreationCallback callback) override
    {
        // Counted ahead of the check, so one success and one refusal add 2.
        ++creations();
        if (d.fileOrIdentifier == "fail")
            callback (nullptr, "The fake plug-in refused to start");
        else
            callback (std::make_unique<FakeInstance> (d), {});
    }
};
} // namespace kova::test
