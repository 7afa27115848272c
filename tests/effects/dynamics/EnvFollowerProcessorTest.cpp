#include <gtest/gtest.h>

#include "effects/dynamics/EnvFollowerProcessor.h"
#include "effects/dynamics/EnvFollowerUI.h"
#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "support/TestEnvironment.h"

#include <cmath>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 480; // 10 ms

class EnvFollowerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        follower.attack.setPlainValue (100.0f);
        follower.decay.setPlainValue (100.0f);
        follower.release.setPlainValue (200.0f);
        follower.follower.updateTimes();
        follower.prepareToPlay (rate, blockSize);
    }

    // One block of a sine at the given level in dB (RMS, within 0.2 dB over
    // a block) on the given number of channels; true when the output equals
    // the input.
    bool play (float dB, int channels = 2)
    {
        juce::AudioBuffer<float> buffer (channels, blockSize);
        const float amplitude = std::sqrt (2.0f) * std::pow (10.0f, dB / 20.0f);
        for (int i = 0; i < blockSize; ++i, ++clock)
            for (int c = 0; c < channels; ++c)
                buffer.setSample (c, i, amplitude * (float) std::sin (0.05 * (double) clock));
        const juce::AudioBuffer<float> input (buffer);
        juce::MidiBuffer midi;
        follower.processBlock (buffer, midi);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < blockSize; ++i)
                if (std::abs (buffer.getSample (c, i) - input.getSample (c, i)) > 1.0e-5f) // the frame's fade-in rounds
                    return false;
        return true;
    }

    kova::test::ScopedDataFolders folders;
    EnvFollowerProcessor follower;
    juce::int64 clock = 0;
};

TEST_F (EnvFollowerTest, ALevelAboveTheThresholdOpensTheEnvelopeAndFallingBelowReleasesIt)
{
    ASSERT_FLOAT_EQ (follower.threshold.getPlainValue(), -40.0f);
    EXPECT_EQ (follower.getName(), "Envelope Follower");
    EXPECT_EQ (follower.attack.getDisplayName(), "A");
    EXPECT_EQ (follower.releaseSlope.getDisplayName(), "R Slope");

    EXPECT_TRUE (play (-60.0f));
    EXPECT_FALSE (follower.follower.isActive());
    EXPECT_EQ (follower.getEnvelopeValue(), 0.0f);

    EXPECT_TRUE (play (-20.0f)); // starts in this block
    EXPECT_NEAR (follower.getLastLevelDb(), -20.0f, 0.2f);
    EXPECT_TRUE (follower.follower.isActive());
    EXPECT_NEAR (follower.getEnvelopeValue(), 0.1f, 0.02f); // 10 of the 100 ms attack
    for (int b = 0; b < 30; ++b)
        EXPECT_TRUE (play (-20.0f));
    EXPECT_NEAR (follower.getEnvelopeValue(), 0.5f, 0.02f); // sustain
    EXPECT_FALSE (follower.isReleasing());

    EXPECT_TRUE (play (-60.0f));
    EXPECT_TRUE (follower.isReleasing());
    for (int b = 0; b < 30; ++b)
        EXPECT_TRUE (play (-60.0f));
    EXPECT_NEAR (follower.getEnvelopeValue(), 0.0f, 1.0e-3f);
}

TEST_F (EnvFollowerTest, RisingAgainWhileReleasingRestartsFromZero)
{
    for (int b = 0; b < 30; ++b)
        play (-20.0f);
    play (-60.0f);
    play (-60.0f);
    ASSERT_TRUE (follower.isReleasing());
    const float releasing = follower.getEnvelopeValue();
    ASSERT_GT (releasing, 0.3f);

    play (-20.0f);
    EXPECT_FALSE (follower.isReleasing());
    EXPECT_NEAR (follower.getEnvelopeValue(), 0.1f, 0.02f); // from 0, 10 ms into the attack
}

TEST_F (EnvFollowerTest, AMonoBlockCountsTheLastRightChannelLevel)
{
    // Right loud, left silent: the mean is half the right channel's RMS.
    juce::AudioBuffer<float> stereo (2, blockSize);
    stereo.clear();
    for (int i = 0; i < blockSize; ++i)
        stereo.setSample (1, i, 0.2f * (i % 2 == 0 ? 1.0f : -1.0f));
    juce::MidiBuffer midi;
    follower.processBlock (stereo, midi);
    EXPECT_NEAR (follower.getLastLevelDb(), 20.0f * std::log10 (0.1f), 0.01f);

    juce::AudioBuffer<float> mono (1, blockSize);
    mono.clear();
    follower.processInternal (mono, midi);
    EXPECT_NEAR (follower.getLastLevelDb(), 20.0f * std::log10 (0.1f), 0.01f);
}

TEST_F (EnvFollowerTest, TheGraphShowsTheLevelsAndTheEnvelopeFromTheQueues)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_FAIL() << "window tests need a display: run them under xvfb-run";
    EnvFollowerUI editor (follower);
    editor.setSize (480, 240);
    ASSERT_EQ (editor.getKnobs().size(), 8);
    EXPECT_EQ (editor.getGraph().getBounds(), juce::Rectangle<int> (0, 0, 480, 120));
    EXPECT_EQ (editor.getKnobs()[7]->getBounds(), juce::Rectangle<int> (420, 120, 60, 120));

    // Bursts: loud for 40 blocks, quiet for 40, twice.
    for (int round = 0; round < 2; ++round)
    {
        for (int b = 0; b < 40; ++b)
            play (-12.0f);
        for (int b = 0; b < 40; ++b)
            play (-70.0f);
    }
    const auto image = kova::test::snapshot (editor);

    // The newest value sits in the ring's last slot before the write index.
    const auto& graph = editor.getGraph();
    const int newest = (graph.getLevelIndex() + EnvGraph::ringSize - 1) % EnvGraph::ringSize;
    EXPECT_NEAR (graph.getLevelRing()[newest], -70.0f, 0.2f);
    EXPECT_NEAR (graph.getLevelRing()[(newest + EnvGraph::ringSize - 40) % EnvGraph::ringSize], -12.0f, 0.2f);
    EXPECT_NEAR (graph.getEnvelopeRing()[(newest + EnvGraph::ringSize - 41) % EnvGraph::ringSize], 0.5f, 0.02f);

    // The envelope's sustain is drawn in the upper third, above its floor.
    int litInTop = 0;
    for (int y = 8; y < 40; ++y)
        for (int x = 4; x < 476; ++x)
            litInTop += image.getPixelAt (x, y).getBrightness() > image.getPixelAt (2, 2).getBrightness() + 0.1f ? 1 : 0;
    EXPECT_GT (litInTop, 100);
}
} // namespace
