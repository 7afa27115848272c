/*
 * Checks the overdrive by its sound: sines go through processInternal, and the output is measured
 * one frequency at a time, so each harmonic the distortion adds can be told from the next. The two
 * curves are also checked on their own, without a processor, against closed formulas. Most
 * processor tests share a fixture that prepares and enables the effect with its compressor off,
 * while the bound and parameter tests build their own. The rest covers the output ceiling, mono
 * input, allocations while processing, the saved state and the parameter list.
 */
#include <gtest/gtest.h>

#include "effects/time/HarmonicStage.h"
#include "effects/time/OverdriveProcessor.h"
#include "support/AllocationCounter.h"
#include "support/ComponentTestSupport.h"
#include "support/TestEnvironment.h"

#include <cmath>
#include <string>
#include <vector>

namespace
{
// At this rate a block lasts 10 ms, so a 1 kHz sine makes exactly ten cycles of 48 samples in it.
// Changing either constant can break the whole-cycle fit that runSine and the magnitude checks
// rely on.
constexpr double overdriveProcessorRate = 48000.0;
constexpr int overdriveProcessorBlockSize = 480;

// Magnitude of one frequency in a signal (a single DFT bin), scaled so that
// a sine of amplitude a reads a.
double magnitudeAt (const std::vector<float>& x, double hz)
{
    // Correlates the signal with a cosine and a sine, so the phase of the component does not
    // matter. The 4800 samples from runSine last 0.1 s, so every multiple of 10 Hz fits in whole
    // cycles and the harmonics of 1 kHz do not leak into each other. The signal must not be empty,
    // since the sum is divided by its length.
    double re = 0.0, im = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double w = juce::MathConstants<double>::twoPi * hz * (double) i / overdriveProcessorRate;
        re += x[i] * std::cos (w);
        im += x[i] * std::sin (w);
    }
    return 2.0 * std::sqrt (re * re + im * im) / (double) x.size();
}

class OverdriveTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Preparing comes first, then enabling: a fresh overdrive starts switched off, and without
        // the second step the distortion tests would measure the untouched input.
        od.prepareToPlay (overdriveProcessorRate, overdriveProcessorBlockSize);
        od.enabledParam.setPlainValue (1.0f);
        // Only the distortion is under test: the nested compressor stays out.
        od.compressor.enabledParam.setPlainValue (0.0f);
    }

    // A sine (1 kHz: whole cycles per block) through the effect's own
    // processing for half a second; the last 4800 samples of channel 0.
    std::vector<float> runSine (float amplitude, int channels = 2, OverdriveProcessor* target = nullptr)
    {
        // Without a target the fixture's own effect runs; the mono test passes its second instance
        // here.
        auto& effect = target != nullptr ? *target : od;
        std::vector<float> out;
        juce::MidiBuffer midi;
        // Half a second makes 24000 / 480 = 50 blocks.
        const int blocks = (int) (0.5 * overdriveProcessorRate) / overdriveProcessorBlockSize;
        for (int b = 0; b < blocks; ++b)
        {
            // Each block starts the sine again at phase zero. That joins without a step only
            // because a block holds whole cycles.
            juce::AudioBuffer<float> buffer (channels, overdriveProcessorBlockSize);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < overdriveProcessorBlockSize; ++i)
                    buffer.setSample (c, i, amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * 1000.0 * i / overdriveProcessorRate));
            effect.processInternal (buffer, midi);
            // Only blocks 40 to 49 are kept. The first 400 ms give the filters time to settle, so
            // a starting transient does not count in the magnitudes.
            if (b >= blocks - 10)
                for (int i = 0; i < overdriveProcessorBlockSize; ++i)
                    out.push_back (buffer.getSample (0, i));
        }
        return out;
    }

    // Declared before the processor, so the folders are set up before it is built and are still
    // there when it is destroyed.
    kova::test::ScopedDataFolders folders;
    OverdriveProcessor od;
};

