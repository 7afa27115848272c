/*
 * Tests VeyraAP by comparing its output with decibel values worked out by hand and with
 * PlainVeyra, a slow per-sample model of the same signal path. The fixture prepares one processor;
 * a test then replaces curve points, refreshes the path and table made from them, and either reads
 * the static curve through gainAt or measures a sine passed through the whole processor. Audio
 * tests run enough blocks for smoothers and detectors to settle, because their state carries from
 * block to block. The later tests build their own processors to cover several rates and block
 * lengths, damaged samples and the display queues.
 */
#include <gtest/gtest.h>

#include "effects/dynamics/VeyraAP.h"
#include "framework/LevelWindow.h"
#include "framework/SimpleLimiter.h"
#include "support/SineLevel.h"
#include "support/TestEnvironment.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace
{
// At 48 kHz a block of 480 samples lasts exactly 10 ms, so block counts below read as times: two
// blocks are the 20 ms of the release test, forty blocks are 0.4 s.
constexpr double veyraAPRate = 48000.0;
constexpr int veyraAPBlockSize = 480;

class VeyraTest : public ::testing::Test
{
protected:
    void SetUp() override { veyra.prepareToPlay (veyraAPRate, veyraAPBlockSize); }

    // Replaces a bank's curve by straight segments through (in dB, out dB) points.
    void setCurve (int bank, std::initializer_list<std::pair<float, float>> points)
    {
        // Bank 0 is the one the tests call A and bank 1 is B; the index is used unchecked.
        auto& curve = veyra.curveBanks[(size_t) bank];
        {
            // The inner scope releases the lock as soon as the points are replaced, so it is no
            // longer held by this guard while the path and the table are rebuilt from them.
            const juce::ScopedLock lock (curve.getLock());
            curve.getPoints().clear();
            for (const auto& [in, out] : points)
            {
                auto* point = curve.getPoints().add (new CurvePoint());
                point->x = (in + 60.0f) / 60.0f;
                point->y = (out + 60.0f) / 60.0f;
            }
        }
        curve.updatePath (0.0f, 1.0f);
        veyra.buildCurveTable (bank);
    }

    // The curve takes a linear amplitude and returns a gain in decibels, not an output level: -20
    // dB goes in as 0.1, and the output level is the input plus the returned gain. The morph runs
    // from 0 for bank A to 1 for bank B.
    float gainAt (float dB, float morph = 0.0f) const { return veyra.applyBandCurve (std::pow (10.0f, dB / 20.0f), morph); }
    // The result is read as output relative to input: 0 for a band that passes unchanged, -12 for
    // a curve 12 dB down. Successive calls run on the same processor, so its state carries over
    // from one measurement to the next.
    double levelDb (double frequency) { return kova::test::sineLevelDb (veyra, veyraAPRate, veyraAPBlockSize, frequency); }

    // Declared before the processor, so the folders exist before it is constructed and are
    // released only after it is destroyed.
    kova::test::ScopedDataFolders folders;
    VeyraAP veyra;
};

TEST_F (VeyraTest, TheDefaultCurveMapsInputLevelsToItsPoints)
{
    EXPECT_EQ (veyra.getName(), "Veyra");
    struct Case { float in, gain; };
    // The gain is output minus input, so the curve's point at -40.02 dB in and -19.98 dB out gives
    // 20.04. At -20 dB the line from there to 0 dB gives about -10 out, hence a gain of 10.
    // Outside the graph the gain of the nearest end is held: -3 dB still applies at +6 dB, and 0
    // dB at -80.
    for (const auto& c : { Case { -60.0f, 0.0f }, Case { -40.02f, 20.04f }, Case { -20.0f, 10.0f },
                           Case { 0.0f, -3.0f }, Case { 6.0f, -3.0f }, Case { -80.0f, 0.0f } })
        EXPECT_NEAR (gainAt (c.in), c.gain, 0.15f) << c.in;
}

TEST_F (VeyraTest, MorphingInterpolatesTheBanksOutputs)
{
    setCurve (0, { { -60.0f, -20.0f } }); // one point: -20 dB out for every level
    setCurve (1, { { -60.0f, -40.0f } });
    struct Case { float morph, out; };
    // The banks are mixed in decibels: halfway between -20 and -40 dB out is -30. Averaging the
    // amplitudes 0.1 and 0.01 instead would give about -25 dB, far outside the tolerance.
    for (const auto& c : { Case { 0.0f, -20.0f }, Case { 0.5f, -30.0f }, Case { 1.0f, -40.0f } })
        EXPECT_NEAR (gainAt (-10.0f, c.morph) - 10.0f, c.out, 0.05f) << c.morph; // out = in + gain
}

TEST_F (VeyraTest, TheBandIsCompressedByItsCurveAndTheBankChoiceIsTheAudioThreads)
{
    // Bank A: 12 dB down everywhere; bank B: unchanged.
    setCurve (0, { { -60.0f, -72.0f }, { 0.0f, -12.0f } });
    setCurve (1, { { -60.0f, -60.0f }, { 0.0f, 0.0f } });
    // The bank choice decides only while morphing is off, so the measurements that follow depend
    // on this state.
    ASSERT_FALSE (veyra.morph.isEnabled());
    EXPECT_NEAR (levelDb (1000.0), -12.0, 0.5);
    veyra.selectBankB (true);
    EXPECT_NEAR (levelDb (1000.0), 0.0, 0.5);
    // The fallback passed in is the opposite of the expected value, so a property that was never
    // stored fails the check.
    EXPECT_TRUE ((bool) veyra.getStateProperty ("bankB", false));

    // Morphing on: the "Morph" value decides, whatever the bank choice.
    veyra.morph.setEnabled (true);
    // Bank B is still selected at this point. The expected -12 dB can therefore come only from the
    // morph value, which at 0 means bank A.
    veyra.morph.setPlainValue (0.0f);
    EXPECT_NEAR (levelDb (1000.0), -12.0, 0.5);
}

TEST_F (VeyraTest, OnlyTheMiddleBandIsProcessedAndAuditionedAlone)
{
    // A unity curve leaves the band's level alone, so any level differences measured below come
    // from the crossover.
    setCurve (0, { { -60.0f, -60.0f }, { 0.0f, 0.0f } });
    veyra.loCrossover.setPlainValue (200.0f);
    veyra.hiCrossover.setPlainValue (2000.0f);
    // Prepared again so that the crossover starts at the new edges instead of gliding to them
    // during the measurement, the start that PlainVeyra's constructor also models.
    veyra.prepareToPlay (veyraAPRate, veyraAPBlockSize);
    veyra.bandOnly.store (true);
    // 632 Hz is the geometric middle of 200 and 2000 Hz, as far as possible from both edges. The
    // two outer frequencies lie almost three octaves outside the band, where fourth-order slopes
    // take off some 65 dB, so the -25 dB limit leaves plenty of room.
    EXPECT_NEAR (levelDb (632.0), 0.0, 1.5);
    EXPECT_LT (levelDb (30.0), -25.0);
    EXPECT_LT (levelDb (15000.0), -25.0);

    // With the rest added back the whole spectrum passes.
    veyra.bandOnly.store (false);
    for (double f : { 30.0, 632.0, 15000.0 })
        EXPECT_NEAR (levelDb (f), 0.0, 1.0) << f;
}

TEST_F (VeyraTest, AutomaticMakeUpRestoresHalfTheLossInDecibels)
{
    setCurve (0, { { -60.0f, -72.0f }, { 0.0f, -12.0f } });
    veyra.autoMakeup.setValueNormalised (1.0f, false);
    // Make-up is the square root of input RMS over output RMS. A 12 dB loss is a ratio of about 4,
    // whose root is 2, or 6 dB: -12 + 6 = -6 dB at the output, with an output gain of 2.
    EXPECT_NEAR (levelDb (1000.0), -6.0, 0.5);
    EXPECT_NEAR (veyra.getOutputGain(), 2.0f, 0.1f);

    // Off: the post gain applies.
    veyra.autoMakeup.setValueNormalised (0.0f, false);
    veyra.postGain.setPlainValue (-6.0f);
    // The curve's -12 dB and the post gain's -6 dB add up, with no make-up left over from the
    // first half.
    EXPECT_NEAR (levelDb (1000.0), -18.0, 0.5);
}

TEST_F (VeyraTest, AnUntouchedBankIsSavedWithItsFivePointsAndReadBack)
{
    juce::ValueTree tree ("Veyra");
    veyra.writeExtraState (tree);
    EXPECT_EQ ((int) tree.getProperty ("numCntlPoints"), 5);
    EXPECT_EQ ((int) tree.getProperty ("numCntlPointsB"), 5);
    // Rows are input and output in dB, in stored order. Two points share the input 0 dB; the last
    // one counts there, which is why the default curve's gain at 0 dB is -3.
    const float expected[5][2] = { { -60.0f, -60.0f }, { -60.0f, -60.0f }, { -40.02f, -19.98f }, { 0.0f, 0.0f }, { 0.0f, -3.0f } };
    for (int i = 0; i < 5; ++i)
    {
        const auto child = tree.getChildWithName ("cntl" + juce::String (i));
        ASSERT_TRUE (child.isValid()) << i;
        EXPECT_NEAR ((float) child.getChildWithName ("in_dB").getProperty ("value"), expected[i][0], 0.01f) << i;
        EXPECT_NEAR ((float) child.getChildWithName ("out_dB").getProperty ("value"), expected[i][1], 0.01f) << i;
    }
    // Bank B uses its own child names, numbered from zero, so this is the fifth of its points.
    EXPECT_TRUE (tree.getChildWithName ("cntlB4").isValid());

    // The bank is first changed to a single point, so the comparison below passes only if reading
    // really replaces the curve.
    setCurve (0, { { -60.0f, -30.0f } });
    veyra.readExtraState (tree);
    // The reference is a new processor that was never prepared: the curve can be evaluated without
    // any audio setup.
    for (float level : { -50.0f, -40.02f, -10.0f, 0.0f })
        EXPECT_NEAR (gainAt (level), VeyraAP().applyBandCurve (std::pow (10.0f, level / 20.0f), 0.0f), 1.0e-4f) << level;
}

TEST_F (VeyraTest, ForeignStatesAreReadSafely)
{
    juce::ValueTree tree ("Veyra");
    tree.setProperty ("numCntlPoints", 1000000, nullptr); // far more than stored
    auto point = tree.getOrCreateChildWithName ("cntl0", nullptr);
    point.getOrCreateChildWithName ("in_dB", nullptr).setProperty ("value", -60.0f, nullptr);
    point.getOrCreateChildWithName ("out_dB", nullptr).setProperty ("value", -30.0f, nullptr);
    // Both routings are held to 0..2, so 7 is read as 2 and -3 as 0.
    tree.setProperty ("midCompBy", 7, nullptr);
    tree.setProperty ("sideCompBy", -3, nullptr);
    // Counted before reading because a lookup that creates missing children would enlarge the
    // caller's tree, for instance while searching for the many points this count promises.
    const int children = tree.getNumChildren();

    veyra.readExtraState (tree);
    EXPECT_EQ (tree.getNumChildren(), children) << "reading creates nothing in the tree read";
    // One stored point gives -30 dB out for every level, so an input of -20 dB needs a gain of
    // -10.
    EXPECT_NEAR (gainAt (-20.0f), -10.0f, 0.05f) << "the one stored point";
    EXPECT_EQ (veyra.midCompBy, 2);
    EXPECT_EQ (veyra.sideCompBy, 0);
    // Bank B had no count: the default curve, not an empty one.
    EXPECT_NEAR (gainAt (-40.02f, 1.0f), 20.04f, 0.15f);

    // Counts and routings no int holds: held to what exists, or the defaults.
    tree.setProperty ("numCntlPoints", 1.0e300, nullptr);
    tree.setProperty ("midCompBy", -1.0e300, nullptr);
    tree.setProperty ("sideCompBy", std::nan (""), nullptr);
    veyra.readExtraState (tree);
    EXPECT_NEAR (gainAt (-20.0f), -10.0f, 0.05f) << "the one stored point";
    EXPECT_EQ (veyra.midCompBy, 0);
    // The previous read left this at 0, so a 2 here shows that NaN selects the default rather than
    // keeping the old value.
    EXPECT_EQ (veyra.sideCompBy, 2);
    // The point itself is still stored in the tree; it is the unreadable count alone that brings
    // the default curve back.
    tree.setProperty ("numCntlPoints", "lots", nullptr);
    veyra.readExtraState (tree);
    EXPECT_NEAR (gainAt (-40.02f), 20.04f, 0.15f) << "a count that is no number: the default curve";
}

// Stored levels that are no number are refused point by point; one such
// point alone used to crash the curve's drawing, and an infinite one
// silenced the effect.
TEST_F (VeyraTest, PointsThatAreNoNumbersAreRefused)
{
    // The values are text because a ValueTree loaded from XML holds its properties as strings. The
    // gain is taken at -40.02 dB, where the two outcomes lie far apart: 20.04 is the default
    // curve, while 10.02 is what lifts that level to the stored -30 dB.
    struct Case { const char* in; const char* out; float gainAtMinus40; };
    const Case cases[] = {
        { "nan", "-30", 20.04f },   // nothing usable: the default curve
        { "inf", "nan", 20.04f },
        { "-inf", "-30", 20.04f },
        { "-60", "inf", 20.04f },
        { "1e30", "-30", 10.02f },  // a level beyond the graph sits at its edge: -30 dB out for every level
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.in) + " -> " + c.out);
        juce::ValueTree tree ("Veyra");
        tree.setProperty ("numCntlPoints", 1, nullptr);
        auto point = tree.getOrCreateChildWithName ("cntl0", nullptr);
        point.getOrCreateChildWithName ("in_dB", nullptr).setProperty ("value", c.in, nullptr);
        point.getOrCreateChildWithName ("out_dB", nullptr).setProperty ("value", c.out, nullptr);
        veyra.readExtraState (tree);

        const auto& curve = veyra.curveBanks[0];
        // Each point that survives has to be finite and inside the unit square, the range the
        // curve's coordinates use for -60..0 dB.
        for (int i = 0; i < curve.getNumPoints(); ++i)
        {
            const auto p = curve.getPoint (i);
            EXPECT_TRUE (p.isFinite() && p.x >= 0.0f && p.x <= 1.0f && p.y >= 0.0f && p.y <= 1.0f) << i;
        }
        // The levels reach beyond both ends of the graph, since a detector can deliver anything
        // from near silence to above full scale.
        for (float level : { -100.0f, -60.0f, -20.0f, 0.0f, 20.0f })
            EXPECT_TRUE (std::isfinite (gainAt (level))) << level;
        EXPECT_NEAR (gainAt (-40.02f), c.gainAtMinus40, 0.15f);

        // And the effect still passes its band at the default curve's level.
        EXPECT_GT (levelDb (1000.0), -40.0);
    }
}

