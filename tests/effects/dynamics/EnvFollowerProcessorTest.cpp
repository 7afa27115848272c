#include <gtest/gtest.h>

#include "effects/dynamics/EnvFollowerProcessor.h"
#include "effects/dynamics/EnvFollowerUI.h"
#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "effects/PictureChecks.h"
#include "support/TestEnvironment.h"

#include <cmath>

namespace
{
constexpr double envFollowerProcessorRate = 48000.0;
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
        follower.prepareToPlay (envFollowerProcessorRate, blockSize);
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

    // Each trace at the height its value dictates, oldest on the left: levels
    // read down from 0 dB at a third of the height to -100 dB 8 px above the
    // bottom, the envelope up from 0 at a third of the height to 1 at 8 px
    // from the top. At a value's column its trace is there, and not at the
    // height of another value.
    const int w = graph.getWidth(), h = graph.getHeight();
    // Point i shows slot (write index + i + 1): the newest value is point
    // ringSize - 2, the last point the slot to be written next.
    const auto columnOf = [&] (int age)
    { return graph.getX() + juce::roundToInt (4.0f + (float) (EnvGraph::ringSize - 2 - age) * (float) (w - 8) / (float) (EnvGraph::ringSize - 1)); };
    const auto levelY = [&] (float dB) { return graph.getY() + juce::roundToInt ((float) (h / 3) - dB / 100.0f * (float) (2 * h / 3 - 8)); };
    const auto envelopeY = [&] (float e) { return graph.getY() + juce::roundToInt (8.0f + (1.0f - e) * (float) (h / 3)); };
    struct Mark { int age, y, otherY; const char* what; };
    for (const auto& m : { Mark { 5, levelY (-70.0f), levelY (-40.0f), "quiet level" },
                           Mark { 50, levelY (-12.0f), levelY (-40.0f), "loud level" },
                           Mark { 45, envelopeY (0.5f), envelopeY (0.9f), "sustained envelope" } })
    {
        const int x = columnOf (m.age);
        const auto ground = image.getPixelAt (x, graph.getY() + 2);
        EXPECT_GT (kova::test::inkNear (image, { x, m.y }, ground, 1), 0.1f) << m.what << " not at y " << m.y;
        EXPECT_LT (kova::test::inkNear (image, { x, m.otherY }, ground, 1), 0.05f) << m.what << " at y " << m.otherY;
    }
}
} // namespace