TEST (OverdriveCurves, FattenAtFullAmountFollowsItsCurve)
{
    struct Case { float in, out; };
    // The expected values follow 13x / (1 + 12|x|): for 0.5 that is 6.5 / 7, for -0.1 it is -1.3 /
    // 2.2. The curve is odd, and it keeps 0 and full scale where they are while lifting what lies
    // between.
    const Case cases[] = { { 0.0f, 0.0f }, { 1.0f, 1.0f }, { -1.0f, -1.0f }, { 0.5f, 6.5f / 7.0f },
                           { -0.1f, -1.3f / 2.2f }, { 0.01f, 0.13f / 1.12f } };
    for (const auto& c : cases)
        EXPECT_NEAR (OverdriveProcessor::fattenSample (c.in, 12.0f), c.out, 1.0e-6f) << "input " << c.in;
    // Without any amount the curve is the identity.
    EXPECT_FLOAT_EQ (OverdriveProcessor::fattenSample (0.37f, 0.0f), 0.37f);
}

TEST (OverdriveCurves, EachStageIsTheChebyshevPolynomialOfItsOrder)
{
    // cos (k θ) = T_k (cos θ); the even ones lose their constant term.
    const float constant[] = { 0.0f, 0.0f, 1.0f, 0.0f, -1.0f, 0.0f };
    // With x = cos θ, order 2 gives cos 2θ + 1 = 2x² and order 4 gives cos 4θ - 1 = 8x⁴ - 8x². The
    // added constants therefore make both even curves zero at zero input, so silence stays silent.
    for (int order = 2; order <= 5; ++order)
        for (float theta : { 0.0f, 0.3f, 1.1f, 2.0f, 3.0f })
            EXPECT_NEAR (HarmonicStage::shape (std::cos (theta), order), std::cos ((float) order * theta) + constant[order], 1.0e-5f)
                << "order " << order << " angle " << theta;
}

TEST_F (OverdriveTest, SwitchedOffItLeavesTheBlockUntouched)
{
    // Both kinds of distortion are turned fully up, so any processing that still ran would show.
    // The comparison is exact, and the channels differ in phase so that a swap would be seen too.
    od.enabledParam.setPlainValue (0.0f);
    od.fatten.setPlainValue (100.0f);
    od.dist[0].setPlainValue (100.0f);
    juce::AudioBuffer<float> buffer (2, overdriveProcessorBlockSize);
    for (int i = 0; i < overdriveProcessorBlockSize; ++i)
        for (int c = 0; c < 2; ++c)
            buffer.setSample (c, i, 0.8f * (float) std::sin (0.05 * i + c));
    juce::AudioBuffer<float> before (buffer);
    juce::MidiBuffer midi;
    od.processInternal (buffer, midi);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < overdriveProcessorBlockSize; ++i)
            ASSERT_EQ (buffer.getSample (c, i), before.getSample (c, i));
}

TEST_F (OverdriveTest, WithNothingDialledInASinePassesAtItsLevel)
{
    const auto out = runSine (0.5f);
    EXPECT_NEAR (magnitudeAt (out, 1000.0), 0.5, 0.01);
    EXPECT_LT (magnitudeAt (out, 2000.0), 1.0e-3);
    EXPECT_LT (magnitudeAt (out, 3000.0), 1.0e-3);
}

TEST_F (OverdriveTest, FattenShapesTheSignalByItsCurve)
{
    od.fatten.setPlainValue (100.0f);
    const auto out = runSine (0.5f);
    // The same curve applied directly: the equaliser and DC blocker keep magnitudes.
    std::vector<float> expected;
    // Starts at phase zero and has the length of the output, but only magnitudes are compared, so
    // a phase shift in the effect does no harm. The amount 12 is what 100 % stands for.
    for (int i = 0; i < (int) out.size(); ++i)
        expected.push_back (OverdriveProcessor::fattenSample (0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 1000.0 * i / overdriveProcessorRate), 12.0f));
    for (double hz : { 1000.0, 3000.0, 5000.0 })
        EXPECT_NEAR (magnitudeAt (out, hz), magnitudeAt (expected, hz), 0.01) << hz << " Hz";
    // Makes sure there is a real third harmonic, since two near-zero magnitudes would also agree
    // above.
    EXPECT_GT (magnitudeAt (out, 3000.0), 0.05);
}

