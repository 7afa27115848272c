/*
 * Checks CleanSVF's coefficients, curve and processing paths against fresh filters, measured
 * gains, separate runs and a plain restatement of its arithmetic. The path tests build identical
 * sets of twins, give them the same settings and input, and run each set another way, so a
 * difference can only come from the path. A twin gets its side before prepare and its mode before
 * the first setParameters. Since some values are recomputed only every so many pushes, the sets
 * being compared must also receive their pushes in the same number and order.
 */
#include <gtest/gtest.h>

#include "dsp/CleanSVF.h"
#include "FilterTestSupport.h"

#include <algorithm>
#include <limits>
#include <vector>

using kova::test::measureGain;


TEST (CleanSVF, ModeChangeReachesTheSectionGainsOnlyOnTheNextRecompute)
{
    auto filter = kova::test::makePrepared<CleanSVF> (FilterModes::lowpass, 1000.0f, 6.0f, 0.0f, 12.0f);
    filter->setMode (FilterModes::lowShelf);

    // Still the lowpass gain; only the dry term of the shelf acts already (lowpass + input).
    EXPECT_FLOAT_EQ (filter->lowpassGain[0], 1.0f);
    // 100 Hz is far below the 1000 Hz cutoff, so the lowpass passes it at gain 1 and the dry term
    // adds the input once more, which makes 2.
    EXPECT_NEAR (measureGain (*filter, 100.0, 44100.0), 2.0, 0.05);

    // The settings pushed next are the ones already in place, so the update is forced first;
    // without it this push would have no changed value to act on.
    filter->forceUpdate();
    filter->setParameters (1000.0f, 6.0f, 0.0f, 12.0f);
    // In a shelf the resonance knob is the boost: 6 dB is 10^0.3. The first section holds only a
    // part of it, 10^(0.3 / 7.125) - 1 or about 0.10, while the whole filter must still reach
    // about 1.995 at 50 Hz.
    EXPECT_NEAR (filter->lowpassGain[0], std::pow (10.0f, 0.3f / 7.125f) - 1.0f, 1e-5f);
    EXPECT_NEAR (measureGain (*filter, 50.0, 44100.0), std::pow (10.0, 6.0 / 20.0), 0.02);
}

TEST (CleanSVF, BlendModesMixTheSectionOutputs)
{
    // Low shelf + peak + high shelf with one full section: every band gets the same gain A.
    auto blend = kova::test::makePrepared<CleanSVF> (FilterModes::lsPeakHs, 1000.0f, 6.0f, 0.0f, 96.0f);
    // 6 dB as a factor, about 1.995. The tolerance below is one percent of it, so it scales with
    // the expected gain.
    const double a = std::pow (10.0, 6.0 / 20.0);
    for (double f : { 100.0, 1000.0, 8000.0 })
        EXPECT_NEAR (measureGain (*blend, f, 44100.0), a, 0.01 * a) << f;

    // Half lowpass + normalised bandpass + half highpass: unity at the centre, half far away.
    auto lpBpHp = kova::test::makePrepared<CleanSVF> (FilterModes::lpBpHp, 1000.0f, 0.0f, 0.0f, 12.0f);
    // At the centre the half lowpass and half highpass cancel and the bandpass is unity.
    EXPECT_NEAR (measureGain (*lpBpHp, 1000.0, 44100.0), 1.0, 0.01);
    // Five octaves below the centre the bandpass and highpass have faded out, which leaves the
    // lowpass at its weight of one half.
    EXPECT_NEAR (measureGain (*lpBpHp, 30.0, 44100.0), 0.5, 0.01);
}

TEST (CleanSVF, CurveUsesEachSectionsOwnCoefficient)
{
    auto filter = kova::test::makePrepared<CleanSVF> (FilterModes::highpass, 2000.0f, 2.0f, 0.0f, 36.0f);
    // Below, at and above the cutoff. At 500 Hz three highpass sections leave a gain of only about
    // 0.0003, where one percent would be tighter than the measurement can hold, so the added 1e-3
    // decides there; at the other two frequencies the relative part counts.
    for (float f : { 500.0f, 2000.0f, 5000.0f })
        EXPECT_NEAR (measureGain (*filter, f, 44100.0), filter->getMagnitudeForFrequency (f, 44100.0f),
                     0.01 * filter->getMagnitudeForFrequency (f, 44100.0f) + 1e-3) << f;
}

