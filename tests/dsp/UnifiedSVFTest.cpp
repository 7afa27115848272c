/*
 * Compares UnifiedSVF with models of its equations rather than with stored output. One test
 * rebuilds the eight chained stages and their feedback loop in double precision and follows the
 * filter sample by sample; another sets the reported magnitude against the measured gain for
 * several modes and sample rates. The rest check the knob mappings, the reported curve at extreme
 * settings and the recovery from NaN.
 */
#include <gtest/gtest.h>

#include "dsp/UnifiedSVF.h"
#include "FilterTestSupport.h"

using kova::test::measureGain;


TEST (UnifiedSVF, SlopeValuesRunEightStagesAndTinyResonanceIsDamped)
{
    for (float slope : { 12.0f, 48.0f, 96.0f })
        EXPECT_FLOAT_EQ (kova::test::makePrepared<UnifiedSVF> (FilterModes::lowpass, 1000.0f, 0.707f, 0.0f, slope)->sections, 8.0f);

    auto filter = kova::test::makePrepared<UnifiedSVF> (FilterModes::lowpass, 1000.0f, 0.005f, 0.0f, 12.0f);
    // The factor is about 3.32 for eight stages. A resonance near zero leaves almost all of it in
    // the damping, while 0.707 would halve the part above 1, giving about 2.16.
    const double cascade = 1.0 / std::sqrt (std::pow (2.0, 1.0 / 8.0) - 1.0);
    EXPECT_NEAR (filter->damping, 1.0 + (cascade - 1.0) / (1.0 + std::pow (0.005 / 0.707, 2.0)), 1e-9);
}

TEST (UnifiedSVF, FeedbackLoopIsSolvedWithoutDelay)
{
    // Reference: the chain is linear in the first stage's highpass, so two trial runs give
    // the last lowpass as a line in it, and the loop x - k lp(last) closes exactly.
    struct Reference
    {
        double s1[8] {}, s2[8] {};
        double g, d, k;

        double run (double hp0, bool commit)
        {
            const double D = 1.0 + g * d + g * g;
            double hp = hp0, lp = 0.0;
            for (int i = 0; i < 8; ++i)
            {
                // From the second stage on, the input is the lowpass before it; this solves hp =
                // input - d * bp - lp, with bp and lp written out in terms of hp.
                if (i > 0)
                    hp = (lp - s2[i] - (d + g) * s1[i]) / D;
                const double bp = g * hp + s1[i];
                lp = g * bp + s2[i];
                // Trial runs leave the states alone; only the final run may move them on, or one
                // sample would advance them three times.
                if (commit)
                {
                    s1[i] = 2.0 * bp - s1[i];
                    s2[i] = (2.0 * lp - s2[i]) * 0.999999;
                }
            }
            return lp;
        }

        double step (double x)
        {
            const double D = 1.0 + g * d + g * g;
            const double at0 = run (0.0, false), slope = run (1.0, false) - at0;
            // The first stage's input is x - k * (at0 + slope * hp0); moving its hp0 term to the
            // other side adds k * slope to D.
            const double hp0 = (x - k * at0 - s2[0] - (d + g) * s1[0]) / (D + k * slope);
            return run (hp0, true);
        }
    };

    for (float drive : { 0.0f, 0.2f, 1.0f })
    {
        auto filter = kova::test::makePrepared<UnifiedSVF> (FilterModes::lowpass, 2000.0f, 0.707f, drive, 96.0f);
        // With no feedback the loop would be open and there would be nothing to solve.
        ASSERT_GT (filter->feedback, 0.0);
        // The coefficients are borrowed from the filter, so this judges the solving of the loop
        // and not the formulas behind g, d and k.
        Reference reference { {}, {}, filter->gain, filter->damping, filter->feedback };

        for (int i = 0; i < 4000; ++i)
        {
            const float x = std::sin ((float) i * 0.07f) + 0.5f * std::sin ((float) i * 0.31f);
            const double expected = reference.step (x);
            ASSERT_NEAR (filter->processSample (x), expected, 1e-5 * std::abs (expected) + 1e-6) << drive << " sample " << i;
        }
    }
}

