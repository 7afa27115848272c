#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "framework/ChannelNode.h"
#include "services/MySharedData.h"
#include "support/AllocationCounter.h"
#include "support/TestEnvironment.h"

namespace
{
class ChannelNodeTest : public ::testing::Test
{
protected:
    void SetUp() override { shared->preparedSampleRate = 48000.0f; }

    juce::AudioBuffer<float> constant (int numSamples, float left = 1.0f, float right = 1.0f)
    {
        juce::AudioBuffer<float> buffer (2, numSamples);
        juce::FloatVectorOperations::fill (buffer.getWritePointer (0), left, numSamples);
        juce::FloatVectorOperations::fill (buffer.getWritePointer (1), right, numSamples);
        return buffer;
    }

    kova::test::ScopedDataFolders folders;
    std::shared_ptr<MySharedData> shared = getSharedData();
    ChannelNode node { "out" };
};
} // namespace

TEST_F (ChannelNodeTest, UnityByDefault)
{
    auto buffer = constant (1024, 0.5f, -0.25f);
    node.process (buffer);
    for (int i = 0; i < 1024; ++i)
    {
        ASSERT_FLOAT_EQ (buffer.getSample (0, i), 0.5f);
        ASSERT_FLOAT_EQ (buffer.getSample (1, i), -0.25f);
    }
}

TEST_F (ChannelNodeTest, NoSampleRateNoProcessing)
{
    shared->preparedSampleRate = 0.0f;
    shared->deviceSetup.sampleRate = 0.0;
    node.mute.setPlainValue (1.0f);
    auto buffer = constant (256);
    node.process (buffer);
    EXPECT_FLOAT_EQ (buffer.getSample (0, 255), 1.0f);
}

TEST_F (ChannelNodeTest, PanLawKeepsTheNearSideAtFullGain)
{
    struct Case { float pan; float left; float right; };
    const Case cases[] = { { -100.0f, 1.0f, 0.0f }, { -50.0f, 1.0f, 0.5f }, { 0.0f, 1.0f, 1.0f },
                           { 50.0f, 0.5f, 1.0f }, { 100.0f, 0.0f, 1.0f } };
    for (const auto& c : cases)
    {
        ChannelNode fresh ("in");
        fresh.pan.setPlainValue (c.pan);
        auto buffer = constant (2048); // past the 20 ms slew
        fresh.process (buffer);
        EXPECT_NEAR (buffer.getSample (0, 2047), c.left, 1e-4f) << c.pan;
        EXPECT_NEAR (buffer.getSample (1, 2047), c.right, 1e-4f) << c.pan;
    }
}

TEST_F (ChannelNodeTest, VolumeIsInDecibels)
{
    node.volume.setPlainValue (-6.0f);
    auto buffer = constant (2048);
    node.process (buffer);
    EXPECT_NEAR (buffer.getSample (0, 2047), std::pow (10.0f, -6.0f / 20.0f), 1e-4f);
    node.volume.setPlainValue (-80.0f);
    node.process (buffer = constant (2048));
    EXPECT_NEAR (buffer.getSample (1, 2047), 1.0e-4f, 1e-6f);
}

TEST_F (ChannelNodeTest, MuteFadesOverTwentyMilliseconds)
{
    node.mute.setPlainValue (1.0f);
    auto buffer = constant (1200);
    node.process (buffer);
    // 960 samples = 20 ms at 48 kHz; the gain drops by 1/960 per sample.
    EXPECT_NEAR (buffer.getSample (0, 479), 0.5f, 2e-3f);
    EXPECT_NEAR (buffer.getSample (0, 958), 1.0f / 960.0f, 1e-4f);
    EXPECT_EQ (buffer.getSample (0, 1000), 0.0f);

    node.mute.setPlainValue (0.0f);
    node.process (buffer = constant (1200));
    EXPECT_NEAR (buffer.getSample (1, 479), 0.5f, 2e-3f);
    EXPECT_FLOAT_EQ (buffer.getSample (1, 1100), 1.0f);
}