TEST (CleanSVF, CoefficientsAfterAModulatedRunMatchAFreshFilter)
{
    // A cutoff moved every sample, then the resonance, the slope (more and
    // fewer sections) and the mode changed: the coefficients in use must be
    // those a fresh filter computes for the same settings.
    auto filter = kova::test::makePrepared<CleanSVF> (FilterModes::lowpass, 1000.0f, 2.0f, 0.0f, 12.0f);
    // The sweep between 700 and 1300 Hz leaves the filter with a history of cheap updates, so
    // anything that drifts or goes stale during modulation would show up in the comparisons that
    // follow.
    for (int i = 0; i < 500; ++i)
    {
        filter->setParameters (1000.0f + 300.0f * std::sin ((float) i * 0.05f), 2.0f, 0.0f, 12.0f);
        filter->processSample (std::sin ((float) i * 0.3f));
    }

    struct Setting { int mode; float cutoff; float resonance; float slope; };
    // The order matters, since each entry starts from the state the previous one left. The slope
    // goes up from 12 to 60 and 96 dB and back to 30, so sections are both added and dropped, and
    // the peak entries each change a single value.
    const Setting settings[] = { { FilterModes::lowpass, 900.0f, 6.0f, 12.0f },
                                 { FilterModes::lowpass, 900.0f, 6.0f, 60.0f },
                                 { FilterModes::highpass, 3000.0f, 1.0f, 96.0f },
                                 { FilterModes::lowpass, 3000.0f, 9.0f, 30.0f },
                                 { FilterModes::peak, 3000.0f, 9.0f, 30.0f },      // only the mode changes
                                 { FilterModes::peak, 3000.0f, 3.0f, 30.0f },      // only the boost changes
                                 { FilterModes::lowShelf, 3000.0f, 9.0f, 30.0f },
                                 { FilterModes::lowpass, 500.0f, 9.0f, 24.0f } };
    for (const auto& s : settings)
    {
        // No forced update: the mode and the settings are taken up between
        // two slow recomputes, and the next one must still reach everything.
        filter->setMode (s.mode);
        // 70 pushes are more than the 64 between two slow recomputes, so at least one falls inside
        // this loop. The cutoff alternates by 5 Hz so that each push brings a new value and is not
        // taken for a repeat.
        for (int i = 0; i < 70; ++i)
            filter->setParameters (s.cutoff + (float) (i % 2) * 5.0f, s.resonance, 0.0f, s.slope);
        // The loop ends on an odd step, with the cutoff 5 Hz too high; this push lands on the
        // exact setting that the fresh filter gets.
        filter->setParameters (s.cutoff, s.resonance, 0.0f, s.slope);

        auto fresh = kova::test::makePrepared<CleanSVF> (s.mode, s.cutoff, s.resonance, 0.0f, s.slope);
        // Stops the test on a mismatch, because comparing section by section means nothing when
        // the two filters are laid out with different counts.
        ASSERT_EQ (filter->activeSections, fresh->activeSections) << s.mode << " " << s.slope;
        for (int k = 0; k < fresh->activeSections; ++k)
        {
            EXPECT_FLOAT_EQ (filter->g[k], fresh->g[k]) << s.mode << " " << s.slope << " section " << k;
            EXPECT_FLOAT_EQ (filter->R[k], fresh->R[k]) << s.mode << " " << s.slope << " section " << k;
            EXPECT_FLOAT_EQ (filter->c[k], fresh->c[k]) << s.mode << " " << s.slope << " section " << k;
            EXPECT_FLOAT_EQ (filter->h[k], fresh->h[k]) << s.mode << " " << s.slope << " section " << k;
            EXPECT_FLOAT_EQ (filter->bandpassGain[k], fresh->bandpassGain[k]) << s.mode << " " << s.slope << " section " << k;
        }
    }
}

