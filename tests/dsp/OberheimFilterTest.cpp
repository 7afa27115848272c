#include <gtest/gtest.h>

#include "dsp/OberheimFilter.h"
#include "FilterTestSupport.h"

using kova::test::makePrepared;

TEST (OberheimFilter, FractionalSlopeWeightsTheSections)
{
    auto filter = makePrepared<OberheimFilter> (FilterModes::lowpass, 1000.0f, 0.707f, 0.0f, 30.0f);
    const float expected[8] { 1.0f, 1.0f, 0.5f, 0, 0, 0, 0, 0 };
    for (int i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ (filter->w[i], expected[i]) << i;

    // Sections beyond the design are damped at the floor and run, but are not heard.
    EXPECT_FLOAT_EQ (filter->k[5], 0.04f);
    EXPECT_GT (filter->k[0], 0.04f);
}

TEST (OberheimFilter, PeakModeIsLowpassMinusTwiceBandpassPlusHighpass)
{
    auto filter = makePrepared<OberheimFilter> (FilterModes::peak, 1000.0f, 3.0f, 0.0f, 12.0f);
    EXPECT_EQ (filter->m1, 1.0);
    EXPECT_EQ (filter->m2, -2.0);
    EXPECT_EQ (filter->m3, 1.0);
    EXPECT_EQ (filter->m0 + filter->m4 + filter->m5 + filter->m6, 0.0);

    // The section gain has no part in this mode: two boosts give the same sound.
    auto other = makePrepared<OberheimFilter> (FilterModes::peak, 1000.0f, 3.0f, 0.0f, 12.0f);
    other->A[0] = 4.0f;
    for (int i = 0; i < 500; ++i)
    {
        const float x = 0.2f * std::sin ((float) i * 0.13f);
        ASSERT_FLOAT_EQ (filter->processSample (x), other->processSample (x));
    }
}

TEST (OberheimFilter, CurveFollowsTheDesignedSections)
{
    auto one = makePrepared<OberheimFilter> (FilterModes::lowpass, 1000.0f, 0.0f, 0.0f, 12.0f);
    auto four = makePrepared<OberheimFilter> (FilterModes::lowpass, 1000.0f, 0.0f, 0.0f, 48.0f);
    EXPECT_GT (one->getMagnitudeForFrequency (4000.0f, 44100.0f), 50.0f * four->getMagnitudeForFrequency (4000.0f, 44100.0f));
    EXPECT_EQ (one->getMagnitudeForFrequency (4000.0f, 0.0f), 1.0f);
}

namespace
{
const double commonRates[] = { 44100.0, 48000.0, 96000.0 };

// Gain for a sine after a twentieth of a second, over whole periods of at least
// as long again: these sections settle within milliseconds, and every one of
// the eight runs its tanh solve on every sample.
double quickGain (OberheimFilter& filter, double hz, double rate, double amplitude)
{
    const double omega = juce::MathConstants<double>::twoPi * hz / rate;
    const int settle = (int) (0.05 * rate);
    const int measure = (int) std::round (std::ceil (0.05 * hz) * rate / hz);
    double phase = 0.0, inPhase = 0.0, quadrature = 0.0;
    for (int i = 0; i < settle + measure; ++i, phase += omega)
    {
        const double y = filter.processSample ((float) (amplitude * std::sin (phase)));
        if (i >= settle)
        {
            inPhase += y * std::sin (phase);
            quadrature += y * std::cos (phase);
        }
    }
    return 2.0 * std::sqrt (inPhase * inPhase + quadrature * quadrature) / (measure * amplitude);
}
} // namespace

// A settled solve stays where it settled: it was thrown to the middle of its
// bracket, and a filter fed silence rang at full level on its own.
TEST (OberheimFilter, SilenceInIsSilenceOut)
{
    for (double rate : commonRates)
        for (int mode : { FilterModes::lowpass, FilterModes::peak, FilterModes::highShelf })
        {
            auto filter = makePrepared<OberheimFilter> (mode, 1000.0f, mode == FilterModes::lowpass ? 0.707f : 6.0f, 0.0f, 12.0f, rate);
            float peak = 0.0f;
            for (int i = 0; i < (int) rate / 2; ++i)
                peak = std::max (peak, std::abs (filter->processSample (0.0f)));
            EXPECT_EQ (peak, 0.0f) << "mode " << mode << ", " << rate;
        }
}

// A quiet sine is heard at the level the curve shows, in proportion to the input.
TEST (OberheimFilter, TheCurveIsWhatAQuietSineHears)
{
    struct Case { int mode; float resonance, drive, slope; };
    const Case cases[] = { { FilterModes::lowpass, 0.707f, 0.0f, 12.0f }, { FilterModes::peak, 6.0f, 0.0f, 12.0f },
                           { FilterModes::highShelf, 6.0f, 0.0f, 12.0f }, { FilterModes::highpass, 2.0f, 20.0f, 30.0f } };
    for (double rate : commonRates)
        for (const auto& c : cases)
        {
            auto filter = makePrepared<OberheimFilter> (c.mode, 1000.0f, c.resonance, c.drive, c.slope, rate);
            for (double hz : { 200.0, 1000.0, 1500.0 })
            {
                const double drawn = 20.0 * std::log10 (filter->getMagnitudeForFrequency ((float) hz, (float) rate));
                for (double amplitude : { 1e-5, 1e-3 })
                {
                    filter->reset();
                    EXPECT_NEAR (20.0 * std::log10 (quickGain (*filter, hz, rate, amplitude)), drawn, 0.05)
                        << "mode " << c.mode << ", res " << c.resonance << " at " << hz << " Hz, " << rate << ", amplitude " << amplitude;
                }
            }
        }
}

// A damaged sample costs at most the samples it touches: the sine after it
// is back at its level.
TEST (OberheimFilter, ADamagedSampleDoesNotSilenceTheFilter)
{
    for (double rate : commonRates)
        for (float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -1.0e30f })
        {
            auto filter = makePrepared<OberheimFilter> (FilterModes::lowpass, 1000.0f, 0.707f, 0.0f, 24.0f, rate);
            const double before = quickGain (*filter, 500.0, rate, 0.1);
            for (int i = 0; i < 64; ++i)
                ASSERT_TRUE (std::isfinite (filter->processSample (i % 2 == 0 ? bad : 0.5f)));
            const double after = quickGain (*filter, 500.0, rate, 0.1);
            EXPECT_NEAR (20.0 * std::log10 (after), 20.0 * std::log10 (before), 0.05) << bad << ", " << rate;
        }
}