TEST_F (OverdriveTest, EachDistStageAddsItsHarmonicAtFullScale)
{
    for (int stage = 0; stage < OverdriveProcessor::stageCount; ++stage)
    {
        // Clears the stage left on by the previous round, so just one harmonic is dialled in at a
        // time.
        for (auto& d : od.dist)
            d.setPlainValue (0.0f);
        od.dist[(size_t) stage].setPlainValue (100.0f);
        od.prepareToPlay (overdriveProcessorRate, overdriveProcessorBlockSize);
        const auto out = runSine (1.0f);
        // Stage 0 makes the second harmonic and stage 3 the fifth. A full-scale sine through the
        // polynomial of order k gives a sine of amplitude 1 at k times its frequency, hence the
        // expected 1.0.
        const int harmonic = stage + 2;
        EXPECT_NEAR (magnitudeAt (out, 1000.0), 1.0, 0.03) << "stage " << stage;
        EXPECT_NEAR (magnitudeAt (out, 1000.0 * harmonic), 1.0, 0.05) << "stage " << stage;
        for (int other = 2; other <= 5; ++other)
        {
            if (other != harmonic)
            {
                EXPECT_LT (magnitudeAt (out, 1000.0 * other), 0.02) << "stage " << stage << " harmonic " << other;
            }
        }
        // The even stages' constant is gone through the DC blocker.
        double mean = 0.0;
        for (float v : out)
            mean += v;
        // For stage 0 the curve 2x² has a mean of 1 over a full-scale sine, so a constant that got
        // through would miss this limit by far.
        EXPECT_NEAR (mean / (double) out.size(), 0.0, 0.01) << "stage " << stage;
    }
}

// Full drive into the fifth harmonic turns a full-scale sine into thousands
// (about +65 dBFS); the output holds to +12 dBFS from the first sample on.
TEST (OverdriveBound, FullDriveAndHarmonicsStayWithinTwelveDecibelsAboveFullScale)
{
    kova::test::ScopedDataFolders folders;
    for (double sampleRate : { 44100.0, 48000.0, 96000.0 })
        for (int block : { 32, 512, 8192 })
        {
            SCOPED_TRACE ("rate " + std::to_string ((int) sampleRate) + ", block " + std::to_string (block));
            OverdriveProcessor od;
            od.prepareToPlay (sampleRate, block);
            // The nested compressor keeps its own setting here, unlike in the fixture.
            od.enabledParam.setPlainValue (1.0f);
            od.dist[3].setPlainValue (100.0f);
            juce::AudioBuffer<float> buffer (2, block);
            juce::MidiBuffer midi;
            // The phase runs on across blocks, because 220 Hz does not fit these block lengths in
            // whole cycles and a restart would add clicks.
            double phase = 0.0;
            float peak = 0.0f;
            for (int done = 0; done < (int) (0.5 * sampleRate); done += block)
            {
                for (int i = 0; i < block; ++i, phase += juce::MathConstants<double>::twoPi * 220.0 / sampleRate)
                    for (int c = 0; c < 2; ++c)
                        buffer.setSample (c, i, (float) std::sin (phase));
                // The drive is the frame's input gain: applied here as the frame would.
                buffer.applyGain (juce::Decibels::decibelsToGain (24.0f));
                od.processInternal (buffer, midi);
                // Measured from the first block on, before anything has settled, because the
                // ceiling must hold there as well.
                peak = juce::jmax (peak, buffer.getMagnitude (0, block));
            }
            EXPECT_LE (peak, OverdriveProcessor::loudestOutput);
        }
}

TEST_F (OverdriveTest, AMonoBlockIsProcessedLikeTheFirstChannelOfAStereoOne)
{
    OverdriveProcessor twin;
    twin.prepareToPlay (overdriveProcessorRate, overdriveProcessorBlockSize);
    twin.enabledParam.setPlainValue (1.0f);
    twin.compressor.enabledParam.setPlainValue (0.0f);
    // Both effects need the same settings, since the channel count is meant to be the only
    // difference between the two runs.
    for (auto* effect : { &od, &twin })
    {
        effect->fatten.setPlainValue (60.0f);
        effect->dist[1].setPlainValue (50.0f);
    }
    const auto stereo = runSine (0.7f, 2);
    const auto mono = runSine (0.7f, 1, &twin);
    ASSERT_EQ (stereo.size(), mono.size());
    for (size_t i = 0; i < mono.size(); ++i)
        ASSERT_NEAR (mono[i], stereo[i], 1.0e-6f) << i;
}

