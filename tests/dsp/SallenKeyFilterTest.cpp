/*
 * Checks a prepared SallenKeyFilter from three sides: the mix weights a mode selects, the gains
 * and feedback the knobs lead to, and the gain measured on a quiet sine against the filter's own
 * reported curve.
 */
#include <gtest/gtest.h>

#include "dsp/SallenKeyFilter.h"
#include "FilterTestSupport.h"

using kova::test::makePrepared;

TEST (SallenKeyFilter, KeepsItsModeToItself)
{
    auto filter = makePrepared<SallenKeyFilter> (FilterModes::highpass, 1000.0f, 0.707f, 0.0f, 0.0f);
    EXPECT_EQ (filter->filterMode, FilterModes::highpass);
    // The choice lands in filterMode; the separate mode field still reads lowpass.
    EXPECT_EQ (filter->mode, FilterModes::lowpass);
    EXPECT_EQ (filter->highpassMix, 1.0);

    filter->setMode (FilterModes::lsPeakHs);   // a lowpass here
    EXPECT_EQ (filter->lowpassMix, 1.0);
    EXPECT_EQ (filter->inputMix + filter->highpassMix + filter->lowShelfMix + filter->peakMix + filter->highShelfMix, 0.0);
}

TEST (SallenKeyFilter, KnobsSetFeedbackSaturationAndShelfAmount)
{
    auto filter = makePrepared<SallenKeyFilter> (FilterModes::lowShelf, 1000.0f, 2.0f, 100.0f, 100.0f);
    EXPECT_FLOAT_EQ (filter->saturationGain, 10.0f);
    EXPECT_FLOAT_EQ (filter->driveGain, 10.0f);   // Shape: a shelf amount of 9
    EXPECT_DOUBLE_EQ (filter->feedback, 2.5);

    filter->setParameters (1000.0f, 0.1f, 0.0f, 0.0f);
    // The values fit 3 - 1 / resonance with limits: 2 gives 2.5, 0.1 would give -7 but ends at 1,
    // and 100 would give 2.99 but ends at 2.95.
    EXPECT_DOUBLE_EQ (filter->feedback, 1.0);
    filter->setParameters (1000.0f, 100.0f, 0.0f, 0.0f);
    EXPECT_DOUBLE_EQ (filter->feedback, 2.95);
}

TEST (SallenKeyFilter, SmallSignalLowpassFollowsItsCurve)
{
    auto filter = makePrepared<SallenKeyFilter> (FilterModes::lowpass, 1000.0f, 0.707f, 0.0f, 0.0f);
    for (float f : { 200.0f, 1000.0f, 3000.0f })
    {
        const double reported = filter->getMagnitudeForFrequency (f, 44100.0f);
        EXPECT_NEAR (kova::test::measureGain (*filter, f, 44100.0, 1e-3), reported, 0.03 * reported + 1e-3) << f;
    }
}
