#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include "plugin/KovaVst3Support.h"
#include "support/ComponentTestSupport.h"
#include "support/DamagedStates.h"
#include "support/PlayingThread.h"
#include "support/SanitizerBuild.h"
#include "support/SessionRounds.h"
#include "support/TestEnvironment.h"
#include "synth/KovaAP.h"

// The built Kova.vst3 over a session's life in a host: states restored while
// the host's audio thread plays, and instances opened, played, shown, closed
// and destroyed one after another. Under AddressSanitizer these find memory
// faults; everywhere they check values.
namespace
{
struct Case
{
    double sampleRate;
    int blockSize;
};

const Case kovaVst3LifetimeCases[] = { { 44100.0, 128 }, { 48000.0, 512 }, { 96000.0, 8192 } };

std::string caseName (const ::testing::TestParamInfo<Case>& info)
{
    return std::to_string ((int) info.param.sampleRate) + "Hz_" + std::to_string (info.param.blockSize);
}

std::unique_ptr<juce::AudioPluginInstance> prepared (std::unique_ptr<juce::AudioPluginInstance> instance, const Case& c)
{
    if (instance != nullptr)
    {
        instance->setPlayConfigDetails (0, 2, c.sampleRate, c.blockSize);
        instance->prepareToPlay (c.sampleRate, c.blockSize);
    }
    return instance;
}

std::unique_ptr<juce::AudioPluginInstance> kovaVst3LifetimeLoadKova (const Case& c)
{
    juce::PluginDescription description;
    return prepared (kova::test::loadKovaVst3 (description, c.sampleRate, c.blockSize), c);
}

// A host state whose plug-in part is replaced by other bytes.
juce::MemoryBlock withComponentState (const juce::MemoryBlock& hostState, const juce::MemoryBlock& bytes)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    juce::MemoryBlock result;
    if (xml == nullptr)
        return result;
    if (auto* component = xml->getChildByName ("IComponent"))
    {
        component->deleteAllTextElements();
        component->addTextElement (bytes.toBase64Encoding());
    }
    juce::AudioProcessor::copyXmlToBinary (*xml, result);
    return result;
}

// The host state's damaged copies: its plug-in part damaged in the ways a
// plain state is.
std::vector<juce::MemoryBlock> damagedHostStates (const juce::MemoryBlock& hostState, juce::Random& random)
{
    std::vector<juce::MemoryBlock> result;
    for (const auto& bytes : kova::test::damagedCopies (kova::test::componentState (hostState), random))
        result.push_back (withComponentState (hostState, bytes));
    return result;
}

class KovaVst3Lifetime : public ::testing::TestWithParam<Case>
{
protected:
    kova::test::ScopedDataFolders folders;
};
} // namespace

// The host restores saved states, and the same states damaged, while its
// audio thread plays chords as fast as it can. The parameters read each
// saved state's values right after its restore and once its load has run.
TEST_P (KovaVst3Lifetime, StatesRestoredWhileTheAudioThreadPlaysLeaveTheirValues)
{
    const auto c = GetParam();
    auto kova = kovaVst3LifetimeLoadKova (c);
    ASSERT_NE (kova, nullptr);
    ASSERT_GE (kova->getParameters().size(), 45);
    juce::Random random (4545);
    const auto patches = kova::test::saveRandomPatches (*kova, 3, random, kova::test::valuesHeldBy);

    kova::test::PlayingThread audio (*kova, c.blockSize, false);
    ASSERT_TRUE (audio.waitForBlocks (2));
    const int last = kova::test::restoreWhilePlaying (*kova, patches, random, damagedHostStates,
                                                      kova::test::sanitizerSized (12, 3));

    // Once the last load has had time to run, the values are still the saved ones.
    for (int i = 0; i < 20; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    ASSERT_TRUE (audio.waitForBlocks (4));
    kova::test::expectValues (*kova, patches.values[(size_t) last], "once the load has run");
    audio.stop();

    EXPECT_TRUE (audio.finite.load());
    EXPECT_LE (audio.peak.load(), 4.0f);
}

// A session opened and closed many times: load, prepare, play, open the
// editor in a window, close it, stop and unload, with the audio thread
// playing (and moving parameters) until the editor has gone.
TEST_P (KovaVst3Lifetime, OpeningPlayingShowingAndClosingManyTimesIsSafe)
{
    const auto c = GetParam();
    kova::test::openPlayShowAndClose ([c]() -> std::unique_ptr<juce::AudioProcessor> { return kovaVst3LifetimeLoadKova (c); },
                                      c.blockSize, kova::test::sanitizerSized (3, 2));
}

// A DAW's session of three instances closed one by one (in another order at
// each rate), the audio thread playing the instances still open.
TEST_P (KovaVst3Lifetime, ASessionOfSeveralInstancesClosesInAnyOrder)
{
    const auto c = GetParam();
    juce::PluginDescription description;
    ASSERT_TRUE (kova::test::describeKovaVst3 (description));
    juce::Random random (45);
    kova::test::playSessionAndClose ([&]() -> std::unique_ptr<juce::AudioProcessor>
                                     { return prepared (kova::test::makeKovaVst3 (description, c.sampleRate, c.blockSize), c); },
                                     c.blockSize, kova::test::closingOrderFor (c.sampleRate), random);
}

INSTANTIATE_TEST_SUITE_P (RatesAndBlocks, KovaVst3Lifetime, ::testing::ValuesIn (kovaVst3LifetimeCases), caseName);
