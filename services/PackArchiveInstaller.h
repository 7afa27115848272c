#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// Installs a downloaded content archive into a data folder, all or nothing.
// The archive comes from the network: only presets, audio files and images
// inside the content folders ("Presets", "Samples", "Downloads") are
// installed; other entries are left out, and an archive with an entry that
// names an absolute path, steps up with "..", or is a link installs nothing.
// Everything is unpacked into a staging folder inside the data folder first
// and moved into place only when all of it unpacked.
//
// An archive's sizes are its own word: an entry, or the whole, whose stated
// size is past its cap, or past the free disk, installs nothing; and an
// entry is counted while it inflates, so one that inflates past its stated
// size (or past a cap) stops there, without writing the rest.
class PackArchiveInstaller
{
public:
    struct Limits
    {
        juce::int64 maxEntryBytes = 512LL * 1024 * 1024;
        juce::int64 maxTotalBytes = 2LL * 1024 * 1024 * 1024;
        // The disk keeps at least this much free after the install.
        juce::int64 spareDiskBytes = 256LL * 1024 * 1024;
    };
    // Bytes unpacked so far and the total the archive states; false stops
    // the install (nothing is installed). Called on the installing thread.
    using Progress = std::function<bool (juce::int64 done, juce::int64 total)>;

    // True when the archive's content was installed; false leaves the data
    // folder as it was. The archive itself is left where it is. `why`, when
    // given, receives a reason for people when a limit or a stop ended it.
    static bool install (const juce::File& archive, const juce::File& dataFolder);
    static bool install (const juce::File& archive, const juce::File& dataFolder, const Limits& limits,
                         const Progress& progress, juce::String* why);

    enum class EntryKind { install, leaveOut, refuse };
    // What happens to an entry of that stored name; `relativePath` receives
    // its place inside the data folder when it is installed.
    static EntryKind classify (const juce::String& storedName, bool isLink, juce::String& relativePath);

    static const juce::StringArray& contentFolders();
    static bool isContentExtension (const juce::String& extension);
};
