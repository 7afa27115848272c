#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <functional>

// Writes a file so that a failed write never costs the old one: the data goes
// to a temporary file beside the target, which then replaces it.
class SafeFileWriter
{
public:
    enum class Access
    {
        shared,      // the process's usual permissions
        ownerOnly    // readable and writable by the user alone (account data, settings)
    };

    // Returns false, leaving the target as it was, when the temporary file
    // cannot be made, opened or written, or cannot replace the target.
    static bool write (const juce::File& target,
                       const std::function<bool (juce::OutputStream&)>& writeContent,
                       Access access = Access::shared);

    static bool writeValueTree (const juce::File& target, const juce::ValueTree& tree,
                                Access access = Access::shared);

    // Makes an existing file readable and writable by the user alone, for
    // private files that are created or found outside write(); false when it
    // cannot.
    static bool restrictToOwner (const juce::File& file);

    static constexpr size_t bufferSize = 16384;
};
