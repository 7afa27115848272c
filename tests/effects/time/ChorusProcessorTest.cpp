#include <gtest/gtest.h>

#include "effects/time/ChorusProcessor.h"
#include "effects/time/TimeFxTestSupport.h"
#include "framework/ModulatorTestSupport.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

using namespace kova::test::timefx;

namespace
{
constexpr double chorusRate = 48000.0;
constexpr int chorusBlock = 480;
constexpr size_t settled = 9600;
} // namespace

TEST (ChorusProcessorTest, AFreshChorusSweepsAQuarterBarAtHalfDepth)
{
    ChorusProcessor chorus;
    EXPECT_EQ (ChorusProcessor::type, 15);
    EXPECT_EQ (chorus.getName(), "Chorus");
    ASSERT_EQ (chorus.getNumParams(), 5);
    EXPECT_EQ (chorus.freq.getUnits(), "meas");
    EXPECT_NEAR (chorus.freq.getPlainValue(), 0.25f, 1.0e-4f);
    EXPECT_FLOAT_EQ (chorus.delay.getPlainValue(), 25.0f);
    EXPECT_EQ (chorus.depth.getName (100), "Depth");
    EXPECT_FLOAT_EQ (chorus.depth.getPlainValue(), 50.0f);
    EXPECT_FLOAT_EQ (chorus.stereo.getPlainValue(), 0.0f);
}

TEST (ChorusProcessorTest, AtDepthZeroItAddsTheInputOneSampleLateWithoutGlitches)
{
    kova::test::SharedTiming timing ((float) chorusRate);
    ChorusProcessor chorus;
    chorus.depth.setPlainValue (0.0f);
    chorus.prepareToPlay (chorusRate, chorusBlock);
    const double w = juce::MathConstants<double>::twoPi * 1000.0 / chorusRate;
    // Across the one-second ring's wrap twice.
    const auto out = runEffect (chorus, 3 * 48000, chorusBlock, [w] (int i) { return (float) std::sin (w * i); })[0];
    // 0.7 x[n] + 0.7 x[n-1] is a sine of 1.4 cos(w/2); the anti-alias
    // low-pass near 21.6 kHz leaves 1 kHz alone.
    const float expected = (float) (1.4 * std::cos (w / 2.0));
    float peak = 0.0f, bend = 0.0f;
    for (size_t i = settled; i < out.size(); ++i)
    {
        peak = std::max (peak, std::abs (out[i]));
        bend = std::max (bend, std::abs (out[i] - 2.0f * out[i - 1] + out[i - 2]));
    }
    EXPECT_NEAR (peak, expected, 0.01f);
    // The curvature of that sine is at most 1.4 w²: no step anywhere.
    EXPECT_LT (bend, 1.5f * (float) (1.4 * w * w));
}

TEST (ChorusProcessorTest, TheDelaySweepsAroundTheDelaySettingByTheDepth)
{
    struct Case { float depth, delayMs; };
    for (const auto& c : { Case { 50.0f, 25.0f }, Case { 100.0f, 40.0f } })
    {
        kova::test::SharedTiming timing ((float) chorusRate, 120.0, 4);
        ChorusProcessor chorus;
        chorus.depth.setPlainValue (c.depth);
        chorus.delay.setPlainValue (c.delayMs);
        chorus.prepareToPlay (chorusRate, chorusBlock);
        const auto out = runEffect (chorus, 3 * 48000, chorusBlock, [] (int i) { return (float) i; })[0];
        // The wet part of a ramp is the time it was written at (the low-pass
        // lags a ramp by about one sample).
        std::vector<double> delays;
        for (size_t i = settled; i < out.size(); ++i)
            delays.push_back ((double) i - (out[i] - ChorusProcessor::level * (float) i) / ChorusProcessor::level);
        const auto [low, high] = std::minmax_element (delays.begin(), delays.end());
        const double amount = c.depth / 100.0 * c.delayMs * chorusRate / 1000.0;
        const double swing = c.depth / 100.0; // the LFO's amplitude is the depth too
        EXPECT_NEAR (*low, amount * (1.0 - swing) + 1.0, 3.0) << c.depth;
        EXPECT_NEAR (*high, amount * (1.0 + swing) + 1.0, 3.0) << c.depth;
        EXPECT_NEAR (modulationRate (delays, chorusRate), 2.0, 0.05);
    }
}

TEST (ChorusProcessorTest, AOneChannelBlockOnlyGetsChannelZero)
{
    kova::test::SharedTiming timing ((float) chorusRate);
    ChorusProcessor chorus;
    chorus.depth.setPlainValue (0.0f);
    chorus.prepareToPlay (chorusRate, chorusBlock);
    const auto out = runEffect (chorus, 24000, chorusBlock, [] (int) { return 1.0f; }, 1);
    EXPECT_NEAR (out[0].back(), 1.4f, 1.0e-3f);
}

