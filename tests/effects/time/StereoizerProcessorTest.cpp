/*
 * Exercises a stereo widener that averages its two inputs to mono, puts that sum on the left, and
 * puts on the right a copy whose frequency bins inside a band have their phases turned. Most tests
 * push whole blocks through runPair, skip the settling stretch and compare the rest with a signal
 * computed from its sample index, shifted by the effect's delay. Further down, a sample-by-sample
 * version of the same algorithm supplies the values the block-based effect has to match. An
 * instance is configured, prepared and then seeded, in that order, so its phases repeat from run
 * to run.
 */
#include <gtest/gtest.h>

#include "effects/time/StereoizerProcessor.h"
#include "effects/time/TimeFxTestSupport.h"
#include "framework/ModulatorTestSupport.h"
#include "support/AllocationCounter.h"

#include <array>
#include <cmath>
#include <limits>

using namespace kova::test::timefx;

namespace
{
constexpr double stereoizerProcessorRate = 48000.0;
constexpr int stereoizerProcessorBlock = 512;
constexpr double stereoizerProcessorTwoPi = juce::MathConstants<double>::twoPi;
// Past the load fade-in and the first frame.
constexpr size_t stereoizerProcessorSettled = 6000;

struct Stereoizer : StereoizerProcessor
{
    // Runs while the base part is still whole, because base destructors start after this body
    // ends.
    ~Stereoizer() override { shutDown(); }
    Stereoizer (float widthValue, float lowestHz, float highestHz, int blockSize = ::stereoizerProcessorBlock)
    {
        width.setPlainValue (widthValue);
        // Set quietly: a narrow band would otherwise push its edges apart.
        for (auto [p, hz] : { std::pair { &minFreq, lowestHz }, std::pair { &maxFreq, highestHz } })
            p->setValueNormalised (p->getNormalisableRange().convertTo0to1 (hz), false);
        prepareToPlay (::stereoizerProcessorRate, blockSize);
        // Each instance draws its bins' phases afresh: a fixed draw keeps a
        // bin's turn, and so how far a tone widens, the same from run to run.
        seedPhases (11);
    }
};

// Runs different signals left and right through the effect.
template <typename Left, typename Right>
std::vector<std::vector<float>> runPair (StereoizerProcessor& effect, int total, int blockSize, Left&& left, Right&& right)
{
    // The callables receive the absolute sample index, counted from zero in each call, once per
    // sample in rising order and left before right. A source with state, such as a random
    // generator, therefore gives a repeatable sequence.
    std::vector<std::vector<float>> out (2);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer (2, blockSize);
    // Whole blocks are run, so the output can be longer than total: 48000 samples in blocks of 512
    // take 94 blocks and return 48128. A source that reads from a vector needs that much spare
    // room.
    for (int start = 0; start < total; start += blockSize)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            buffer.setSample (0, i, left (start + i));
            buffer.setSample (1, i, right (start + i));
        }
        effect.processBlock (buffer, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                out[(size_t) c].push_back (buffer.getSample (c, i));
    }
    return out;
}

// Root mean square from index from to the end. from must be below x.size(), since the unsigned
// difference is the divisor.
double stereoizerProcessorRms (const std::vector<float>& x, size_t from)
{
    double sum = 0.0;
    for (size_t i = from; i < x.size(); ++i)
        sum += (double) x[i] * x[i];
    return std::sqrt (sum / (double) (x.size() - from));
}

// The phase comes from the absolute index rather than a running sum, so passing i minus a delay
// gives exactly the signal expected that many samples later.
float stereoizerProcessorSine (double hz, int i) { return (float) std::sin (stereoizerProcessorTwoPi * hz * i / stereoizerProcessorRate); }
} // namespace

