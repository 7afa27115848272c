#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "dsp/ConvolutionEngine.h"
#include "dsp/ImpulseConditioner.h"
#include "dsp/PartitionedConvolver.h"
#include "support/AllocationCounter.h"

namespace
{
juce::AudioBuffer<float> noise (int channels, int length, juce::int64 seed, float decaySamples = 0.0f)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> buffer (channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            buffer.setSample (c, i, (random.nextFloat() * 2.0f - 1.0f)
                                        * (decaySamples > 0.0f ? std::exp (-(float) i / decaySamples) : 1.0f));
    return buffer;
}

juce::AudioBuffer<float> unitImpulse (int length = 1)
{
    juce::AudioBuffer<float> impulse (1, length);
    impulse.clear();
    impulse.setSample (0, 0, 1.0f);
    return impulse;
}

// Feeds the whole signal in host blocks that cycle through the given sizes
// (irregular sizes cross the convolver's own block boundaries everywhere).
template <typename Processor>
juce::AudioBuffer<float> runInBlocks (Processor&& process, const juce::AudioBuffer<float>& input, std::vector<int> sizes)
{
    juce::AudioBuffer<float> output;
    output.makeCopyOf (input);
    int start = 0;
    for (size_t k = 0; start < output.getNumSamples(); ++k)
    {
        const int n = std::min (sizes[k % sizes.size()], output.getNumSamples() - start);
        float* pointers[2] { output.getWritePointer (0, start), output.getWritePointer (std::min (1, output.getNumChannels() - 1), start) };
        process (pointers, output.getNumChannels(), n);
        start += n;
    }
    return output;
}

double errorDb (const std::vector<double>& reference, const float* actual, int count)
{
    double error = 0.0, energy = 0.0;
    for (int i = 0; i < count; ++i)
    {
        error += (reference[(size_t) i] - actual[i]) * (reference[(size_t) i] - actual[i]);
        energy += reference[(size_t) i] * reference[(size_t) i];
    }
    return 10.0 * std::log10 (error / energy + 1.0e-300);
}
} // namespace

// The output is the time-domain convolution of the same impulse and input,
// delayed by the latency, to -90 dB, for impulses that end in each stage of
// the partitioning and for latencies from the smallest block to the largest.
TEST (PartitionedConvolver, AgreesWithDirectConvolutionDelayedByItsLatency)
{
    struct Case { int latency, impulseLength; std::vector<int> hostBlocks; };
    const Case cases[] = {
        { 32, 1, { 32 } },
        { 32, 97, { 7, 32, 100 } },
        { 32, 40000, { 32, 13, 64 } },
        { 128, 2016, { 128 } },
        { 128, 30001, { 77, 300, 128 } },
        { 512, 9000, { 512, 1000 } },
        { 1024, 33000, { 441, 1024, 2048 } },
        { 8192, 20000, { 8192, 5000 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "latency " << c.latency << ", impulse " << c.impulseLength);
        const auto impulse = noise (2, c.impulseLength, 11 + c.impulseLength, (float) c.impulseLength / 3.0f);
        PartitionedConvolver convolver (impulse, 2, c.latency);
        ASSERT_EQ (convolver.getLatency(), c.latency);

        constexpr int burst = 1500;
        const int total = burst + c.impulseLength + c.latency + 100;
        auto input = noise (2, total, 5);
        for (int ch = 0; ch < 2; ++ch)
            input.clear (ch, burst, total - burst);

        const auto output = runInBlocks ([&] (float* const* p, int channels, int n) { convolver.process (p, p, channels, n); },
                                         input, c.hostBlocks);

        for (int ch = 0; ch < 2; ++ch)
        {
            std::vector<double> reference ((size_t) total, 0.0);
            const float* x = input.getReadPointer (ch);
            const float* h = impulse.getReadPointer (ch);
            for (int i = 0; i < burst; ++i)
                for (int k = 0; k < c.impulseLength && i + k + c.latency < total; ++k)
                    reference[(size_t) (i + k + c.latency)] += (double) x[i] * h[k];

            for (int i = 0; i < c.latency; ++i)
                ASSERT_EQ (output.getSample (ch, i), 0.0f) << i;
            EXPECT_LT (errorDb (reference, output.getReadPointer (ch), total), -90.0) << "channel " << ch;
        }
    }
}

// The engine at each rate and block size: a unit impulse gives back the input
// exactly, as many samples later as it reports.
TEST (ConvolutionEngine, AUnitImpulseReturnsTheInputDelayedByTheReportedLatency)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (int block : { 32, 100, 512, 2048, 8192 })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, block " << block);
            ConvolutionEngine engine;
            engine.setImpulse (unitImpulse(), rate);
            engine.prepare (rate, block, 2);
            const int latency = engine.getLatency();
            EXPECT_EQ (latency, juce::jmax (16, juce::nextPowerOfTwo (block)));

            const auto input = noise (2, 3 * 8192 + 77, 3);
            const auto output = runInBlocks ([&] (float* const* p, int channels, int n) { engine.process (p, channels, n); },
                                             input, { block, block / 2 + 1 });
            for (int ch = 0; ch < 2; ++ch)
            {
                for (int i = 0; i < latency; ++i)
                    ASSERT_EQ (output.getSample (ch, i), 0.0f);
                for (int i = latency; i < input.getNumSamples(); ++i)
                    ASSERT_NEAR (output.getSample (ch, i), input.getSample (ch, i - latency), 1.0e-6f) << i;
            }
        }
}

