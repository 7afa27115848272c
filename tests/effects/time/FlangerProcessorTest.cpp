/*
 * Checks the flanger by driving it with signals whose right output can be worked out by hand:
 * sines for the comb's gain, a ramp for the delay, an impulse for the echoes, noise for the
 * bounds. Most tests build a prepared flanger with a nearly still sweep, run it block by block and
 * measure the output once it has settled. The last test takes the other road: it feeds the same
 * random blocks to the effect and to a plain per-sample loop and demands equal bits. That loop
 * borrows the LFO wave of the block just processed, so the effect has to run first.
 */
#include <gtest/gtest.h>

#include "effects/time/FlangerProcessor.h"
#include "effects/time/TimeFxTestSupport.h"
#include "framework/ModulatorTestSupport.h"
#include "support/AllocationCounter.h"

#include <algorithm>
#include <cmath>
#include <limits>

using namespace kova::test::timefx;

namespace
{
// At this rate a block is 10 ms, so sample counts turn into time easily: 1.5 ms is 72 samples.
constexpr double flangerProcessorRate = 48000.0;
constexpr int flangerProcessorBlock = 480;
constexpr double flangerProcessorPi = juce::MathConstants<double>::pi;

// A flanger ready to play. Spread defaults to 100 %, the setting that leaves left and right as the
// ring gave them, so tests of the delay see no stereo change.
struct Flanger : FlangerProcessor
{
    // Runs before the base class's destructor begins, while the whole processor still exists.
    ~Flanger() override { shutDown(); }
    explicit Flanger (float depthMs, float feedbackPercent, float spreadPercent = 100.0f)
    {
        depth.setPlainValue (depthMs);
        feedback.setPlainValue (feedbackPercent);
        spread.setPlainValue (spreadPercent);
        // The slowest sweep: the delay barely moves within a test.
        freq.setPlainValue (0.1f);
        // Comes last, so the effect is prepared with its knobs already in place. The leading ::
        // looks the names up outside the class, so no inherited member of the same name can be
        // taken instead.
        prepareToPlay (::flangerProcessorRate, ::flangerProcessorBlock);
    }
};

// Root mean square from index `from` to the end, which lets callers skip the settling part. `from`
// must be below x.size(), since the divisor is the number of samples left.
double rms (const std::vector<float>& x, size_t from)
{
    double sum = 0.0;
    for (size_t i = from; i < x.size(); ++i)
        sum += (double) x[i] * x[i];
    return std::sqrt (sum / (double) (x.size() - from));
}

// Sum of a response's samples in [from, to].
double flangerProcessorAreaOf (const std::vector<float>& x, size_t from, size_t to)
{
    // An echo that falls between two samples is smeared over its neighbours by the interpolation,
    // so its peak says little. The interpolation weights add up to one, so the sum still gives the
    // echo's level.
    double sum = 0.0;
    for (size_t i = from; i <= to && i < x.size(); ++i)
        sum += x[i];
    return sum;
}
} // namespace

TEST (FlangerProcessorTest, AFreshFlangerHasItsEightKnobs)
{
    // Built directly rather than through the Flanger helper, which would overwrite the defaults
    // checked here.
    FlangerProcessor flanger;
    EXPECT_EQ (FlangerProcessor::type, 8);
    EXPECT_EQ (flanger.getName(), "Flanger");
    ASSERT_EQ (flanger.getNumParams(), 8);
    const char* names[] = { "Mix", "Depth", "Feedback", "Freq", "Warp", "Tear", "Tone", "Spread" };
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (flanger.getExistingParam (i)->getName (100), names[i]) << i;
    // The identifier differs from the displayed name "Depth", so the two are pinned separately.
    EXPECT_EQ (flanger.depth.getIdentifier().toString(), "Amp");
    EXPECT_FLOAT_EQ (flanger.mixParam.getPlainValue(), 100.0f);
    EXPECT_FLOAT_EQ (flanger.depth.getPlainValue(), 5.0f);
    EXPECT_FLOAT_EQ (flanger.feedback.getPlainValue(), 5.0f);
    EXPECT_FLOAT_EQ (flanger.spread.getPlainValue(), 150.0f);
    EXPECT_EQ (flanger.freq.getUnits(), "Hz");
    EXPECT_NEAR (flanger.freq.getPlainValue(), 0.184f, 0.005f);
    EXPECT_FLOAT_EQ (flanger.lfo.amp.getValue(), 1.0f);
}

