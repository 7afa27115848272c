/*
 * Checks the player that reads a source at a changing speed and adds the result into an output
 * buffer. process takes one speed per output sample and a fractional start position, and returns
 * the position where the next block goes on. The tests pin the interpolation, the adding, the end
 * of the source and the damping of frequencies that would fold. They also hold the quick run at
 * speed 1 to the same bits as step-by-step reading. Each player is prepared before its first
 * block, and outputs are cleared wherever only the player's own share is wanted.
 */
#include <gtest/gtest.h>

#include "effects/time/TimeFxTestSupport.h"
#include "effects/time/VarispeedPlayer.h"

#include <cstring>
#include <limits>
#include <vector>

using namespace kova::test::timefx;

namespace
{
constexpr double varispeedPlayerRate = 48000.0;

// Correlates channel 0 with a cosine and a sine at hz, so the phase does not matter, and scales by
// 2 / length so that a sine of amplitude 1 gives about 1. The reading is exact only over whole
// cycles. from skips the start and must be less than the buffer's length.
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
    // The square on channel 0 tells linear from curved interpolation. At 3.25 the line between
    // 0.18 and 0.32 gives 0.215, while the curve itself is at 0.21125, far outside the tolerance
    // of 0.0001. Channel 1 is a straight line and shows the position directly.
    for (int i = 0; i < 64; ++i)
        source.setSample (0, i, 0.02f * (float) (i * i)), source.setSample (1, i, (float) -i);
    juce::AudioBuffer<float> out (2, 16);
    out.clear();
    const std::vector<float> speeds (16, 1.0f);
    // 16 steps of speed 1 from 3.25 end at 19.25, and the fraction stays 0.25 all the way.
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
    // The output starts at 0.5 instead of cleared: 1.5 means added, while 1.0 would mean
    // overwritten.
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
    // n / 2 output samples at speed 2 read n source samples, so a source of 2 * n does not run
    // out.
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
    // 21 kHz read at double speed becomes 42 kHz, which at a rate of 48 kHz appears at 48 - 42 = 6
    // kHz. The player without the filter shows how strong that is, and the filtered one has to
    // stay under half of it. Both are new players, so nothing is left over from the 1 kHz run.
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
    // From position 6 at speed 1, outputs 0 to 3 read samples 6 to 9 and the other four lie past
    // the end. As the player adds, those four keep the 0 they were cleared to.
    player.process (source, out, speeds.data(), 8, 6.0);
    EXPECT_FLOAT_EQ (out.getSample (0, 3), 1.0f); // position 9: the last sample
    EXPECT_FLOAT_EQ (out.getSample (0, 4), 0.0f); // position 10: past the end
    EXPECT_FLOAT_EQ (out.getSample (0, 7), 0.0f);
}

