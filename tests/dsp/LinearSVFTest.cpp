/*
 * Compares three views of the linear filter that must agree: its designed coefficients, the curve
 * from getMagnitudeForFrequency and the gain that measureGain finds in the running filter. The
 * tests take their filters ready from makeLinear and share no state, so their order does not
 * matter. A change to the design has to move coefficients, curve and sound together, or one of the
 * comparisons breaks.
 */
#include <gtest/gtest.h>

#include "dsp/LinearSVF.h"
#include "FilterTestSupport.h"

using kova::test::filterSpec;
using kova::test::measureGain;

namespace
{
// Side and mode are set before setParameters, so that the coefficients computed there already
// belong to the wanted channel and mode.
std::unique_ptr<LinearSVF> makeLinear (int mode, float cutoff, float resonance, float spread, float slope,
                                       double rate = 44100.0, float side = 0.0f)
{
    auto filter = std::make_unique<LinearSVF>();
    filter->prepare (filterSpec (rate));
    filter->stereoSide = side;
    filter->setMode (mode);
    filter->setParameters (cutoff, resonance, spread, slope);
    return filter;
}
} // namespace

TEST (LinearSVF, DefaultLowpassPeaksAtTheSectionQ)
{
    auto filter = makeLinear (FilterModes::lowpass, 1000.0f, 0.707f, 0.0f, 12.0f);

    // The section Q is the resonance factor times 1 / sqrt (2): 1.2472686 * 0.7071068 = 0.8819521.
    // A second-order lowpass has a gain equal to its Q at the cutoff, so R, the curve and the
    // measurement must all give this number.
    EXPECT_NEAR (filter->getResonanceFactor(), 1.2472686f, 1e-5f);
    EXPECT_NEAR (0.5f / filter->R[0], 0.8819521f, 1e-5f);
    EXPECT_NEAR (filter->getMagnitudeForFrequency (1000.0f, 44100.0f), 0.8819521f, 1e-5f);
    EXPECT_NEAR (measureGain (*filter, 1000.0, 44100.0), 0.8819521, 1e-3);
}

TEST (LinearSVF, MeasuredResponseMatchesTheReportedMagnitude)
{
    struct Setting { int mode; float resonance; };
    const Setting settings[] = { { 1, 0.707f }, { 1, 4.0f }, { 2, 0.707f }, { 2, 3.0f }, { 3, 0.707f }, { 3, 6.0f },
                                 { 4, 1.0f }, { 5, 9.0f }, { 5, -6.0f }, { 6, 6.0f }, { 6, -12.0f }, { 7, 9.0f }, { 7, -9.0f } };
    const float cutoffs[] = { 200.0f, 1000.0f, 6000.0f };
    const float slopes[] = { 12.0f, 30.0f, 60.0f };
    const float ratios[] = { 0.5f, 0.9f, 1.0f, 2.0f };

    for (const auto& s : settings)
        for (float cutoff : cutoffs)
            for (float slope : slopes)
            {
                auto filter = makeLinear (s.mode, cutoff, s.resonance, 0.0f, slope);

                for (float ratio : ratios)
                {
                    const float f = cutoff * ratio;
                    const double reported = filter->getMagnitudeForFrequency (f, 44100.0f);
                    const double measured = measureGain (*filter, f, 44100.0);
                    // One percent of the reported gain plus a fixed 0.002, because a relative
                    // margin alone would vanish where the gain nears zero: a reported 0.001 may be
                    // missed by 0.00201.
                    EXPECT_NEAR (measured, reported, 0.01 * reported + 2e-3)
                        << "mode " << s.mode << " res " << s.resonance << " cutoff " << cutoff << " slope " << slope << " at " << f;
                }
            }
}

TEST (LinearSVF, SpreadMovesTheChannelsAnOctaveApartAtFull)
{
    const auto cutoffOf = [] (const LinearSVF& f, double rate)
    {
        // Invert tanApprox numerically: the coefficient belongs to one frequency.
        double lo = 1.0, hi = 0.49 * rate;
        for (int i = 0; i < 60; ++i)
        {
            // The bisection relies on tanApprox rising with frequency: a coefficient below g[0]
            // raises the lower bound, otherwise the upper bound comes down. Sixty halvings shrink
            // the range of about 21.6 kHz far below the tolerances used here.
            const double mid = 0.5 * (lo + hi);
            (tanApprox ((float) (mid / rate)) < f.g[0] ? lo : hi) = mid;
        }
        return lo;
    };

    auto left = makeLinear (FilterModes::lowpass, 1000.0f, 0.707f, 100.0f, 12.0f, 44100.0, 0.0f);
    auto right = makeLinear (FilterModes::lowpass, 1000.0f, 0.707f, 100.0f, 12.0f, 44100.0, 1.0f);
    // Full spread shifts each side by half an octave: 1000 / sqrt (2) = 707.1 Hz on side 0 and
    // 1000 * sqrt (2) = 1414.2 Hz on side 1.
    EXPECT_NEAR (cutoffOf (*left, 44100.0), 707.1, 0.2);
    EXPECT_NEAR (cutoffOf (*right, 44100.0), 1414.2, 0.3);

    auto centred = makeLinear (FilterModes::lowpass, 1000.0f, 0.707f, 0.0f, 12.0f, 44100.0, 1.0f);
    EXPECT_NEAR (cutoffOf (*centred, 44100.0), 1000.0, 0.2);

    // The curve follows the knob's cutoff, not the spread channel's.
    EXPECT_NEAR (left->getMagnitudeForFrequency (1000.0f, 44100.0f), 0.8819521f, 1e-5f);
}

