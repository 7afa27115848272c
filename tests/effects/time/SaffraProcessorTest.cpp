/*
 * Checks the Saffra effect from its single curves up to the whole signal path: saturation and soft
 * clip, nested equaliser, 8 kHz low-pass, limiter switch and parameter setup. Most signal tests
 * compare against an independent reference, such as std::tanh, a juce::IIRFilter or a second
 * processor fed the same input. Processors and filters carry state from block to block, so
 * references must see the same blocks in the same order, including those left out of the
 * comparison. Where two routes through the code must agree exactly, samples are compared by their
 * bytes; elsewhere a small tolerance applies.
 */
#include <gtest/gtest.h>

#include "effects/time/SaffraProcessor.h"
#include "support/TestEnvironment.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr double saffraRate = 48000.0;
constexpr int saffraProcessorBlockSize = 480;

// RMS of the last quarter of a sine of the given amplitude through the
// Saffra's own processing (both channels fed, channel 0 read).
double sineRms (SaffraProcessor& saffra, double hz, float amplitude, int channels = 2,
                std::vector<float>* lastBlocks = nullptr)
{
    juce::MidiBuffer midi;
    // 0.4 seconds make 19200 samples, or 40 blocks. The first 30 let ramps and filters settle and
    // the last 10 are measured: 4800 samples, a tenth of a second, which holds whole cycles for
    // any frequency that is a multiple of 10 Hz and so keeps the RMS free of a partial cycle.
    const int blocks = (int) (0.4 * saffraRate) / saffraProcessorBlockSize;
    double sum = 0.0;
    int count = 0;
    // The phase lives outside the block loop so that the sine runs on without a jump at block
    // borders.
    double phase = 0.0;
    for (int b = 0; b < blocks; ++b)
    {
        juce::AudioBuffer<float> buffer (channels, saffraProcessorBlockSize);
        for (int i = 0; i < saffraProcessorBlockSize; ++i)
        {
            const float x = amplitude * (float) std::sin (phase);
            phase += juce::MathConstants<double>::twoPi * hz / saffraRate;
            for (int c = 0; c < channels; ++c)
                buffer.setSample (c, i, x);
        }
        saffra.processInternal (buffer, midi);
        if (b < blocks * 3 / 4)
            continue;
        for (int i = 0; i < saffraProcessorBlockSize; ++i)
        {
            const float y = buffer.getSample (0, i);
            sum += (double) y * y;
            ++count;
            // The optional vector receives the measured samples themselves and is appended to, not
            // cleared, so callers pass an empty one.
            if (lastBlocks != nullptr)
                lastBlocks->push_back (y);
        }
    }
    return std::sqrt (sum / count);
}

// Gives each test a freshly prepared and enabled processor. Tests that change a switch or gain do
// so after this preparation and rely on the late measuring window, or prepare again.
class SaffraTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        saffra.prepareToPlay (saffraRate, saffraProcessorBlockSize);
        saffra.enabledParam.setPlainValue (1.0f);
    }

    // Declared before the processor, so the folders are in place when it is constructed and still
    // there when it is destroyed.
    kova::test::ScopedDataFolders folders;
    SaffraProcessor saffra;
};

TEST (SaffraCurves, TheSaturationFollowsItsCurveAndNeverLeavesFullScale)
{
    struct Case { float in, out; };
    // The curve is tanh(x) / tanh(1) followed by the soft clip 1.5 (v - v^3 / 3). Input 0.5 gives
    // v = 0.6068 and output 0.79847; input 1 gives exactly the peak of 1. Large inputs approach v
    // = 1.3130, beyond that peak, and therefore settle at 0.83768 instead of 1.
    const Case cases[] = { { 0.0f, 0.0f }, { 1.0f, 1.0f }, { -1.0f, -1.0f }, { 0.5f, 0.79847f }, { -0.5f, -0.79847f },
                           { 0.01f, 0.019696f }, { 10.0f, 0.83768f }, { -100.0f, -0.83768f } };
    for (const auto& c : cases)
        EXPECT_NEAR (SaffraProcessor::saturate (c.in), c.out, 2.0e-4f) << "input " << c.in;
    for (float x = -20.0f; x <= 20.0f; x += 0.01f)
        ASSERT_LE (std::abs (SaffraProcessor::saturate (x)), 1.0f) << x;
}

