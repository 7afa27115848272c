#include <gtest/gtest.h>

#include "framework/DryPathDelay.h"

#include <cmath>
#include <limits>

namespace
{
// Runs `total` samples of a ramp 1, 2, 3, ... through the delay in blocks of
// `block`, asking for `delayOf (sample index)` at each block; gives the output.
template <typename DelayOf>
std::vector<float> runRamp (DryPathDelay& delay, int total, int block, DelayOf delayOf)
{
    std::vector<float> out;
    juce::AudioBuffer<float> buffer (2, block);
    for (int start = 0; start < total; start += block)
    {
        const int n = juce::jmin (block, total - start);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                buffer.setSample (c, i, (float) (start + i + 1) * (c == 0 ? 1.0f : -1.0f));
        delay.process (buffer, n, delayOf (start));
        for (int i = 0; i < n; ++i)
        {
            EXPECT_EQ (buffer.getSample (1, i), -buffer.getSample (0, i)) << "both channels alike";
            out.push_back (buffer.getSample (0, i));
        }
    }
    return out;
}
} // namespace

TEST (DryPathDelay, DelaysBySamplesExactlyAtEveryBlockSize)
{
    for (int block : { 1, 32, 513, 8192 })
        for (int d : { 0, 1, 441, 960 })
        {
            DryPathDelay delay;
            delay.prepare (2, 960, 240);
            const auto out = runRamp (delay, 10000, block, [d] (int) { return d; });
            for (int i = 0; i < (int) out.size(); ++i)
                ASSERT_EQ (out[(size_t) i], i >= d ? (float) (i - d + 1) : 0.0f) << "block " << block << ", delay " << d << ", sample " << i;
        }
}

TEST (DryPathDelay, ADelayBeyondItsSizeIsHeldAtItsSizeAndUnpreparedItPassesThrough)
{
    DryPathDelay delay;
    delay.prepare (2, 100, 1);
    for (int hostile : { 101, 1 << 30, std::numeric_limits<int>::max() })
    {
        delay.reset();
        const auto out = runRamp (delay, 500, 64, [hostile] (int) { return hostile; });
        EXPECT_EQ (out[100], 1.0f) << hostile;
        EXPECT_EQ (out[499], 400.0f) << hostile;
    }
    delay.reset();
    EXPECT_EQ (runRamp (delay, 50, 16, [] (int) { return -5; })[7], 8.0f) << "a negative delay is none";

    DryPathDelay unprepared;
    EXPECT_EQ (unprepared.getLongestDelay(), 0);
    EXPECT_EQ (runRamp (unprepared, 50, 16, [] (int) { return 10; })[7], 8.0f);
}

// A latency that changes while playing glides from the old read position to
// the new one: on a ramp every output sample lies between what the two
// delays give, and the new delay holds once the fade is over.
TEST (DryPathDelay, AChangedDelayCrossfadesWithoutAJump)
{
    for (int block : { 32, 480, 8192 })
    {
        DryPathDelay delay;
        delay.prepare (2, 2000, 240);
        const int change = 16384;
        const auto out = runRamp (delay, 32768, block, [change] (int start) { return start < change ? 100 : 1700; });
        const int from = (change / block) * block + (change % block == 0 ? 0 : block);
        for (int i = from; i < (int) out.size(); ++i)
        {
            const float oldValue = (float) (i - 100 + 1), newValue = (float) (i - 1700 + 1);
            ASSERT_GE (out[(size_t) i], newValue - 1.0e-2f) << i;
            ASSERT_LE (out[(size_t) i], oldValue + 1.0e-2f) << i;
            if (i >= from + 240)
            {
                ASSERT_EQ (out[(size_t) i], newValue) << i;
            }
        }
        // No step bigger than the fade's share of the distance between the two positions.
        for (int i = from + 1; i < from + 240; ++i)
            ASSERT_LE (std::abs (out[(size_t) i] - out[(size_t) i - 1]), 1.0f + 1600.0f / 240.0f + 0.1f) << i;
    }
}

// Blocks without a delay pass untouched and only fill the ring; a delay
// asked for afterwards reads the samples they left there, whatever their
// length against the ring's (shorter, longer, ragged).
TEST (DryPathDelay, ADelayAfterUndelayedBlocksReadsWhatTheyLeft)
{
    for (int block : { 32, 333, 512, 8192 })
        for (int d : { 1, 100, 480 })
        {
            DryPathDelay delay;
            delay.prepare (2, 480, 1);
            const int change = 3 * block + 17;
            const auto out = runRamp (delay, change + 2000, block, [change, d] (int start) { return start < change ? 0 : d; });
            const int firstDelayed = ((change + block - 1) / block) * block;
            int wrong = 0;
            for (int i = 0; i < (int) out.size(); ++i)
            {
                // The first sample after the change is the one-sample fade from the old position.
                const bool undelayed = i < firstDelayed || i == firstDelayed;
                const float expected = undelayed ? (float) (i + 1) : (i >= d ? (float) (i - d + 1) : 0.0f);
                wrong += out[(size_t) i] == expected ? 0 : 1;
            }
            EXPECT_EQ (wrong, 0) << "blocks of " << block << ", delay " << d;
        }
}

// Recording a block (its delayed copy unread) leaves the history and the
// delay's fade exactly as processing it does: blocks that follow come out
// the same, whatever the delays asked for before, across a fade, and after
// blocks longer than the delay's size.
TEST (DryPathDelay, RecordingLeavesWhatProcessingLeaves)
{
    for (int block : { 1, 31, 32, 511, 2000, 8192 })
        for (int recordEvery : { 1, 2, 3 })
        {
            SCOPED_TRACE ("block " + std::to_string (block) + ", every " + std::to_string (recordEvery));
            DryPathDelay recording, processing;
            for (auto* delay : { &recording, &processing })
                delay->prepare (2, 960, 240);
            const auto delayOf = [] (int start) { return start < 3000 ? 0 : start < 6000 ? 441 : start < 9000 ? 960 : 5; };
            juce::AudioBuffer<float> a (2, block), b (2, block);
            int differing = 0, compared = 0;
            for (int start = 0, index = 0; start < 12000; start += block, ++index)
            {
                for (auto* buffer : { &a, &b })
                    for (int c = 0; c < 2; ++c)
                        for (int i = 0; i < block; ++i)
                            buffer->setSample (c, i, (float) (start + i + 1) * (c == 0 ? 1.0f : -1.0f));
                if (index % recordEvery == 0)
                {
                    recording.record (a, block, delayOf (start));
                    processing.process (b, block, delayOf (start));
                    EXPECT_EQ (a.getSample (0, block - 1), (float) (start + block)) << "a recorded block is left alone";
                    continue;
                }
                recording.process (a, block, delayOf (start));
                processing.process (b, block, delayOf (start));
                EXPECT_EQ (recording.getCurrentDelay(), processing.getCurrentDelay());
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < block; ++i, ++compared)
                        differing += a.getSample (c, i) != b.getSample (c, i) ? 1 : 0;
            }
            EXPECT_EQ (differing, 0) << "of " << compared;
            if (recordEvery > 1)
                EXPECT_GT (compared, 0);
        }
}
