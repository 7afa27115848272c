/*
 * Measures the vibrato from outside: known signals go through runEffect, and the delay or the
 * pitch is worked out from what comes back. A ramp makes the delay readable sample by sample, and
 * a sine gives the pitch through the spacing of its zero crossings. Each rendering test has a
 * SharedTiming in place before it creates the processor, then sets the knobs, prepares and runs.
 * The start of each output is skipped, so only settled behaviour is judged.
 */
#include <gtest/gtest.h>

#include "effects/time/TimeFxTestSupport.h"
#include "effects/time/VibratoProcessor.h"
#include "framework/ModulatorTestSupport.h"

using namespace kova::test::timefx;

namespace
{
constexpr double vibratoProcessorRate = 48000.0;
constexpr int vibratoProcessorBlock = 480;
// 9600 samples are 0.2 s, or 20 blocks.
constexpr size_t vibratoProcessorSettled = 9600;

// Instantaneous frequencies of a sine from the spacing of its upward crossings.
std::vector<double> crossingFrequencies (const std::vector<float>& x, size_t from)
{
    // Each crossing is placed between its two samples by a straight line: -0.25 followed by 0.75
    // crosses a quarter of the way. The first value is strictly negative and the second is not, so
    // the divisor can't be zero.
    std::vector<double> ups, rates;
    for (size_t i = from + 1; i < x.size(); ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
            ups.push_back ((double) (i - 1) + x[i - 1] / (x[i - 1] - x[i]));
    // Each rate is the mean over one period: crossings 48 samples apart give 1000 Hz. Fewer than
    // two crossings give an empty list, which the caller must not dereference.
    for (size_t k = 1; k < ups.size(); ++k)
        rates.push_back (vibratoProcessorRate / (ups[k] - ups[k - 1]));
    return rates;
}
} // namespace

TEST (VibratoProcessorTest, AFreshVibratoHasItsFiveKnobsAndAFullLfo)
{
    VibratoProcessor vibrato;
    EXPECT_EQ (VibratoProcessor::type, 38);
    EXPECT_EQ (vibrato.getName(), "Vibrato");
    ASSERT_EQ (vibrato.getNumParams(), 5);
    // Later tests lean on these defaults: the pitch test sets only the depth and works its
    // expected values out from a delay of 25 ms and a sweep of a quarter bar.
    EXPECT_FLOAT_EQ (vibrato.delay.getPlainValue(), 25.0f);
    EXPECT_FLOAT_EQ (vibrato.depth.getPlainValue(), 50.0f);
    EXPECT_EQ (vibrato.freq.getUnits(), "meas");
    EXPECT_NEAR (vibrato.freq.getPlainValue(), 0.25f, 1.0e-4f);
    EXPECT_EQ (vibrato.skew.getName (100), "Skew");
    EXPECT_FLOAT_EQ (vibrato.lfo.amp.getValue(), 1.0f);
    EXPECT_EQ (vibrato.lfo.amp.getUnits(), "");
}

TEST (VibratoProcessorTest, AtDepthZeroTheOutputIsTheInputOneSampleLate)
{
    kova::test::SharedTiming timing ((float) vibratoProcessorRate);
    VibratoProcessor vibrato;
    vibrato.depth.setPlainValue (0.0f);
    vibrato.prepareToPlay (vibratoProcessorRate, vibratoProcessorBlock);
    // The input is a pure function of the index, so the expected sample can be computed again
    // instead of stored.
    const auto in = [] (int i) { return (float) std::sin (0.05 * i) * 0.8f; };
    // Past the two-second ring's end, so its wrap is covered too.
    const auto out = runEffect (vibrato, 2 * 48000 + 9600, vibratoProcessorBlock, in);
    for (int c = 0; c < 2; ++c)
        for (size_t i = vibratoProcessorSettled; i < out[(size_t) c].size(); ++i)
            ASSERT_EQ (out[(size_t) c][i], in ((int) i - 1)) << c << " " << i;
}

TEST (VibratoProcessorTest, TheDelaySwingsBetweenOneSampleAndTwiceTheAmount)
{
    struct Case { float depth, delayMs; };
    for (const auto& c : { Case { 50.0f, 25.0f }, Case { 100.0f, 40.0f }, Case { 25.0f, 10.0f } })
    {
        kova::test::SharedTiming timing ((float) vibratoProcessorRate, 120.0, 4);
        VibratoProcessor vibrato;
        vibrato.depth.setPlainValue (c.depth);
        vibrato.delay.setPlainValue (c.delayMs);
        vibrato.prepareToPlay (vibratoProcessorRate, vibratoProcessorBlock);
        // A ramp input makes every output the time it was written at.
        const auto out = runEffect (vibrato, 3 * 48000, vibratoProcessorBlock, [] (int i) { return (float) i; })[0];
        std::vector<double> delays;
        // Output i holds the index at which it was written, so i minus that value is the delay.
        // Beyond 131072 a float resolves steps of 1/64, still finer than the tolerance of 0.05.
        for (size_t i = vibratoProcessorSettled; i < out.size(); ++i)
            delays.push_back ((double) i - out[i]);
        const auto [low, high] = std::minmax_element (delays.begin(), delays.end());
        // Depth 50 at 25 ms gives 0.5 * 25 * 48 = 600 samples, so the delay should swing between 1
        // and 1201. Depth 100 at 40 ms gives 1920 and a top of 3841.
        const double amount = c.depth / 100.0 * c.delayMs * vibratoProcessorRate / 1000.0;
        EXPECT_NEAR (*low, 1.0, 0.05) << c.depth << " " << c.delayMs;
        EXPECT_NEAR (*high, 2.0 * amount + 1.0, 0.05 * amount) << c.depth << " " << c.delayMs;
        // A quarter bar at 120 BPM: two sweeps a second.
        EXPECT_NEAR (modulationRate (delays, vibratoProcessorRate), 2.0, 0.05);
    }
}

TEST (VibratoProcessorTest, ThePitchDeviationFollowsTheDepth)
{
    kova::test::SharedTiming timing ((float) vibratoProcessorRate, 120.0, 4);
    for (float depth : { 20.0f, 50.0f })
    {
        VibratoProcessor vibrato;
        vibrato.depth.setPlainValue (depth);
        vibrato.prepareToPlay (vibratoProcessorRate, vibratoProcessorBlock);
        const auto out = runEffect (vibrato, 2 * 48000, vibratoProcessorBlock, [] (int i)
                                    { return (float) std::sin (juce::MathConstants<double>::twoPi * 1000.0 * i / vibratoProcessorRate); })[0];
        const auto rates = crossingFrequencies (out, vibratoProcessorSettled);
        const auto [low, high] = std::minmax_element (rates.begin(), rates.end());
        // Speed 1 + a × l': the wave's slope times the amount, at 2 Hz.
        const double amount = depth / 100.0 * 25.0 * vibratoProcessorRate / 1000.0;
        // The steepest slope of a 2 Hz sine of this amplitude, in samples per sample. Depth 50
        // gives 600 * 2 pi * 2 / 48000, about 0.157, so 1 kHz should range from about 843 to 1157
        // Hz.
        const double deviation = amount * juce::MathConstants<double>::twoPi * 2.0 / vibratoProcessorRate;
        EXPECT_NEAR (*high, 1000.0 * (1.0 + deviation), 1000.0 * deviation * 0.05) << depth;
        EXPECT_NEAR (*low, 1000.0 * (1.0 - deviation), 1000.0 * deviation * 0.05) << depth;
    }
}
