#include <gtest/gtest.h>

#include "dsp/CleanSVF.h"
#include "FilterTestSupport.h"

using kova::test::measureGain;


TEST (CleanSVF, ModeChangeReachesTheSectionGainsOnlyOnTheNextRecompute)
{
    auto filter = kova::test::makePrepared<CleanSVF> (FilterModes::lowpass, 1000.0f, 6.0f, 0.0f, 12.0f);
    filter->setMode (FilterModes::lowShelf);

    // Still the lowpass gain; only the dry term of the shelf acts already (lowpass + input).
    EXPECT_FLOAT_EQ (filter->lowpassGain[0], 1.0f);
    EXPECT_NEAR (measureGain (*filter, 100.0, 44100.0), 2.0, 0.05);

    filter->forceUpdate();
    filter->setParameters (1000.0f, 6.0f, 0.0f, 12.0f);
    EXPECT_NEAR (filter->lowpassGain[0], std::pow (10.0f, 0.3f / 7.125f) - 1.0f, 1e-5f);
    EXPECT_NEAR (measureGain (*filter, 50.0, 44100.0), std::pow (10.0, 6.0 / 20.0), 0.02);
}

TEST (CleanSVF, BlendModesMixTheSectionOutputs)
{
    // Low shelf + peak + high shelf with one full section: every band gets the same gain A.
    auto blend = kova::test::makePrepared<CleanSVF> (FilterModes::lsPeakHs, 1000.0f, 6.0f, 0.0f, 96.0f);
    const double a = std::pow (10.0, 6.0 / 20.0);
    for (double f : { 100.0, 1000.0, 8000.0 })
        EXPECT_NEAR (measureGain (*blend, f, 44100.0), a, 0.01 * a) << f;

    // Half lowpass + normalised bandpass + half highpass: unity at the centre, half far away.
    auto lpBpHp = kova::test::makePrepared<CleanSVF> (FilterModes::lpBpHp, 1000.0f, 0.0f, 0.0f, 12.0f);
    // At the centre the half lowpass and half highpass cancel and the bandpass is unity.
    EXPECT_NEAR (measureGain (*lpBpHp, 1000.0, 44100.0), 1.0, 0.01);
    EXPECT_NEAR (measureGain (*lpBpHp, 30.0, 44100.0), 0.5, 0.01);
}

TEST (CleanSVF, CurveUsesEachSectionsOwnCoefficient)
{
    auto filter = kova::test::makePrepared<CleanSVF> (FilterModes::highpass, 2000.0f, 2.0f, 0.0f, 36.0f);
    for (float f : { 500.0f, 2000.0f, 5000.0f })
        EXPECT_NEAR (measureGain (*filter, f, 44100.0), filter->getMagnitudeForFrequency (f, 44100.0f),
                     0.01 * filter->getMagnitudeForFrequency (f, 44100.0f) + 1e-3) << f;
}
