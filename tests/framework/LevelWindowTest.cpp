#include <gtest/gtest.h>

#include "framework/LevelWindow.h"
#include "support/SameBits.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

TEST (LevelWindow, ConstantInputReadsItsMagnitude)
{
    LevelWindow window;
    window.setLength (100);
    std::vector<float> block (100, -0.5f);
    window.pushBlock (block.data(), 50);
    EXPECT_NEAR (window.getRms(), 0.5f * std::sqrt (0.5f), 1e-6f) << "half the window filled";
    window.pushBlock (block.data(), 100);
    EXPECT_NEAR (window.getRms(), 0.5f, 1e-6f);
    EXPECT_FLOAT_EQ (window.getPeak(), 0.5f);
}

TEST (LevelWindow, ASpikeStaysThePeakForExactlyTheWindow)
{
    LevelWindow window;
    window.setLength (64);
    window.pushSample (0.1f);
    window.pushSample (-0.9f); // the peak for this push and the 63 after it
    for (int i = 0; i < 63; ++i)
    {
        window.pushSample (0.2f);
        ASSERT_FLOAT_EQ (window.getPeak(), 0.9f) << i;
    }
    window.pushSample (0.2f); // the spike was pushed 64 samples ago: it leaves now
    EXPECT_FLOAT_EQ (window.getPeak(), 0.2f);
}

TEST (LevelWindow, PeakFollowsADecayingSignalAcrossTheRingWrap)
{
    LevelWindow window;
    window.setLength (8);
    // Descending magnitudes keep the whole queue busy; running far past the
    // ring size checks the wrap-around of both rings and the queue.
    for (int i = 0; i < 1000; ++i)
    {
        const float value = (float) (100 - (i % 100)) / 100.0f;
        window.pushSample (value);
        float expected = 0.0f;
        for (int k = std::max (0, i - 7); k <= i; ++k)
            expected = std::max (expected, (float) (100 - (k % 100)) / 100.0f);
        ASSERT_FLOAT_EQ (window.getPeak(), expected) << i;
    }
}

TEST (LevelWindow, SetLengthClearsOnlyOnChange)
{
    LevelWindow window;
    EXPECT_EQ (window.getLength(), 0) << "no storage until asked for";
    window.setLength (10);
    std::vector<float> block (10, 1.0f);
    window.pushBlock (block.data(), 10);
    window.setLength (10);
    EXPECT_FLOAT_EQ (window.getRms(), 1.0f);
    window.setLength (0);
    EXPECT_EQ (window.getLength(), 10);
    window.setLength (20);
    EXPECT_FLOAT_EQ (window.getRms(), 0.0f);
    EXPECT_FLOAT_EQ (window.getPeak(), 0.0f);
}

TEST (LevelWindow, ReadsSilenceAndIgnoresSamplesUntilItHasALength)
{
    LevelWindow window;
    const float block[] = { 0.9f, -0.7f, 0.3f };
    window.pushBlock (block, 3);
    window.pushSample (1.0f);
    EXPECT_EQ (window.getRms(), 0.0f);
    EXPECT_EQ (window.getPeak(), 0.0f);

    window.setLength (4);
    window.pushBlock (block, 3);
    EXPECT_FLOAT_EQ (window.getPeak(), 0.9f);
    EXPECT_NEAR (window.getRms(), std::sqrt ((0.81f + 0.49f + 0.09f) / 4.0f), 1e-6f);
}

TEST (SlewLimit, MovesAtMostOneStepPerSample)
{
    std::vector<float> values { 1.0f, 1.0f, 1.0f, 0.0f, 0.0f };
    float state = 0.0f;
    slewLimit (values.data(), (int) values.size(), 0.4f, state);
    const std::vector<float> expected { 0.4f, 0.8f, 1.0f, 0.6f, 0.2f };
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_NEAR (values[i], expected[i], 1e-6f) << i;
    EXPECT_NEAR (state, 0.2f, 1e-6f);
}

TEST (LevelWindow, ThePeakIsTheWindowsLargestMagnitudeWhateverTheReadingPattern)
{
    // Reads after every sample, after a few, after many and after more than
    // a window, changing from one to the other, in short and long windows:
    // each read against the largest magnitude among the last `length` samples.
    struct Case
    {
        int length;
        std::vector<int> pushesBetweenReads;
    };
    const Case cases[] = { { 4, { 1, 1, 3, 9, 1, 2 } },
                           { 48, { 16, 16, 480, 1, 47, 48, 49, 5 } },
                           { 4800, { 512, 32, 8192, 1, 600, 128, 4800 } } };
    std::mt19937 random (5);
    std::uniform_real_distribution<float> sample (-1.0f, 1.0f);
    for (const auto& c : cases)
    {
        LevelWindow window;
        window.setLength (c.length);
        std::vector<float> history;
        for (int round = 0; round < 12; ++round)
            for (int pushes : c.pushesBetweenReads)
            {
                std::vector<float> block ((size_t) pushes);
                for (auto& x : block)
                {
                    // Falling runs keep a long queue; now and then a spike.
                    x = sample (random) * (random() % 17 == 0 ? 4.0f : 1.0f);
                    history.push_back (x);
                }
                if (pushes % 2 == 0)
                    window.pushBlock (block.data(), pushes);
                else
                    for (float x : block)
                        window.pushSample (x);
                float expected = 0.0f;
                for (size_t k = history.size() > (size_t) c.length ? history.size() - (size_t) c.length : 0; k < history.size(); ++k)
                    expected = std::max (expected, std::abs (history[k]));
                ASSERT_EQ (window.getPeak(), expected) << "length " << c.length << ", round " << round << ", after " << pushes;
                ASSERT_EQ (window.getPeak(), expected) << "read twice";
            }
    }
}