TEST_F (ChannelNodeTest, GainIsTheSameWhateverTheBlockSize)
{
    // A fade that ends inside a block, then a steady gain and a change
    // smaller than one step: small blocks give the very samples one long
    // block gives.
    ChannelNode whole ("whole"), pieces ("pieces");
    for (auto* node : { &whole, &pieces })
    {
        node->prepare();
        node->volume.setPlainValue (-6.0f);
    }

    const float step = 1.0f / 960.0f; // 20 ms at 48 kHz
    float previousGain = 1.0f;
    for (float volume : { -6.0f, -6.0001f, -20.0f })
    {
        const float gain = std::pow (10.0f, volume / 20.0f);
        whole.volume.setPlainValue (volume);
        pieces.volume.setPlainValue (volume);
        auto expected = constant (3000, 0.7f, -0.4f);
        whole.process (expected);

        auto split = constant (3000, 0.7f, -0.4f);
        for (int start = 0; start < 3000; start += 64)
        {
            juce::AudioBuffer<float> block (split.getArrayOfWritePointers(), 2, start, juce::jmin (64, 3000 - start));
            pieces.process (block);
        }

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 3000; ++i)
                ASSERT_EQ (split.getSample (c, i), expected.getSample (c, i)) << volume << " channel " << c << " sample " << i;
        // Each change starts from where the last one settled.
        EXPECT_NEAR (expected.getSample (0, 0), 0.7f * std::clamp (gain, previousGain - step, previousGain + step), 1e-7f) << volume;
        EXPECT_NEAR (expected.getSample (0, 2999), 0.7f * gain, 1e-6f) << volume;
        previousGain = gain;
    }
}

TEST_F (ChannelNodeTest, SoloDoesNotChangeTheOutput)
{
    node.solo.setPlainValue (1.0f);
    auto buffer = constant (512, 0.3f, 0.3f);
    node.process (buffer);
    EXPECT_FLOAT_EQ (buffer.getSample (0, 511), 0.3f);
}

TEST_F (ChannelNodeTest, BlocksLongerThanTheGainBufferAreWhole)
{
    node.volume.setPlainValue (-6.0f);
    auto buffer = constant (20000);
    node.process (buffer);
    const float expected = std::pow (10.0f, -6.0f / 20.0f);
    EXPECT_NEAR (buffer.getSample (0, 8191), expected, 1e-4f);
    EXPECT_NEAR (buffer.getSample (0, 8192), expected, 1e-4f);
    EXPECT_NEAR (buffer.getSample (1, 19999), expected, 1e-4f);
}

TEST_F (ChannelNodeTest, LevelsAreTrackedOnceAskedFor)
{
    EXPECT_EQ (node.getRmsLevel (0), 0.0f);
    auto buffer = constant (4800, 0.5f, 0.25f); // the 100 ms window at 48 kHz
    node.process (buffer);
    EXPECT_NEAR (node.getRmsLevel (0), 0.5f, 1e-5f);
    EXPECT_NEAR (node.getPeakLevel (1), 0.25f, 1e-6f);
    EXPECT_NEAR (node.getRmsLevel (-1), 0.375f, 1e-5f);
    EXPECT_EQ (node.getPeakLevel (2), 0.0f);
}

TEST_F (ChannelNodeTest, ScopeGetsOneSampleEveryInterval)
{
    auto queue = node.getScopeQueue (0);
    EXPECT_EQ (queue.get(), node.getScopeQueue (0).get());
    EXPECT_EQ (queue->getTotalSize(), 256);

    node.setScopeInterval (100);
    juce::AudioBuffer<float> ramp (1, 1000);
    for (int i = 0; i < 1000; ++i)
        ramp.setSample (0, i, (float) i / 1000.0f);
    node.process (ramp);

    ASSERT_EQ (queue->getNumReady(), 10);
    float values[10];
    queue->read (values, 10);
    EXPECT_FLOAT_EQ (values[0], 0.099f);
    EXPECT_FLOAT_EQ (values[9], 0.999f);
}

TEST_F (ChannelNodeTest, StateRoundTripsAllFourParameters)
{
    node.volume.setPlainValue (-12.0f);
    node.pan.setPlainValue (40.0f);
    node.mute.setPlainValue (1.0f);
    node.solo.setPlainValue (1.0f);
    juce::ValueTree tree ("outNode");
    node.saveState (tree);

    ChannelNode restored ("out");
    restored.loadState (tree);
    EXPECT_NEAR (restored.volume.getPlainValue(), -12.0f, 1e-4f);
    EXPECT_NEAR (restored.pan.getPlainValue(), 40.0f, 1e-4f);
    EXPECT_EQ (restored.mute.getPlainValue(), 1.0f);
    EXPECT_EQ (restored.solo.getPlainValue(), 1.0f);
}

TEST_F (ChannelNodeTest, VolumeKnobCentresOnMinusTwelveDecibels)
{
    EXPECT_NEAR (node.volume.getNormalisableRange().convertFrom0to1 (0.5f), -12.0f, 1e-3f);
    EXPECT_EQ (node.solo.getDisplayName(), "S");
}