// The saturation runs four samples at a time with its own tanh: against the
// plain per-sample form with std::tanh it stays within a few units in the
// last place (far below -120 dB), over the whole range, for tiny and huge
// inputs, and for blocks whose length leaves any remainder of four.
TEST (SaffraCurves, TheBlockSaturationMatchesThePlainFormWithStdTanh)
{
    const auto plain = [] (float x)
    {
        float y = std::tanh (x) / 0.76159416f;
        SaffraProcessor::softClip (&y, 1);
        return y;
    };
    std::vector<float> inputs;
    // Three sets of inputs: a dense sweep over the bend of the curve, magnitudes growing by 5
    // percent from 1e-30 up to 1 in both signs, and extremes. Infinity and NaN stay out because
    // each output here must be finite.
    for (float x = -12.0f; x <= 12.0f; x += 0.000977f)
        inputs.push_back (x);
    for (float x = 1.0e-30f; x < 1.0f; x *= 1.05f)
    {
        inputs.push_back (x);
        inputs.push_back (-x);
    }
    for (float x : { 0.0f, -0.0f, 20.0f, -20.0f, 1.0e6f, -1.0e6f, std::numeric_limits<float>::max(),
                     -std::numeric_limits<float>::max() })
        inputs.push_back (x);

    // Lengths 1 to 3 never fill a group of four, 4 fills one exactly, 5 and 7 leave one and three
    // samples over, and 8192 is a long run of full groups.
    for (int length : { 1, 2, 3, 4, 5, 7, 8192 })
    {
        SCOPED_TRACE (length);
        float worst = 0.0f, worstTiny = 0.0f;
        for (size_t start = 0; start < inputs.size(); start += (size_t) length)
        {
            const auto count = (int) std::min ((size_t) length, inputs.size() - start);
            // Saturation works in place, so a copy is processed and the original inputs remain for
            // the reference.
            std::vector<float> block (inputs.begin() + (long) start, inputs.begin() + (long) start + count);
            SaffraProcessor::saturate (block.data(), count);
            for (int i = 0; i < count; ++i)
            {
                const float x = inputs[start + (size_t) i], expected = plain (x);
                ASSERT_TRUE (std::isfinite (block[(size_t) i])) << x;
                ASSERT_LE (std::abs (block[(size_t) i]), 1.0f) << x;
                const float error = std::abs (block[(size_t) i] - expected);
                // The absolute error says nothing about quiet samples: an input of 1e-10 gives
                // about 2e-10, and even an output of zero would pass the 5e-7 limit. That is why
                // inputs below 0.001 are also judged relative to the expected value, with zero
                // excluded to avoid dividing by it.
                worst = juce::jmax (worst, error);
                // Quiet signals keep their shape: relative to a tiny input's output.
                if (std::abs (x) < 1.0e-3f && x != 0.0f)
                    worstTiny = juce::jmax (worstTiny, error / std::abs (expected));
                if (i == 0 && length == 1)
                {
                    EXPECT_EQ (SaffraProcessor::saturate (x), block[0]) << x;
                }
            }
        }
        EXPECT_LT (worst, 5.0e-7f);
        EXPECT_LT (worstTiny, 5.0e-7f);
    }
}