TEST (CleanSVF, PairedChannelsEqualTwoSeparateRuns)
{
    // The side-by-side path against each twin run on its own: the spread gives
    // the twins different cutoffs, the cutoff moves every sample, the slope
    // changes the section count midway and one input is not finite.
    struct Case { int mode; float cutoff; float resonance; float spread; float slope; float laterSlope; };
    const Case cases[] = { { FilterModes::lowpass, 800.0f, 2.0f, 0.0f, 24.0f, 24.0f },
                           { FilterModes::lowpass, 2000.0f, 9.0f, 60.0f, 24.0f, 60.0f },
                           { FilterModes::highpass, 300.0f, 0.5f, 100.0f, 12.0f, 96.0f },
                           { FilterModes::bandpass, 5000.0f, 6.0f, 30.0f, 36.0f, 18.0f },
                           { FilterModes::notch, 1200.0f, 4.0f, 10.0f, 48.0f, 48.0f },
                           { FilterModes::peak, 1500.0f, 12.0f, 50.0f, 30.0f, 72.0f },
                           { FilterModes::lowShelf, 400.0f, -9.0f, 20.0f, 24.0f, 24.0f },
                           { FilterModes::lpBpHp, 900.0f, 3.0f, 80.0f, 24.0f, 36.0f },
                           { FilterModes::lsPeakHs, 3000.0f, 6.0f, 40.0f, 96.0f, 12.0f } };

    // No reset is called here, so the twins start from whatever state prepare leaves; all four are
    // built alike and therefore start equal.
    const auto makeTwin = [] (float side, const Case& c)
    {
        auto filter = std::make_unique<CleanSVF>();
        filter->stereoSide = side;
        filter->prepare (kova::test::filterSpec (96000.0));
        filter->setMode (c.mode);
        filter->setParameters (c.cutoff, c.resonance, c.spread, c.slope);
        return filter;
    };

    for (const auto& c : cases)
    {
        // Two sets with the same sides: the solo filters run one by one and serve as the
        // reference, the pair runs side by side.
        auto soloLeft = makeTwin (0.0f, c), soloRight = makeTwin (1.0f, c);
        auto pairLeft = makeTwin (0.0f, c), pairRight = makeTwin (1.0f, c);
        juce::Random random (42);

        double loudest = 0.0;
        for (int i = 0; i < 4000; ++i)
        {
            const float slope = i < 2000 ? c.slope : c.laterSlope;
            // Sweeps 1.5 octaves to either side, a factor of about 2.83. The highest centre, 5000
            // Hz, thus reaches about 14.1 kHz, well under half of the 96 kHz rate.
            const float cutoff = c.cutoff * std::exp2 (1.5f * std::sin ((float) i * 0.003f));
            // All four filters are pushed at every sample, also the ones whose output is not
            // looked at yet, so their recomputes fall on the same samples.
            for (auto* f : { soloLeft.get(), soloRight.get(), pairLeft.get(), pairRight.get() })
                f->setParameters (cutoff, c.resonance, c.spread, slope);

            float inLeft = random.nextFloat() * 2.0f - 1.0f;
            const float inRight = random.nextFloat() * 2.0f - 1.0f;
            // Only the left input is spoiled, which also shows that one twin's bad sample does not
            // leak into the other when they are computed side by side.
            if (i == 1000)
                inLeft = std::numeric_limits<float>::quiet_NaN();

            const float expectedLeft = soloLeft->processSample (inLeft);
            const float expectedRight = soloRight->processSample (inRight);
            // The pair call writes its results over its arguments, so it works on copies and the
            // raw inputs stay available.
            float left = inLeft, right = inRight;
            pairLeft->processSamplePair (*pairRight, left, right);

            // The tolerance is 1e-6 up to a level of 1 and grows with the signal beyond that, so
            // loud resonant output is judged relatively. A NaN from either path fails, since no
            // comparison with NaN holds.
            ASSERT_NEAR (left, expectedLeft, 1e-6f * std::max (1.0f, std::abs (expectedLeft))) << c.mode << " sample " << i;
            ASSERT_NEAR (right, expectedRight, 1e-6f * std::max (1.0f, std::abs (expectedRight))) << c.mode << " sample " << i;
            loudest = std::max (loudest, (double) std::abs (expectedLeft));
        }

        // The runs really filtered something.
        EXPECT_GT (loudest, 0.01) << c.mode;
        // Makes sure the spread really separated the twins. With equal coefficients on both sides,
        // a path that used the left twin's values for both channels would pass unnoticed.
        if (c.spread > 0.0f)
        {
            EXPECT_NE (soloLeft->g[0], soloRight->g[0]) << c.mode;
        }
    }
}