// With 0.1 ms of depth the delay D stays within 1.5 .. 1.6 ms, so the comb
// 0.5 + 0.5 z^-D has its gain |cos (flangerProcessorPi f D)| pinned at these frequencies.
TEST (FlangerProcessorTest, TheCombNotchesSitWhereTheDelayPutsThem)
{
    kova::test::SharedTiming timing ((float) flangerProcessorRate);
    // The frequencies come from the middle of the delay range, D = 1.55 ms: 1 / 2D = 322.6 Hz. The
    // bounds cover the range's ends: at D = 1.5 ms the first notch still passes |cos (pi * 322.6 *
    // 0.0015)| = 0.051, under the 0.06 allowed.
    struct Case { double hz, lowest, highest; };
    for (const auto& c : { Case { 322.6, 0.0, 0.06 },     // first notch, 1 / 2D
                           Case { 967.7, 0.0, 0.16 },     // second notch, 3 / 2D
                           Case { 645.2, 0.99, 1.01 },    // first peak, 1 / D
                           Case { 161.3, 0.68, 0.74 } })  // half-way down the first slope
    {
        // A new flanger for each frequency starts with an empty ring, and zero feedback leaves
        // just the dry tap and one delayed tap.
        Flanger flanger (0.1f, 0.0f);
        const auto out = runEffect (flanger, 24000, flangerProcessorBlock, [&] (int i) { return (float) std::sin (2.0 * flangerProcessorPi * c.hz * i / flangerProcessorRate); });
        // The first 100 ms are skipped, and dividing by the RMS of a full-scale sine turns the
        // level into a gain.
        const double gain = rms (out[0], 4800) / std::sqrt (0.5);
        EXPECT_GE (gain, c.lowest) << c.hz << " Hz";
        EXPECT_LE (gain, c.highest) << c.hz << " Hz";
    }
}

TEST (FlangerProcessorTest, TheSweptDelayRunsFromOnePointFiveMillisecondsToThatPlusDepth)
{
    kova::test::SharedTiming timing ((float) flangerProcessorRate);
    for (float depthMs : { 0.1f, 5.0f, 20.0f })
    {
        Flanger flanger (depthMs, 0.0f);
        // Overrides the slow sweep: in the 0.8 s measured, 4 Hz gives 3.2 sweeps, so both ends of
        // the range are reached.
        flanger.freq.setPlainValue (4.0f);
        // A ramp: out = 0.5 i + 0.5 (i - D), so D = 2 (i - out).
        const auto out = runEffect (flanger, 48000, flangerProcessorBlock, [] (int i) { return (float) i; })[0];
        // In milliseconds. At i = 10000 with a delay of 72 samples, out is 9964, and 2 * 36 /
        // 48000 * 1000 = 1.5. Starting at 9600 keeps the silence before the ramp out of the
        // reading, as the longest delay is only 1032 samples.
        std::vector<double> delays;
        for (size_t i = 9600; i < out.size(); ++i)
            delays.push_back (2.0 * ((double) i - out[i]) / flangerProcessorRate * 1000.0);
        const auto [low, high] = std::minmax_element (delays.begin(), delays.end());
        EXPECT_NEAR (*low, 1.5, 0.02) << depthMs;
        // The tolerance grows with the depth, from 0.021 ms at 0.1 ms to 0.22 ms at 20 ms.
        EXPECT_NEAR (*high, 1.5 + depthMs, 0.02 + 0.01 * depthMs) << depthMs;
    }
}