TEST_F (OverdriveTest, ShorterBlocksAfterPrepareAllocateNothing)
{
    od.fatten.setPlainValue (50.0f);
    for (auto& d : od.dist)
        d.setPlainValue (50.0f);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> full (2, overdriveProcessorBlockSize), part (2, 100);
    full.clear();
    part.clear();
    // One full block runs before counting starts, so whatever the first call sets up is left out.
    // The counted blocks then go shorter and back to the prepared size.
    od.processInternal (full, midi);
    kova::test::ScopedAllocationCounter counter;
    od.processInternal (part, midi);
    od.processInternal (full, midi);
    EXPECT_EQ (counter.getAllocations(), 0u);
}

TEST_F (OverdriveTest, StateKeepsTheEqualiserAndReappliesTheDriveRange)
{
    od.equaliser.freqLo.setPlainValue (320.0f);
    od.fatten.setPlainValue (40.0f);
    od.threshold.setPlainValue (-30.0f);
    juce::MemoryBlock state;
    od.getStateInformation (state);

    OverdriveProcessor other;
    other.setStateInformation (state.getData(), (int) state.getSize());
    // The state arrives asynchronously, so the message loop has to run before anything is read.
    // The equaliser has a load of its own and is waited for separately below.
    ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] { return other.fatten.getPlainValue() > 0.0f; }));
    ASSERT_TRUE (other.waitForLoadToFinish (5000));
    EXPECT_TRUE (kova::test::runMessageLoopUntil ([&] { return other.equaliser.waitForLoadToFinish (10) && other.equaliser.freqLo.getPlainValue() > 300.0f; }));
    EXPECT_NEAR (other.equaliser.freqLo.getPlainValue(), 320.0f, 0.5f);
    EXPECT_NEAR (other.fatten.getPlainValue(), 40.0f, 1.0e-3f);
    // Set through the overdrive's own threshold and read back through the nested compressor, which
    // shows that the value reaches it.
    EXPECT_NEAR (other.compressor.threshold.getPlainValue(), -30.0f, 1.0e-3f);
    // Default values are normalised: over -100 to 24 dB, which is 124 dB wide, 0 dB lies at 100 /
    // 124, about 0.806.
    EXPECT_NEAR (other.drive.getDefaultValue(), 100.0f / 124.0f, 1.0e-6f);
    EXPECT_EQ (other.drive.getMaxRange().start, -100.0f);
    EXPECT_EQ (other.drive.getMaxRange().end, 24.0f);
}

TEST (OverdriveParameters, TheListIsInItsFixedOrderWithItsNames)
{
    kova::test::ScopedDataFolders folders;
    OverdriveProcessor od;
    const char* names[] = { nullptr, nullptr, "Drive", "Fatten", "Dist B", "Dist C", "Dist D", "Dist E",
                            "Lo", "Mid", "Mid-Hi", "Hi", "Threshold", "Ratio", "Attack", "Release", "Post Gain" };
    ASSERT_EQ (od.getNumParams(), 17);
    // Starts at 2 because the first two entries of the table hold no name; reading them as strings
    // would not work.
    for (int i = 2; i < 17; ++i)
        EXPECT_EQ (od.getParam (i)->getDisplayName(), juce::String (names[i])) << i;
    // The identifier differs from the name shown: the parameter displayed as Drive is PreGain, and
    // Post Gain is Gain.
    EXPECT_EQ (od.getParam (2)->getIdentifier().toString(), "PreGain");
    EXPECT_EQ (od.getParam (16)->getIdentifier().toString(), "Gain");
    EXPECT_EQ (od.getParam (16)->getHostName(), "Post Gain");
    EXPECT_FLOAT_EQ (od.compressor.attack.getPlainValue(), 15.0f);
    EXPECT_FLOAT_EQ (od.compressor.release.getPlainValue(), 350.0f);
    EXPECT_EQ (od.enabledParam.getPlainValue(), 0.0f);
}
} // namespace