// An impulse recorded at another rate is resampled to the processing rate:
// same duration, and a unit pulse stays a pulse at the same time.
TEST (ConvolutionEngine, AnImpulseOfAnotherRateKeepsItsDuration)
{
    struct Case { double fileRate, processingRate; };
    for (const auto& c : { Case { 44100.0, 48000.0 }, Case { 48000.0, 96000.0 }, Case { 96000.0, 44100.0 } })
    {
        const int length = (int) c.fileRate; // one second
        auto impulse = noise (1, length, 9, (float) length / 4.0f);
        ConvolutionEngine engine;
        engine.setImpulse (impulse, c.fileRate);
        engine.prepare (c.processingRate, 256, 2);
        EXPECT_NEAR (engine.getImpulseLength(), c.processingRate, 1.0) << c.fileRate << " -> " << c.processingRate;

        // A pulse 1000 file samples in comes out where 1000 file samples last at the new rate.
        juce::AudioBuffer<float> pulse (1, 4000);
        pulse.clear();
        pulse.setSample (0, 1000, 1.0f);
        const auto moved = ImpulseConditioner::resample (pulse, c.fileRate, c.processingRate);
        const int peakAt = (int) (std::max_element (moved.getReadPointer (0), moved.getReadPointer (0) + moved.getNumSamples(),
                                                    [] (float a, float b) { return std::abs (a) < std::abs (b); })
                                  - moved.getReadPointer (0));
        EXPECT_NEAR (peakAt, 1000.0 * c.processingRate / c.fileRate, 1.0);
    }
}

TEST (ImpulseConditioner, TrimsSilenceAtBothEndsAndNormalisesTheLoudestChannel)
{
    juce::AudioBuffer<float> impulse (2, 1000);
    impulse.clear();
    impulse.setSample (0, 100, 0.5f);
    impulse.setSample (1, 120, 2.0e-4f);
    impulse.setSample (1, 700, -0.25f);
    impulse.setSample (0, 900, 5.0e-5f); // below -80 dB: silence

    auto trimmed = ImpulseConditioner::trimSilence (impulse);
    ASSERT_EQ (trimmed.getNumSamples(), 601);
    EXPECT_EQ (trimmed.getSample (0, 0), 0.5f);
    EXPECT_EQ (trimmed.getSample (1, 600), -0.25f);

    ImpulseConditioner::normalise (trimmed);
    EXPECT_NEAR (trimmed.getSample (0, 0), 0.125f, 1.0e-6f); // the loudest channel: energy 0.25
    EXPECT_NEAR (trimmed.getSample (1, 600), -0.0625f, 1.0e-6f);

    juce::AudioBuffer<float> silent (2, 50);
    silent.clear();
    EXPECT_EQ (ImpulseConditioner::trimSilence (silent).getNumSamples(), 1);
}

// Hostile input: NaN, infinities and absurd magnitudes in one block are
// taken as silence there and then, so the output is bit for bit what a
// silent block would have given, at once and for the whole impulse after.
TEST (ConvolutionEngine, NonFiniteOrHugeInputIsForgottenAtOnce)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (int block : { 32, 512, 8192 })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, block " << block);
            const auto impulse = noise (1, (int) (rate * 0.3), 4, (float) rate * 0.05f);
            ConvolutionEngine damaged, clean;
            for (auto* engine : { &damaged, &clean })
            {
                engine->setImpulse (impulse, rate);
                engine->prepare (rate, block, 2);
            }

            auto input = noise (2, (int) (rate * 0.8), 8);
            auto silentThere = input;
            const int from = (int) (rate * 0.1);
            const float hostile[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                      -std::numeric_limits<float>::infinity(), 1.0e30f, -3.0e38f };
            for (int i = 0; i < block; ++i)
                for (int ch = 0; ch < 2; ++ch)
                {
                    input.setSample (ch, from + i, hostile[(size_t) (i + ch) % std::size (hostile)]);
                    silentThere.setSample (ch, from + i, 0.0f);
                }

            const auto a = runInBlocks ([&] (float* const* p, int channels, int n) { damaged.process (p, channels, n); }, input, { block });
            const auto b = runInBlocks ([&] (float* const* p, int channels, int n) { clean.process (p, channels, n); }, silentThere, { block });
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < a.getNumSamples(); ++i)
                {
                    ASSERT_TRUE (std::isfinite (a.getSample (ch, i))) << i;
                    ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i)) << i;
                }
        }
}