TEST (ChorusProcessorTest, WhenDisabledTheBlockPassesUnchanged)
{
    kova::test::SharedTiming timing ((float) chorusRate);
    ChorusProcessor chorus;
    chorus.prepareToPlay (chorusRate, chorusBlock);
    chorus.enabledParam.setPlainValue (0.0f);
    juce::AudioBuffer<float> buffer (2, chorusBlock);
    for (int i = 0; i < chorusBlock; ++i)
        buffer.setSample (0, i, 0.3f), buffer.setSample (1, i, -0.3f);
    juce::MidiBuffer midi;
    chorus.processInternal (buffer, midi);
    EXPECT_FLOAT_EQ (buffer.getSample (0, 17), 0.3f);
    EXPECT_FLOAT_EQ (buffer.getSample (1, 17), -0.3f);
}

// "Stereo" is switched on the message thread while the audio thread plays:
// the switch keeps its value, the LFO's generator stays mono (it acts on
// nothing, and only the audio thread writes the generator's flag) and the
// output stays the same as with the switch left alone.
TEST (ChorusProcessorTest, SwitchingStereoWhileAudioRunsKeepsTheValueAndChangesNoSample)
{
    kova::test::SharedTiming timing ((float) chorusRate);
    ChorusProcessor playedWith, reference;
    for (auto* chorus : { &playedWith, &reference })
        chorus->prepareToPlay (chorusRate, chorusBlock);

    std::atomic<bool> stop { false };
    std::atomic<int> flips { 0 };
    std::thread messages ([&]
    {
        while (! stop.load())
        {
            playedWith.stereo.setValueNormalised ((flips.load() % 2) == 0 ? 1.0f : 0.0f, true);
            ++flips;
            std::this_thread::yield();
        }
    });

    juce::MidiBuffer midi;
    float worst = 0.0f;
    for (int b = 0; b < 40 || flips.load() < 10; ++b)
    {
        juce::AudioBuffer<float> a (2, chorusBlock), r (2, chorusBlock);
        for (int i = 0; i < chorusBlock; ++i)
            for (int c = 0; c < 2; ++c)
            {
                const float x = 0.5f * (float) std::sin (0.03 * (b * chorusBlock + i));
                a.setSample (c, i, x);
                r.setSample (c, i, x);
            }
        playedWith.processBlock (a, midi);
        reference.processBlock (r, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < chorusBlock; ++i)
                worst = std::max (worst, std::abs (a.getSample (c, i) - r.getSample (c, i)));
        if (b > 4000)
            break;
    }
    stop = true;
    messages.join();

    playedWith.stereo.setValueNormalised (1.0f, true);
    EXPECT_FLOAT_EQ (playedWith.stereo.getPlainValue(), 1.0f);
    EXPECT_FALSE (playedWith.lfo.getGenerator()->stereo);
    EXPECT_EQ (worst, 0.0f);
}

TEST (ChorusProcessorTest, ABlockOfNaNAndInfinitiesLeavesItPlayingOnceTheRingHasPassed)
{
    // The chorus leaves damaged samples to its frame: none may reach its
    // ring or its filters, at any rate and block length.
    struct Case { double rate; int block; };
    for (const auto& c : { Case { 44100.0, 32 }, Case { 48000.0, 33 }, Case { 96000.0, 511 }, Case { 48000.0, 4097 },
                           Case { 44100.0, 8192 } })
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, block " + juce::String (c.block));
        kova::test::SharedTiming timing ((float) c.rate);
        ChorusProcessor chorus;
        chorus.prepareToPlay (c.rate, c.block);
        juce::AudioBuffer<float> buffer (2, c.block);
        juce::MidiBuffer midi;
        juce::Random random (9);
        const float damaged[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity() };
        const int blocks = (int) (1.5 * c.rate) / c.block + 2;
        float lastPeak = 0.0f;
        for (int b = 0; b < blocks; ++b)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < c.block; ++i)
                    buffer.setSample (ch, i, b == 1 ? damaged[(size_t) (i + ch) % 3] : 0.5f * (random.nextFloat() - 0.5f));
            chorus.processBlock (buffer, midi);
            lastPeak = 0.0f;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < c.block; ++i)
                {
                    ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i))) << "block " << b << ", channel " << ch << ", sample " << i;
                    lastPeak = std::max (lastPeak, std::abs (buffer.getSample (ch, i)));
                }
        }
        // Noise of peak 0.25, 0.7 dry and 0.7 wet: well above silence, and not
        // much beyond the 0.35 of both peaks at once (the low-pass may overshoot).
        EXPECT_GT (lastPeak, 0.1f);
        EXPECT_LT (lastPeak, 0.45f);
    }
}