TEST (CleanSVF, BlockPairEqualsThePerSamplePairBitForBit)
{
    // Runs between parameter changes, cut again at the block size, against
    // one sample pair at a time: the cutoff swept every sample or every few,
    // the slope moving the section count (a whole and a fractional one)
    // midway, non-finite inputs in the stream, and twins whose section counts
    // differ (the right one left behind by mono blocks).
    struct Case { int mode; float resonance; float spread; float slope; float laterSlope; int every; float rightSlope; };
    const Case cases[] = { { FilterModes::lowpass, 2.0f, 0.0f, 24.0f, 24.0f, 1, 0.0f },
                           { FilterModes::lowpass, 9.0f, 60.0f, 24.0f, 48.0f, 4, 0.0f },
                           { FilterModes::highpass, 0.5f, 100.0f, 12.0f, 96.0f, 2, 0.0f },
                           { FilterModes::bandpass, 6.0f, 30.0f, 30.0f, 18.0f, 7, 0.0f },
                           { FilterModes::notch, 4.0f, 0.0f, 48.0f, 66.0f, 3, 0.0f },
                           { FilterModes::peak, 12.0f, 50.0f, 30.0f, 72.0f, 1, 0.0f },
                           { FilterModes::lowShelf, -9.0f, 20.0f, 24.0f, 24.0f, 5, 0.0f },
                           { FilterModes::lpBpHp, 3.0f, 80.0f, 24.0f, 36.0f, 2, 0.0f },
                           { FilterModes::lsPeakHs, 6.0f, 40.0f, 96.0f, 12.0f, 2, 0.0f },
                           { FilterModes::lowpass, 5.0f, 0.0f, 48.0f, 48.0f, 3, 24.0f } };

    // No settings are pushed here. Both loops below push at sample 0, because 0 is a multiple of
    // any interval, so the filters have their parameters before the first sample is processed.
    const auto makeTwin = [] (float side, int mode)
    {
        auto filter = std::make_unique<CleanSVF>();
        filter->stereoSide = side;
        filter->prepare (kova::test::filterSpec (96000.0));
        filter->reset();
        filter->setMode (mode);
        return filter;
    };

    constexpr int length = 3000;

    for (const auto& c : cases)
    {
        // Size 1 cuts at every sample and 7 cuts between pushes at most intervals, while at 64 and
        // 512 the pushes, at most 7 samples apart, make nearly all the cuts.
        for (int blockSize : { 1, 7, 64, 512 })
        {
            auto blockLeft = makeTwin (0.0f, c.mode), blockRight = makeTwin (1.0f, c.mode);
            auto sampleLeft = makeTwin (0.0f, c.mode), sampleRight = makeTwin (1.0f, c.mode);

            // The values depend on the sample index alone, so the block loop and the sample loop
            // give their filters the same sequence even though they run one after the other.
            const auto push = [&] (int i, CleanSVF& leftTwin, CleanSVF& rightTwin)
            {
                const float slope = i < length / 2 ? c.slope : c.laterSlope;
                const float cutoff = 1500.0f * std::exp2 (2.0f * std::sin ((float) i * 0.002f));
                leftTwin.setParameters (cutoff, c.resonance, c.spread, slope);
                rightTwin.setParameters (cutoff, c.resonance, c.spread, c.rightSlope > 0.0f ? c.rightSlope : slope);
            };

            std::vector<float> left (length), right (length);
            juce::Random random (7);
            for (int i = 0; i < length; ++i)
            {
                left[(size_t) i] = random.nextFloat() * 2.0f - 1.0f;
                right[(size_t) i] = random.nextFloat() * 2.0f - 1.0f;
            }
            // First one channel at a time on neighbouring samples, then both on the same sample,
            // so that a bad value is met alone as well as together with one in the other twin.
            left[100] = std::numeric_limits<float>::quiet_NaN();
            right[101] = std::numeric_limits<float>::infinity();
            left[2000] = -std::numeric_limits<float>::infinity();
            right[2000] = std::numeric_limits<float>::quiet_NaN();

            // The block path works in place on these copies; the untouched input is read again by
            // the per-sample loop.
            auto blockOut = left, blockOutRight = right;
            for (int start = 0; start < length;)
            {
                if (start % c.every == 0)
                    push (start, *blockLeft, *blockRight);

                const int nextPush = (start / c.every + 1) * c.every;
                const int nextBlock = (start / blockSize + 1) * blockSize;
                // A run ends at whichever comes first: the next push, the next block edge or the
                // end. With pushes every 4 and blocks of 7, the run starting at 4 stops at 7; no
                // push happens there, and the next run goes from 7 to 8, where one is due.
                const int end = std::min ({ nextPush, nextBlock, length });
                blockLeft->processBlockPair (*blockRight, blockOut.data() + start, blockOutRight.data() + start, end - start);
                start = end;
            }

            double loudest = 0.0;
            for (int i = 0; i < length; ++i)
            {
                if (i % c.every == 0)
                    push (i, *sampleLeft, *sampleRight);

                float l = left[(size_t) i], r = right[(size_t) i];
                sampleLeft->processSamplePair (*sampleRight, l, r);
                // Compares the bits and not the values, so even a zero with the other sign counts
                // as a difference.
                ASSERT_TRUE (kova::test::sameBits (blockOut[(size_t) i], l) && kova::test::sameBits (blockOutRight[(size_t) i], r))
                    << "mode " << c.mode << " block " << blockSize << " sample " << i << ": "
                    << blockOut[(size_t) i] << " / " << l << ", " << blockOutRight[(size_t) i] << " / " << r;
                loudest = std::max (loudest, (double) std::abs (l));
            }

            // The states the runs leave behind are the same too, and the run filtered something.
            for (int k = 0; k < 8; ++k)
            {
                EXPECT_TRUE (kova::test::sameBits (blockLeft->s1[k], sampleLeft->s1[k]) && kova::test::sameBits (blockRight->s2[k], sampleRight->s2[k])) << k;
            }
            EXPECT_GT (loudest, 0.01) << c.mode;
        }
    }
}