TEST_F (VeyraTest, AMonoBlockIsProcessedOnItsOneChannel)
{
    setCurve (0, { { -60.0f, -72.0f }, { 0.0f, -12.0f } });
    juce::AudioBuffer<float> mono (1, veyraAPBlockSize);
    juce::MidiBuffer midi;
    float level = 0.0f;
    // The sine's phase runs on across blocks, and only the last block's level is kept, after 0.4 s
    // in which the gain ramps, the detector and the smoothing have settled.
    for (int b = 0; b < 40; ++b)
    {
        for (int i = 0; i < veyraAPBlockSize; ++i)
            mono.setSample (0, i, 0.1f * (float) std::sin (0.13 * (b * veyraAPBlockSize + i)));
        veyra.processInternal (mono, midi);
        level = mono.getRMSLevel (0, 0, veyraAPBlockSize);
    }
    // A sine with peak 0.1 has an RMS of 0.1 / sqrt(2), about 0.071, so the quotient is the
    // processor's gain on its own.
    EXPECT_NEAR (20.0f * std::log10 (level / (0.1f / std::sqrt (2.0f))), -12.0f, 0.5f);
}

// With automatic release a steady level (peak = RMS over the detector's
// window) releases in 20 ms, whatever "Release" says; a silent band keeps
// that coefficient.
TEST_F (VeyraTest, AutomaticReleaseFollowsThePeakToRmsRatio)
{
    // A release this long hardly moves in 20 ms: exp(-20 / 5000) is about 0.996, against exp(-1),
    // about 0.368, with automatic release. The two cases cannot be confused within the tolerance.
    veyra.release.setPlainValue (5000.0f);
    struct Case { bool automatic; double ratioAfter20ms; };
    for (const auto& c : { Case { true, std::exp (-1.0) }, Case { false, std::exp (-20.0 / 5000.0) } })
    {
        SCOPED_TRACE (c.automatic);
        veyra.autoRelease.setPlainValue (c.automatic ? 1.0f : 0.0f);
        veyra.prepareToPlay (veyraAPRate, veyraAPBlockSize);
        juce::AudioBuffer<float> buffer (2, veyraAPBlockSize);
        juce::MidiBuffer midi;
        // 0.2 s of tone. At 200 Hz a period is 240 samples, so each block holds two whole periods.
        // The detector's window is only a few samples long, and over so short a stretch the peak
        // and the RMS of this tone are nearly equal.
        for (int b = 0; b < 20; ++b)
        {
            for (int i = 0; i < veyraAPBlockSize; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample (ch, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 200.0 * (b * veyraAPBlockSize + i) / veyraAPRate));
            veyra.processBlock (buffer, midi);
        }
        const float held = veyra.getDetectorEnvelope (0);
        // Keeps the quotient below meaningful: without a charged envelope there would be nothing
        // to release and the division could be by zero.
        ASSERT_GT (held, 0.1f);
        for (int b = 0; b < 2; ++b) // 960 samples: 20 ms
        {
            // Cleared before each block because processing works in place and leaves its output in
            // the buffer.
            buffer.clear();
            veyra.processBlock (buffer, midi);
        }
        EXPECT_NEAR (veyra.getDetectorEnvelope (0) / held, c.ratioAfter20ms, 0.06);
    }
}
} // namespace