TEST (UnifiedSVF, ShelfModesTakeTheBoostThroughTheDriveMapping)
{
    auto filter = kova::test::makePrepared<UnifiedSVF> (FilterModes::lowShelf, 1000.0f, 5.5f, 0.707f, 12.0f);
    // A knob of 5.5 maps to 5.5 * 4.8 - 24 = 2.4, then 2.4 * 3.5 + 0.5 = 8.9, inside the limits.
    // The resonance is taken from the drive argument instead.
    EXPECT_FLOAT_EQ (filter->driveGain, juce::jlimit (0.1f, 20.0f, (5.5f * 48.0f / 10.0f - 24.0f) * 3.5f + 0.5f));
    EXPECT_FLOAT_EQ (filter->resonance, 0.707f);
}

// The drawn magnitude is what a quiet sine hears: eight chained stages in
// their feedback loop, the peak and the shelf built on the stages before.
// The cuts are where a section's own equations show: a lowpass whose bandpass
// state entered with the damping alone sounded 3 dB above its curve at 700 Hz.
TEST (UnifiedSVF, MagnitudeIsWhatIsHeard)
{
    struct Case { int mode; float drive; };
    const Case cases[] = { { FilterModes::lowpass, 0.0f }, { FilterModes::lowpass, 1.0f }, { FilterModes::highpass, 0.0f },
                           { FilterModes::bandpass, 0.0f }, { FilterModes::peak, 0.5f }, { FilterModes::highShelf, 0.5f } };
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (const auto& c : cases)
        {
            auto filter = kova::test::makePrepared<UnifiedSVF> (c.mode, 1000.0f, 0.707f, c.drive, 12.0f, rate);
            for (double hz : { 250.0, 700.0, 1000.0, 1400.0 })
            {
                const double drawn = 20.0 * std::log10 (filter->getMagnitudeForFrequency ((float) hz, (float) rate));
                const double heard = 20.0 * std::log10 (kova::test::measureGain (*filter, hz, rate, 1e-3));
                // Far down the skirt both are below anything the graph shows.
                if (drawn < -80.0 && heard < -80.0)
                    continue;
                // 0.05 dB is about 0.6 percent in gain.
                EXPECT_NEAR (drawn, heard, 0.05) << "mode " << c.mode << ", drive " << c.drive << " at " << hz << " Hz, " << rate;
            }
        }
    }
    auto filter = kova::test::makePrepared<UnifiedSVF> (FilterModes::lowpass, 1000.0f, 0.707f, 0.0f, 12.0f);
    EXPECT_EQ (filter->getMagnitudeForFrequency (500.0f, 0.0f), 1.0f);
}

TEST (UnifiedSVF, MagnitudeNeverTurnsNegative)
{
    for (int mode : { 1, 2, 3, 4, 5, 6, 7 })
    {
        auto filter = kova::test::makePrepared<UnifiedSVF> (mode, 1000.0f, 10.0f, 100.0f, 96.0f);
        // Steps of 10 percent give 73 points, evenly spread over the octaves.
        for (float f = 20.0f; f < 20000.0f; f *= 1.1f)
        {
            const float m = filter->getMagnitudeForFrequency (f, 44100.0f);
            ASSERT_TRUE (std::isfinite (m) && m >= 0.0f) << mode << " at " << f;
        }
    }
}

TEST (UnifiedSVF, NonFiniteValuesNeverStick)
{
    auto filter = kova::test::makePrepared<UnifiedSVF> (FilterModes::bandpass, 1000.0f, 10.0f, 100.0f, 96.0f);
    EXPECT_EQ (filter->processSample (std::numeric_limits<float>::quiet_NaN()), 0.0f);

    for (int k = 0; k < 8; ++k)
        EXPECT_TRUE (std::isfinite (filter->s1[k]) && std::isfinite (filter->s2[k]));

    float peak = 0.0f;
    for (int i = 0; i < 44100; ++i)
    {
        const float y = filter->processSample (std::sin ((float) i * 0.142f));
        ASSERT_TRUE (std::isfinite (y));
        peak = std::max (peak, std::abs (y));
    }

    // A filter stuck at silence after the NaN would pass the finite checks above, so some output
    // is required.
    EXPECT_GT (peak, 0.0f);
}