TEST_F (ChannelNodeTest, APreparedNodeProcessesWithoutAllocating)
{
    node.prepare();
    node.getRmsLevel (0);
    auto buffer = constant (512);
    const kova::test::ScopedAllocationCounter counter;
    node.process (buffer);
    EXPECT_EQ (counter.getAllocations(), 0u);
    EXPECT_EQ (counter.getDeallocations(), 0u);
}

// Nodes nobody meters (every voice's, every inner processor's) keep no level
// storage, so neither a rate change nor their blocks ever size it; the first
// request for levels sizes it, and the levels then read as before.
TEST_F (ChannelNodeTest, AnUnmeteredNodeNeverSizesItsLevelWindows)
{
    node.prepare();
    shared->preparedSampleRate = 96000.0f;
    auto buffer = constant (512, 0.5f, 0.25f);
    {
        const kova::test::ScopedAllocationCounter counter;
        node.process (buffer);
        EXPECT_EQ (counter.getAllocations(), 0u) << "a new rate sizes nothing for an unmetered node";
    }

    EXPECT_EQ (node.getRmsLevel (0), 0.0f);
    auto tenthOfASecond = constant (9600, 0.5f, 0.25f);
    node.process (tenthOfASecond);
    EXPECT_NEAR (node.getRmsLevel (0), 0.5f, 1e-5f);
    EXPECT_NEAR (node.getPeakLevel (1), 0.25f, 1e-6f);
}

// A metered node whose rate rises between prepares keeps its window rather
// than grow it on the audio thread; the next prepare sizes it for the rate.
TEST_F (ChannelNodeTest, AFasterRateGrowsTheMeteredWindowOnlyAtPrepare)
{
    node.getRmsLevel (0);
    node.prepare();
    shared->preparedSampleRate = 96000.0f;
    auto buffer = constant (512, 0.5f, 0.25f);
    {
        const kova::test::ScopedAllocationCounter counter;
        node.process (buffer);
        EXPECT_EQ (counter.getAllocations(), 0u);
    }
    EXPECT_NEAR (node.getPeakLevel (0), 0.5f, 1e-6f) << "still metered meanwhile";

    node.prepare();
    // Half a window of silence after a full one of level at 96 kHz: RMS of
    // 0.5 over half the window is 0.5 / sqrt 2.
    auto level = constant (9600, 0.5f, 0.5f);
    node.process (level);
    auto silence = constant (4800, 0.0f, 0.0f);
    node.process (silence);
    EXPECT_NEAR (node.getRmsLevel (0), 0.5f / std::sqrt (2.0f), 1e-4f);
}

// A host may prepare on a thread of its own while the editor's meter reads:
// the meter only ever sees published readings, never the windows being resized.
TEST_F (ChannelNodeTest, MetersReadSafelyWhileTheHostPreparesAndProcesses)
{
    node.getRmsLevel (0);
    std::atomic<bool> stop { false };
    std::atomic<int> rounds { 0 };
    std::thread host ([&]
    {
        auto buffer = constant (256, 0.5f, 0.5f);
        for (int i = 0; ! stop.load(); ++i)
        {
            shared->preparedSampleRate = i % 2 == 0 ? 44100.0f : 192000.0f;
            node.prepare();
            for (int b = 0; b < 4; ++b)
                node.process (buffer);
            rounds.fetch_add (1);
        }
    });

    float highest = 0.0f;
    while (rounds.load() < 200)
        for (const int channel : { -1, 0, 1 })
        {
            const float peak = node.getPeakLevel (channel);
            EXPECT_TRUE (std::isfinite (peak));
            highest = std::max (highest, peak);
            EXPECT_LE (node.getRmsLevel (channel), 0.5f + 1e-4f);
        }
    stop.store (true);
    host.join();
    shared->preparedSampleRate = 48000.0f;
    EXPECT_NEAR (highest, 0.5f, 1e-6f);
}

TEST_F (ChannelNodeTest, AClearedBufferStaysClearedWhileTheGainMovesOn)
{
    // A silent voice hands its node a cleared buffer: nothing is multiplied,
    // but the gain walks towards a new volume as it would over written
    // zeros, so the sound that follows starts from the same gain.
    ChannelNode cleared ("cleared"), written ("written");
    for (auto* n : { &cleared, &written })
    {
        n->prepare();
        n->volume.setPlainValue (-3.0f);
        auto settled = constant (2000);
        n->process (settled);
        n->volume.setPlainValue (-20.0f);
    }

    for (int block = 0; block < 3; ++block)
    {
        juce::AudioBuffer<float> silent (2, 300);
        silent.clear();
        cleared.process (silent);
        EXPECT_TRUE (silent.hasBeenCleared());
        EXPECT_EQ (silent.getMagnitude (0, 300), 0.0f);

        auto zeros = constant (300, 0.0f, 0.0f);
        written.process (zeros);
    }

    auto a = constant (1200, 0.5f, -0.25f), b = constant (1200, 0.5f, -0.25f);
    cleared.process (a);
    written.process (b);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 1200; ++i)
            ASSERT_EQ (a.getSample (c, i), b.getSample (c, i)) << "channel " << c << " sample " << i;
    // −3 dB to −20 dB takes about 580 of the 900 silent samples.
    EXPECT_NEAR (a.getSample (0, 0), 0.5f * 0.1f, 1.0e-5f) << "the fade went on through the silence";
}

