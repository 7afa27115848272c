#pragma once

#include <juce_core/juce_core.h>

class LibraryManager;

// Files the user's audio files below its folders as samples (under 60 s) or
// tracks, once. Holds the catalogue lock for its whole scan. Files in a
// "Halvane" folder and files whose name ends with "_p" are never filed.
class AudioScanner : public juce::Thread
{
public:
    // Takes over the folders; the caller's list is left empty.
    AudioScanner (LibraryManager& owner, juce::Array<juce::File>& foldersToScan);
    ~AudioScanner() override;

    void run() override;

    // Whether a file found by the scan is never filed.
    static bool isExcluded (const juce::File& file);

    static constexpr int trackSeconds = 60;

private:
    void scanFile (const juce::File& file);

    LibraryManager& manager;
    juce::Array<juce::File> folders;

    JUCE_DECLARE_NON_COPYABLE (AudioScanner)
};
