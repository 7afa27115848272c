/*
 * Checks how the mirror filters turn cutoff, slope and mode into coefficients, section weights and
 * output scale, and how MirrorSVF recovers from a damaged sample. Each filter comes prepared from
 * makePrepared, and the tests then read its fields directly instead of measuring sound. The usable
 * cutoff range, 20 Hz to 0.49 of the sample rate, underlies the mirroring, the clamping and the
 * blend.
 */
#include <gtest/gtest.h>

#include "dsp/MirrorSVF.h"
#include "dsp/SkewedMirror.h"
#include "FilterTestSupport.h"

using kova::test::makePrepared;

TEST (MirrorSVF, CutoffAtTheMelMidpointMirrorsOntoItself)
{
    const float top = 0.49f * 44100.0f;
    // Averaging happens in mel, not in Hz, because the reflection is symmetric on that axis. Only
    // at this midpoint do both coefficients coincide; a cutoff of 200 Hz lies far below it, so its
    // mirror lands far above.
    const float midpoint = MirrorSVF::melFrequency (0.5f * (MirrorSVF::melPosition (20.0f) + MirrorSVF::melPosition (top)));
    auto mirror = makePrepared<MirrorSVF> (FilterModes::lowpass, midpoint, 0.707f, 50.0f, 12.0f);
    EXPECT_NEAR (mirror->g2[0], mirror->g1[0], 1e-4f * mirror->g1[0]);

    auto moved = makePrepared<MirrorSVF> (FilterModes::lowpass, 200.0f, 0.707f, 50.0f, 12.0f);
    EXPECT_GT (moved->g2[0], 10.0f * moved->g1[0]);
}

TEST (MirrorSVF, SlopeSetsWholeAndPartialSections)
{
    const auto mirror12 = makePrepared<MirrorSVF> (FilterModes::lowpass, 1000.0f, 0.707f, 50.0f, 12.0f);
    EXPECT_FLOAT_EQ (mirror12->w[0], 1.0f);
    EXPECT_FLOAT_EQ (mirror12->w[1], 0.0f);

    const auto mirror18 = makePrepared<MirrorSVF> (FilterModes::lowpass, 1000.0f, 0.707f, 50.0f, 18.0f);
    EXPECT_FLOAT_EQ (mirror18->w[0], 1.0f);
    // 18 dB is one whole section of 12 dB and part of a second, so the second weight must lie
    // strictly between off and full.
    EXPECT_GT (mirror18->w[1], 0.0f);
    EXPECT_LT (mirror18->w[1], 1.0f);

    const auto mirror96 = makePrepared<MirrorSVF> (FilterModes::lowpass, 1000.0f, 0.707f, 50.0f, 96.0f);
    for (float weight : mirror96->w)
        EXPECT_FLOAT_EQ (weight, 1.0f);
}

TEST (MirrorSVF, OutputScaleFollowsTheMode)
{
    // With a resonance of 10 the notch scale is 1 - 10^-1.2, about 0.937.
    EXPECT_NEAR (makePrepared<MirrorSVF> (FilterModes::notch, 1000.0f, 10.0f, 50.0f, 12.0f)->outputScale, 1.0f - std::pow (10.0f, -1.2f), 1e-6f);

    // As designed the distance term is a 0..1 position over 400, so the peak scale stays near 1/2.
    const auto peak = makePrepared<MirrorSVF> (FilterModes::peak, 200.0f, 6.0f, 50.0f, 12.0f);
    EXPECT_NEAR (peak->outputScale, 0.5f, 0.001f);
    EXPECT_FLOAT_EQ (makePrepared<MirrorSVF> (FilterModes::lowpass, 200.0f, 6.0f, 50.0f, 12.0f)->outputScale, 1.0f);
}

TEST (MirrorSVF, ClampsTheCutoffToTheUsableRange)
{
    const auto low = makePrepared<MirrorSVF> (FilterModes::lowpass, 5.0f, 0.707f, 50.0f, 12.0f);
    const auto atFloor = makePrepared<MirrorSVF> (FilterModes::lowpass, 20.0f, 0.707f, 50.0f, 12.0f);
    EXPECT_EQ (low->g1[0], atFloor->g1[0]);

    const auto high = makePrepared<MirrorSVF> (FilterModes::lowpass, 30000.0f, 0.707f, 50.0f, 12.0f);
    // 30000 Hz lies above half the rate and is held at 0.49 * 44100 = 21609 Hz; tanApprox takes
    // the frequency as a fraction of the rate.
    EXPECT_FLOAT_EQ (high->g1[0], tanApprox (0.49f));
}

TEST (MirrorSVF, NonFiniteInputClearsTheStateAndStartsFromRest)
{
    auto mirror = makePrepared<MirrorSVF> (FilterModes::bandpass, 1000.0f, 2.0f, 50.0f, 24.0f);
    auto fresh = makePrepared<MirrorSVF> (FilterModes::bandpass, 1000.0f, 2.0f, 50.0f, 24.0f);

    for (int i = 0; i < 300; ++i)
        mirror->processSample (std::sin ((float) i * 0.2f));

    // The 300 samples before this leave the filter ringing. The NaN must give 0 and wipe that
    // state, or the output would differ from the twin that has never run.
    EXPECT_EQ (mirror->processSample (std::numeric_limits<float>::quiet_NaN()), 0.0f);
    for (int i = 0; i < 300; ++i)
    {
        const float x = std::sin ((float) i * 0.07f);
        ASSERT_FLOAT_EQ (mirror->processSample (x), fresh->processSample (x)) << i;
    }
}

TEST (SkewedMirror, CutoffPositionChoosesTheFilterHeard)
{
    const auto bottom = makePrepared<SkewedMirror> (FilterModes::lowpass, 20.0f, 0.707f, 50.0f, 12.0f);
    EXPECT_FLOAT_EQ (bottom->cutoffBlend, 1.0f);
    EXPECT_FLOAT_EQ (bottom->mirrorBlend, 0.0f);

    const auto top = makePrepared<SkewedMirror> (FilterModes::lowpass, 0.49f * 44100.0f, 0.707f, 50.0f, 12.0f);
    // At the top of the range the blend is the reverse of the one at 20 Hz: only the mirror is
    // heard.
    EXPECT_NEAR (top->cutoffBlend, 0.0f, 1e-6f);
    EXPECT_NEAR (top->mirrorBlend, 1.0f, 1e-6f);
    EXPECT_FLOAT_EQ (top->outputScale, 1.0f);
}
