/*
 * Runs the filter sample by sample against a reference of the same type, then checks the limit on
 * its feedback and its recovery from bad states.
 */
#include <gtest/gtest.h>

#include "dsp/Korg35Filter.h"
#include "FilterTestSupport.h"

using kova::test::makePrepared;

TEST (Korg35Filter, IsALowpassInEveryModeAndIgnoresTheSlope)
{
    auto reference = makePrepared<Korg35Filter> (FilterModes::lowpass, 1500.0f, 0.6f, 0.0f, 12.0f);

    for (int mode : { 2, 3, 7, 11 })
    {
        auto filter = makePrepared<Korg35Filter> (mode, 1500.0f, 0.6f, 0.0f, 96.0f);
        // Each mode's filter starts at rest, so the shared reference must too.
        reference->reset();
        for (int i = 0; i < 400; ++i)
        {
            const float x = 0.3f * std::sin ((float) i * 0.21f);
            ASSERT_EQ (filter->processSample (x), reference->processSample (x)) << mode;
        }
    }

    EXPECT_NEAR (reference->feedback, 1.2, 1e-6);
    // Resonance 0.6 gave 1.2, twice its value; 5.0 would give 10 but is held at 1.98.
    reference->setParameters (1500.0f, 5.0f, 0.0f, 12.0f);
    EXPECT_DOUBLE_EQ (reference->feedback, 1.98);
}

TEST (Korg35Filter, RunawayStatesAreCleared)
{
    auto filter = makePrepared<Korg35Filter> (FilterModes::lowpass, 1000.0f, 0.5f, 0.0f, 12.0f);
    filter->s1 = 1000.0;
    filter->s2 = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE (std::isfinite (filter->processSample (0.1f)));
    EXPECT_LT (std::abs (filter->s1), 50.0);
    EXPECT_TRUE (std::isfinite (filter->s2));
}
