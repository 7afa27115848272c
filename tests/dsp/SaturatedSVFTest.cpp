/*
 * Tests SaturatedSVF by reading its fields and by feeding it sines. The small-signal tests hold a
 * measured gain against getMagnitudeForFrequency, which ties the audio path to the reported curve;
 * the others cover the random tolerances, loud input and recovery from NaN and infinity. Apart
 * from the tolerance test, filters come from one helper with a fixed seed.
 */
#include <gtest/gtest.h>

#include "dsp/SaturatedSVF.h"
#include "FilterTestSupport.h"

using kova::test::measureGain;

namespace
{
// Seeded, so that two objects share their tolerances.
std::unique_ptr<SaturatedSVF> makeSeeded (int mode, float cutoff, float resonance, float drive, float slope)
{
    return kova::test::makePrepared<SaturatedSVF> (mode, cutoff, resonance, drive, slope, 44100.0, (juce::int64) 7);
}
} // namespace


TEST (SaturatedSVF, ToleranceIsWithinOnePointFivePercentAndDiffersPerObject)
{
    // Built without a seed, each object draws its own tolerances. One difference among the eight
    // is enough, since single values may coincide.
    SaturatedSVF first, second;
    bool anyDifferent = false;

    for (int k = 0; k < 8; ++k)
    {
        EXPECT_GE (first.tolerance[k], 0.985f);
        EXPECT_LE (first.tolerance[k], 1.015f);
        anyDifferent = anyDifferent || first.tolerance[k] != second.tolerance[k];
    }

    EXPECT_TRUE (anyDifferent);

    SaturatedSVF seededA (42), seededB (42);
    EXPECT_TRUE (std::equal (std::begin (seededA.tolerance), std::end (seededA.tolerance), std::begin (seededB.tolerance)));
}

TEST (SaturatedSVF, SmallSignalResponseMatchesTheReportedCurve)
{
    struct Case { int mode; float resonance; float slope; };
    const Case cases[] = { { 1, 0.707f, 12.0f }, { 1, 5.0f, 24.0f }, { 2, 2.0f, 36.0f }, { 3, 1.0f, 12.0f },
                           { 4, 1.0f, 12.0f }, { 5, 6.0f, 96.0f }, { 6, -6.0f, 48.0f }, { 7, 9.0f, 48.0f } };

    for (const auto& c : cases)
    {
        auto filter = makeSeeded (c.mode, 1500.0f, c.resonance, 0.0f, c.slope);

        for (float f : { 300.0f, 1400.0f, 1500.0f, 5000.0f })
        {
            const double reported = filter->getMagnitudeForFrequency (f, 44100.0f);
            // The fixed 2e-3 takes over where the curve is near zero: a reported gain of 1 allows
            // 0.012, one of 0 still allows 0.002.
            EXPECT_NEAR (measureGain (*filter, f, 44100.0, 1e-3), reported, 0.01 * reported + 2e-3)
                << "mode " << c.mode << " at " << f;
        }
    }
}

TEST (SaturatedSVF, LowShelfWithSteepestSlopeRaisesTheLowsBySixDb)
{
    auto filter = makeSeeded (FilterModes::lowShelf, 1000.0f, 6.0f, 0.0f, 96.0f);
    EXPECT_EQ (filter->activeSections, 1);

    // For the shelf the resonance argument is its gain in dB: 6 becomes a factor of about 1.995.
    // 40 Hz and 15 kHz lie far enough from the 1 kHz cutoff to show both plateaus.
    const double sixDb = std::pow (10.0, 6.0 / 20.0);
    EXPECT_NEAR (measureGain (*filter, 40.0, 44100.0, 0.01), sixDb, 0.03);
    EXPECT_NEAR (measureGain (*filter, 15000.0, 44100.0, 0.01), 1.0, 0.03);
    EXPECT_NEAR (filter->getMagnitudeForFrequency (40.0f, 44100.0f), sixDb, 0.03);
    EXPECT_NEAR (filter->getMagnitudeForFrequency (15000.0f, 44100.0f), 1.0, 0.03);
}

TEST (SaturatedSVF, BlendModesFilterAsLowpass)
{
    for (int mode : { 9, 10 })
    {
        auto blend = makeSeeded (mode, 1000.0f, 0.707f, 0.0f, 12.0f);
        auto lowpass = makeSeeded (FilterModes::lowpass, 1000.0f, 0.707f, 0.0f, 12.0f);

        for (int i = 0; i < 500; ++i)
        {
            const float x = 0.3f * std::sin ((float) i * 0.1f);
            // Exact equality can hold because both filters have the same seed and so the same
            // tolerances.
            ASSERT_EQ (blend->processSample (x), lowpass->processSample (x)) << mode;
        }
    }
}

TEST (SaturatedSVF, DriveSaturatesLoudSignalsButStaysBounded)
{
    auto filter = makeSeeded (FilterModes::lowpass, 500.0f, 10.0f, 100.0f, 96.0f);
    float peak = 0.0f;

    // 0.0712 radians a sample is about 500 Hz at 44.1 kHz, right at the cutoff.
    for (int i = 0; i < 44100; ++i)
        peak = std::max (peak, std::abs (filter->processSample (4.0f * std::sin ((float) i * 0.0712f))));

    EXPECT_TRUE (std::isfinite (peak));
    EXPECT_LT (peak, 100.0f);
    EXPECT_GT (peak, 0.01f);
}

TEST (SaturatedSVF, NonFiniteInputGivesSilenceAndKeepsTheStateUsable)
{
    auto filter = makeSeeded (FilterModes::highpass, 1000.0f, 0.707f, 20.0f, 24.0f);

    // Fills the states first, so that the bad samples hit a running filter.
    for (int i = 0; i < 100; ++i)
        filter->processSample (std::sin ((float) i * 0.2f));

    EXPECT_EQ (filter->processSample (std::numeric_limits<float>::quiet_NaN()), 0.0f);
    EXPECT_EQ (filter->processSample (std::numeric_limits<float>::infinity()), 0.0f);

    for (int k = 0; k < 8; ++k)
        EXPECT_TRUE (std::isfinite (filter->s1[k]) && std::isfinite (filter->s2[k])) << k;

    // A NaN left in a recursive state would spoil the samples after it, so the gain is measured
    // once more.
    EXPECT_NEAR (measureGain (*filter, 5000.0, 44100.0, 1e-3), filter->getMagnitudeForFrequency (5000.0f, 44100.0f), 0.02);
}
