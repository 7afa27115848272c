#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "services/MySharedData.h"
#include "support/ComponentTestSupport.h"
#include "support/DamagedStates.h"
#include "support/PlayingThread.h"
#include "support/SanitizerBuild.h"
#include "support/SessionRounds.h"
#include "support/TestEnvironment.h"
#include "synth/KovaAP.h"
#include "app/PluginFactory.h"

// The synth as hosts use it over a session's life: states restored while its
// audio thread plays, and instances made, played, shown, closed and destroyed
// one after another. Run under AddressSanitizer these find memory faults;
// everywhere they check what comes out and what the parameters read.
namespace
{
struct KovaAPLifetimeCase
{
    double sampleRate;
    int blockSize;
};

const KovaAPLifetimeCase kovaAPLifetimeCases[] = { { 44100.0, 32 }, { 48000.0, 512 }, { 96000.0, 8192 } };

std::string kovaAPLifetimeCaseName (const ::testing::TestParamInfo<KovaAPLifetimeCase>& info)
{
    return std::to_string ((int) info.param.sampleRate) + "Hz_" + std::to_string (info.param.blockSize);
}

std::unique_ptr<juce::AudioProcessor> makeSynth (const KovaAPLifetimeCase& c)
{
    std::unique_ptr<juce::AudioProcessor> synth (createPluginFilter());
    synth->setPlayConfigDetails (synth->getTotalNumInputChannels(), 2, c.sampleRate, c.blockSize);
    synth->prepareToPlay (c.sampleRate, c.blockSize);
    return synth;
}

std::vector<float> kovaAPLifetimeValuesOf (juce::AudioProcessor& processor)
{
    std::vector<float> values;
    for (auto* parameter : processor.getParameters())
        values.push_back (parameter->getValue());
    return values;
}

// The host-visible values a state holds, as a fresh instance reads them.
std::vector<float> valuesHeldBy (const juce::MemoryBlock& state)
{
    KovaAP reader;
    reader.setStateInformation (state.getData(), (int) state.getSize());
    return kovaAPLifetimeValuesOf (reader);
}

class KovaAPLifetimeTest : public ::testing::TestWithParam<KovaAPLifetimeCase>
{
protected:
    kova::test::ScopedDataFolders folders;
    std::shared_ptr<MySharedData> shared = getSharedData();
};
} // namespace

// A host restores saved (and damaged) states one after another while its
// audio thread plays chords. After each good restore the parameters read the
// saved values at once, and still do once the load that follows has run.
TEST_P (KovaAPLifetimeTest, StatesRestoredWhileTheAudioThreadPlaysLeaveTheirValues)
{
    const auto c = GetParam();
    auto synth = makeSynth (c);
    ASSERT_GE (synth->getParameters().size(), 45);
    juce::Random random (45);
    // Saved states of random patches, made on the same instance before audio runs.
    const auto patches = kova::test::saveRandomPatches (*synth, 3, random, valuesHeldBy);

    kova::test::PlayingThread audio (*synth, c.blockSize, false);
    ASSERT_TRUE (audio.waitForBlocks (2));
    const int last = kova::test::restoreWhilePlaying (*synth, patches, random, kova::test::damagedCopies,
                                                      kova::test::sanitizerSized (12, 3));

    // The last restore's load runs to its end and changes no value the host read.
    auto* kova = dynamic_cast<KovaAP*> (synth.get());
    ASSERT_NE (kova, nullptr);
    EXPECT_TRUE (kova::test::runMessageLoopUntil ([&] { return ! kova->isLoading(); }, 30000));
    ASSERT_TRUE (audio.waitForBlocks (4));
    kova::test::expectValues (*synth, patches.values[(size_t) last], "once the load has run");
    audio.stop();

    EXPECT_TRUE (audio.finite.load());
    EXPECT_LE (audio.peak.load(), 4.0f);
}

// Instances are made, prepared, played, shown in a window, closed and
// destroyed, many times over, with the audio thread playing (and a host
// moving parameters) until the editor has gone. Each instance plays its chord.
TEST_P (KovaAPLifetimeTest, OpeningPlayingShowingAndClosingManyTimesIsSafe)
{
    const auto c = GetParam();
    kova::test::openPlayShowAndClose ([c] { return makeSynth (c); }, c.blockSize, kova::test::sanitizerSized (4, 2));
}

