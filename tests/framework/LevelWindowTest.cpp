#include <gtest/gtest.h>

#include "framework/LevelWindow.h"

#include <algorithm>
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