// Each pass through the ring comes back "Feedback" times weaker: the echoes
// of an impulse (at about D, 2D and 3D) carry 0.5, 0.5 fb and 0.5 fb².
TEST (FlangerProcessorTest, FeedbackScalesEachPassThroughTheRing)
{
    kova::test::SharedTiming timing ((float) flangerProcessorRate);
    for (float percent : { 0.0f, 25.0f, 50.0f })
    {
        Flanger flanger (0.1f, percent);
        // D lies between 72 and 76.8 samples, so the echoes fall at 72 to 77, 144 to 154 and 216
        // to 231 samples after the impulse. The windows below hold these with a few samples to
        // spare and do not overlap.
        const auto out = runEffect (flanger, 4800, flangerProcessorBlock, [] (int i) { return i == 2400 ? 1.0f : 0.0f; })[0];
        const double fb = percent / 100.0;
        EXPECT_NEAR (out[2400], 0.5, 1.0e-6);
        // The first echo has not been through the feedback yet, so it is the same for each
        // percentage. At 50 % the next two are 0.25 and 0.125.
        EXPECT_NEAR (flangerProcessorAreaOf (out, 2400 + 68, 2400 + 81), 0.5, 0.01) << percent;
        EXPECT_NEAR (flangerProcessorAreaOf (out, 2400 + 140, 2400 + 158), 0.5 * fb, 0.01) << percent;
        EXPECT_NEAR (flangerProcessorAreaOf (out, 2400 + 212, 2400 + 235), 0.5 * fb * fb, 0.01) << percent;
    }
}

TEST (FlangerProcessorTest, FeedbackAtItsExtremesStaysBoundedAndDiesAway)
{
    kova::test::SharedTiming timing ((float) flangerProcessorRate);
    for (float depthMs : { 0.1f, 20.0f })
    {
        Flanger flanger (depthMs, 50.0f);
        flanger.freq.setPlainValue (10.0f);
        // A fixed seed gives the same noise on every run.
        juce::Random random (3);
        // Full-scale noise, then a constant: the loop gain of 0.5 allows at
        // most 0.5 + 0.5 / (1 - 0.5) = 1.5 times the input.
        const auto loud = runEffect (flanger, 48000, flangerProcessorBlock, [&] (int i) { return i < 24000 ? random.nextFloat() * 2.0f - 1.0f : 1.0f; });
        for (const auto& channel : loud)
            for (float x : channel)
                ASSERT_LE (std::abs (x), 1.6f) << depthMs;
        // The same flanger plays on, with its ring still full of the loud part. A pass takes at
        // most 21.5 ms, so a second of silence holds over forty passes, each halving what is left.
        const auto quiet = runEffect (flanger, 48000, flangerProcessorBlock, [] (int) { return 0.0f; });
        for (const auto& channel : quiet)
            EXPECT_LT (std::abs (channel.back()), 1.0e-5f) << depthMs;
    }
}

TEST (FlangerProcessorTest, SpreadZeroMakesTheWetPartMonoAndTwoHundredDoublesItsSide)
{
    kova::test::SharedTiming timing ((float) flangerProcessorRate);
    // Different signals left and right, so the wet part has a side.
    const auto wetOf = [] (float spreadPercent)
    {
        // Each call starts a fresh flanger on the same input, so the three results differ by the
        // spread alone.
        Flanger flanger (2.0f, 20.0f, spreadPercent);
        std::vector<std::vector<float>> wet (2);
        juce::MidiBuffer midi;
        for (int start = 0; start < 9600; start += flangerProcessorBlock)
        {
            auto in = sineBlock (440.0, flangerProcessorRate, start, flangerProcessorBlock);
            auto right = sineBlock (1250.0, flangerProcessorRate, start, flangerProcessorBlock, 1);
            in.copyFrom (1, 0, right, 0, 0, flangerProcessorBlock);
            // The effect works in place, so it gets a copy and the input stays available for
            // taking the dry half out again.
            juce::AudioBuffer<float> out (in);
            flanger.processBlock (out, midi);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < flangerProcessorBlock; ++i)
                    wet[(size_t) c].push_back (out.getSample (c, i) - 0.5f * in.getSample (c, i));
        }
        return wet;
    };
    const auto mono = wetOf (0.0f), plain = wetOf (100.0f), wide = wetOf (200.0f);
    double plainSide = 0.0;
    for (size_t i = 2400; i < mono[0].size(); ++i)
    {
        ASSERT_NEAR (mono[0][i], mono[1][i], 1.0e-5f) << i;
        // Sum and difference without the usual halving. The factor is the same on both sides of
        // the comparisons, so it drops out.
        const float mid = plain[0][i] + plain[1][i], side = plain[1][i] - plain[0][i];
        ASSERT_NEAR (wide[0][i] + wide[1][i], mid, 1.0e-4f) << i;
        ASSERT_NEAR (wide[1][i] - wide[0][i], 2.0f * side, 1.0e-4f) << i;
        // Guards the checks above: were both channels equal, the side would be zero and doubling
        // it would prove nothing.
        plainSide += std::abs (side);
    }
    EXPECT_GT (plainSide, 100.0) << "the signals do differ";
}