// A host prepares (at changing rates and block sizes) and plays on its own
// thread while restores make the load worker rebuild the voices: both used to
// rebuild the same note storage at once. Afterwards the parameters hold the
// last restored state and a note plays at the last preparation.
TEST_F (KovaAPLifetimeTest, PreparingWhileALoadRebuildsTheVoicesIsSafe)
{
    auto synth = makeSynth ({ 44100.0, 128 });
    auto* kova = dynamic_cast<KovaAP*> (synth.get());
    ASSERT_NE (kova, nullptr);
    juce::Random random (4501);
    juce::MemoryBlock defaults;
    synth->getStateInformation (defaults);

    const auto patches = kova::test::saveRandomPatches (*synth, 2, random, valuesHeldBy);

    std::atomic<bool> quit { false };
    std::atomic<int> preparations { 0 };
    std::thread host ([&]
    {
        static constexpr double rates[] = { 44100.0, 48000.0, 96000.0 };
        static constexpr int blocks[] = { 32, 128, 512, 8192 };
        juce::AudioBuffer<float> buffer (2, 8192);
        juce::MidiBuffer midi;
        for (int i = 0; ! quit.load(); ++i)
        {
            const int blockSize = blocks[i % 4];
            synth->prepareToPlay (rates[i % 3], blockSize);
            ++preparations;
            for (int b = 0; b < 2; ++b)
            {
                juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, blockSize);
                view.clear();
                synth->processBlock (view, midi);
            }
        }
    });

    for (int round = 0; round < kova::test::sanitizerSized (16, 4); ++round)
    {
        const auto& state = patches.states[(size_t) (round % 2)];
        synth->setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_TRUE (kova::test::runMessageLoopUntil ([&] { return ! kova->isLoading(); }, 30000)) << round;
    }
    const int minimum = preparations.load() + 4;
    EXPECT_TRUE (kova::test::runMessageLoopUntil ([&] { return preparations.load() >= minimum; }, 30000));
    quit = true;
    host.join();

    kova::test::expectValues (*synth, patches.values[1], "after the last load");

    // Back at the default patch, the chords sound (once the wavetable store
    // has rendered the table asked for again) and every sample is finite.
    synth->setStateInformation (defaults.getData(), (int) defaults.getSize());
    EXPECT_TRUE (kova::test::runMessageLoopUntil ([&] { return ! kova->isLoading(); }, 30000));
    synth->prepareToPlay (48000.0, 512);
    kova::test::PlayingThread audio (*synth, 512, false);
    EXPECT_TRUE (kova::test::runMessageLoopUntil ([&] { return audio.peak.load() > 0.01f; }, 30000));
    audio.stop();
    EXPECT_TRUE (audio.finite.load());
    EXPECT_LE (audio.peak.load(), 4.0f);
}

// A host asking for the state while a load reads a state that names few of
// the parameters. The host's copy is taken from the tree being loaded, so the
// load must read it without adding what it misses: a tree growing on the
// worker while the message thread copies it corrupts the heap. Every state
// handed out reads back, and the loaded tree keeps its one child.
TEST_F (KovaAPLifetimeTest, AStateAskedForWhileALoadReadsASparseStateIsWhole)
{
    std::unique_ptr<juce::AudioProcessor> synth (createPluginFilter());
    auto* kova = dynamic_cast<KovaAP*> (synth.get());
    ASSERT_NE (kova, nullptr);
    const auto name = kova->getSanitisedName();

    for (int round = 0; round < kova::test::sanitizerSized (12, 3); ++round)
    {
        juce::ValueTree root ("state"), session (name);
        session.appendChild (juce::ValueTree ("outNode"), nullptr);
        root.appendChild (session, nullptr);
        kova->loadState (root);

        // The load starts from the message loop; the host asks until it has ended.
        const auto end = juce::Time::getMillisecondCounter() + 30000;
        for (int asked = 0; asked < 20 || (kova->isLoading() && juce::Time::getMillisecondCounter() < end); ++asked)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (asked % 2);
            juce::MemoryBlock block;
            synth->getStateInformation (block);
            const auto tree = juce::ValueTree::readFromData (block.getData(), block.getSize());
            ASSERT_TRUE (tree.getChildWithName (name).isValid()) << "round " << round << ", request " << asked;
        }
        EXPECT_FALSE (kova->isLoading()) << round;
        EXPECT_EQ (session.getNumChildren(), 1) << round;
    }
}

// A host restoring a state that names few of the parameters on one thread
// while another asks for the state: the restore completes that tree while the
// request copies it, so the two must not overlap. Every state handed out
// reads back.
TEST_F (KovaAPLifetimeTest, AStateAskedForOnAnotherThreadDuringARestoreIsWhole)
{
    std::unique_ptr<juce::AudioProcessor> synth (createPluginFilter());
    auto* kova = dynamic_cast<KovaAP*> (synth.get());
    ASSERT_NE (kova, nullptr);
    const auto name = kova->getSanitisedName();

    juce::ValueTree root ("state"), session (name);
    session.appendChild (juce::ValueTree ("outNode"), nullptr);
    root.appendChild (session, nullptr);
    juce::MemoryOutputStream sparse;
    root.writeToStream (sparse);

    std::atomic<bool> quit { false };
    std::thread host ([&]
    {
        while (! quit.load())
            synth->setStateInformation (sparse.getData(), (int) sparse.getDataSize());
    });
    int whole = 0;
    const int requests = kova::test::sanitizerSized (300, 60);
    for (int asked = 0; asked < requests; ++asked)
    {
        juce::MemoryBlock block;
        synth->getStateInformation (block);
        if (juce::ValueTree::readFromData (block.getData(), block.getSize()).getChildWithName (name).isValid())
            ++whole;
    }
    quit = true;
    host.join();
    EXPECT_EQ (whole, requests);
    EXPECT_TRUE (kova::test::runMessageLoopUntil ([&] { return ! kova->isLoading(); }, 30000));
}

// Three instances of a session closed one by one (in another order at each
// rate) while the audio thread plays those still open.
TEST_P (KovaAPLifetimeTest, ASessionOfSeveralInstancesClosesInAnyOrder)
{
    const auto c = GetParam();
    juce::Random random (45);
    kova::test::playSessionAndClose ([c] { return makeSynth (c); }, c.blockSize,
                                     kova::test::closingOrderFor (c.sampleRate), random);
}

INSTANTIATE_TEST_SUITE_P (RatesAndBlocks, KovaAPLifetimeTest, ::testing::ValuesIn (kovaAPLifetimeCases), kovaAPLifetimeCaseName);
