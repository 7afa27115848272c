/*
 * Pins down the designer's prototype curve, the step and ramp residual tables at eleven lengths
 * that roughly double, and the clamping of the cutoff. The ramp table is checked against an
 * integral recomputed from the step table, so a change to one has to be matched in the other.
 */
#include <gtest/gtest.h>

#include "dsp/BandLimitedLevel.h"
#include "dsp/SincKernelDesigner.h"

TEST (BandLimitedLevelTest, PrototypeFallsFromOneToZero)
{
    const auto& prototype = SincKernelDesigner::getPrototype();
    // Fatal on a mismatch, because the fixed index 120 below needs the full table.
    ASSERT_EQ (prototype.size(), 161u);
    EXPECT_FLOAT_EQ (prototype.front(), 1.0f);
    EXPECT_NEAR (prototype.back(), 0.0f, 0.02f);

    // One minus a step: it ends far below where it starts and never blows up.
    for (auto v : prototype)
    {
        EXPECT_TRUE (std::isfinite (v));
        EXPECT_LT (std::abs (v), 1.5f);
    }
    EXPECT_LT (prototype[120], 0.1f);
}

TEST (BandLimitedLevelTest, LevelsHaveTheirLengthsAndEndpoints)
{
    const int lengths[] = { 89, 178, 357, 718, 1437, 2875, 5750, 11500, 23000, 46000, 92000 };
    const auto& levels = getBandLimitedLevels();

    for (size_t k = 0; k < levels.size(); ++k)
    {
        const auto& level = levels[k];
        ASSERT_EQ (level.length, lengths[k]) << k;
        ASSERT_EQ ((int) level.stepResidual.size(), level.length);
        ASSERT_EQ ((int) level.rampResidual.size(), level.length);

        EXPECT_NEAR (level.stepResidual.front(), 1.0f, 1.0e-3f) << k;
        EXPECT_NEAR (level.stepResidual.back(), 0.0f, 1.0e-3f) << k;
        EXPECT_FLOAT_EQ (level.rampResidual.front(), 0.0f) << k;
        EXPECT_NEAR (level.rampResidual.back(), 0.0f, 1.0e-3f) << k;
    }

    // A lower cutoff is the same residual stretched: half way through, every
    // level has fallen by the same share.
    for (size_t k = 1; k < levels.size(); ++k)
        EXPECT_NEAR (levels[k].stepResidual[(size_t) levels[k].length / 4],
                     levels[0].stepResidual[(size_t) levels[0].length / 4], 0.05f) << k;
}

// The running trapezoid sum starts at 0, and a straight line that reaches the whole integral at
// the last index is subtracted, so both ends come to 0. With 357 entries, index 356 subtracts 356
// * integral / 356.
TEST (BandLimitedLevelTest, RampResidualIsTheDetrendedIntegralOfTheStep)
{
    BandLimitedLevels levels;
    buildBandLimitedLevels (levels);
    const auto& level = levels[2];

    double integral = 0.0;
    std::vector<double> running ((size_t) level.length, 0.0);
    for (int g = 1; g < level.length; ++g)
        running[(size_t) g] = integral += 0.5 * (level.stepResidual[(size_t) g - 1] + level.stepResidual[(size_t) g]);

    for (int g : { 1, 50, 100, 200, 356 })
        EXPECT_NEAR (level.rampResidual[(size_t) g], running[(size_t) g] - g * integral / (level.length - 1), 1.0e-3) << g;
}

// The clamping shows in the kernel length: 80 samples at the upper limit, and 92000, the last
// length listed above, at the lower one.
TEST (BandLimitedLevelTest, DesignerClampsTheCutoff)
{
    SincKernelDesigner designer;
    designer.setOversampling (4.0f);

    designer.setCutoff (5.0f);
    EXPECT_EQ (designer.getKernel().getNumSamples(), 80); // as cutoff 1

    designer.setCutoff (0.0f);
    EXPECT_EQ (designer.getKernel().getNumSamples(), 92000); // as the narrowest level
}
