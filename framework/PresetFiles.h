#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include "services/PresetNames.h"


// Server and catalogue paths to the platform's form ("/" -> "\", "C:" in
// front of a rooted path). Only meaningful on Windows, where it is used.
juce::String toNativePath (const juce::String& path);

// Preset files (".fx"): where they are, how they are read and written.
class PresetFiles
{
public:
    // The display name's file in the processor's user folder, else its common
    // folder, searched through every pack; the newest of several.
    static juce::File findPresetFile (const juce::String& processorName, const juce::String& presetName);
    static juce::File findUserPresetFile (const juce::String& processorName, const juce::String& presetName);

    // The processor's pack folders in the user and the common folder, sorted,
    // each name once; and the preset names (".fx" files) of one pack in both.
    static juce::StringArray findPackNames (const juce::String& processorName);
    static juce::StringArray findPresetNamesInPack (const juce::String& processorName, const juce::String& pack);

    // An unreadable preset is reported and moved aside (".fx.unreadable"),
    // never deleted: the user may still want it. Gives an invalid tree.
    static juce::ValueTree readPresetFile (const juce::File& file);
    // A preset's XML from raw bytes; invalid tree for anything that is not
    // well-formed UTF-8 XML with at least one child element. Preset files
    // come from other people: their bytes are checked before the XML parser
    // sees them.
    static juce::ValueTree parsePreset (const void* data, size_t size);

    // A name from a preset record used as one file or folder name: it can
    // never step out of the folder it is meant for.
    static juce::String toFileName (const juce::String& name);

    // The indented text dump that every preset save leaves on the desktop.
    static juce::String dumpTree (const juce::ValueTree& tree, int depth = 0);
    static juce::File getDesktopFolder();
    static void setDesktopFolderOverride (const juce::File& folder);

    static constexpr const char* extension = ".fx";
    // Product setting that turns on the desktop dump of every saved preset.
    static constexpr const char* debugDumpKey = "debugPresetDump";
};
