#include <benchmark/benchmark.h>

#ifdef KOVA_SCANNER_TEST_CHILD

#include "editors/CustomPluginScanner.h"

#include <cstdlib>

// A scan of twenty plug-in files as the standalone program runs it: a child
// process is started, asked file by file, and ended when the scan is over.
// Each file is a bundle linked to a built plug-in, so each is loaded,
// described and instantiated in the child as a real plug-in would be: the
// small test effect (what the scan itself costs) or the synth (what its own
// start-up adds to each file).
static void scanTwentyCopies (benchmark::State& state, const juce::File& library, const juce::String& stem)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    auto root = juce::File::createTempFile ("kova-scan-bench");
    root.createDirectory();
    // The plug-in, loaded in the child, keeps its files here.
    ::setenv ("KOVA_USER_DATA_ROOT", root.getChildFile ("user").getFullPathName().toRawUTF8(), 1);
    ::setenv ("KOVA_COMMON_DATA_ROOT", root.getChildFile ("common").getFullPathName().toRawUTF8(), 1);

    juce::StringArray files;
    for (int i = 0; i < 20; ++i)
    {
        const auto name = stem + juce::String (i);
        const auto bundle = root.getChildFile (name + ".vst3");
        const auto binaries = bundle.getChildFile ("Contents").getChildFile ("x86_64-linux");
        binaries.createDirectory();
        library.createSymbolicLink (binaries.getChildFile (name + ".so"), true);
        files.add (bundle.getFullPathName());
    }

    juce::VST3PluginFormat format;
    const auto pedal = root.getChildFile ("pedal");
    int found = 0;
    for (auto _ : state)
    {
        juce::KnownPluginList list;
        auto scanner = std::make_unique<CustomPluginScanner>();
        scanner->setWorkerExecutable (juce::File (KOVA_SCANNER_TEST_CHILD));
        scanner->setOutOfProcessTest ([] { return true; });
        list.setCustomScanner (std::move (scanner));
        {
            juce::PluginDirectoryScanner directory (list, format, {}, false, pedal, false);
            directory.setFilesOrIdentifiersToScan (files);
            juce::String name;
            while (directory.scanNextFile (true, name)) {}
        }
        found = list.getNumTypes();
    }
    state.counters["found"] = found;
    if (found != 20)
        state.SkipWithError ("the scan did not find all twenty plug-ins");
    root.deleteRecursively();
}

static void BM_ScanTwentyTestEffectsInAChild (benchmark::State& state)
{
    scanTwentyCopies (state, juce::File (KOVA_TEST_VST3_BINARY_DIR).getChildFile ("Kova Test Gain.so"), "Effect");
}
BENCHMARK (BM_ScanTwentyTestEffectsInAChild)->Unit (benchmark::kMillisecond)->Iterations (3);

static void BM_ScanTwentySynthsInAChild (benchmark::State& state)
{
    scanTwentyCopies (state, juce::File (KOVA_VST3_BINARY_DIR).getChildFile ("Kova.so"), "Kova");
}
BENCHMARK (BM_ScanTwentySynthsInAChild)->Unit (benchmark::kMillisecond)->Iterations (1);

#endif