TEST (FlangerProcessorTest, AOneChannelBlockIsDelayedAndMixedOnChannelZero)
{
    kova::test::SharedTiming timing ((float) flangerProcessorRate);
    // Spread zero is the telling case: averaging the lone channel with a silent partner would
    // leave an echo of 0.25 instead of 0.5.
    Flanger flanger (0.1f, 0.0f, 0.0f);
    const auto out = runEffect (flanger, 4800, flangerProcessorBlock, [] (int i) { return i == 2400 ? 1.0f : 0.0f; }, 1)[0];
    EXPECT_NEAR (out[2400], 0.5, 1.0e-6);
    EXPECT_NEAR (flangerProcessorAreaOf (out, 2400 + 68, 2400 + 81), 0.5, 0.01) << "spread does not halve a lone channel";
}

TEST (FlangerProcessorTest, TheLfoAmplitudeReadsOneAgainFromTheNextBlock)
{
    kova::test::SharedTiming timing ((float) flangerProcessorRate);
    Flanger flanger (5.0f, 5.0f);
    flanger.lfo.amp.setPlainValue (0.3f);
    runEffect (flanger, flangerProcessorBlock, flangerProcessorBlock, [] (int) { return 0.0f; });
    EXPECT_FLOAT_EQ (flanger.lfo.amp.getPlainValue(), 1.0f);

    // A loaded state brings the range back too.
    flanger.lfo.amp.setCurrentAndMaxRange (0.0f, 100.0f);
    // The tree holds no properties, so even an empty state has to bring the range's end from 100
    // back to 1.
    flanger.readExtraState (juce::ValueTree ("Flanger"));
    EXPECT_FLOAT_EQ (flanger.lfo.amp.getMaxRange().end, 1.0f);
    EXPECT_EQ (flanger.lfo.amp.getUnits(), "");
}

TEST (FlangerProcessorTest, TheRingIsSizedAtPrepareAndProcessingNeitherGrowsItNorAllocates)
{
    // A very slow bar (far longer than two seconds) must not make the ring grow.
    kova::test::SharedTiming timing ((float) flangerProcessorRate, 20.0, 12);
    Flanger flanger (20.0f, 50.0f);
    EXPECT_EQ (flanger.getRingLength(), (int) (2.0 * flangerProcessorRate));
    juce::AudioBuffer<float> buffer (2, flangerProcessorBlock);
    juce::MidiBuffer midi;
    // Played before the counter exists, so allocations made in the first blocks are not counted.
    runEffect (flanger, 4 * flangerProcessorBlock, flangerProcessorBlock, [] (int i) { return (float) std::sin (0.01 * i); });
    {
        kova::test::ScopedAllocationCounter counter;
        for (int b = 0; b < 20; ++b)
        {
            // Refills the existing buffer from its own output, so the test itself allocates
            // nothing while the counter runs.
            for (int i = 0; i < flangerProcessorBlock; ++i)
                buffer.setSample (0, i, buffer.getSample (1, i) + 0.1f);
            flanger.processBlock (buffer, midi);
        }
        EXPECT_EQ (counter.getAllocations(), 0u);
    }
    EXPECT_EQ (flanger.getRingLength(), (int) (2.0 * flangerProcessorRate));
}