TEST (StereoizerProcessorTest, AFreshStereoizerDecorrelatesTheWholeBandAtHalfWidth)
{
    StereoizerProcessor stereoizer;
    EXPECT_EQ (StereoizerProcessor::type, 54);
    EXPECT_EQ (stereoizer.getName(), "Stereoizer");
    ASSERT_EQ (stereoizer.getNumParams(), 4);
    EXPECT_FLOAT_EQ (stereoizer.mix.getValue(), 1.0f);
    EXPECT_FLOAT_EQ (stereoizer.width.getPlainValue(), 0.5f);
    // A new instance starts with its edges at 20 and 20000 Hz, while the parameters' own defaults,
    // checked next, are 200 and 8000 Hz. The two pairs differ, so both are pinned.
    EXPECT_NEAR (stereoizer.minFreq.getPlainValue(), 20.0f, 0.05f);
    EXPECT_NEAR (stereoizer.maxFreq.getPlainValue(), 20000.0f, 0.05f);
    EXPECT_NEAR (stereoizer.minFreq.getNormalisableRange().convertFrom0to1 (stereoizer.minFreq.getDefaultValue()), 200.0f, 0.1f);
    EXPECT_NEAR (stereoizer.maxFreq.getNormalisableRange().convertFrom0to1 (stereoizer.maxFreq.getDefaultValue()), 8000.0f, 0.1f);
}

// Left is the input's mono sum rebuilt with its own phases: the same signal,
// one frame less a sample later, at unit gain, whatever the stereoizerProcessorBlock length.
TEST (StereoizerProcessorTest, TheLeftChannelIsTheMonoSumUnchangedOneFrameLate)
{
    kova::test::SharedTiming timing ((float) stereoizerProcessorRate);
    for (int blockSize : { 512, 100, 1 })
    {
        Stereoizer stereoizer (1.0f, 20.0f, 20000.0f, blockSize);
        const int delay = stereoizer.getDelaySamples();
        EXPECT_EQ (delay, stereoizer.getFftSize() - 1);
        const auto out = runPair (stereoizer, 24000, blockSize, [] (int i) { return 0.6f * stereoizerProcessorSine (440.0, i); },
                                  [] (int i) { return 0.3f * stereoizerProcessorSine (1250.0, i); });
        float worst = 0.0f;
        for (size_t i = stereoizerProcessorSettled; i < out[0].size(); ++i)
        {
            // An output sample is compared with the input one delay earlier. With a frame of 512
            // the delay is 511, so output 6000 is checked against input 5489; the index stays
            // positive because settling is longer than the delay.
            const int from = (int) i - delay;
            const float mono = 0.5f * (0.6f * stereoizerProcessorSine (440.0, from) + 0.3f * stereoizerProcessorSine (1250.0, from));
            worst = juce::jmax (worst, std::abs (out[0][i] - mono));
        }
        EXPECT_LT (worst, 2.0e-3f) << "block " << blockSize;
    }
}

TEST (StereoizerProcessorTest, WidthZeroGivesTwoEqualChannels)
{
    kova::test::SharedTiming timing ((float) stereoizerProcessorRate);
    Stereoizer stereoizer (0.0f, 20.0f, 20000.0f);
    juce::Random random (9);
    const auto out = runPair (stereoizer, 12000, stereoizerProcessorBlock, [&] (int) { return random.nextFloat() - 0.5f; },
                              [] (int i) { return 0.3f * stereoizerProcessorSine (700.0, i); });
    // Equality is exact, not approximate: a turn of zero has cosine 1 and sine 0, which leaves the
    // right channel's bins as they were.
    for (size_t i = stereoizerProcessorSettled; i < out[0].size(); ++i)
        ASSERT_EQ (out[0][i], out[1][i]) << i;
    // Two silent channels would be equal too, so a level is required. Half the noise has an RMS
    // near 0.144 and half the sine near 0.106, together about 0.18.
    EXPECT_GT (stereoizerProcessorRms (out[0], stereoizerProcessorSettled), 0.1);
}