// Silence into reset twins stays silent and leaves them at rest, while the
// cutoff moves; the signal after it comes out as from the per-sample path.
TEST (CleanSVF, SilenceIntoTwinsAtRestMatchesThePerSamplePath)
{
    const auto makeTwin = [] (float side)
    {
        auto filter = std::make_unique<CleanSVF>();
        filter->stereoSide = side;
        filter->prepare (kova::test::filterSpec (96000.0));
        filter->setMode (FilterModes::lowpass);
        filter->reset();
        return filter;
    };
    auto blockLeft = makeTwin (0.0f), blockRight = makeTwin (1.0f);
    auto sampleLeft = makeTwin (0.0f), sampleRight = makeTwin (1.0f);

    // The silent part must be a whole number of runs, here 32 of 64 samples, because the check for
    // resting states below fires only when a run ends exactly at its last sample.
    constexpr int length = 4096, silent = 2048, run = 64;
    std::vector<float> left (length, 0.0f), right (length, 0.0f);
    for (int i = silent; i < length; ++i)
    {
        left[(size_t) i] = std::sin ((float) i * 0.05f);
        right[(size_t) i] = std::cos ((float) i * 0.031f);
    }
    // Copied before anything runs: the block twins filter the copies, while the sample twins
    // overwrite left and right, which then hold the reference output.
    auto blockOutLeft = left, blockOutRight = right;

    for (int start = 0; start < length; start += run)
    {
        // Rises by almost an octave, from 800 to about 1583 Hz, one step per run. It moves during
        // the silence too, so coefficients have to keep up even when there is nothing to filter.
        const float cutoff = 800.0f * std::exp2 ((float) start / (float) length);
        blockLeft->setParameters (cutoff, 6.0f, 40.0f, 24.0f);
        blockRight->setParameters (cutoff, 6.0f, 40.0f, 24.0f);
        blockLeft->processBlockPair (*blockRight, blockOutLeft.data() + start, blockOutRight.data() + start, run);
        sampleLeft->setParameters (cutoff, 6.0f, 40.0f, 24.0f);
        sampleRight->setParameters (cutoff, 6.0f, 40.0f, 24.0f);
        for (int i = start; i < start + run; ++i)
            sampleLeft->processSamplePair (*sampleRight, left[(size_t) i], right[(size_t) i]);

        if (start + run == silent)
        {
            for (int k = 0; k < blockLeft->activeSections; ++k)
            {
                // The states must be exactly zero and not merely small, as any remainder would
                // ring into the signal that follows. A negative zero passes.
                ASSERT_TRUE (blockLeft->s1[k] == 0.0f && blockLeft->s2[k] == 0.0f && blockRight->s1[k] == 0.0f && blockRight->s2[k] == 0.0f);
            }
        }
    }

    double loudest = 0.0;
    for (int i = 0; i < length; ++i)
    {
        // Compared by value, so the two paths may differ in the sign of a zero during the silence.
        ASSERT_EQ (blockOutLeft[(size_t) i], left[(size_t) i]) << i;
        ASSERT_EQ (blockOutRight[(size_t) i], right[(size_t) i]) << i;
        loudest = std::max (loudest, (double) std::abs (left[(size_t) i]));
    }
    EXPECT_GT (loudest, 0.1) << "the signal after the silence is filtered, not lost";
}

