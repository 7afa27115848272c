/*
 * Works out the root folders for user and machine-wide data and the maker's folder below each. A
 * root is looked up afresh on every call: the run-time override first, then the environment
 * variable, then the platform's folder. The overrides are file-level state behind one mutex, so
 * they may be set and read from different threads.
 */
#include "services/DataFolders.h"

#include <cstdlib>
#include <mutex>

namespace
{
std::mutex overrideMutex;
juce::File userRootOverride;
juce::File commonRootOverride;

juce::File rootFromEnvironment (const char* variable)
{
    // An empty value counts as unset. A relative one is taken from the current working directory:
    // "data" with /srv as that directory gives /srv/data, while an absolute path comes through
    // getChildFile unchanged.
    if (const char* value = std::getenv (variable); value != nullptr && *value != 0)
        return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (value));
    return {};
}

juce::File platformCommonRoot()
{
   #if JUCE_LINUX || JUCE_BSD
    // JUCE's machine-wide folder on Linux (/opt) is not writable by users, and
    // downloads and presets land in the common folder; keep it in the user's
    // shared-data folder instead.
    if (const char* xdg = std::getenv ("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/')
        return juce::File (juce::String::fromUTF8 (xdg));
    // Also reached when XDG_DATA_HOME is relative, since only a value starting with '/' is taken.
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/share");
   #else
    return juce::File::getSpecialLocation (juce::File::commonApplicationDataDirectory);
   #endif
}

juce::File withMakerFolder (const juce::File& root)
{
    return root.getChildFile ("Application Support").getChildFile ("Quillon Software");
}
} // namespace

juce::File DataFolders::getUserRoot()
{
    {
        // The copy to return is made while the lock is held, so a setter on another thread cannot
        // change the file halfway through.
        std::lock_guard<std::mutex> lock (overrideMutex);
        if (userRootOverride != juce::File())
            return userRootOverride;
    }
    if (auto fromEnvironment = rootFromEnvironment (userRootVariable); fromEnvironment != juce::File())
        return fromEnvironment;
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
}

juce::File DataFolders::getCommonRoot()
{
    {
        std::lock_guard<std::mutex> lock (overrideMutex);
        if (commonRootOverride != juce::File())
            return commonRootOverride;
    }
    if (auto fromEnvironment = rootFromEnvironment (commonRootVariable); fromEnvironment != juce::File())
        return fromEnvironment;
    return platformCommonRoot();
}

juce::File DataFolders::getUserDataFolder()   { return withMakerFolder (getUserRoot()); }
juce::File DataFolders::getCommonDataFolder() { return withMakerFolder (getCommonRoot()); }

void DataFolders::setUserRootOverride (const juce::File& root)
{
    std::lock_guard<std::mutex> lock (overrideMutex);
    userRootOverride = root;
}

void DataFolders::setCommonRootOverride (const juce::File& root)
{
    std::lock_guard<std::mutex> lock (overrideMutex);
    commonRootOverride = root;
}