namespace
{
// Veyra's signal path written out sample by sample and channel by channel,
// in the plainest form: the crossover tuned on every sample, the detector
// windows, the curve through applyBandCurve and the gain through pow. The
// processor runs the channels side by side and converts levels over whole
// blocks; the two must agree.
struct PlainVeyra
{
    // lo and hi are in Hz, drive, preGain and postGain in dB, attack, release and smooth in
    // milliseconds, and morph is 0..1. The test table fills this aggregate by position, so fields
    // moved within a line would compile and silently swap their meanings.
    struct Settings
    {
        float lo, hi, drive, attack, release, smooth, preGain, postGain, morph;
        bool peak, autoRelease, autoMakeup, bandOnly;
    };

    // Keeps a reference, so the processor must outlive the model. The only thing used from it is
    // applyBandCurve: an error in the curve itself would appear on both sides and go unnoticed in
    // the comparison.
    PlainVeyra (const VeyraAP& v, const Settings& s, double sampleRate) : veyra (v), settings (s), rate (sampleRate)
    {
        // Ramps last 20 ms, 960 samples at 48 kHz.
        const int ramp = (int) std::floor (rate * 0.02);
        for (auto* smoother : { &lo, &hi, &pre, &drive, &post })
            smoother->reset (ramp);
        // The edges start at their settings, but within narrower limits for hi than process
        // applies: a setting of 20000 Hz starts at 18000 and glides up. The three gains start at
        // zero instead and open during the first 20 ms.
        lo.setCurrentAndTargetValue (juce::jlimit (20.0f, 20000.0f, s.lo));
        hi.setCurrentAndTargetValue (juce::jlimit (30.0f, 18000.0f, s.hi));
        pre.setCurrentAndTargetValue (0.0f);
        drive.setCurrentAndTargetValue (0.0f);
        post.setCurrentAndTargetValue (0.0f);
        for (auto& section : sections)
            section.sampleRate = rate;
        // The length is cut to a whole number: 4 samples at 44.1 and 48 kHz, 9 at 96 kHz.
        for (auto& window : windows)
            window.setLength ((int) (rate / 10000.0));
    }

