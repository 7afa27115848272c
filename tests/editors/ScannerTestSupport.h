#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "editors/CustomPluginScanner.h"
#include "support/TestEnvironment.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sys/types.h>

namespace kova::test
{
// The child program the scanner tests start, and the bundles they scan.
inline juce::File scannerTestChild() { return juce::File (KOVA_SCANNER_TEST_CHILD); }
inline juce::File crashingBundle()   { return juce::File (KOVA_SCAN_BUNDLES_DIR).getChildFile ("ScanCrash.vst3"); }
inline juce::File hangingBundle()    { return juce::File (KOVA_SCAN_BUNDLES_DIR).getChildFile ("ScanHang.vst3"); }
// The built plug-in's bundle: its shared object's folder is two levels down.
inline juce::File kovaBundle()       { return juce::File (KOVA_VST3_BINARY_DIR).getParentDirectory().getParentDirectory(); }

// The shared objects of the built plug-in and of the small test effect.
inline juce::File kovaLibrary() { return juce::File (KOVA_VST3_BINARY_DIR).getChildFile ("Kova.so"); }
inline juce::File testEffectLibrary() { return juce::File (KOVA_TEST_VST3_BINARY_DIR).getChildFile ("Kova Test Gain.so"); }

// A bundle named NAME.vst3 in the folder whose shared object is a link to the
// given one, so each copy is a file of its own to the scanner.
inline juce::File linkPlugInCopy (const juce::File& folder, const juce::String& name, const juce::File& library)
{
    const auto bundle = folder.getChildFile (name + ".vst3");
    const auto binaries = bundle.getChildFile ("Contents").getChildFile ("x86_64-linux");
    binaries.createDirectory();
    library.createSymbolicLink (binaries.getChildFile (name + ".so"), true);
    return bundle;
}

inline juce::File linkKovaCopy (const juce::File& folder, const juce::String& name)
{
    return linkPlugInCopy (folder, name, kovaLibrary());
}

inline bool processIsGone (int pid)
{
    return pid > 0 && ::kill ((pid_t) pid, 0) != 0 && errno == ESRCH;
}

// Sets an environment variable for one scope; the child programs inherit it.
class ScopedEnvironmentVariable
{
public:
    ScopedEnvironmentVariable (const char* nameToSet, const juce::String& value) : name (nameToSet)
    {
        if (const char* old = std::getenv (name))
            previous = juce::String (old), hadPrevious = true;
        ::setenv (name, value.toRawUTF8(), 1);
    }

    ~ScopedEnvironmentVariable()
    {
        if (hadPrevious)
            ::setenv (name, previous.toRawUTF8(), 1);
        else
            ::unsetenv (name);
    }

private:
    const char* name;
    juce::String previous;
    bool hadPrevious = false;
};

// A data folder of its own for the test and for every child it starts (the
// built plug-in, loaded in the child, writes its files there).
class ScannerChildFolders
{
public:
    ScopedDataFolders folders;
    ScopedEnvironmentVariable userRoot { "KOVA_USER_DATA_ROOT", folders.userRoot().getFullPathName() };
    ScopedEnvironmentVariable commonRoot { "KOVA_COMMON_DATA_ROOT", folders.commonRoot().getFullPathName() };
};

// A scanner that scans in a child as the standalone program does, whose
// child is the test child program.
inline std::unique_ptr<CustomPluginScanner> makeChildScanner (int deadlineMs = CustomPluginScanner::defaultFileDeadlineMs)
{
    auto scanner = std::make_unique<CustomPluginScanner>();
    scanner->setWorkerExecutable (scannerTestChild());
    scanner->setOutOfProcessTest ([] { return true; });
    scanner->setFileDeadline (deadlineMs);
    return scanner;
}
} // namespace kova::test
