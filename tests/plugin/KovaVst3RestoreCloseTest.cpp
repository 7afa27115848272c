#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include "plugin/KovaVst3Support.h"
#include "support/SanitizerBuild.h"
#include "support/TestEnvironment.h"

// A host that restores a saved state into a fresh Kova.vst3 and closes the
// instance at once, with no delay between the two: the restore's load job
// and the message it posts for the host display meet the host tearing its
// side of the plug-in down (the edit controller's parameter list, the
// listener it removes). Nothing Kova posted may reach the wrapper's objects
// once the host has begun to close it. Before the mend this crashed in 7 of
// 7 runs, within 2 to 30 cycles.
namespace
{
// 1,000 cycles in four parts that ctest runs side by side (a cycle takes
// 50 to 400 ms on a loaded machine, most of it making and closing the
// instance); 200 under a sanitizer, which runs each cycle several times
// slower (ThreadSanitizer most): the same paths.
constexpr int restoreCloseParts = 4;
constexpr int restoreCloseCyclesPerPart = kova::test::sanitizedBuild ? 50 : 250;

class KovaVst3RestoreClose : public ::testing::TestWithParam<int>
{
protected:
    kova::test::ScopedDataFolders folders;
};
} // namespace

TEST_P (KovaVst3RestoreClose, AStateRestoredAndTheInstanceClosedAtOnceNeverCrashes)
{
    juce::PluginDescription description;
    juce::MemoryBlock state;
    {
        auto kova = kova::test::loadKovaVst3 (description);
        ASSERT_NE (kova, nullptr);
        // A state that differs from a new instance's, so that its restore
        // moves parameters.
        auto& parameters = kova->getParameters();
        ASSERT_GE (parameters.size(), 45);
        for (int i = 0; i < 8; ++i)
            parameters[i]->setValueNotifyingHost (0.25f + 0.05f * (float) (i + GetParam()));
        kova->getStateInformation (state);
    }
    ASSERT_GT (state.getSize(), 0u);

    for (int cycle = 0; cycle < restoreCloseCyclesPerPart; ++cycle)
    {
        auto kova = kova::test::makeKovaVst3 (description);
        ASSERT_NE (kova, nullptr) << "cycle " << cycle;
        kova->setStateInformation (state.getData(), (int) state.getSize());
        kova.reset();
    }
}

INSTANTIATE_TEST_SUITE_P (Parts, KovaVst3RestoreClose, ::testing::Range (0, restoreCloseParts));