// A mono signal comes out with a side that grows with "Width", while the
// left channel keeps the mono sum.
TEST (StereoizerProcessorTest, WidthWidensTheSideOfAMonoSignalAndKeepsItsMonoSumOnTheLeft)
{
    kova::test::SharedTiming timing ((float) stereoizerProcessorRate);
    double previousSide = 0.0;
    for (float widthValue : { 0.25f, 0.5f, 1.0f })
    {
        Stereoizer stereoizer (widthValue, 20.0f, 20000.0f);
        juce::Random random (4);
        // Noise without content at Nyquist, the one bin the frames leave out.
        std::vector<float> noise (48000 + stereoizerProcessorBlock);
        float previous = 0.0f;
        for (auto& x : noise)
        {
            const float next = random.nextFloat() - 0.5f;
            // Adding neighbouring samples cancels a signal that flips sign at each sample, which
            // is what a Nyquist tone does.
            x = previous + next;
            previous = next;
        }
        const auto source = [&] (int i) { return noise[(size_t) i]; };
        // The same source on both sides makes the mono sum equal to the input, so a difference
        // between the outputs comes from the turned bins.
        const auto out = runPair (stereoizer, 48000, stereoizerProcessorBlock, source, source);

        std::vector<float> side;
        for (size_t i = 0; i < out[0].size(); ++i)
            side.push_back (0.5f * (out[1][i] - out[0][i]));
        const double left = stereoizerProcessorRms (out[0], stereoizerProcessorSettled), right = stereoizerProcessorRms (out[1], stereoizerProcessorSettled), sideLevel = stereoizerProcessorRms (side, stereoizerProcessorSettled);
        // Turned phases across neighbouring bins smear each frame, and the
        // synthesis window trims some of it: the right channel comes out
        // a little quieter, the more so the wider.
        EXPECT_GT (right / left, 0.6) << widthValue;
        EXPECT_LE (right / left, 1.0) << widthValue;
        // The first pass compares with zero and just needs some side; the next two need at least a
        // fifth more than the width before.
        EXPECT_GT (sideLevel, previousSide * 1.2) << widthValue;
        previousSide = sideLevel;
        // The left channel still carries the input.
        const int delay = stereoizer.getDelaySamples();
        for (size_t i = stereoizerProcessorSettled; i < out[0].size(); i += 97)
            ASSERT_NEAR (out[0][i], noise[i - (size_t) delay], 5.0e-3f) << i;
    }
    EXPECT_GT (previousSide, 0.1) << "a full-width side is a large part of the signal";
}

TEST (StereoizerProcessorTest, OnlyBinsInsideTheBandAreTurned)
{
    kova::test::SharedTiming timing ((float) stereoizerProcessorRate);
    // At 93.75 Hz spacing, bin 11 lies at 1031.25 Hz and bin 12 at 1125 Hz, so the first band
    // falls between them although the 1078 Hz tone is inside it. In the second case the tone, at
    // bin 64, is far above the band.
    struct Case { float lowest, highest, hz; bool widened; };
    // Bins are 93.75 Hz apart at this stereoizerProcessorBlock length: 1040 .. 1120 Hz holds none.
    for (const auto& c : { Case { 1040.0f, 1120.0f, 1078.0f, false },
                           Case { 200.0f, 1000.0f, 6000.0f, false },
                           Case { 200.0f, 8000.0f, 1078.0f, true } })
    {
        Stereoizer stereoizer (1.0f, c.lowest, c.highest);
        const auto source = [&] (int i) { return 0.5f * stereoizerProcessorSine (c.hz, i); };
        const auto out = runPair (stereoizer, 24000, stereoizerProcessorBlock, source, source);
        float difference = 0.0f;
        for (size_t i = stereoizerProcessorSettled; i < out[0].size(); ++i)
            difference = juce::jmax (difference, std::abs (out[0][i] - out[1][i]));
        if (c.widened)
        {
            EXPECT_GT (difference, 0.05f) << c.lowest << " .. " << c.highest;
            // A sine of amplitude 0.5 has an RMS of 0.354, so the left channel must keep its level
            // while the right is turned.
            EXPECT_NEAR (stereoizerProcessorRms (out[0], stereoizerProcessorSettled), 0.5 / std::sqrt (2.0), 0.01);
        }
        else
        {
            EXPECT_LT (difference, 1.0e-3f) << c.lowest << " .. " << c.highest;
        }
    }
}

