#pragma once

#include <juce_core/juce_core.h>

// Where the user's and the machine's data folders are rooted. Both roots can be
// moved by an environment variable (KOVA_USER_DATA_ROOT, KOVA_COMMON_DATA_ROOT)
// or, for tests, by an override set at run time.
class DataFolders
{
public:
    // The application-data roots; the data folders are these joined with
    // "Application Support" / "Quillon Software".
    static juce::File getUserRoot();
    static juce::File getCommonRoot();

    static juce::File getUserDataFolder();
    static juce::File getCommonDataFolder();

    // An empty file (juce::File()) removes the override.
    static void setUserRootOverride (const juce::File& root);
    static void setCommonRootOverride (const juce::File& root);

    static constexpr const char* userRootVariable = "KOVA_USER_DATA_ROOT";
    static constexpr const char* commonRootVariable = "KOVA_COMMON_DATA_ROOT";
};