// Stretches with pushes inside, run with the states kept from push to push,
// come out bit for bit as the general path's run-by-run processing: across
// recomputes that change the section count, silence into twins at rest (with
// negative zeros), NaN and infinite samples, and at three rates.
TEST (CleanSVF, PushedStretchesMatchTheRunByRunPath)
{
    struct Case
    {
        const char* name;
        double rate;
        int mode;
        float resonance, spread;
        // A negative gap stands for irregular pushes, each 1 to 6 samples after the one before.
        int gap;          // samples between pushes (0: a push at every sample)
        bool silentStart; // the first third is silence into reset twins
    };
    const Case cases[] = {
        { "every sample, 48 kHz", 48000.0, FilterModes::lowpass, 0.707f, 0.0f, 0, false },
        { "every two, 96 kHz", 96000.0, FilterModes::lowpass, 6.0f, 30.0f, 2, true },
        { "every three, 44.1 kHz", 44100.0, FilterModes::highpass, 2.0f, 60.0f, 3, false },
        { "irregular, 96 kHz", 96000.0, FilterModes::lpBpHp, 4.0f, 10.0f, -1, true },
        { "sparse, 48 kHz", 48000.0, FilterModes::bandpass, 8.0f, 0.0f, 37, true },
        { "shelf set, 44.1 kHz", 44100.0, FilterModes::lsPeakHs, 6.0f, 50.0f, 1, false },
    };

    constexpr int length = 4000;
    for (const auto& c : cases)
    {
        // The twins are reset and then given their first settings at 12 dB, so they begin at rest
        // with the smallest layout of the sweep.
        const auto makeTwin = [&c] (float side)
        {
            auto filter = std::make_unique<CleanSVF>();
            filter->stereoSide = side;
            filter->prepare (kova::test::filterSpec (c.rate));
            filter->setMode (c.mode);
            filter->reset();
            filter->setParameters (900.0f, c.resonance, c.spread, 12.0f);
            return filter;
        };
        auto fusedLeft = makeTwin (0.0f), fusedRight = makeTwin (1.0f);
        auto runLeft = makeTwin (0.0f), runRight = makeTwin (1.0f);

        std::vector<float> left (length), right (length);
        juce::Random random (11);
        for (int i = 0; i < length; ++i)
        {
            const bool silent = c.silentStart && i < length / 3;
            // In the silent third the left channel alternates between negative and positive zero.
            // Both are silence, but their bits differ, and the outputs are later compared bit by
            // bit.
            left[(size_t) i] = silent ? (i % 2 == 0 ? -0.0f : 0.0f) : random.nextFloat() * 2.0f - 1.0f;
            right[(size_t) i] = silent ? 0.0f : std::sin ((float) i * 0.07f);
        }
        // All three lie after the silent third, which ends at sample 1333, so they hit filters
        // that are already ringing.
        left[1700] = std::numeric_limits<float>::quiet_NaN();
        right[1701] = -std::numeric_limits<float>::infinity();
        left[3000] = std::numeric_limits<float>::infinity();

        // The slope sweeps from 12 to 96 dB, so the recomputes every 64
        // pushes lay out from one to eight sections.
        std::vector<ParameterPush> pushes;
        // Builds the list in rising position order, starting at sample 0. The counting loop
        // further down relies on that order when it deals the pushes out to the stretches.
        for (int i = 0, next = 0; i < length; ++i)
        {
            if (i != next)
                continue;
            // Sweeps five octaves, from 300 to 9600 Hz, which stays below half of the lowest rate
            // used.
            const float cutoff = 300.0f * std::exp2 (5.0f * (0.5f + 0.5f * std::sin ((float) i * 0.003f)));
            pushes.push_back ({ i, cutoff, c.resonance, c.spread, 12.0f + 84.0f * (float) i / (float) length });
            next += c.gap > 0 ? c.gap : c.gap == 0 ? 1 : 1 + random.nextInt (6);
        }

        auto fusedOutLeft = left, fusedOutRight = right;
        auto runOutLeft = left, runOutRight = right;
        int fewestSections = 8, mostSections = 0;
        // Stretches of different lengths, as blocks with pushes kept for them.
        for (int from = 0, p = 0, stretch = 0; from < length; ++stretch)
        {
            // Lengths run 1, 98, 195 and so on up to 680, then wrap to 77, so stretches begin and
            // end at varying distances from the pushes, and some may hold no push at all.
            const int to = std::min (length, from + 1 + (stretch * 97) % 700);
            int count = 0;
            // Takes the pushes that lie before the end of this stretch. Positions count from the
            // start of the whole buffer, as from and to do, so only the push pointer is moved on
            // and not the audio pointers.
            while (p + count < (int) pushes.size() && pushes[(size_t) (p + count)].position < to)
                ++count;
            fusedLeft->processPushedPair (*fusedRight, fusedOutLeft.data(), fusedOutRight.data(), from, to, pushes.data() + p, count);
            // The qualified name switches off virtual dispatch, so this runs the base class's
            // version on the same kind of filter. An unqualified call would compare the override
            // with itself.
            runLeft->FilterTopology::processPushedPair (*runRight, runOutLeft.data(), runOutRight.data(), from, to, pushes.data() + p, count);
            p += count;
            from = to;
            // Read after each stretch and from the reference filter. Even the sparse case makes
            // 109 pushes, enough for a recompute after the slope has risen well above 12 dB.
            fewestSections = std::min (fewestSections, runLeft->activeSections);
            mostSections = std::max (mostSections, runLeft->activeSections);
        }

        double loudest = 0.0;
        for (int i = 0; i < length; ++i)
        {
            ASSERT_TRUE (kova::test::sameBits (fusedOutLeft[(size_t) i], runOutLeft[(size_t) i])
                         && kova::test::sameBits (fusedOutRight[(size_t) i], runOutRight[(size_t) i]))
                << c.name << " sample " << i << ": " << fusedOutLeft[(size_t) i] << " / " << runOutLeft[(size_t) i] << ", "
                << fusedOutRight[(size_t) i] << " / " << runOutRight[(size_t) i];
            loudest = std::max (loudest, (double) std::abs (runOutRight[(size_t) i]));
        }
        EXPECT_GT (loudest, 0.01) << c.name;
        EXPECT_LT (fewestSections, mostSections) << c.name << ": the recomputes changed the section count";
        for (int k = 0; k < 8; ++k)
        {
            EXPECT_TRUE (kova::test::sameBits (fusedLeft->s1[k], runLeft->s1[k]) && kova::test::sameBits (fusedLeft->s2[k], runLeft->s2[k])
                         && kova::test::sameBits (fusedRight->s1[k], runRight->s1[k]) && kova::test::sameBits (fusedRight->s2[k], runRight->s2[k]))
                << c.name << " section " << k;
        }
    }
}