namespace
{
// The flanger's loop written the plain way, one sample and one channel at a
// time over a ring per channel, fed with the wave the flanger's own LFO made
// for the block: the effect, however it lays out its ring or groups its
// samples, must give these bits.
struct FlangerReference
{
    explicit FlangerReference (double sampleRate)
        : rate (sampleRate)
    {
        // The interpolation reads four neighbouring samples, hence the minimum. The length must
        // equal the effect's ring length, because positions wrap and round by it.
        const int length = std::max (4, (int) (2.0 * rate));
        for (auto& r : rings)
            r.assign ((size_t) length, 0.0f);
    }

    void process (juce::AudioBuffer<float>& buffer, const float* wave, float depthMs, float feedbackPercent, float spreadNormalised)
    {
        const int n = buffer.getNumSamples();
        // Done before anything reaches the rings: a NaN written there would come back through the
        // feedback again and again.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                if (! std::isfinite (buffer.getSample (c, i)))
                    buffer.setSample (c, i, 0.0f);
        const float fb = feedbackPercent / 100.0f;
        // Half the sweep's width in samples: 20 ms at 48 kHz gives 480.
        const float halfDepth = depthMs * (float) rate / 1000.0f * 0.5f;
        const float base = FlangerProcessor::baseDelayMs / 1000.0f * (float) rate;
        const int length = (int) rings[0].size();
        const float span = (float) length;
        // The wet signal is kept aside because the spread needs both channels of a sample.
        std::vector<float> wet[2] { std::vector<float> ((size_t) n), std::vector<float> ((size_t) n) };
        for (int i = 0; i < n; ++i)
        {
            // Glides from the last block's half depth to the new one, avoiding a jump in the
            // delay. i / n stays below 1, so the target is met at the next block's first sample.
            const float w = lastHalfDepth + (float) i / (float) n * (halfDepth - lastHalfDepth);
            // The wave runs the delay from base (wave at 1) to base + 2w (wave at -1): with w =
            // 480, from 72 to 1032 samples.
            const float back = position - (base + w - w * wave[i]);
            float p = std::fmod (back, span);
            // fmod keeps the sign: position 10 less a delay of 72 gives -62, which becomes 95938
            // in a ring of 96000.
            if (p < 0.0f)
                p += span;
            // Adding span to a tiny negative value can round up to span itself. The clamp then
            // gives the last index with t = 1, which is the same point.
            const int k = std::min ((int) p, length - 1);
            const float t = p - (float) k;
            const int at = (int) position % length;
            for (int c = 0; c < 2; ++c)
            {
                const auto& r = rings[c];
                // Adding the length before the remainder keeps the index from going negative at k
                // = 0.
                const float x0 = r[(size_t) ((k - 1 + length) % length)], x1 = r[(size_t) k];
                const float x2 = r[(size_t) ((k + 1) % length)], x3 = r[(size_t) ((k + 2) % length)];
                // A cubic through x1 at t = 0 and x2 at t = 1. The order of the operations
                // matters, since a regrouped sum may round to other bits.
                const float y = x1 + t * (0.5f * x2 - 0.5f * x0)
                              + t * t * (x0 - 2.5f * x1 + 2.0f * x2 - 0.5f * x3)
                              + t * t * t * (1.5f * x1 - 0.5f * x0 - 1.5f * x2 + 0.5f * x3);
                wet[c][(size_t) i] = y;
                // Written after the read, so a sample does not hear itself. The ring takes the
                // input plus the scaled wet signal, which makes the echoes repeat.
                rings[c][(size_t) at] = y * fb + buffer.getSample (c, i);
            }
            position += 1.0f;
            if (position >= span)
                position -= span;
        }
        lastHalfDepth = halfDepth;
        // 100 % is 0.5 normalised and gives 1, so m - s is l and m + s is r. 0 % leaves just the
        // mid, 200 % doubles the side.
        const float side = 2.0f * spreadNormalised;
        for (int i = 0; i < n; ++i)
        {
            const float l = wet[0][(size_t) i], r = wet[1][(size_t) i];
            const float m = (l + r) * 0.5f, s = (r - l) * 0.5f * side;
            buffer.setSample (0, i, buffer.getSample (0, i) * 0.5f + (m - s) * 0.5f);
            buffer.setSample (1, i, buffer.getSample (1, i) * 0.5f + (m + s) * 0.5f);
        }
    }