// A block runs many samples side by side (eight or sixteen where the CPU
// allows), a lone sample or a block's last few the narrow way: every sample
// must come out with the same bits on either road, wherever it sits in a
// block, with or without denormals flushed, hostile values included.
TEST (SaffraCurves, EverySampleOfABlockHasTheBitsOfItsOwnSaturation)
{
    std::vector<float> inputs;
    juce::Random random (5);
    for (int i = 0; i < 20000; ++i)
    {
        // The exponent is spread evenly from -6 to 2, so small magnitudes are as well represented
        // as large ones; plain uniform noise would hardly contain any.
        const float scale = std::pow (10.0f, random.nextFloat() * 8.0f - 6.0f);
        inputs.push_back ((random.nextFloat() * 2.0f - 1.0f) * scale);
    }
    // The special values are inserted at random places so that they land at different positions
    // within a group, next to ordinary samples they must not affect. 1e-40 is a denormal float.
    for (float x : { 0.0f, -0.0f, 1.0e-40f, -1.0e-40f, 1.0e-30f, 8.9f, 9.1f, 40.0f, 1.0e30f, -1.0e30f,
                     std::numeric_limits<float>::max(), std::numeric_limits<float>::infinity(),
                     -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN() })
        inputs.insert (inputs.begin() + (long) random.nextInt ((int) inputs.size()), x);

    for (bool flushed : { false, true })
    {
        // Flushing lasts as long as this object, that is to the end of the loop pass. The pointer
        // lets the object be created conditionally yet outlive the if.
        std::unique_ptr<juce::ScopedNoDenormals> noDenormals;
        if (flushed)
            noDenormals = std::make_unique<juce::ScopedNoDenormals>();
        // The single-sample results are computed anew in each mode, since flushing may change what
        // a denormal input gives.
        std::vector<float> alone (inputs.size());
        for (size_t i = 0; i < inputs.size(); ++i)
            alone[i] = SaffraProcessor::saturate (inputs[i]);
        // Lengths sit just below, on and just above 8, 16 and 512, so the change from wide groups
        // to leftovers falls on different inputs each time. Bytes are compared because NaN is
        // unequal to itself and 0 equals -0.
        for (int length : { 3, 4, 7, 8, 15, 16, 17, 31, 100, 511, 512, 513, 1000, 8192 })
        {
            SCOPED_TRACE (std::to_string (length) + (flushed ? " flushed" : ""));
            for (size_t start = 0; start < inputs.size(); start += (size_t) length)
            {
                const auto count = (int) std::min ((size_t) length, inputs.size() - start);
                std::vector<float> block (inputs.begin() + (long) start, inputs.begin() + (long) start + count);
                SaffraProcessor::saturate (block.data(), count);
                for (int i = 0; i < count; ++i)
                    ASSERT_EQ (0, std::memcmp (&block[(size_t) i], &alone[start + (size_t) i], sizeof (float)))
                        << "input " << inputs[start + (size_t) i] << " at " << i;
            }
        }
    }
}

// The cubic 1.5 (x - x^3 / 3) is computed first and its result clamped. Clamping the input instead
// would turn 1.5 and 2 into 1, whereas the curve gives 0.5625 and -1.
TEST (SaffraCurves, TheSoftClipIsTheCubicClampedToFullScale)
{
    float x[] = { 0.5f, 1.0f, 1.5f, 2.0f, -3.0f };
    SaffraProcessor::softClip (x, 5);
    EXPECT_NEAR (x[0], 1.5f * (0.5f - 0.125f / 3.0f), 1.0e-6f);
    EXPECT_FLOAT_EQ (x[1], 1.0f);
    EXPECT_NEAR (x[2], 0.5625f, 1.0e-6f); // folds back past its peak
    EXPECT_FLOAT_EQ (x[3], -1.0f);         // 1.5 (2 - 8/3) = -1
    EXPECT_FLOAT_EQ (x[4], 1.0f);          // 1.5 (-3 + 9) clamped
}