TEST (LevelWindow, AnInfiniteSampleIsThePeakUntilItLeaves)
{
    LevelWindow window;
    window.setLength (8);
    window.pushSample (0.5f);
    window.pushSample (-std::numeric_limits<float>::infinity());
    EXPECT_EQ (window.getPeak(), std::numeric_limits<float>::infinity());
    EXPECT_EQ (window.getRms(), std::numeric_limits<float>::infinity());
    const std::vector<float> quiet (8, 0.25f);
    window.pushBlock (quiet.data(), 7);
    EXPECT_EQ (window.getPeak(), std::numeric_limits<float>::infinity()) << "seven samples later it is still in";
    window.pushBlock (quiet.data(), 1);
    EXPECT_EQ (window.getPeak(), 0.25f) << "it left with the eighth sample after it";
}

TEST (LevelWindow, BlockPushesReadAsSampleBySamplePushes)
{
    // Windows of a few lengths (one of them about a millisecond at 44.1, 48
    // and 96 kHz) fed in blocks of 32..8192 with NaN, infinity, huge and
    // denormal samples: a block push must leave the same RMS and peak, to
    // the bit, as the same samples pushed one at a time.
    auto sample = [] (int i, int which)
    {
        switch ((i * 7 + which) % 997)
        {
            case 3: return std::numeric_limits<float>::quiet_NaN();
            case 11: return std::numeric_limits<float>::infinity();
            case 19: return -3.0e38f;
            case 23: return 1.0e-41f;
            default: return 0.6f * std::sin (0.01f * (float) i + (float) which) + (which == 0 ? 0.1f : -0.2f);
        }
    };
    auto sameOrBothNaN = [] (float a, float b) { return kova::test::sameBits (a, b) || (std::isnan (a) && std::isnan (b)); };

    for (int length : { 1, 44, 48, 96, 300 })
        for (int block : { 32, 333, 512, 8192 })
        {
            LevelWindow singleA, blockA;
            for (auto* w : { &singleA, &blockA })
                w->setLength (length);
            std::vector<float> a ((size_t) block);
            int mismatches = 0;
            for (int start = 0; start < 3 * block; start += block)
            {
                for (int i = 0; i < block; ++i)
                {
                    a[(size_t) i] = sample (start + i, 0);
                    singleA.pushSample (a[(size_t) i]);
                }
                blockA.pushBlock (a.data(), block);
                const float expectedA[] = { singleA.getRms(), singleA.getPeak() };
                const float gotBlock[] = { blockA.getRms(), blockA.getPeak() };
                for (int k = 0; k < 2; ++k)
                    mismatches += sameOrBothNaN (expectedA[k], gotBlock[k]) ? 0 : 1;
            }
            EXPECT_EQ (mismatches, 0) << "length " << length << ", blocks of " << block;
        }
}

// A window whose running sum is carried once per block reads what one
// carried sample by sample reads, but for the rounding of a double: the same
// RMS (to what either sum's roundings leave) and the very same peak, through the rings'
// wrap, with blocks longer than the window and loud bursts over silence.
TEST (LevelWindow, SummingOnceABlockReadsWhatSummingEverySampleReads)
{
    for (int length : { 1, 7, 16, 44, 48, 96 })
        for (int block : { 1, 5, 16, 17, 200 })
        {
            SCOPED_TRACE ("length " + std::to_string (length) + ", blocks of " + std::to_string (block));
            LevelWindow carried, summed;
            carried.setLength (length);
            summed.setLength (length);
            std::mt19937 random (7);
            std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
            std::vector<float> samples ((size_t) block);
            for (int start = 0; start < 6000; start += block)
            {
                for (int i = 0; i < block; ++i)
                {
                    const int at = start + i;
                    const float loud = (at / 500) % 3 == 0 ? 900.0f : ((at / 500) % 3 == 1 ? 0.001f : 0.0f);
                    samples[(size_t) i] = loud * noise (random);
                }
                carried.pushBlock (samples.data(), block);
                summed.pushBlockSummed (samples.data(), block);
                // Either sum keeps, after a loud burst, what its roundings
                // left of it: a few parts in 1e16 of the loudest sum.
                const double square = (double) carried.getRms() * carried.getRms() * length;
                const double summedSquare = (double) summed.getRms() * summed.getRms() * length;
                ASSERT_NEAR (summedSquare, square, 1e-13 * 810000.0 * length + 3e-7 * square) << start;
                ASSERT_TRUE (kova::test::sameBits (summed.getPeak(), carried.getPeak())) << start;
            }
        }
}