// The run at speed 1 against the step-by-step reading of the same player:
// the same output bits and the same state after each block, whatever comes
// next (a faster block reads from the pairs the last one left). The source
// holds values outside the range, NaN, infinity and -0.
TEST (VarispeedPlayerTest, TheRunAtSpeedOneGivesTheStepByStepBits)
{
    struct Case { double rate; int channels; int n; double start; bool antiAlias; };
    // The lengths include 1 and values just beside powers of two. The starts range from exact
    // binary fractions to 1.0e-30, which vanishes when 1 is added to it, and 8000.5, far past the
    // 220 samples of its source.
    const Case cases[] = {
        { 44100.0, 2, 32, 0.0, true },     { 48000.0, 2, 512, 0.25, true },  { 96000.0, 2, 8192, 0.7109375, true },
        { 44100.0, 1, 33, 0.5, true },     { 48000.0, 2, 1, 0.125, true },   { 96000.0, 2, 511, 3.25, false },
        { 44100.0, 2, 4097, 1.0e-30, true }, { 48000.0, 1, 4096, 0.3f, true }, { 96000.0, 2, 100, 8000.5, true },
    };
    for (const auto& k : cases)
    {
        const int length = 2 * k.n + 20;
        juce::AudioBuffer<float> source (k.channels, length);
        juce::Random random (k.n);
        for (int c = 0; c < k.channels; ++c)
            for (int i = 0; i < length; ++i)
                source.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);
        source.setSample (0, length / 3, 150.0f);
        source.setSample (0, length / 2, std::numeric_limits<float>::quiet_NaN());
        source.setSample (k.channels - 1, length / 4, std::numeric_limits<float>::infinity());
        source.setSample (0, length / 5, -0.0f);

        // Two players get the same input and differ only in steadyRunsEnabled, so any difference
        // in the output comes from the quick run.
        VarispeedPlayer steady, stepped;
        stepped.steadyRunsEnabled = false;
        for (auto* p : { &steady, &stepped })
        {
            p->antiAliasEnabled = k.antiAlias;
            p->prepare (k.rate, k.n);
        }
        // Speed 1, 1, 2 (the filters retune), 1 (back to passing all), 1.
        const float blockSpeeds[] = { 1.0f, 1.0f, 2.0f, 1.0f, 1.0f };
        double starts[2] = { k.start, k.start };
        for (int b = 0; b < 5; ++b)
        {
            const std::vector<float> speeds ((size_t) k.n, blockSpeeds[b]);
            juce::AudioBuffer<float> outs[2] = { { k.channels, k.n }, { k.channels, k.n } };
            double ends[2] {};
            int p = 0;
            for (auto* player : { &steady, &stepped })
            {
                outs[p].clear();
                // Adding +0 to -0.0 gives +0, while leaving it alone keeps the sign, so this
                // sample shows whether both ways add or skip alike.
                outs[p].setSample (0, 0, -0.0f);
                // Wraps the last end back into the first block length but keeps the fraction: with
                // n = 512, an end of 512.25 goes on from 0.25. The first block takes the start of
                // its case unwrapped.
                const double from = std::fmod (starts[p], (double) k.n);
                ends[p] = player->process (source, outs[p], speeds.data(), k.n, b == 0 ? k.start : from);
                starts[p] = ends[p];
                ++p;
            }
            // Exact equality is meant: even a tiny drift in the position would move the following
            // blocks apart.
            ASSERT_EQ (ends[0], ends[1]) << k.n << " block " << b;
            ASSERT_EQ (steady.getSpeedFactor(), stepped.getSpeedFactor());
            for (int c = 0; c < k.channels; ++c)
                for (int i = 0; i < k.n; ++i)
                {
                    const float x = outs[0].getSample (c, i), y = outs[1].getSample (c, i);
                    // Comparing bits lets two identical NaN samples match, which == would refuse,
                    // and tells -0.0 from 0.0.
                    ASSERT_EQ (std::memcmp (&x, &y, sizeof (float)), 0)
                        << "rate " << k.rate << " n " << k.n << " start " << k.start << " block " << b
                        << " channel " << c << " sample " << i << ": " << x << " vs " << y;
                }
        }
    }
}

// Read at speed 1 the source comes out as it went in, delayed by the start.
TEST (VarispeedPlayerTest, AtSpeedOneAWholeStartReadsTheSourceAsItIs)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        VarispeedPlayer player;
        player.prepare (rate, 64);
        juce::AudioBuffer<float> source (2, 80);
        for (int i = 0; i < 80; ++i)
            source.setSample (0, i, 0.01f * (float) i), source.setSample (1, i, -0.02f * (float) i);
        juce::AudioBuffer<float> out (2, 64);
        out.clear();
        const std::vector<float> speeds (64, 1.0f);
        // 64 steps from 7 end at 71, inside the 80 samples. A whole start leaves no fraction to
        // interpolate, so the samples are compared exactly, and the player may not colour the
        // sound at speed 1 at any of the three rates.
        EXPECT_EQ (player.process (source, out, speeds.data(), 64, 7.0), 71.0);
        for (int i = 0; i < 64; ++i)
        {
            EXPECT_EQ (out.getSample (0, i), source.getSample (0, 7 + i)) << i;
            EXPECT_EQ (out.getSample (1, i), source.getSample (1, 7 + i)) << i;
        }
    }
}