// Moving one edge pushes the other until they are 0.1 apart in normalised value, and the pushed
// edge stops at the end of its range. Minimum to 0.5 lifts a maximum of 0.55 to 0.6; minimum to
// 0.95 would ask for 1.05 and gets 1.0. An edge already far enough away, such as 0.9 against 0.3,
// stays put.
TEST (StereoizerProcessorTest, TheBandEdgesKeepATenthOfTheKnobApart)
{
    struct Case { bool movesMin; float to, otherBefore, otherAfter; };
    for (const auto& c : { Case { true, 0.5f, 0.55f, 0.6f },
                           Case { true, 0.95f, 0.97f, 1.0f },
                           Case { true, 0.3f, 0.9f, 0.9f },
                           Case { false, 0.5f, 0.45f, 0.4f },
                           Case { false, 0.05f, 0.02f, 0.0f } })
    {
        StereoizerProcessor stereoizer;
        auto& moved = c.movesMin ? stereoizer.minFreq : stereoizer.maxFreq;
        auto& other = c.movesMin ? stereoizer.maxFreq : stereoizer.minFreq;
        // The other edge is placed without notification so that this step pushes nothing; the
        // notified change on the next line is the one under test.
        other.setValueNormalised (c.otherBefore, false);
        moved.setValueNormalised (c.to, true);
        EXPECT_NEAR (moved.getValue(), c.to, 1.0e-4f);
        EXPECT_NEAR (other.getValue(), c.otherAfter, 1.0e-3f) << c.to;
    }
}

TEST (StereoizerProcessorTest, ASwitchedOffStereoizerPassesTheBlockUnchanged)
{
    kova::test::SharedTiming timing ((float) stereoizerProcessorRate);
    Stereoizer stereoizer (1.0f, 20.0f, 20000.0f);
    stereoizer.enabledParam.setPlainValue (0.0f);
    const auto out = runPair (stereoizer, 4096, stereoizerProcessorBlock, [] (int i) { return stereoizerProcessorSine (300.0, i); }, [] (int i) { return stereoizerProcessorSine (900.0, i); });
    for (size_t i = 4096; i < out[0].size(); ++i)
    {
        ASSERT_NEAR (out[0][i], stereoizerProcessorSine (300.0, (int) i), 1.0e-6f);
        ASSERT_NEAR (out[1][i], stereoizerProcessorSine (900.0, (int) i), 1.0e-6f);
    }
}

TEST (StereoizerProcessorTest, AMonoBlockCarriesItsOwnChannelAtFullLevel)
{
    kova::test::SharedTiming timing ((float) stereoizerProcessorRate);
    Stereoizer stereoizer (1.0f, 20.0f, 20000.0f);
    const auto out = runEffect (stereoizer, 12000, stereoizerProcessorBlock, [] (int i) { return 0.5f * stereoizerProcessorSine (440.0, i); }, 1)[0];
    const int delay = stereoizer.getDelaySamples();
    // A single channel averaged with a silent second one would come out at 0.25, so the expected
    // 0.5 shows that no halving takes place.
    for (size_t i = stereoizerProcessorSettled; i < out.size(); i += 13)
        ASSERT_NEAR (out[i], 0.5f * stereoizerProcessorSine (440.0, (int) i - delay), 2.0e-3f) << i;
}

TEST (StereoizerProcessorTest, TheFrameWorkAllocatesNothingWhileProcessing)
{
    kova::test::SharedTiming timing ((float) stereoizerProcessorRate);
    Stereoizer stereoizer (1.0f, 200.0f, 8000.0f, 4096);
    juce::AudioBuffer<float> buffer (2, 4096);
    juce::MidiBuffer midi;
    for (int b = 0; b < 3; ++b)
        stereoizer.processBlock (buffer, midi);
    // Counting starts after the buffers exist and three blocks have run, so set-up and first-use
    // allocations stay out of the totals. With the reference's sizes, a 4096-sample block spans
    // four hops of 1024, so frame work falls inside the counted stretch.
    kova::test::ScopedAllocationCounter counter;
    for (int b = 0; b < 10; ++b)
    {
        for (int i = 0; i < 4096; ++i)
            buffer.setSample (0, i, buffer.getSample (1, i) * 0.5f + stereoizerProcessorSine (500.0, i));
        stereoizer.processBlock (buffer, midi);
    }
    EXPECT_EQ (counter.getAllocations(), 0u);
    EXPECT_EQ (counter.getDeallocations(), 0u);
}