TEST_F (SaffraTest, WithBothSwitchesOffTheOutputIsTheEqualisers)
{
    saffra.useLimiter.setPlainValue (0.0f);
    saffra.filterMix.setPlainValue (0.0f);
    // The band is moved so that the equaliser has an audible effect to compare. Here the gain
    // changes after preparation and in the reference before it; the comparison starts 300 ms in,
    // when that difference has died away.
    saffra.bandGains[5]->setPlainValue (-12.0f);

    GraphicEQProcessor reference;
    reference.getBandGain (5).setPlainValue (-12.0f);
    reference.prepareToPlay (saffraRate, saffraProcessorBlockSize);

    std::vector<float> ours, theirs;
    sineRms (saffra, 440.0, 0.3f, 2, &ours);
    juce::MidiBuffer midi;
    double phase = 0.0;
    const int blocks = (int) (0.4 * saffraRate) / saffraProcessorBlockSize;
    for (int b = 0; b < blocks; ++b)
    {
        juce::AudioBuffer<float> buffer (2, saffraProcessorBlockSize);
        for (int i = 0; i < saffraProcessorBlockSize; ++i)
        {
            const float x = 0.3f * (float) std::sin (phase);
            phase += juce::MathConstants<double>::twoPi * 440.0 / saffraRate;
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, x);
        }
        reference.processBlock (buffer, midi);
        // The same last quarter that sineRms collects, so both vectors hold 4800 samples and match
        // index by index.
        if (b >= blocks * 3 / 4)
            for (int i = 0; i < saffraProcessorBlockSize; ++i)
                theirs.push_back (buffer.getSample (0, i));
    }
    ASSERT_EQ (ours.size(), theirs.size());
    for (size_t i = 0; i < ours.size(); ++i)
        ASSERT_NEAR (ours[i], theirs[i], 1.0e-5f) << i;
}

// At its defaults the nested equaliser leaves the sound alone: with the
// low-pass off the output is the input, with it on (its default) the output
// is the input through that low-pass alone, at any rate and block size.
TEST (SaffraFlat, TheNestedEqualiserAtItsDefaultsAddsNoColour)
{
    kova::test::ScopedDataFolders folders;
    struct Case { double rate; int block; };
    for (const auto& c : { Case { 44100.0, 32 }, Case { 48000.0, 480 }, Case { 96000.0, 8192 } })
    {
        for (bool filterOn : { false, true })
        {
            SCOPED_TRACE (juce::String (c.rate) + " Hz, " + juce::String (c.block) + (filterOn ? ", low-pass on" : ", low-pass off"));
            SaffraProcessor saffra;
            saffra.filterMix.setPlainValue (filterOn ? 1.0f : 0.0f);
            saffra.prepareToPlay (c.rate, c.block);
            juce::IIRFilter reference;
            reference.setCoefficients (juce::IIRCoefficients::makeLowPass (c.rate, 8000.0));

            juce::MidiBuffer midi;
            juce::Random random (5);
            juce::AudioBuffer<float> buffer (2, c.block);
            std::vector<float> expected ((size_t) c.block);
            // A tenth of a second, but at least three blocks: 9600 / 8192 would give a single
            // block at 96 kHz, and the first is skipped as ramp.
            const int blocks = juce::jmax (3, (int) (0.1 * c.rate) / c.block);
            for (int b = 0; b < blocks; ++b)
            {
                for (int i = 0; i < c.block; ++i)
                {
                    const float x = 0.5f * (random.nextFloat() - 0.5f);
                    buffer.setSample (0, i, x);
                    buffer.setSample (1, i, x);
                    expected[(size_t) i] = x;
                }
                // The reference runs on the skipped blocks too, otherwise its state would lag
                // behind the processor's when comparing begins.
                if (filterOn)
                    reference.processSamples (expected.data(), c.block);
                saffra.processInternal (buffer, midi);
                // After the equaliser's 10 ms start-up ramp.
                if ((b + 1) * c.block <= (int) (0.011 * c.rate) + c.block)
                    continue;
                // At 48 kHz the limit is 528 + 480 = 1008 samples, so the blocks ending at 480 and
                // 960 are skipped and the third is the first compared.
                for (int i = 0; i < c.block; ++i)
                    ASSERT_NEAR (buffer.getSample (0, i), expected[(size_t) i], 1.0e-4f) << b << " " << i;
            }
        }
    }
}

