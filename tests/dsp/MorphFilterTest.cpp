/*
 * Checks how a morph position becomes mode weights in MorphFilter, and how MetamorphFilter takes
 * that position from the cutoff instead of a knob. The weights are tested first on a bare filter
 * through applyMorphWeights, then by ear, as gains measured at both ends of the knob. The
 * remaining tests cover the section weights and the reset after a non-finite sample.
 */
#include <gtest/gtest.h>

#include "dsp/MetamorphFilter.h"
#include "dsp/MorphFilter.h"
#include "FilterTestSupport.h"
#include "services/KovaConstants.h"

using kova::test::makePrepared;

TEST (MorphFilter, MorphBlendsTheModeWeights)
{
    struct Case { int mode; float morph; double m0, m1, m2, m3, m4, m5, m6; };
    // Mode 9 passes the weight from m1 through m2 to m3, and at 0.5 m2 is full while both
    // neighbours stand at half. Mode 10 goes from m3 to m1 with both full in the middle. Mode 11
    // holds m0 at 1 and hands over from m4 through m5 to m6. Mode 3 does not morph: 0.7 leaves m2
    // alone at 1.
    const Case cases[] = {
        { 9, 0.0f, 0, 1, 0, 0, 0, 0, 0 }, { 9, 0.5f, 0, 0.5, 1, 0.5, 0, 0, 0 }, { 9, 1.0f, 0, 0, 0, 1, 0, 0, 0 },
        { 10, 0.0f, 0, 0, 0, 1, 0, 0, 0 }, { 10, 0.5f, 0, 1, 0, 1, 0, 0, 0 }, { 10, 1.0f, 0, 1, 0, 0, 0, 0, 0 },
        { 11, 0.0f, 1, 0, 0, 0, 1, 0, 0 }, { 11, 0.5f, 1, 0, 0, 0, 0, 1, 0 }, { 11, 1.0f, 1, 0, 0, 0, 0, 0, 1 },
        { 3, 0.7f, 0, 0, 1, 0, 0, 0, 0 },
    };

    for (const auto& c : cases)
    {
        MorphFilter filter;
        filter.mode = c.mode;
        applyMorphWeights (filter, c.morph);
        SCOPED_TRACE (juce::String (c.mode) + " at " + juce::String (c.morph));
        EXPECT_NEAR (filter.m0, c.m0, 1e-5); EXPECT_NEAR (filter.m1, c.m1, 1e-5); EXPECT_NEAR (filter.m2, c.m2, 1e-5);
        EXPECT_NEAR (filter.m3, c.m3, 1e-5); EXPECT_NEAR (filter.m4, c.m4, 1e-5); EXPECT_NEAR (filter.m5, c.m5, 1e-5);
        EXPECT_NEAR (filter.m6, c.m6, 1e-5);
    }
}

TEST (MorphFilter, KnobSweepMovesFromLowpassToHighpass)
{
    auto low = makePrepared<MorphFilter> (FilterModes::lpBpHp, 1000.0f, 0.707f, 0.0f, 24.0f);
    auto high = makePrepared<MorphFilter> (FilterModes::lpBpHp, 1000.0f, 0.707f, 100.0f, 24.0f);
    EXPECT_GT (kova::test::measureGain (*low, 100.0, 44100.0), 0.95);
    EXPECT_LT (kova::test::measureGain (*high, 100.0, 44100.0), 0.01);
    EXPECT_GT (kova::test::measureGain (*high, 10000.0, 44100.0), 0.95);
}

TEST (MorphFilter, SlopeSetsWholeAndPartialSections)
{
    auto filter = makePrepared<MorphFilter> (FilterModes::lowpass, 1000.0f, 0.707f, 0.0f, 18.0f);
    // Each section stands for 12 dB: 18 / 12 = 1.5 makes one full section and one at half weight,
    // and 96 / 12 = 8 uses them all.
    EXPECT_EQ (filter->activeSections, 2);
    EXPECT_FLOAT_EQ (filter->w[0], 1.0f);
    EXPECT_NEAR (filter->w[1], 0.5f, 1e-5f);

    filter->forceUpdate();
    filter->setParameters (1000.0f, 0.707f, 0.0f, 96.0f);
    EXPECT_EQ (filter->activeSections, 8);
}

TEST (MetamorphFilter, CutoffPositionOnTheMelAxisSetsTheMorph)
{
    const float quarter = spectrumFrequencyRange.convertFrom0to1 (0.25f);
    const float threeQuarters = spectrumFrequencyRange.convertFrom0to1 (0.75f);

    EXPECT_EQ (MetamorphFilter::morphForCutoff (20.0f), 0.0f);
    // The morph stays at 0 below a quarter of the axis and at 1 above three quarters. The probes
    // sit 5 percent outside these corners, on the flat parts, and the middle of the axis gives
    // about 0.5.
    EXPECT_NEAR (MetamorphFilter::morphForCutoff (quarter * 0.95f), 0.0f, 1e-6f);
    EXPECT_NEAR (MetamorphFilter::morphForCutoff (threeQuarters * 1.05f), 1.0f, 1e-6f);
    EXPECT_NEAR (MetamorphFilter::morphForCutoff (spectrumFrequencyRange.convertFrom0to1 (0.5f)), 0.5f, 0.01f);
    EXPECT_EQ (MetamorphFilter::morphForCutoff (20000.0f), 1.0f);
}

TEST (MetamorphFilter, NonFiniteResultClearsTheStates)
{
    auto filter = makePrepared<MetamorphFilter> (FilterModes::lpBpHp, 800.0f, 3.0f, 50.0f, 36.0f);
    for (int i = 0; i < 200; ++i)
        filter->processSample (std::sin ((float) i * 0.1f));

    EXPECT_EQ (filter->processSample (std::numeric_limits<float>::infinity()), 0.0f);
    // The sine before has filled the states, so zeros here come from the reset. All eight sections
    // are checked, however many the slope of 36 puts to use, since a leftover infinity would spoil
    // later output.
    for (int k = 0; k < 8; ++k)
        EXPECT_TRUE (filter->s1[k] == 0.0 && filter->s2[k] == 0.0) << k;
}