    // At -100 dB and below the gain is exactly zero, the same floor juce::Decibels uses by
    // default.
    static float fromDb (float dB) { return dB > -100.0f ? std::pow (10.0f, dB / 20.0f) : 0.0f; }

    // Works in place and carries its filters, windows, envelopes and ramps over to the next call.
    // The order is pre gain, split, drive, detection and gain on the band, sum with the rest, post
    // gain, limiter.
    void process (juce::AudioBuffer<float>& buffer)
    {
        const int n = buffer.getNumSamples();
        lo.setTargetValue (settings.lo);
        hi.setTargetValue (settings.hi);
        pre.setTargetValue (fromDb (settings.preGain));
        // Gains move once per block: the ramp is advanced by the whole length and its end value is
        // applied to every sample. The result therefore depends on how the signal is cut into
        // blocks, so both sides must receive the same lengths.
        pre.skip (n);
        buffer.applyGain (pre.getCurrentValue());
        float inputRms[2];
        // Measured after the pre gain and before the drive, so automatic make-up counts the drive
        // as part of the change to be balanced.
        for (int c = 0; c < 2; ++c)
            inputRms[c] = buffer.getRMSLevel (c, 0, n);
        drive.setTargetValue (fromDb (settings.drive));
        drive.skip (n);
        const double t = 1.0 / rate;
        // One-pole coefficients: the share of the distance left after one sample, reaching 1/e
        // after the set time. At 48 kHz, 20 ms gives exp(-1 / 960), about 0.999.
        const float a = (float) std::exp (-1000.0 * t / settings.attack);
        float r = (float) std::exp (-1000.0 * t / settings.release);
        const double s = std::exp (-1000.0 * t / settings.smooth);

        std::vector<float> band[2], rest[2];
        for (int c = 0; c < 2; ++c)
        {
            band[c].resize ((size_t) n);
            rest[c].resize ((size_t) n);
        }
        // The edges can glide, so the filters are retuned on every sample. Both channels of a
        // sample share one tuning.
        for (int i = 0; i < n; ++i)
        {
            const float low = juce::jlimit (20.0f, 18000.0f, lo.getNextValue());
            const float h = hi.getNextValue();
            // The upper edge stays at least 10 Hz above the lower one, even when the settings
            // cross: with lo at 500 and hi at 400 the filters run at 500 and 510 Hz.
            const float high = h < low + 10.0f ? low + 10.0f : juce::jmin (h, 20000.0f);
            for (int k = 0; k < 6; ++k)
                setSvfCoefficients (sections[(size_t) k], k < 3 ? low : high, 0.70710677f, 0.0f);
            for (int c = 0; c < 2; ++c)
            {
                // Each section holds state per channel and must be stepped exactly once per
                // sample. Section 0 splits at the low edge: its low output passes section 1 to
                // become the bottom, its high output passes section 2 and is split again by
                // section 3 at the high edge. Two sections in a row make each slope fourth order.
                const auto one = sections[0].step (buffer.getSample (c, i), c);
                const float lp2 = sections[1].step (one.low, c).low;
                const float hp3 = sections[2].step (one.high, c).high;
                const auto four = sections[3].step (hp3, c);
                // Drive touches the band alone; what lies outside it goes around the detector and
                // the gain unchanged.
                band[c][(size_t) i] = sections[4].step (four.low, c).low * drive.getCurrentValue();
                rest[c][(size_t) i] = lp2 + sections[5].step (four.high, c).high;
            }
        }
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
            {
                const float x = band[c][(size_t) i];
                // Pushed before reading, so the detector already includes the sample whose gain is
                // being worked out.
                windows[c].pushSample (x);
                const float rms = windows[c].getRms(), peak = windows[c].getPeak();
                // The release time is 20 ms times peak over RMS, so a steady level gives 20 ms and
                // a window whose peak is twice its RMS gives 40. A silent window has no ratio, so
                // the coefficient in use stays.
                if (settings.autoRelease && rms > 0.0f)
                    r = (float) std::exp (-1000.0 * t / juce::jlimit (0.005f, 5000.0f, 20.0f * peak / rms));
                const float level = settings.peak ? peak : rms;
                // The envelope moves towards the level, with the attack coefficient while rising
                // and the release coefficient otherwise. From 0.5 towards 0.1 with r = 0.9 it goes
                // to 0.4 * 0.9 + 0.1 = 0.46.
                envelope[c] = (envelope[c] - level) * (level > envelope[c] ? a : r) + level;
                const float gainDb = veyra.applyBandCurve (envelope[c], settings.morph);
                const float gain = gainDb > -100.0f ? std::pow (10.0f, gainDb / 20.0f) : 0.0f;
                // Smoothing acts on the linear gain after the conversion from decibels; smoothing
                // the decibels would give another curve in time.
                smoothed[c] = (smoothed[c] - gain) * s + gain;
                const float out = x * (float) smoothed[c];
                buffer.setSample (c, i, settings.bandOnly ? out : out + rest[c][(size_t) i]);
            }
        if (settings.autoMakeup)
        {
            for (int c = 0; c < 2; ++c)
            {
                double sum = 0.0;
                for (int i = 0; i < n; ++i)
                    sum += (double) buffer.getSample (c, i) * buffer.getSample (c, i);
                // Measured on the finished sum, with the rest included unless only the band is
                // heard. A silent channel sets no target, which also avoids dividing by zero.
                const float outRms = (float) std::sqrt (sum / n);
                if (outRms != 0.0f)
                    post.setTargetValue (std::sqrt (inputRms[c] / outRms));
            }
        }
        else
        {
            post.setTargetValue (fromDb (settings.postGain));
        }
        post.skip (n);
        buffer.applyGain (post.getCurrentValue());
        // Last in the chain, so whatever the post gain or the make-up adds is limited as well.
        limiter.process (buffer);
    }