TEST_F (SaffraTest, TheLowPassPassesLowsAndIsThreeDecibelsDownAtEightKilohertz)
{
    struct Case { double hz, dB, tolerance; };
    // The values are those of a second-order Butterworth low-pass made with the bilinear
    // transform, which steepens towards half the sample rate. At 16 kHz the warped frequency ratio
    // is tan(60°) / tan(30°) = 3, so the loss is 10 log10(1 + 3^4) = 19.14 dB, not the 12.3 dB of
    // the analogue filter.
    const Case cases[] = { { 200.0, 0.0, 0.05 }, { 1000.0, 0.0, 0.05 }, { 8000.0, -3.01, 0.2 }, { 16000.0, -19.14, 0.5 } };
    for (const auto& c : cases)
    {
        // Relative to the same path with the filter off: only the low-pass is measured.
        saffra.filterMix.setPlainValue (0.0f);
        saffra.prepareToPlay (saffraRate, saffraProcessorBlockSize);
        const double open = sineRms (saffra, c.hz, 0.1f);
        saffra.filterMix.setPlainValue (1.0f);
        saffra.prepareToPlay (saffraRate, saffraProcessorBlockSize);
        const double filtered = sineRms (saffra, c.hz, 0.1f);
        EXPECT_NEAR (20.0 * std::log10 (filtered / open), c.dB, c.tolerance) << c.hz << " Hz";
    }
}

TEST_F (SaffraTest, WithTheLimiterOnLoudInputNeverLeavesFullScale)
{
    saffra.useLimiter.setPlainValue (1.0f);
    saffra.filterMix.setPlainValue (0.0f);
    // Each band at the top of its range adds to an input already eight times full scale. The lower
    // bound of 0.8 further down keeps a silent or collapsed output from passing the peak test.
    for (int band = 0; band < (int) saffra.bandGains.size(); ++band)
        saffra.bandGains[(size_t) band]->setPlainValue (saffra.bandGains[(size_t) band]->getMaxRange().end);
    std::vector<float> out;
    sineRms (saffra, 300.0, 8.0f, 2, &out);
    float peak = 0.0f;
    for (float y : out)
        peak = juce::jmax (peak, std::abs (y));
    EXPECT_LE (peak, 1.0f);
    EXPECT_GT (peak, 0.8f);
}

TEST_F (SaffraTest, AMonoBlockIsProcessedLikeTheFirstChannelOfAStereoOne)
{
    // A second processor is needed because the stereo run leaves state behind in the first, which
    // would colour a mono run that followed it.
    SaffraProcessor twin;
    twin.prepareToPlay (saffraRate, saffraProcessorBlockSize);
    for (auto* effect : { &saffra, &twin })
        effect->useLimiter.setPlainValue (1.0f);
    std::vector<float> stereo, mono;
    sineRms (saffra, 500.0, 0.9f, 2, &stereo);
    sineRms (twin, 500.0, 0.9f, 1, &mono);
    ASSERT_EQ (stereo.size(), mono.size());
    for (size_t i = 0; i < mono.size(); ++i)
        ASSERT_NEAR (mono[i], stereo[i], 1.0e-5f) << i;
}

TEST (SaffraParameters, SwitchesBandsAndTheNestedCompressorAreSetUp)
{
    kova::test::ScopedDataFolders folders;
    SaffraProcessor saffra;
    // The processor's own five parameters come first and the equaliser's bands follow, so index 5
    // is band 0. This is fatal because the lookups by index below depend on the count.
    ASSERT_EQ (saffra.getNumParams(), 5 + GraphicEQProcessor::rackBandCount);
    EXPECT_EQ (saffra.getParam (2)->getDisplayName(), "Limit");
    EXPECT_EQ (saffra.getParam (4)->getDisplayName(), "Filter");
    EXPECT_EQ (saffra.getParam (3)->getIdentifier().toString(), "Q");
    EXPECT_EQ (saffra.getParam (5)->getIdentifier(), saffra.equaliser.getBandGain (0).getIdentifier());
    EXPECT_EQ (saffra.filterMix.getPlainValue(), 1.0f);
    EXPECT_EQ (saffra.useLimiter.getPlainValue(), 0.0f);
    // Whole steps only.
    saffra.useLimiter.setValueNormalised (0.7f, false);
    // A normalised 0.7 has to snap to 1 instead of leaving the switch at a fraction.
    EXPECT_EQ (saffra.useLimiter.getPlainValue(), 1.0f);
    EXPECT_NEAR (saffra.compressor.attack.getPlainValue(), 0.25f, 1.0e-5f);
    EXPECT_EQ (saffra.compressor.autoRelease.getPlainValue(), 1.0f);
    EXPECT_EQ (saffra.compressor.autoMakeup.getPlainValue(), 1.0f);
}
} // namespace