TEST (LinearSVF, ModeChangeTakesEffectAtOnce)
{
    auto filter = makeLinear (FilterModes::lowpass, 1000.0f, 0.707f, 0.0f, 12.0f);
    filter->setMode (FilterModes::bandpass);

    // No parameter call in between: the bandpass must already sound and match its curve.
    EXPECT_NEAR (measureGain (*filter, 1000.0, 44100.0), 1.0, 2e-3);
    EXPECT_NEAR (filter->getMagnitudeForFrequency (1000.0f, 44100.0f), 1.0f, 1e-4f);

    filter->setMode (FilterModes::highpass);
    EXPECT_LT (measureGain (*filter, 100.0, 44100.0), 0.02);
}

TEST (LinearSVF, SteepSlopeCutsFarHarderThanTwelveDb)
{
    auto gentle = makeLinear (FilterModes::lowpass, 1000.0f, 0.707f, 0.0f, 12.0f);
    auto steep = makeLinear (FilterModes::lowpass, 1000.0f, 0.707f, 0.0f, 96.0f);
    EXPECT_EQ (steep->activeSections, 8);

    const float gentleAt4k = gentle->getMagnitudeForFrequency (4000.0f, 44100.0f);
    const float steepAt4k = steep->getMagnitudeForFrequency (4000.0f, 44100.0f);
    // Two octaves above the cutoff each of the seven extra sections takes about 24 dB more.
    EXPECT_NEAR (20.0f * std::log10 (gentleAt4k / steepAt4k), 168.0f, 8.0f);
}

TEST (LinearSVF, PeakModeWithFullSlopeAndBoostIsNarrow)
{
    auto filter = makeLinear (FilterModes::peak, 1000.0f, 12.0f, 0.0f, 96.0f);
    EXPECT_NEAR (0.5f / filter->R[0], 19.95262f, 1e-2f);
    // The resonance value is the boost in dB: 12 gives 10^(12 / 20), about 3.98, at the centre,
    // and the full slope must not multiply it.
    EXPECT_NEAR (filter->getMagnitudeForFrequency (1000.0f, 44100.0f), std::pow (10.0f, 12.0f / 20.0f), 0.01f);
    EXPECT_NEAR (measureGain (*filter, 1000.0, 44100.0), std::pow (10.0, 12.0 / 20.0), 0.03);
    EXPECT_LT (filter->getMagnitudeForFrequency (1200.0f, 44100.0f), 1.2f);
}

TEST (LinearSVF, NonFiniteInputIsTakenAsSilence)
{
    auto filter = makeLinear (FilterModes::lowpass, 1000.0f, 0.707f, 0.0f, 24.0f);
    auto twin = makeLinear (FilterModes::lowpass, 1000.0f, 0.707f, 0.0f, 24.0f);
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity() };

    for (int i = 0; i < 3000; ++i)
    {
        const float x = std::sin ((float) i * 0.03f);
        // Samples 500, 1500 and 2500 are damaged, and i / 1000 picks NaN, +infinity and -infinity
        // in turn. The twin gets 0 there, so exact equality afterwards shows that the bad value
        // left no trace in the state.
        const bool corrupt = i % 1000 == 500;
        const float y = filter->processSample (corrupt ? bad[i / 1000] : x);
        const float expected = twin->processSample (corrupt ? 0.0f : x);
        ASSERT_EQ (y, expected) << i;
    }
}

TEST (LinearSVF, MagnitudeIsOneForANonPositiveRate)
{
    // A highpass at 1000 Hz passes far less than 1 at 100 Hz, so the 1 expected below cannot be
    // its ordinary response.
    auto filter = makeLinear (FilterModes::highpass, 1000.0f, 0.707f, 0.0f, 24.0f);
    EXPECT_EQ (filter->getMagnitudeForFrequency (100.0f, 0.0f), 1.0f);
    EXPECT_EQ (filter->getMagnitudeForFrequency (100.0f, -44100.0f), 1.0f);
}