    const VeyraAP& veyra;
    Settings settings;
    double rate;
    juce::LinearSmoothedValue<float> lo, hi, pre, drive, post;
    std::array<SvfSection, 6> sections;
    std::array<LevelWindow, 2> windows;
    // Envelope and gain start at zero, so the band opens from silence at the attack and smoothing
    // speeds.
    float envelope[2] {};
    double smoothed[2] {};
    SimpleLimiter limiter;
};
} // namespace

// The block path against the plain form: rates, block lengths from 1 to
// 8192 (odd ones too), RMS and peak detection, automatic release and make-up,
// the band alone, morphing, and crossovers that glide.
TEST_F (VeyraTest, TheBlockPathMatchesThePlainPerSampleForm)
{
    // The block lengths are run in order and repeated, with all state carried across them.
    struct Case
    {
        double rate;
        std::vector<int> blocks;
        PlainVeyra::Settings settings;
    };
    // The settings follow the field order of PlainVeyra::Settings. The third case puts the upper
    // edge below the lower one on purpose, to reach the 10 Hz minimum distance.
    const Case cases[] = {
        { 44100.0, { 512, 33, 1000, 32, 4097 }, { 200.0f, 3000.0f, 6.0f, 3.0f, 80.0f, 1.0f, 0.0f, 0.0f, 0.0f, false, false, false, false } },
        { 48000.0, { 8192, 517, 64 }, { 20.0f, 20000.0f, 0.0f, 10.0f, 100.0f, 0.5f, 3.0f, -4.0f, 0.3f, true, false, false, false } },
        { 96000.0, { 480, 1031, 96, 2048 }, { 500.0f, 400.0f, -12.0f, 0.2f, 5000.0f, 4.0f, -6.0f, 2.0f, 1.0f, true, true, false, false } },
        { 48000.0, { 300, 77 }, { 300.0f, 5000.0f, 18.0f, 0.05f, 20.0f, 0.3f, 0.0f, 0.0f, 0.0f, false, false, false, true } },
        { 48000.0, { 128, 999, 256 }, { 80.0f, 8000.0f, 12.0f, 1.0f, 30.0f, 0.01f, 0.0f, 0.0f, 0.7f, false, true, true, false } },
        // Blocks shorter than the crossover's pipeline is deep, and just longer.
        { 44100.0, { 1, 2, 3, 4, 7, 1, 32, 5, 2048, 3 }, { 150.0f, 2500.0f, 3.0f, 2.0f, 60.0f, 0.5f, 0.0f, 0.0f, 0.0f, false, false, false, false } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("case at " + juce::String (c.rate) + " Hz, first block " + juce::String (c.blocks.front()));
        VeyraAP veyra;
        // Bank B: a steep compressor, so that the morph shows.
        auto& curve = veyra.curveBanks[1];
        {
            const juce::ScopedLock lock (curve.getLock());
            curve.getPoints().clear();
            for (const auto& [in, out] : { std::pair { -60.0f, -60.0f }, { -30.0f, -36.0f }, { 0.0f, -24.0f } })
            {
                auto* point = curve.getPoints().add (new CurvePoint());
                point->x = (in + 60.0f) / 60.0f;
                point->y = (out + 60.0f) / 60.0f;
            }
        }
        curve.updatePath (0.0f, 1.0f);
        veyra.buildCurveTable (1);
        const auto& s = c.settings;
        veyra.loCrossover.setPlainValue (s.lo);
        veyra.hiCrossover.setPlainValue (s.hi);
        veyra.drive.setPlainValue (s.drive);
        veyra.attack.setPlainValue (s.attack);
        veyra.release.setPlainValue (s.release);
        veyra.smooth.setPlainValue (s.smooth);
        veyra.preGain.setPlainValue (s.preGain);
        veyra.postGain.setPlainValue (s.postGain);
        // Morphing is on in every case, so bank A is reached through a morph of 0 and never
        // through the bank choice.
        veyra.morph.setEnabled (true);
        // The parameter's plain value is a percentage, while the settings hold 0..1.
        veyra.morph.setPlainValue (100.0f * s.morph);
        veyra.usePeak.setPlainValue (s.peak ? 1.0f : 0.0f);
        veyra.autoRelease.setPlainValue (s.autoRelease ? 1.0f : 0.0f);
        veyra.autoMakeup.setPlainValue (s.autoMakeup ? 1.0f : 0.0f);
        veyra.bandOnly.store (s.bandOnly);
        const int longest = *std::max_element (c.blocks.begin(), c.blocks.end());
        // Comes after the parameters, so that the crossover starts at this case's edges just as
        // the model does, and announces the longest block that will arrive.
        veyra.prepareToPlay (c.rate, longest);
        PlainVeyra plain (veyra, s, c.rate);
        // The model takes over the limiter's settings from the processor, so the comparison does
        // not depend on constants repeated here.
        plain.limiter.setThreshold (veyra.limiter.getThreshold());
        plain.limiter.setAttack (veyra.limiter.getAttack());
        plain.limiter.setRelease (veyra.limiter.getRelease());
        // Reads the morph as the processor does (a normalised 0..1).
        plain.settings.morph = veyra.morph.getPlainValueNormalised();

        // A fixed seed gives the same signal on every run, so a failure can be repeated.
        juce::Random random (5);
        juce::MidiBuffer midi;
        double worst = 0.0, peak = 0.0;
        long long at = 0;
        for (int round = 0; round < 3; ++round)
            for (size_t b = 0; b < c.blocks.size(); ++b)
            {
                // The first round runs on fixed edges, the second changes them at its second
                // block, and the third goes on after the change. In the first case the edges move
                // from 200 and 3000 Hz to 400 and 1500.
                if (round == 1 && b == 1)
                {
                    // The crossovers glide to new edges.
                    plain.settings.lo = s.lo * 2.0f;
                    plain.settings.hi = s.hi * 0.5f;
                    veyra.loCrossover.setPlainValue (plain.settings.lo);
                    veyra.hiCrossover.setPlainValue (plain.settings.hi);
                }
                const int n = c.blocks[b];
                juce::AudioBuffer<float> block (2, n), expected (2, n);
                for (int i = 0; i < n; ++i, ++at)
                {
                    const float sweep = 0.3f * (float) std::sin (0.0002 * (double) at * (double) at / c.rate);
                    // Each channel gets its own noise and sweep level, so state shared or swapped
                    // between channels would show as a difference.
                    block.setSample (0, i, sweep + 0.1f * (random.nextFloat() - 0.5f));
                    block.setSample (1, i, 0.5f * sweep + 0.2f * (random.nextFloat() - 0.5f));
                }
                // Copied before processing, because both sides overwrite their input.
                expected.makeCopyOf (block);
                veyra.processInternal (block, midi);
                plain.process (expected);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < n; ++i)
                    {
                        worst = juce::jmax (worst, std::abs ((double) block.getSample (ch, i) - expected.getSample (ch, i)));
                        peak = juce::jmax (peak, (double) std::abs (expected.getSample (ch, i)));
                    }
            }
        // Without this, two silent outputs would agree perfectly and prove nothing.
        EXPECT_GT (peak, 0.05);
        // -120 dB is a millionth of the peak: with a peak of 0.5 the largest difference allowed is
        // 0.0000005. The lower bound on worst keeps the logarithm finite when both sides are
        // identical.
        EXPECT_LT (20.0 * std::log10 (juce::jmax (worst, 1.0e-30) / peak), -120.0) << "largest difference " << worst;
    }
}

