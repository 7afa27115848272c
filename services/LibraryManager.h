#pragma once

#include <juce_core/juce_core.h>

// The content catalogue of presets, sample packs, tracks and clips on the
// user's disk. Created and owned by the shared state; its catalogue, lookups
// and worker threads come with the content library.
class LibraryManager
{
public:
    LibraryManager() = default;
    virtual ~LibraryManager() = default;

    JUCE_DECLARE_NON_COPYABLE (LibraryManager)
};