    double rate;
    std::vector<float> rings[2];
    // position is the write index, moved in whole steps and so exact as a float. A half depth of
    // zero makes the first block glide up from no sweep.
    float position = 0.0f, lastHalfDepth = 0.0f;
};
} // namespace

TEST (FlangerProcessorTest, EveryBlockGivesTheBitsOfThePlainPerSampleLoop)
{
    // At 1 kHz the 1.5 ms delay is under two samples: the sample after a
    // write reads it, and the effect must take such samples one by one.
    struct Case { double rate; int block; float depthMs, feedback, spread, hz, laterDepthMs; };
    // Odd block lengths such as 33, 257 and 4097 leave remainders when samples are taken in
    // groups. Where the last number differs from the depth, the delay also glides halfway through.
    const Case cases[] = { { 44100.0, 32, 5.0f, 5.0f, 150.0f, 0.184f, 5.0f },
                           { 48000.0, 33, 20.0f, 50.0f, 200.0f, 10.0f, 0.1f },
                           { 96000.0, 257, 0.1f, 0.0f, 0.0f, 3.0f, 12.0f },
                           { 48000.0, 1000, 12.0f, 35.0f, 100.0f, 7.0f, 20.0f },
                           { 44100.0, 4097, 20.0f, 50.0f, 60.0f, 10.0f, 3.0f },
                           { 96000.0, 8192, 8.0f, 20.0f, 180.0f, 0.5f, 8.0f },
                           { 1000.0, 31, 0.5f, 50.0f, 150.0f, 10.0f, 0.1f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, block " + juce::String (c.block) + ", depth " + juce::String (c.depthMs));
        kova::test::SharedTiming timing ((float) c.rate);
        FlangerProcessor flanger;
        flanger.depth.setPlainValue (c.depthMs);
        flanger.feedback.setPlainValue (c.feedback);
        flanger.spread.setPlainValue (c.spread);
        flanger.freq.setPlainValue (c.hz);
        flanger.prepareToPlay (c.rate, c.block);
        FlangerReference reference (c.rate);
        ASSERT_EQ (flanger.getRingLength(), (int) reference.rings[0].size());

        juce::Random random (5);
        juce::MidiBuffer midi;
        // At least six blocks, so the depth changes in block 3 or later, after the block with the
        // bad samples.
        const int blocks = std::max (6, (int) (0.6 * c.rate) / c.block);
        for (int b = 0; b < blocks; ++b)
        {
            // The depth glides once; one block brings NaN and infinities,
            // which must leave the effect playing, not stuck.
            if (b == blocks / 2)
                flanger.depth.setPlainValue (c.laterDepthMs);
            juce::AudioBuffer<float> buffer (2, c.block), expected (2, c.block);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < c.block; ++i)
                    buffer.setSample (ch, i, random.nextFloat() - 0.5f);
            if (b == 2)
            {
                buffer.setSample (0, c.block / 2, std::numeric_limits<float>::quiet_NaN());
                buffer.setSample (1, 0, std::numeric_limits<float>::infinity());
                buffer.setSample (0, c.block - 1, -std::numeric_limits<float>::infinity());
            }
            // Copied with the bad samples still in it, before the effect changes the buffer in
            // place.
            expected.makeCopyOf (buffer);
            flanger.processInternal (buffer, midi);
            // Must follow the effect's own call, which fills the LFO's work buffer with this
            // block's wave.
            reference.process (expected, flanger.lfo.getWorkBuffer().getReadPointer (0), flanger.depth.getPlainValue(),
                               flanger.feedback.getPlainValue(), flanger.spread.getPlainValueNormalised());
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < c.block; ++i)
                {
                    ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i))) << "block " << b << ", sample " << i;
                    ASSERT_EQ (buffer.getSample (ch, i), expected.getSample (ch, i)) << "block " << b << ", channel " << ch << ", sample " << i;
                }
        }
    }
}