TEST (StereoizerProcessorTest, TheScopeGetsEveryTenthOutputSample)
{
    kova::test::SharedTiming timing ((float) stereoizerProcessorRate);
    Stereoizer stereoizer (1.0f, 20.0f, 20000.0f, 64);
    // 37-sample blocks: the decimation runs on across stereoizerProcessorBlock edges.
    runPair (stereoizer, 37 * 20, 37, [] (int i) { return stereoizerProcessorSine (300.0, i); }, [] (int) { return 0.0f; });
    // 740 samples give 74 values. A counter that restarted with each 37-sample block and took its
    // first sample would give 4 per block, or 80.
    EXPECT_EQ (stereoizer.leftScope->getNumReady(), 74);
    EXPECT_EQ (stereoizer.rightScope->getNumReady(), 74);
}

namespace
{
// The effect as a plain per-sample loop: a frame at every hop's last
// sample, each bin turned with the library's own sine and cosine, the
// frames added into the output ring one sample at a time.
struct StereoizerReference
{
    // The frame length is the block size rounded up to a power of two, at least 512: 100 gives 512
    // and 1000 gives 1024. Reading starts hop - 1 slots before the ring's slot 0, where the first
    // frame is written. With n = 512 and hop = 128 it starts at 1921 and reaches 0 on the 128th
    // sample, just as that frame is made. The newest input sits at frame position 511, hence the
    // delay of n - 1.
    StereoizerReference (double sampleRate, int blockSize, juce::int64 seed, float widthValue, float lowest, float highest)
        : n (juce::jmax (512, juce::nextPowerOfTwo (blockSize))), hop (n / 4), rate (sampleRate),
          amount (widthValue), low (lowest), high (highest), fft (juce::roundToInt (std::log2 ((double) n))),
          window ((size_t) n), history ((size_t) n), pending ((size_t) hop), left ((size_t) (2 * n)), right ((size_t) (2 * n)),
          ringLeft ((size_t) (4 * n)), ringRight ((size_t) (4 * n)), readPos (4 * n - (hop - 1))
    {
        for (int i = 0; i < n; ++i)
            window[(size_t) i] = 0.5f * (1.0f - std::cos (juce::MathConstants<float>::twoPi * (float) i / (float) n));
        // One draw per bin in rising order, mapped from 0..1 to -pi..pi. The comparison depends on
        // the effect drawing the same sequence from the same seed.
        juce::Random random (seed);
        for (auto& phase : phases)
            phase = random.nextFloat() * juce::MathConstants<float>::twoPi - juce::MathConstants<float>::pi;
    }

    // Makes one frame from the last n mono samples: window, transform, turn the right channel's
    // bins, transform back, window again and add to the ring. Needs pending to hold a full hop,
    // which process ensures.
    void frame()
    {
        std::copy (history.begin() + hop, history.end(), history.begin());
        std::copy (pending.begin(), pending.end(), history.end() - hop);
        for (int i = 0; i < n; ++i)
            left[(size_t) i] = history[(size_t) i] * window[(size_t) i];
        fft.performRealForward (left.data());
        const float binHz = (float) rate / (float) n;
        for (int i = 0; i < n / 2; ++i)
        {
            float re = left[(size_t) (2 * i)], im = left[(size_t) (2 * i + 1)];
            const float f = (float) i * binHz;
            if (f >= low && f <= high)
            {
                // Both terms scale with amount, so zero width turns nothing. A phase of 2.0 at
                // width 0.5 gives 1.0, plus a slow sway of at most 0.075. In a frame of 8192 the
                // highest bin handled is 4095, the last one with a phase of its own.
                const float offset = (i < 4096 ? phases[(size_t) i] : 0.0f) * amount
                                   + std::sin ((float) i * 0.02f + wobble) * amount * 0.15f;
                const float c = std::cos (offset), s = std::sin (offset);
                // A plain rotation, which changes the bin's phase and keeps its magnitude. The new
                // real part waits in a temporary because the next line still needs the old one.
                const float turnedRe = re * c - im * s;
                im = re * s + im * c;
                re = turnedRe;
            }
            right[(size_t) (2 * i)] = re;
            right[(size_t) (2 * i + 1)] = im;
        }
        // Entries n and n + 1 are the real and imaginary parts of the Nyquist bin, which the loop
        // above does not reach. Clearing them in both channels keeps left and right alike there.
        for (auto* s : { &left, &right })
            (*s)[(size_t) n] = (*s)[(size_t) n + 1] = 0.0f;
        // Advances once per frame, even at zero width, so a width raised later meets the sway at
        // the same point as in the effect.
        wobble += 0.002f;
        fft.performRealInverse (left.data());
        fft.performRealInverse (right.data());
        for (int k = 0; k < n; ++k)
        {
            const auto at = (size_t) ((outputPos + k) % (4 * n));
            // The window is applied twice, and frames overlap four deep. At a frame's start the
            // four squared window values are 0, 0.25, 1 and 0.25, which add up to 1.5; dividing by
            // that restores unit gain.
            const float w = window[(size_t) k] * (1.0f / 1.5f);
            ringLeft[at] += left[(size_t) k] * w;
            ringRight[at] += right[(size_t) k] * w;
        }
        outputPos = (outputPos + hop) % (4 * n);
    }

