/*
 * Pins how BiquadFilter turns its knob values into stored fields, a magnitude curve and audio, and
 * that redesigning it leaves the heap alone. Each test takes a filter that makePrepared has given
 * a mode, a cutoff, two knobs whose meaning depends on the mode, and a slope, then reads fields,
 * curve or samples.
 */
#include <gtest/gtest.h>

#include "dsp/BiquadFilter.h"
#include "FilterTestSupport.h"
#include "support/AllocationCounter.h"

using kova::test::makePrepared;

TEST (BiquadFilter, KnobsBecomeAPositiveQAGainAndWholeSections)
{
    auto cut = makePrepared<BiquadFilter> (FilterModes::lowpass, 1000.0f, 0.0f, 12.0f, 30.0f);
    EXPECT_FLOAT_EQ (cut->Q, 0.01f);
    EXPECT_FLOAT_EQ (cut->gainAmount, 0.5f);
    EXPECT_FLOAT_EQ (cut->stages, 3.0f);   // 2.5 sections round to whole ones

    // In the shelf-set modes the second knob is the boost (never a Q) and the third the Q.
    for (int mode : { 5, 6, 7 })
        for (float boost : { -24.0f, 0.0f, 24.0f })
        {
            auto shelf = makePrepared<BiquadFilter> (mode, 1000.0f, boost, 0.0f, 12.0f);
            EXPECT_GT (shelf->Q, 0.0f);
            // Undoes the mapping of -24..24 dB onto 0..1: -24 dB is stored as 0, 0 dB as 0.5 and
            // 24 dB as 1.
            EXPECT_NEAR (shelf->gainAmount * 48.0f - 24.0f, boost, 1e-4f);

            float peak = 0.0f;
            for (int i = 0; i < 4410; ++i)
                peak = std::max (peak, std::abs (shelf->processSample (std::sin ((float) i * 0.1f))));
            EXPECT_TRUE (std::isfinite (peak)) << mode << " " << boost;
        }
}

TEST (BiquadFilter, BoostShowsInTheShelfAndPeakCurves)
{
    auto lowShelf = makePrepared<BiquadFilter> (FilterModes::lowShelf, 1000.0f, 12.0f, 0.707f, 12.0f);
    EXPECT_NEAR (lowShelf->getMagnitudeForFrequency (30.0f, 44100.0f), std::pow (10.0f, 12.0f / 20.0f), 0.05f);
    EXPECT_NEAR (lowShelf->getMagnitudeForFrequency (15000.0f, 44100.0f), 1.0f, 0.02f);

    auto peak = makePrepared<BiquadFilter> (FilterModes::peak, 1000.0f, -12.0f, 2.0f, 24.0f);
    EXPECT_NEAR (peak->getMagnitudeForFrequency (1000.0f, 44100.0f), std::pow (10.0f, -12.0f / 20.0f), 0.01f);
    // The curve at exactly 0 Hz has fixed values: 1 for the low shelf, although 30 Hz above reads
    // about 3.98.
    EXPECT_EQ (peak->getMagnitudeForFrequency (0.0f, 44100.0f), 0.0f);
    EXPECT_EQ (lowShelf->getMagnitudeForFrequency (0.0f, 44100.0f), 1.0f);
}

TEST (BiquadFilter, ResonantLowpassGivesUpPostGain)
{
    // Q 4 over two sections peaks at about 24 dB, which leaves no room for the 12 dB gain.
    auto resonant = makePrepared<BiquadFilter> (FilterModes::lowpass, 1000.0f, 4.0f, 12.0f, 24.0f);
    // 20 Hz lies far below the cutoff, so the curve there is the post gain alone: 24 - 40 * log10
    // (4) is about -0.08 dB.
    EXPECT_NEAR (20.0f * std::log10 (resonant->getMagnitudeForFrequency (20.0f, 44100.0f)), 24.0f - 40.0f * std::log10 (4.0f), 0.02f);

    auto gentle = makePrepared<BiquadFilter> (FilterModes::lowpass, 1000.0f, 0.707f, 12.0f, 24.0f);
    EXPECT_NEAR (20.0f * std::log10 (gentle->getMagnitudeForFrequency (20.0f, 44100.0f)), 12.0f, 0.02f);
}

TEST (BiquadFilter, NewDesignsDoNotAllocate)
{
    auto filter = makePrepared<BiquadFilter> (FilterModes::lowpass, 1000.0f, 0.707f, 0.0f, 96.0f);
    // Run before the counter starts, so work done by a first sample is not counted.
    filter->processSample (0.0f);

    kova::test::ScopedAllocationCounter counter;
    for (int i = 0; i < 256; ++i)
    {
        // Modes cycle by 7 and slopes by 8, so 256 steps meet all 56 pairs.
        filter->setMode (1 + i % 7);
        filter->setParameters (200.0f + (float) i * 50.0f, 0.5f + (float) (i % 10), (float) (i % 24), 12.0f + (float) (i % 8) * 12.0f);
        filter->processSample (std::sin ((float) i));
    }

    EXPECT_EQ (counter.getAllocations(), 0u);
    EXPECT_EQ (counter.getDeallocations(), 0u);
}
