/*
 * Builds prepared formant filters and checks that the fourth parameter sets a vowel position
 * blending rows of formant frequencies and gains, and that zero drive mutes the filter.
 */
#include <gtest/gtest.h>

#include "dsp/FormantFilter.h"
#include "FilterTestSupport.h"

using kova::test::makePrepared;

TEST (FormantFilter, VowelPositionBlendsNeighbouringRows)
{
    auto filter = makePrepared<FormantFilter> (FilterModes::lowpass, 1000.0f, 4.0f, 50.0f, 2.5f);
    const float expectedFrequencies[4] { 425.0f, 1400.0f, 2600.0f, 3800.0f };
    const float expectedGains[4] { 1.0f, 0.75f, 0.55f, 0.35f };

    for (int j = 0; j < 4; ++j)
    {
        EXPECT_FLOAT_EQ (filter->formantFrequency[j], expectedFrequencies[j]) << j;
        EXPECT_FLOAT_EQ (filter->formantGain[j], expectedGains[j]) << j;
    }

    // Slope values (12..96) sit beyond the last row.
    filter->setParameters (2000.0f, 4.0f, 50.0f, 12.0f);
    // The position is kept as given, 12, so the hold at the last row has to come from the row
    // lookup.
    EXPECT_FLOAT_EQ (filter->vowelPosition, 12.0f);
    EXPECT_FLOAT_EQ (filter->formantFrequency[0], 600.0f);
    EXPECT_FLOAT_EQ (filter->formantFrequency[1], 1740.0f);
}

TEST (FormantFilter, DriveZeroIsSilent)
{
    auto filter = makePrepared<FormantFilter> (FilterModes::lowpass, 1000.0f, 4.0f, 0.0f, 1.0f);
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ (filter->processSample (std::sin ((float) i * 0.1f)), 0.0f);
    // The drawn response must agree with the audio: exactly zero.
    EXPECT_EQ (filter->getMagnitudeForFrequency (700.0f, 44100.0f), 0.0f);
}