// A damaged block (NaN and infinities straight into the block path) leaves
// nothing behind: the next blocks are finite and at their usual level.
TEST_F (VeyraTest, DamagedSamplesDoNotHoldTheBandPath)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (int blockSize : { 32, 441, 8192 })
        {
            SCOPED_TRACE (juce::String (rate) + " / " + juce::String (blockSize));
            VeyraAP veyra;
            // The settings change with the block size, so the damage meets RMS detection at 32,
            // peak detection at 441 and automatic release at 8192.
            veyra.usePeak.setPlainValue (blockSize == 441 ? 1.0f : 0.0f);
            veyra.autoRelease.setPlainValue (blockSize == 8192 ? 1.0f : 0.0f);
            veyra.prepareToPlay (rate, blockSize);
            juce::MidiBuffer midi;
            juce::AudioBuffer<float> buffer (2, blockSize);
            const auto fill = [&] (int start)
            {
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < blockSize; ++i)
                        buffer.setSample (ch, i, 0.25f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (start + i) / rate));
            };
            fill (0);
            // One channel is hit in the middle of the block, the other on its first and last
            // sample, where state is taken over from and handed on to the neighbouring blocks.
            buffer.setSample (0, blockSize / 2, std::numeric_limits<float>::quiet_NaN());
            buffer.setSample (1, 0, std::numeric_limits<float>::infinity());
            buffer.setSample (1, blockSize - 1, -std::numeric_limits<float>::infinity());
            veyra.processInternal (buffer, midi);
            float level = 0.0f;
            const int blocks = juce::jmax (4, (int) (rate / blockSize)); // a second of sine
            for (int b = 1; b <= blocks; ++b)
            {
                fill (b * blockSize);
                veyra.processInternal (buffer, midi);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < blockSize; ++i)
                        ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i))) << "block " << b;
                level = buffer.getRMSLevel (0, 0, blockSize);
            }
            // The default curve lifts a -15 dB sine by about 10 dB, and the
            // limiter holds it at -6 dBFS (0.35 RMS for a sine).
            EXPECT_GT (level, 0.2f);
            // Finite output alone would not show a damaged detector or gain, so the held state is
            // read too, from a different channel each.
            EXPECT_TRUE (std::isfinite (veyra.getDetectorEnvelope (0)) && std::isfinite (veyra.getLastBandGain (1)));
        }
}

