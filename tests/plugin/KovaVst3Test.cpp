#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
juce::File bundle()
{
    // The binary sits in Kova.vst3/Contents/<architecture>/.
    return juce::File (KOVA_VST3_BINARY_DIR).getParentDirectory().getParentDirectory();
}

std::unique_ptr<juce::AudioPluginInstance> loadKova (juce::PluginDescription& description)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle().getFullPathName());
    if (found.isEmpty())
        return nullptr;
    description = *found[0];
    juce::String error;
    return format.createInstanceFromDescription (description, 48000.0, 512, error);
}
} // namespace

TEST (KovaVst3, TheBuiltBundleLoadsAsASynthWithItsIdentity)
{
    ASSERT_TRUE (bundle().isDirectory()) << bundle().getFullPathName();
    juce::PluginDescription description;
    auto instance = loadKova (description);
    ASSERT_NE (instance, nullptr);

    EXPECT_EQ (description.name, "Kova");
    EXPECT_EQ (description.manufacturerName, "Quillon Software");
    EXPECT_EQ (description.version, "9.42");
    EXPECT_TRUE (description.isInstrument);
    EXPECT_TRUE (description.category.contains ("Synth"));
}

TEST (KovaVst3, PlaysNotesAndKeepsItsState)
{
    juce::PluginDescription description;
    auto instance = loadKova (description);
    ASSERT_NE (instance, nullptr);

    instance->setPlayConfigDetails (2, 2, 48000.0, 512);
    instance->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100), 0);
    float loudest = 0.0f;
    for (int block = 0; block < 60; ++block)
    {
        buffer.clear();
        instance->processBlock (buffer, midi);
        midi.clear();
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (c, i)));
        loudest = std::max (loudest, buffer.getRMSLevel (0, 0, 512));
    }
    EXPECT_GT (loudest, 1.0e-3f) << "the held note sounds through the hosted plug-in";

    juce::MemoryBlock state;
    instance->getStateInformation (state);
    EXPECT_GT (state.getSize(), 0u);
    instance->setStateInformation (state.getData(), (int) state.getSize());
    instance->releaseResources();
}

