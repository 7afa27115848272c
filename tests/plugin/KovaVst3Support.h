#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

#include "synth/KovaAP.h"

// The built Kova.vst3, loaded as a host loads it: through JUCE's VST3 hosting.
namespace kova::test
{
inline juce::File kovaBundle()
{
    // The binary sits in Kova.vst3/Contents/<architecture>/.
    return juce::File (KOVA_VST3_BINARY_DIR).getParentDirectory().getParentDirectory();
}

// Another instance of a bundle already described (describing it makes one too).
inline std::unique_ptr<juce::AudioPluginInstance> makeKovaVst3 (const juce::PluginDescription& description,
                                                               double sampleRate = 48000.0, int blockSize = 512)
{
    juce::VST3PluginFormat format;
    juce::String error;
    return format.createInstanceFromDescription (description, sampleRate, blockSize, error);
}

// False when the bundle holds no plug-in.
inline bool describeKovaVst3 (juce::PluginDescription& description)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, kovaBundle().getFullPathName());
    if (found.isEmpty())
        return false;
    description = *found[0];
    return true;
}

inline std::unique_ptr<juce::AudioPluginInstance> loadKovaVst3 (juce::PluginDescription& description,
                                                               double sampleRate = 48000.0, int blockSize = 512)
{
    return describeKovaVst3 (description) ? makeKovaVst3 (description, sampleRate, blockSize) : nullptr;
}

// The plug-in's own state inside a VST3 host's state block.
inline juce::MemoryBlock componentState (const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock bytes;
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
        if (auto* component = xml->getChildByName ("IComponent"))
            bytes.fromBase64Encoding (component->getAllSubText());
    return bytes;
}

// The host-visible values a saved host state holds, as Kova itself reads them.
inline std::vector<float> valuesHeldBy (const juce::MemoryBlock& hostState)
{
    KovaAP reader;
    const auto bytes = componentState (hostState);
    reader.setStateInformation (bytes.getData(), (int) bytes.getSize());
    std::vector<float> values;
    for (auto* parameter : reader.getParameters())
        values.push_back (parameter->getValue());
    return values;
}
} // namespace kova::test
