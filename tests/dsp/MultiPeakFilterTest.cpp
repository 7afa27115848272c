#include <gtest/gtest.h>

#include "dsp/MultiPeakFilter.h"
#include "FilterTestSupport.h"

using kova::test::makePrepared;

TEST (MultiPeakFilter, FourSectionsAtFixedRatiosOfTheCutoff)
{
    auto filter = makePrepared<MultiPeakFilter> (FilterModes::bandpass, 400.0f, 10.0f, 1.0f, 0.0f);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_FLOAT_EQ (filter->g[i], tanApprox (400.0f * MultiPeakFilter::ratios[i] / 44100.0f)) << i;
        EXPECT_FLOAT_EQ (filter->k[i], 0.1f);
    }

    // Each peak stands out from the valleys between them.
    const float valley = filter->getMagnitudeForFrequency (450.0f, 44100.0f);
    for (float peak : { 400.0f, 500.0f, 600.0f, 800.0f })
        EXPECT_GT (filter->getMagnitudeForFrequency (peak, 44100.0f), 1.5f * valley) << peak;
}

TEST (MultiPeakFilter, ANewRateReachesTheSectionsWithoutAParameterChange)
{
    auto filter = makePrepared<MultiPeakFilter> (FilterModes::lowpass, 1000.0f, 0.707f, 1.0f, 0.0f);
    filter->prepare (kova::test::filterSpec (96000.0));
    filter->setParameters (1000.0f, 0.707f, 1.0f, 0.0f);   // unchanged: no redesign here
    EXPECT_FLOAT_EQ (filter->g[0], tanApprox (1000.0f / 96000.0f));
}

TEST (MultiPeakFilter, PeakModeAddsTheBoostedBandsToTheInput)
{
    // With the slope knob at 5 the peak gain is 0 dB: the input passes, scaled by the drive.
    auto flat = makePrepared<MultiPeakFilter> (FilterModes::peak, 1000.0f, 5.0f, 2.0f, 5.0f);
    EXPECT_FLOAT_EQ (flat->peakGain, 1.0f);
    for (int i = 0; i < 100; ++i)
    {
        const float x = 0.1f * std::sin ((float) i * 0.3f);
        ASSERT_FLOAT_EQ (flat->processSample (x), 2.0f * x);
    }
}

TEST (MultiPeakFilter, NotchModeNotchesAtEachSection)
{
    auto filter = makePrepared<MultiPeakFilter> (FilterModes::notch, 1000.0f, 5.0f, 1.0f, 0.0f);
    // At a section's frequency that one of the four parallel bands cancels.
    EXPECT_LT (filter->getMagnitudeForFrequency (1250.0f, 44100.0f), 0.7f);
    EXPECT_NEAR (filter->getMagnitudeForFrequency (100.0f, 44100.0f), 1.0f, 0.05f);
}
