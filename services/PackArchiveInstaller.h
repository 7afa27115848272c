#pragma once

#include <juce_core/juce_core.h>

// Installs a downloaded content archive into a data folder, all or nothing.
// The archive comes from the network: only presets, audio files and images
// inside the content folders ("Presets", "Samples", "Downloads") are
// installed; other entries are left out, and an archive with an entry that
// names an absolute path, steps up with "..", or is a link installs nothing.
// Everything is unpacked into a staging folder inside the data folder first
// and moved into place only when all of it unpacked.
class PackArchiveInstaller
{
public:
    // True when the archive's content was installed; false leaves the data
    // folder as it was. The archive itself is left where it is.
    static bool install (const juce::File& archive, const juce::File& dataFolder);

    enum class EntryKind { install, leaveOut, refuse };
    // What happens to an entry of that stored name; `relativePath` receives
    // its place inside the data folder when it is installed.
    static EntryKind classify (const juce::String& storedName, bool isLink, juce::String& relativePath);

    static const juce::StringArray& contentFolders();
    static bool isContentExtension (const juce::String& extension);
};
