/*
 * Checks how SaturatedStageSVF spreads drive over its sections and what drive does to silence,
 * level and sign. Other tests pin the resonance mapping, the reset after a non-finite result and
 * the reported curve. Most expected values are worked out from the knob settings, so a changed
 * mapping shows up here as a number.
 */
#include <gtest/gtest.h>

#include "dsp/SaturatedStageSVF.h"
#include "FilterTestSupport.h"

using kova::test::measureGain;


TEST (SaturatedStageSVF, SilenceStaysSilentAtAnyDrive)
{
    for (float drive : { 0.0f, 50.0f, 100.0f })
    {
        auto filter = kova::test::makePrepared<SaturatedStageSVF> (FilterModes::lowpass, 800.0f, 2.0f, drive, 48.0f);
        // Drive brings a bias with it, so zero in gives zero out only if the bias's own share is
        // taken off again.
        for (int i = 0; i < 1000; ++i)
            ASSERT_NEAR (filter->processSample (0.0f), 0.0f, 1e-9f) << drive;
    }
}

TEST (SaturatedStageSVF, DriveIsSharedOutOverTheSections)
{
    auto filter = kova::test::makePrepared<SaturatedStageSVF> (FilterModes::lowpass, 800.0f, 0.707f, 100.0f, 48.0f);
    EXPECT_EQ (filter->activeSections, 4);
    EXPECT_FLOAT_EQ (filter->driveScale, 0.25f);

    // Four sections give each a quarter of the drive: a gain of 10 * 0.25 + 1 = 3.5, with 1 / 3.5
    // as the output gain.
    filter->setParameters (801.0f, 0.707f, 100.0f, 48.0f);
    EXPECT_DOUBLE_EQ (filter->driveGain, 10.0 * 0.25 + 1.0);
    EXPECT_DOUBLE_EQ (filter->outputGain, 1.0 / 3.5);
    EXPECT_DOUBLE_EQ (filter->bias, 0.175);
    EXPECT_NEAR (filter->biasOffset, sat (0.175f), 1e-7);
}

TEST (SaturatedStageSVF, OneDrivenSectionKeepsItsLevelAndPolarity)
{
    for (float drive : { 0.0f, 25.0f, 50.0f, 100.0f })
    {
        auto filter = kova::test::makePrepared<SaturatedStageSVF> (FilterModes::lowpass, 2000.0f, 0.707f, drive, 12.0f);
        // The bias tilts the curve a little more as the drive grows: at most about 2.5 dB down.
        const float reported = filter->getMagnitudeForFrequency (200.0f, 44100.0f);
        const double measured = measureGain (*filter, 200.0, 44100.0, 1e-3);
        EXPECT_LE (measured, 1.01 * reported) << drive;
        EXPECT_GE (measured, 0.75 * reported) << drive;

        // The same sign as the input: a slow positive step comes out positive.
        float y = 0.0f;
        // Constant input for long enough that the start-up dies away, so the last output shows the
        // sign.
        for (int i = 0; i < 2000; ++i)
            y = filter->processSample (1e-3f);
        EXPECT_GT (y, 0.0f) << drive;
    }
}

TEST (SaturatedStageSVF, ResonanceFactorAddsUpTo24DbOverTheKnob)
{
    auto quiet = kova::test::makePrepared<SaturatedStageSVF> (FilterModes::lowpass, 1000.0f, 0.0f, 0.0f, 12.0f);
    auto loud = kova::test::makePrepared<SaturatedStageSVF> (FilterModes::lowpass, 1000.0f, 10.0f, 0.0f, 12.0f);
    // R is half the inverse of Q. Knob 0 gives 0.7071 * 1.4142, a Q of 1; knob 10 adds 24 dB, a
    // factor of about 15.8.
    const float qQuiet = 0.5f / quiet->R[0];
    const float qLoud = 0.5f / loud->R[0];
    EXPECT_NEAR (qQuiet, 0.7071068f * std::pow (10.0f, 0.150515f), 1e-4f);
    EXPECT_NEAR (20.0f * std::log10 (qLoud / qQuiet), 24.0f, 1e-3f);
}

TEST (SaturatedStageSVF, NonFiniteResultResetsStatesAndDcTrackers)
{
    auto filter = kova::test::makePrepared<SaturatedStageSVF> (FilterModes::bandpass, 1000.0f, 1.0f, 30.0f, 36.0f);
    for (int i = 0; i < 500; ++i)
        filter->processSample (std::sin ((float) i * 0.15f));

    EXPECT_EQ (filter->processSample (std::numeric_limits<float>::quiet_NaN()), 0.0f);
    for (int k = 0; k < 8; ++k)
    {
        EXPECT_EQ (filter->s1[k], 0.0);
        EXPECT_EQ (filter->s2[k], 0.0);
        EXPECT_EQ (filter->dc[k], 0.0);
    }

    // After the reset the filter must match a freshly prepared one sample by sample, which also
    // catches anything left over outside the three arrays.
    auto fresh = kova::test::makePrepared<SaturatedStageSVF> (FilterModes::bandpass, 1000.0f, 1.0f, 30.0f, 36.0f);
    for (int i = 0; i < 500; ++i)
    {
        const float x = std::sin ((float) i * 0.15f);
        ASSERT_FLOAT_EQ (filter->processSample (x), fresh->processSample (x)) << i;
    }
}

TEST (SaturatedStageSVF, CurveFollowsTheLinearSections)
{
    auto filter = kova::test::makePrepared<SaturatedStageSVF> (FilterModes::highpass, 2000.0f, 0.707f, 0.0f, 24.0f);
    // A decade below the cutoff, a fourth-order highpass passes about 0.1^4 = 1e-4, well under the
    // limit.
    EXPECT_LT (filter->getMagnitudeForFrequency (200.0f, 44100.0f), 1e-3f);
    EXPECT_NEAR (filter->getMagnitudeForFrequency (15000.0f, 44100.0f), 1.0f, 0.05f);
    EXPECT_EQ (filter->getMagnitudeForFrequency (200.0f, 0.0f), 1.0f);
}