    // Replaces the two samples in place with the outputs due at this moment.
    void process (float& l, float& r)
    {
        // Each channel is cleaned before the sum, so a NaN on one side costs that side's sample
        // and leaves the other's half intact.
        l = std::isfinite (l) ? l : 0.0f;
        r = std::isfinite (r) ? r : 0.0f;
        pending[(size_t) count++] = (l + r) * 0.5f;
        // The frame has to be made before the read below, since its first sample is due for output
        // at this very step.
        if (count == hop)
        {
            frame();
            count = 0;
        }
        l = ringLeft[(size_t) readPos];
        r = ringRight[(size_t) readPos];
        // A slot is emptied once read, because frames are added to the ring and a later lap would
        // otherwise pile onto old output.
        ringLeft[(size_t) readPos] = ringRight[(size_t) readPos] = 0.0f;
        readPos = (readPos + 1) % (4 * n);
    }

    // These two come first because members are initialised in declaration order, and the
    // transform, the buffers and the read position are sized from them.
    const int n, hop;
    const double rate;
    // Not const, unlike the band edges: the comparison test changes the width part way through.
    float amount;
    const float low, high;
    FourierTransform fft;
    std::array<float, 4096> phases {};
    std::vector<float> window, history, pending, left, right, ringLeft, ringRight;
    int readPos, outputPos = 0, count = 0;
    float wobble = 0.0f;
};
} // namespace