namespace
{
// The sections' arithmetic written out once, plainly, one sample at a time,
// on a copy of a filter's states and with its coefficients: what every fast
// path must give.
struct PlainSections
{
    // Held by reference, so the filter must outlive this object and its coefficients are read
    // afresh at every step. Only the states below are this object's own.
    const CleanSVF& filter;
    float s1[8] {}, s2[8] {};

    explicit PlainSections (const CleanSVF& f) : filter (f)
    {
        std::copy (std::begin (f.s1), std::end (f.s1), s1);
        std::copy (std::begin (f.s2), std::end (f.s2), s2);
    }

    // Runs one sample through the active sections in series, each taking the output of the one
    // before. The expressions are compared for exact equality, so regrouping a sum or product,
    // though equal on paper, can change the last bit and break the tests.
    float step (float input)
    {
        const auto& f = filter;
        // A NaN or infinity enters as silence. Let through, it would stay in s1 and s2 and spoil
        // every later sample.
        float x = std::isfinite (input) ? input : 0.0f;
        const auto dry = (float) f.m0;
        for (int k = 0; k < f.activeSections; ++k)
        {
            // Solves the section's feedback for this sample from the old states. From rest with x
            // = 1, g = 0.5 and h = 0.5: hp is 0.5, bp is 0.25, s1 becomes 0.5, lp is 0.125 and s2
            // just under 0.25.
            const float hp = (x - s2[k] - s1[k] * f.c[k]) * f.h[k];
            const float bp = hp * f.g[k] + s1[k];
            // Must come after bp has been formed, since bp needs the old s1; likewise lp is taken
            // from the old s2 before that is replaced.
            s1[k] = 2.0f * bp - s1[k];
            const float lp = bp * f.g[k] + s2[k];
            // The factor just below 1 makes this state lose a tiny share at each sample. It
            // belongs to the result, so a fast path that left it out would drift away from this
            // form.
            s2[k] = (2.0f * lp - s2[k]) * 0.999999f;
            const float mix = f.lowpassGain[k] * lp + dry * x + f.bandpassGain[k] * bp + f.highpassGain[k] * hp;
            // Fades between the section's input and its mix: a weight of 0 passes x on unchanged,
            // 1 gives the full section, and values between serve slopes that are not a whole
            // number of sections.
            x += (mix - x) * f.w[k];
        }
        return x;
    }
};

// Equal values (a zero of either sign counts as zero).
bool sameValue (float a, float b)
{
    // NaN is unequal to itself, so two NaN results need the second test to count as the same.
    return a == b || (std::isnan (a) && std::isnan (b));
}
} // namespace