// A damaged impulse (non-finite, absurd values) is made safe when it is set.
TEST (ConvolutionEngine, ADamagedImpulseGivesFiniteOutput)
{
    juce::AudioBuffer<float> impulse (2, 3000);
    impulse.clear();
    impulse.setSample (0, 0, std::numeric_limits<float>::quiet_NaN());
    impulse.setSample (0, 10, 1.0e38f);
    impulse.setSample (1, 5, -std::numeric_limits<float>::infinity());
    impulse.setSample (1, 2999, 0.5f);

    ConvolutionEngine engine;
    engine.setImpulse (impulse, 48000.0);
    engine.prepare (48000.0, 256, 2);
    auto signal = noise (2, 48000, 1);
    const auto output = runInBlocks ([&] (float* const* p, int channels, int n) { engine.process (p, channels, n); }, signal, { 256 });
    float peak = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < output.getNumSamples(); ++i)
        {
            ASSERT_TRUE (std::isfinite (output.getSample (ch, i)));
            peak = std::max (peak, std::abs (output.getSample (ch, i)));
        }
    EXPECT_GT (peak, 0.1f); // the finite rest of the impulse still sounds
}

// A new impulse set while audio runs is crossfaded in: a sine through a
// pulse that moves by half a period changes smoothly, the audio thread
// neither allocates nor frees nor waits while it does, and afterwards the
// new impulse alone sounds.
TEST (ConvolutionEngine, ANewImpulseCrossfadesInWithoutAClickOrAllocation)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (int block : { 32, 480, 4096 })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, block " << block);
            ConvolutionEngine engine;
            engine.setImpulse (unitImpulse(), rate);
            engine.prepare (rate, block, 2);

            const double frequency = 441.0;
            const int halfPeriod = (int) std::round (rate / frequency / 2.0);
            auto moved = unitImpulse (halfPeriod + 1);
            moved.clear();
            moved.setSample (0, halfPeriod, 1.0f); // the sine, (about) inverted

            juce::AudioBuffer<float> buffer (2, block);
            const int total = (int) (rate * 0.4) + 3 * block;
            const int swapAt = (int) (rate * 0.1);
            float previous = 0.0f, largestStep = 0.0f;
            std::vector<float> out;
            size_t allocations = 0, frees = 0, waits = 0;
            for (int start = 0; start < total; start += block)
            {
                if (start >= swapAt && start - block < swapAt)
                    engine.setImpulse (moved, rate);
                for (int i = 0; i < block; ++i)
                    for (int ch = 0; ch < 2; ++ch)
                        buffer.setSample (ch, i, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * (start + i) / rate));
                {
                    kova::test::ScopedAllocationCounter counter;
                    engine.process (buffer);
                    allocations += counter.getAllocations();
                    frees += counter.getDeallocations();
                    waits += counter.getLockWaits();
                }
                for (int i = 0; i < block; ++i)
                {
                    const float sample = buffer.getSample (0, i);
                    if (start + i > engine.getLatency() + 1)
                        largestStep = std::max (largestStep, std::abs (sample - previous));
                    previous = sample;
                    out.push_back (sample);
                }
            }
            EXPECT_EQ (allocations, 0u);
            EXPECT_EQ (frees, 0u);
            EXPECT_EQ (waits, 0u);
            EXPECT_FALSE (engine.isSwapping());

            // The sine's own steepest step is 0.5 x 2 pi f / rate; a hard
            // switch would jump by up to 1.
            const float sineStep = 0.5f * 2.0f * juce::MathConstants<float>::pi * (float) (frequency / rate);
            EXPECT_LT (largestStep, sineStep * 1.3f);

            // Once faded, the output is the input delayed by the latency and the new pulse.
            const int latency = engine.getLatency();
            for (int n = total - 2000; n < total; ++n)
                ASSERT_NEAR (out[(size_t) n], 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * (n - latency - halfPeriod) / rate), 1.0e-5f) << n;
        }
}
