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
