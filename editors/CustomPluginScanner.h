#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Scans plug-in files for the known-plug-in list. Until the out-of-process
// scanner exists it scans in this process, as JUCE's list would by itself.
class CustomPluginScanner : public juce::KnownPluginList::CustomScanner
{
public:
    bool findPluginTypesFor (juce::AudioPluginFormat& format,
                             juce::OwnedArray<juce::PluginDescription>& result,
                             const juce::String& fileOrIdentifier) override
    {
        format.findAllTypesForFile (result, fileOrIdentifier);
        return true;
    }
};