// Without an editor the analyser and the display values are left out; the
// sound is the same either way, and an editor that opens gets the values an
// editor open all along gets from then on (the meters' window included).
TEST_F (VeyraTest, TheDisplaysAreFedOnlyWhileAnEditorIsOpen)
{
    struct Case
    {
        double rate;
        int block;
    };
    for (const auto& c : { Case { 44100.0, 32 }, Case { 48000.0, 441 }, Case { 96000.0, 8192 }, Case { 48000.0, 3 } })
    {
        SCOPED_TRACE (juce::String (c.rate) + " / " + juce::String (c.block));
        VeyraAP watched, unwatched;
        // Opened before preparing, so this processor feeds its displays from the very first block.
        watched.viewOpened();
        for (auto* v : { &watched, &unwatched })
            v->prepareToPlay (c.rate, c.block);
        ASSERT_TRUE (watched.isViewOpen());
        ASSERT_FALSE (unwatched.isViewOpen());
        const auto queues = [] (VeyraAP& v)
        {
            return std::vector<LockFreeQueue*> { v.inputLevelQueue.get(), v.outputLevelQueue.get(), v.gainQueue.get(),
                                                 v.rawInputQueue.get(), v.rawOutputQueue.get(), v.detectorOutputQueue.get() };
        };
        // Takes everything the queue holds at this moment and so leaves it empty.
        const auto drain = [] (LockFreeQueue& queue)
        {
            std::vector<float> values ((size_t) queue.getNumReady());
            queue.read (values.data(), (int) values.size());
            return values;
        };

        juce::Random random (3);
        juce::MidiBuffer midi;
        // Blocks of about 0.1 s unwatched, then as many watched; a NaN and a
        // huge sample on the way, as hostile hosts send them.
        const int blocks = juce::jmax (2, (int) (0.1 * c.rate) / c.block);
        for (int b = 0; b < 2 * blocks; ++b)
        {
            // Emptying the watched queues at the moment the other view opens lets both collect
            // from the same block on, so their contents can be compared value by value.
            if (b == blocks)
            {
                unwatched.viewOpened();
                for (auto* queue : queues (watched))
                    drain (*queue);
            }
            juce::AudioBuffer<float> one (2, c.block), two (2, c.block);
            // The level changes every three blocks between factors of 0.05 and 0.45, so a meter
            // window that started at another block would give other values.
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < c.block; ++i)
                    one.setSample (ch, i, (0.05f + 0.4f * (float) ((b / 3) % 2)) * (random.nextFloat() - 0.5f));
            if (b == blocks / 2)
            {
                one.setSample (0, 0, std::numeric_limits<float>::quiet_NaN());
                one.setSample (1, c.block - 1, 1.0e30f);
            }
            two.makeCopyOf (one);
            watched.processInternal (one, midi);
            unwatched.processInternal (two, midi);
            // NaN never equals NaN, so samples that are not finite are compared as zero.
            // Everything else must match exactly, since both processors do the same arithmetic on
            // the same input.
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < c.block; ++i)
                    ASSERT_EQ (std::isfinite (one.getSample (ch, i)) ? one.getSample (ch, i) : 0.0f,
                               std::isfinite (two.getSample (ch, i)) ? two.getSample (ch, i) : 0.0f)
                        << "block " << b << ", channel " << ch << ", sample " << i;
            if (b < blocks)
            {
                for (auto* queue : queues (unwatched))
                    ASSERT_EQ (queue->getNumReady(), 0) << "block " << b;
                ASSERT_EQ (unwatched.analyser.getNumReadySamples(), 0);
            }
        }
        EXPECT_GT (unwatched.analyser.getNumReadySamples(), 0);
        const auto fromWatched = queues (watched), fromUnwatched = queues (unwatched);
        for (size_t q = 0; q < fromWatched.size(); ++q)
        {
            const auto expected = drain (*fromWatched[q]);
            EXPECT_FALSE (expected.empty()) << "queue " << q;
            // The older half of the run must leave no trace: values or window positions kept from
            // before the view opened would make the two lists differ.
            EXPECT_EQ (drain (*fromUnwatched[q]), expected) << "queue " << q;
        }
        EXPECT_EQ (watched.lastCurvePointDb.load(), unwatched.lastCurvePointDb.load());
        unwatched.viewClosed();
        EXPECT_FALSE (unwatched.isViewOpen());
    }
}