// Silence that comes in marked cleared, with nobody metering, is passed by
// without work while the settings hold; settings moved in it still move
// the gain as through any silence: a signal after it comes out as after
// the same silence unmarked, to the bit, at every rate and block size.
TEST_F (ChannelNodeTest, ClearedSilenceLeavesTheGainWhereUnmarkedSilenceWould)
{
    struct Change { int block; float volume, pan, mute; };
    for (const float rate : { 44100.0f, 48000.0f, 96000.0f })
        for (const int size : { 32, 128, 777, 8192 })
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, blocks of " + juce::String (size));
            shared->preparedSampleRate = rate;
            ChannelNode marked ("marked"), unmarked ("unmarked");
            // Settings moved in the silence (as automation would), then held.
            const Change changes[] = { { 3, -12.0f, 0.0f, 0.0f }, { 4, -12.0f, 60.0f, 0.0f }, { 9, -12.0f, 60.0f, 1.0f },
                                       { 12, 3.0f, -100.0f, 0.0f }, { 13, std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f },
                                       { 15, -6.0f, 0.0f, 0.0f } };
            for (int b = 0; b < 40; ++b)
            {
                for (const auto& change : changes)
                    if (change.block == b)
                        for (auto* node : { &marked, &unmarked })
                        {
                            node->volume.setPlainValue (change.volume);
                            node->pan.setPlainValue (change.pan);
                            node->mute.setPlainValue (change.mute);
                        }
                juce::AudioBuffer<float> cleared (2, size), zeros (2, size);
                cleared.clear();
                zeros.clear();
                zeros.setSample (0, 0, 0.0f); // written: no longer marked cleared
                ASSERT_TRUE (cleared.hasBeenCleared());
                ASSERT_FALSE (zeros.hasBeenCleared());
                marked.process (cleared);
                unmarked.process (zeros);
                EXPECT_TRUE (cleared.hasBeenCleared());
            }

            auto a = constant (size, 0.5f, -0.25f), b = constant (size, 0.5f, -0.25f);
            marked.volume.setPlainValue (-3.0f);
            unmarked.volume.setPlainValue (-3.0f);
            marked.process (a);
            unmarked.process (b);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < size; ++i)
                    ASSERT_EQ (a.getSample (c, i), b.getSample (c, i)) << "channel " << c << " sample " << i;
            EXPECT_NE (a.getSample (0, size - 1), 0.0f);
        }
    shared->preparedSampleRate = 48000.0f;
}

// The node says whether its last block passed untouched: at unity, and for a
// cleared block at any gain, yes; with a gain off unity, on the way there or
// panned to one side, no (and the samples show it).
TEST_F (ChannelNodeTest, SaysWhetherItLeftTheSamplesAlone)
{
    struct Step
    {
        const char* name;
        float volume, pan;
        bool cleared, alone;
    };
    const Step steps[] = {
        { "unity", 0.0f, 0.0f, false, true },
        { "turned down", -6.0f, 0.0f, false, false },
        { "held down", -6.0f, 0.0f, false, false },
        { "a cleared block turned down", -6.0f, 0.0f, true, true },
        { "turned back up", 0.0f, 0.0f, false, false },
        { "back at unity", 0.0f, 0.0f, false, true },
        { "panned left", 0.0f, -100.0f, false, false },
        { "centred again", 0.0f, 0.0f, false, false },
        { "at rest in the centre", 0.0f, 0.0f, false, true },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.name);
        node.volume.setPlainValue (step.volume);
        node.pan.setPlainValue (step.pan);
        auto buffer = constant (2048, 0.5f, -0.25f);
        if (step.cleared)
            buffer.clear();
        node.process (buffer);
        EXPECT_EQ (node.leftSamplesAlone(), step.alone);
        const bool unchanged = step.cleared ? buffer.hasBeenCleared()
                                            : buffer.getSample (0, 2047) == 0.5f && buffer.getSample (1, 2047) == -0.25f
                                                  && buffer.getSample (0, 0) == 0.5f && buffer.getSample (1, 0) == -0.25f;
        EXPECT_EQ (unchanged, step.alone);
    }
}