TEST (StereoizerProcessorTest, TheBlockFormMatchesAPlainPerSampleLoopAtEveryRateAndBlockSize)
{
    // The width moves half way (to none, from none, to another amount) or stays.
    struct Case { double rate; int prepared; float width, lowest, highest, widthLater; };
    for (const auto c : { Case { 44100.0, 32, 0.5f, 20.0f, 20000.0f, 0.0f }, Case { 48000.0, 512, 1.0f, 200.0f, 8000.0f, 0.5f },
                          Case { 96000.0, 1000, 0.3f, 500.0f, 2000.0f, 0.3f }, Case { 48000.0, 8192, 0.8f, 20.0f, 20000.0f, 1.0f },
                          Case { 44100.0, 100, 0.0f, 20.0f, 20000.0f, 0.7f } })
    {
        SCOPED_TRACE (std::to_string (c.rate) + " Hz, blocks of " + std::to_string (c.prepared));
        Stereoizer effect (c.width, c.lowest, c.highest, c.prepared);
        // Prepares again at the case's own rate, as the constructor used 48000 Hz, and then seeds
        // with the value the reference is given.
        effect.prepareToPlay (c.rate, c.prepared);
        effect.seedPhases (99);
        // Values are read back from the parameters, so any rounding in their conversion reaches
        // both sides and no bin near an edge is judged differently.
        StereoizerReference reference (c.rate, c.prepared, 99, effect.width.getPlainValue(),
                                       effect.minFreq.getPlainValue(), effect.maxFreq.getPlainValue());
        ASSERT_EQ (effect.getFftSize(), reference.n);

        juce::Random random (5);
        juce::MidiBuffer midi;
        // Longer than the ring's 4n slots, so its wrap-around is covered as well.
        const int total = 4 * reference.n + 3 * c.prepared;
        // Odd block lengths up to the prepared one, and a few samples the
        // effect must take as silence.
        const int lengths[] = { c.prepared, 1, juce::jmax (1, c.prepared / 3), 7, juce::jmax (1, c.prepared - 1) };
        double worst = 0.0;
        for (int done = 0, turn = 0; done < total; ++turn)
        {
            const int length = juce::jmin (lengths[turn % 5], total - done);
            // True for exactly one block, the one that reaches the halfway sample. Both sides
            // change width before that block is processed, so the same frames see the new value.
            if (done < total / 2 && done + length >= total / 2)
            {
                effect.width.setPlainValue (c.widthLater);
                reference.amount = effect.width.getPlainValue();
            }
            juce::AudioBuffer<float> block (2, length);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < length; ++i)
                    block.setSample (ch, i, 0.5f * (random.nextFloat() - 0.5f));
            if (turn == 3)
                block.setSample (0, 0, std::numeric_limits<float>::quiet_NaN());
            if (turn == 6)
                block.setSample (1, length - 1, std::numeric_limits<float>::infinity());
            // Copied before processing, because the effect overwrites block and the reference
            // needs the same raw input, bad samples included.
            juce::AudioBuffer<float> expected (block);
            effect.processInternal (block, midi);
            for (int i = 0; i < length; ++i)
            {
                float l = expected.getSample (0, i), r = expected.getSample (1, i);
                reference.process (l, r);
                worst = std::max ({ worst, (double) std::abs (block.getSample (0, i) - l), (double) std::abs (block.getSample (1, i) - r) });
                // Needed beside the error bound: a NaN compares false in std::max and would leave
                // worst unchanged.
                ASSERT_TRUE (std::isfinite (block.getSample (0, i)) && std::isfinite (block.getSample (1, i)));
            }
            done += length;
        }
        EXPECT_LT (worst, 1.0e-6) << "more than -120 dB apart";
    }
}

// Phases drawn again after frames were made are the ones the next frames
// turn by: once the ring holds only those frames, the effect sounds as one
// that had them from the start.
TEST (StereoizerProcessorTest, PhasesDrawnAgainTurnTheFramesAfterThem)
{
    kova::test::SharedTiming timing ((float) stereoizerProcessorRate);
    Stereoizer reseeded (0.6f, 20.0f, 20000.0f), seeded (0.6f, 20.0f, 20000.0f);
    reseeded.seedPhases (3);
    seeded.seedPhases (4);
    juce::Random random (8);
    std::vector<float> noise (16 * stereoizerProcessorBlock);
    for (auto& x : noise)
        x = random.nextFloat() - 0.5f;
    const auto source = [&noise] (int i) { return noise[(size_t) i]; };
    const int fftSize = seeded.getFftSize();
    std::vector<std::vector<float>> out[2];
    // Neither instance is reset between the halves, so both have made the same number of frames
    // when the phases are drawn again. The second pass overwrites out, leaving just the half after
    // the new draw.
    for (int half = 0; half < 2; ++half)
    {
        if (half == 1)
            reseeded.seedPhases (4);
        // runPair counts from zero in each call; the offset of 4096 samples lets the second half
        // carry on through the noise.
        const auto shifted = [&source, half] (int i) { return source (i + half * 8 * stereoizerProcessorBlock); };
        out[0] = runPair (reseeded, 8 * stereoizerProcessorBlock, stereoizerProcessorBlock, shifted, shifted);
        out[1] = runPair (seeded, 8 * stereoizerProcessorBlock, stereoizerProcessorBlock, shifted, shifted);
    }
    double side = 0.0;
    // The last frame with the old phases is made on the first half's final sample and sounds for
    // 512 samples, up to index 510 of this half. From index 512 on, the two outputs must agree
    // exactly.
    for (size_t i = (size_t) fftSize; i < out[0][1].size(); ++i)
    {
        ASSERT_EQ (out[0][1][i], out[1][1][i]) << i;
        side = std::max (side, (double) std::abs (out[0][1][i] - out[0][0][i]));
    }
    // Shows that the right channel really was turned; with no widening, the equality above would
    // hold whatever the phases were.
    EXPECT_GT (side, 0.05);
}