// The 8 kHz low-pass runs both channels side by side, a long block as four
// spans at once: it must give what one juce::IIRFilter per channel gives on
// the equaliser's output (a twin with the low-pass off), within a millionth
// of full scale (or of a louder signal), across blocks of any length, with
// the channels apart, loud or saturated, and damaged samples in the input.
// Blocks too short to be cut into spans run sample by sample: to the bit.
TEST (SaffraLowPass, BothChannelsMatchAFilterEachAtAnyRateAndBlockLength)
{
    kova::test::ScopedDataFolders folders;
    struct Case { double rate; bool limiter; float level; std::vector<int> blocks; bool sameBits; };
    // The first four cases mix long blocks with short ones, so the filter state must pass
    // correctly between the two ways of running; 63, 64 and 65 lie close together on purpose. The
    // last case holds no block longer than 63, and there the result must be exact.
    const Case cases[] = {
        { 44100.0, true, 0.8f, { 33, 4096, 1, 517, 8192, 32, 1000 }, false },
        { 48000.0, false, 4.0f, { 64, 65, 8192, 63, 2048, 4097, 100 }, false },
        { 96000.0, true, 0.8f, { 8192, 511, 7, 4096, 1024, 333 }, false },
        { 192000.0, false, 1.0f, { 4096, 8192, 96, 1000, 8191 }, false },
        { 48000.0, false, 2.0f, { 1, 63, 32, 17, 62, 5, 40 }, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz" + (c.limiter ? ", limiter" : "") + ", level " + juce::String (c.level));
        SaffraProcessor filtered, open;
        filtered.filterMix.setPlainValue (1.0f);
        open.filterMix.setPlainValue (0.0f);
        // The twins differ only in the low-pass switch, so the open one yields just what the
        // other's low-pass receives. Both are prepared for 8192, the longest block in the cases.
        for (auto* saffra : { &filtered, &open })
        {
            saffra->useLimiter.setPlainValue (c.limiter ? 1.0f : 0.0f);
            saffra->bandGains[3]->setPlainValue (6.0f);
            saffra->prepareToPlay (c.rate, 8192);
        }
        // One filter per channel, kept across all blocks of a case because the state must carry
        // over from one to the next.
        juce::IIRFilter reference[2];
        for (auto& filter : reference)
            filter.setCoefficients (juce::IIRCoefficients::makeLowPass (c.rate, 8000.0));

        juce::MidiBuffer midi;
        juce::Random random (9);
        int differing = 0;
        float worst = 0.0f;
        for (int n : c.blocks)
        {
            juce::AudioBuffer<float> a (2, n), b (2, n);
            for (int i = 0; i < n; ++i)
            {
                // The channels get separate noise, the second at an eighth of the level (2 against
                // 0.25 at level 4), so that a swap or leak between them would show.
                a.setSample (0, i, c.level * (random.nextFloat() - 0.5f));
                a.setSample (1, i, 0.125f * c.level * (random.nextFloat() - 0.5f));
            }
            // The length check keeps all three positions inside the block and apart. The one at n
            // - 3 puts damage right at the end, where it could spill into the next block through
            // the filter's state.
            if (n > 100)
            {
                a.setSample (0, 50, std::numeric_limits<float>::quiet_NaN());
                a.setSample (1, 60, std::numeric_limits<float>::infinity());
                a.setSample (0, n - 3, -std::numeric_limits<float>::infinity());
            }
            b.makeCopyOf (a);
            filtered.processInternal (a, midi);
            open.processInternal (b, midi);
            for (int ch = 0; ch < 2; ++ch)
            {
                reference[ch].processSamples (b.getWritePointer (ch), n);
                for (int i = 0; i < n; ++i)
                {
                    const float x = a.getSample (ch, i), y = b.getSample (ch, i);
                    ASSERT_TRUE (std::isfinite (x)) << n << " " << i;
                    differing += std::memcmp (&x, &y, sizeof x) != 0 ? 1 : 0;
                    // The error is absolute up to full scale and relative above it: with y = 2 a
                    // difference of 1e-6 counts as 5e-7.
                    worst = juce::jmax (worst, std::abs (x - y) / juce::jmax (1.0f, std::abs (y)));
                }
            }
        }
        EXPECT_LT (worst, 1.0e-6f);
        if (c.sameBits)
        {
            EXPECT_EQ (differing, 0);
        }
    }
}

// With no MIDI in a block the nested equaliser runs in place through its
// settled road, with MIDI through its whole frame: the two must give the
// same bits, from the start-up fade on, through a band moving and through
// damaged input, at any rate and block length.
TEST (SaffraEqualiserRoads, TheSettledRoadGivesTheBitsOfTheWholeFrame)
{
    kova::test::ScopedDataFolders folders;
    struct Case { double rate; std::vector<int> blocks; };
    const Case cases[] = { { 44100.0, { 32, 8192, 517, 1, 4096 } },
                           { 48000.0, { 512, 512, 33, 8192, 1000 } },
                           { 96000.0, { 8192, 64, 4095, 2048 } } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        SaffraProcessor quiet, played;
        for (auto* saffra : { &quiet, &played })
        {
            saffra->enabledParam.setPlainValue (1.0f);
            saffra->useLimiter.setPlainValue (1.0f);
            saffra->prepareToPlay (c.rate, 8192);
        }
        juce::Random random (11);
        int differing = 0, blockIndex = 0;
        for (int round = 0; round < 3; ++round)
            for (int n : c.blocks)
            {
                // The counter runs across the rounds, so the band moves exactly once, before the
                // fourth block. At 44.1 kHz that block is a single sample long, and the movement
                // has to continue over the following blocks.
                if (++blockIndex == 4)
                    for (auto* saffra : { &quiet, &played })
                        saffra->bandGains[7]->setPlainValue (-9.0f);
                juce::AudioBuffer<float> a (2, n), b (2, n);
                for (int i = 0; i < n; ++i)
                    for (int ch = 0; ch < 2; ++ch)
                        a.setSample (ch, i, 0.7f * (random.nextFloat() - 0.5f));
                // Only blocks long enough for both positions are damaged, with a different value
                // and place in each channel.
                if (n > 200)
                {
                    a.setSample (0, 100, std::numeric_limits<float>::quiet_NaN());
                    a.setSample (1, 150, -std::numeric_limits<float>::infinity());
                }
                b.makeCopyOf (a);
                // Made anew for each block, so one processor gets an empty buffer each time and
                // the other exactly one event at sample 0, whatever processing did to the earlier
                // buffers.
                juce::MidiBuffer none, some;
                // A controller nothing has learnt: it changes no parameter.
                some.addEvent (juce::MidiMessage::controllerEvent (16, 119, 5), 0);
                quiet.processBlock (a, none);
                played.processBlock (b, some);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < n; ++i)
                    {
                        const float x = a.getSample (ch, i), y = b.getSample (ch, i);
                        ASSERT_TRUE (std::isfinite (x));
                        // Byte comparison also tells 0 from -0. Mismatches are summed over all
                        // rounds, so a failure reports how many samples differ rather than just
                        // the first.
                        differing += std::memcmp (&x, &y, sizeof x) != 0 ? 1 : 0;
                    }
            }
        EXPECT_EQ (differing, 0);
    }
}
