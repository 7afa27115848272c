#include <gtest/gtest.h>

#include "effects/time/TimeFxTestSupport.h"
#include "effects/time/VarispeedPlayer.h"

#include <vector>

using namespace kova::test::timefx;

namespace
{
constexpr double varispeedPlayerRate = 48000.0;

double varispeedPlayerMagnitudeAt (const juce::AudioBuffer<float>& x, double hz, int from)
{
    double re = 0.0, im = 0.0;
    for (int i = from; i < x.getNumSamples(); ++i)
    {
        const double w = juce::MathConstants<double>::twoPi * hz * (i - from) / varispeedPlayerRate;
        re += x.getSample (0, i) * std::cos (w);
        im += x.getSample (0, i) * std::sin (w);
    }
    return 2.0 * std::sqrt (re * re + im * im) / (x.getNumSamples() - from);
}
} // namespace

TEST (VarispeedPlayerTest, AtSpeedOneAFreshPlayerInterpolatesLinearly)
{
    VarispeedPlayer player;
    player.prepare (varispeedPlayerRate, 256);
    juce::AudioBuffer<float> source (2, 64);
    for (int i = 0; i < 64; ++i)
        source.setSample (0, i, 0.02f * (float) (i * i)), source.setSample (1, i, (float) -i);
    juce::AudioBuffer<float> out (2, 16);
    out.clear();
    const std::vector<float> speeds (16, 1.0f);
    EXPECT_DOUBLE_EQ (player.process (source, out, speeds.data(), 16, 3.25), 19.25);
    for (int i = 0; i < 16; ++i)
    {
        const float a = 0.02f * (float) ((3 + i) * (3 + i)), b = 0.02f * (float) ((4 + i) * (4 + i));
        EXPECT_NEAR (out.getSample (0, i), a + (b - a) * 0.25f, 1.0e-4f) << i;
        EXPECT_NEAR (out.getSample (1, i), -(3.25f + (float) i), 1.0e-5f) << i;
    }
}

TEST (VarispeedPlayerTest, ItAddsIntoTheOutput)
{
    VarispeedPlayer player;
    player.prepare (varispeedPlayerRate, 256);
    juce::AudioBuffer<float> source (1, 32);
    for (int i = 0; i < 32; ++i)
        source.setSample (0, i, 1.0f);
    juce::AudioBuffer<float> out (1, 8);
    for (int i = 0; i < 8; ++i)
        out.setSample (0, i, 0.5f);
    const std::vector<float> speeds (8, 1.0f);
    player.process (source, out, speeds.data(), 8, 0.0);
    EXPECT_FLOAT_EQ (out.getSample (0, 5), 1.5f);
}

TEST (VarispeedPlayerTest, AtSpeedTwoItPlaysAnOctaveUpAndDampsWhatWouldFold)
{
    const int n = 48000;
    VarispeedPlayer player;
    player.prepare (varispeedPlayerRate, 256);
    const auto low = sineBlock (1000.0, varispeedPlayerRate, 0, 2 * n, 1);
    juce::AudioBuffer<float> out (1, n / 2);
    out.clear();
    const std::vector<float> speeds ((size_t) n / 2, 2.0f);
    player.process (low, out, speeds.data(), n / 2, 0.0);
    EXPECT_NEAR (varispeedPlayerMagnitudeAt (out, 2000.0, 1000), 1.0, 0.05);

    // 21 kHz at twice the speed folds to 6 kHz; the low-pass at 6 kHz damps it.
    const auto high = sineBlock (21000.0, varispeedPlayerRate, 0, 2 * n, 1);
    VarispeedPlayer plain;
    plain.antiAliasEnabled = false;
    plain.prepare (varispeedPlayerRate, 256);
    juce::AudioBuffer<float> raw (1, n / 2), damped (1, n / 2);
    raw.clear();
    damped.clear();
    plain.process (high, raw, speeds.data(), n / 2, 0.0);
    VarispeedPlayer filtered;
    filtered.prepare (varispeedPlayerRate, 256);
    filtered.process (high, damped, speeds.data(), n / 2, 0.0);
    EXPECT_LT (varispeedPlayerMagnitudeAt (damped, 6000.0, 1000), 0.5 * varispeedPlayerMagnitudeAt (raw, 6000.0, 1000));
}

TEST (VarispeedPlayerTest, SlowReadingPastTheEndAddsNothing)
{
    VarispeedPlayer player;
    player.prepare (varispeedPlayerRate, 256);
    juce::AudioBuffer<float> source (1, 10);
    for (int i = 0; i < 10; ++i)
        source.setSample (0, i, 1.0f);
    juce::AudioBuffer<float> out (1, 8);
    out.clear();
    const std::vector<float> speeds (8, 1.0f);
    player.process (source, out, speeds.data(), 8, 6.0);
    EXPECT_FLOAT_EQ (out.getSample (0, 3), 1.0f); // position 9: the last sample
    EXPECT_FLOAT_EQ (out.getSample (0, 4), 0.0f); // position 10: past the end
    EXPECT_FLOAT_EQ (out.getSample (0, 7), 0.0f);
}
