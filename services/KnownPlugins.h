#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The known-plug-in list's own rules: the built-in effects it always offers
// (format "custom", category "Native", the effect type as unique id), its
// file, and the effect-only and instrument-only views of it.
class KnownPlugins
{
public:
    struct BuiltIn { const char* name; int effectType; };
    // The twenty built-ins in the order they are added.
    static const std::array<BuiltIn, 20>& builtIns();

    static juce::PluginDescription describeBuiltIn (const BuiltIn& builtIn);
    static void addBuiltInEffects (juce::KnownPluginList& list);

    // The entries whose instrument flag is `instruments`. Built through a
    // fresh list, so the order is reversed and duplicates collapse.
    static juce::Array<juce::PluginDescription> filter (const juce::KnownPluginList& list, bool instruments);

    // Reads the file (created empty when missing) into the list; an empty or
    // malformed file leaves the list alone. Then adds the built-ins.
    static void load (juce::KnownPluginList& list, const juce::File& file);
    // Writes the list's XML over the file; a failed write keeps the old file.
    static bool save (const juce::KnownPluginList& list, const juce::File& file);

    static constexpr const char* fileName = "plugins.xml";
    static constexpr const char* builtInFormat = "custom";
    static constexpr const char* builtInCategory = "Native";
};