// The block, pair and single-sample paths against the plain formulas, in
// every mode family, slope and rate, cut into blocks from 1 to 8192 samples,
// with a burst of NaN and infinity in the input after which clean input must
// come out as from the plain form (and finite).
TEST (CleanSVF, EveryPathGivesThePlainFormulasValues)
{
    struct Case { int mode; float cutoff; float resonance; float spread; float slope; };
    const Case cases[] = { { FilterModes::lowpass, 8000.1f, 1.0f, 0.0f, 24.0f },  // the Reverb's and the Delay's filter
                           { FilterModes::lowpass, 300.0f, 9.0f, 40.0f, 12.0f },
                           { FilterModes::lowpass, 2500.0f, 0.3f, 0.0f, 96.0f },
                           { FilterModes::highpass, 1200.0f, 4.0f, 70.0f, 48.0f },
                           { FilterModes::bandpass, 5000.0f, 6.0f, 0.0f, 36.0f },
                           { FilterModes::notch, 700.0f, 2.0f, 10.0f, 24.0f },
                           { FilterModes::peak, 1500.0f, 8.0f, 0.0f, 24.0f },
                           { FilterModes::lpBpHp, 900.0f, 3.0f, 80.0f, 60.0f } };
    // Three of the largest blocks plus 100 samples, so that size also ends on a partial block.
    constexpr int length = 3 * 8192 + 100;

    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (const auto& c : cases)
        {
            for (const int block : { 1, 31, 32, 511, 8192 })
            {
                const auto make = [&] (float side)
                {
                    auto f = std::make_unique<CleanSVF>();
                    f->stereoSide = side;
                    f->prepare (kova::test::filterSpec (rate));
                    f->reset();
                    f->setMode (c.mode);
                    f->setParameters (c.cutoff, c.resonance, c.spread, c.slope);
                    return f;
                };
                auto left = make (0.0f), right = make (1.0f);
                auto pairLeft = make (0.0f), pairRight = make (1.0f);
                auto soloLeft = make (0.0f);
                // Taken while the filters are still at rest, so the plain form starts from the
                // same states. The block run below moves on the filters' own states but not these
                // copies, and no setting is pushed afterwards, so the coefficients can be read
                // later.
                PlainSections plainLeft (*left), plainRight (*right);

                std::vector<float> inL (length), inR (length);
                juce::Random random (11);
                for (int i = 0; i < length; ++i)
                {
                    inL[(size_t) i] = random.nextFloat() - 0.5f;
                    inR[(size_t) i] = random.nextFloat() - 0.5f;
                }
                // Forty bad samples in a row, in the left channel NaN and infinity by turns. They
                // fall inside the second block of 8192, so even the largest size has clean samples
                // before and after them in one call.
                for (int i = 9000; i < 9040; ++i)
                {
                    inL[(size_t) i] = i % 2 == 0 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
                    inR[(size_t) i] = -std::numeric_limits<float>::infinity();
                }

                auto outL = inL, outR = inR;
                for (int start = 0; start < length; start += block)
                    left->processBlockPair (*right, outL.data() + start, outR.data() + start, std::min (block, length - start));

                for (int i = 0; i < length; ++i)
                {
                    const float expectedL = plainLeft.step (inL[(size_t) i]);
                    const float expectedR = plainRight.step (inR[(size_t) i]);
                    float l = inL[(size_t) i], r = inR[(size_t) i];
                    pairLeft->processSamplePair (*pairRight, l, r);
                    // Fed the left input alone; with the same side and settings as the left twins
                    // it must give their values without a partner.
                    const float solo = soloLeft->processSample (inL[(size_t) i]);
                    // Checked first, because sameValue accepts two NaNs and would otherwise let a
                    // shared failure through.
                    ASSERT_TRUE (std::isfinite (expectedL) && std::isfinite (expectedR)) << i;
                    ASSERT_TRUE (sameValue (outL[(size_t) i], expectedL) && sameValue (outR[(size_t) i], expectedR))
                        << "rate " << rate << " mode " << c.mode << " slope " << c.slope << " block " << block
                        << " sample " << i << ": " << outL[(size_t) i] << " / " << expectedL;
                    ASSERT_TRUE (sameValue (l, expectedL) && sameValue (r, expectedR) && sameValue (solo, expectedL))
                        << "rate " << rate << " mode " << c.mode << " sample " << i;
                }
                // The runs end in the plain form's states, and they filtered something.
                for (int k = 0; k < 8; ++k)
                {
                    // Covers all eight slots and not just the active ones, so a path that writes
                    // into sections beyond the slope's count is noticed as well.
                    EXPECT_TRUE (sameValue (left->s1[k], plainLeft.s1[k]) && sameValue (left->s2[k], plainLeft.s2[k])
                                 && sameValue (right->s1[k], plainRight.s1[k]) && sameValue (right->s2[k], plainRight.s2[k]))
                        << "rate " << rate << " mode " << c.mode << " section " << k;
                }
                // Adds up two neighbouring samples, so that a single output that happens to be
                // zero does not fail the check.
                EXPECT_GT (std::abs (outL[(size_t) length - 1]) + std::abs (outL[(size_t) length - 2]), 0.0f) << c.mode;
            }
        }
    }
}
