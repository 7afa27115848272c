#include <benchmark/benchmark.h>

#include "effects/InternalEffectFactory.h"
#include "framework/FFTProcessor.h"
#include "framework/InternalPlugin.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <string>

// One row per built-in effect the factory makes: stereo noise at 48 kHz in
// 512-sample blocks through the effect's whole frame. "realtime" is seconds
// of audio per second of one core's time; a type added to the factory gets
// its row without new code. "biquads" is the effect's cost per block in
// units of a plain stereo biquad over the same blocks, timed in the same
// benchmark, so that figures from a loaded machine stay comparable.
namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

juce::AudioBuffer<float> makeNoise()
{
    juce::AudioBuffer<float> noise (2, blockSize);
    juce::Random random (1);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
            noise.setSample (c, i, 0.5f * (random.nextFloat() - 0.5f));
    return noise;
}

double threadSeconds()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + 1.0e-9 * (double) now.tv_nsec;
}

// The yardstick: a transposed direct form II low-pass at 1 kHz on both
// channels, with the same copy of the noise into the buffer an effect's
// block gets.
struct ReferenceBiquad
{
    float b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    float z1[2] {}, z2[2] {};

    ReferenceBiquad()
    {
        const double w = 2.0 * juce::MathConstants<double>::pi * 1000.0 / rate;
        const double alpha = std::sin (w) / (2.0 * 0.7071);
        const double a0 = 1.0 + alpha;
        b0 = (float) ((1.0 - std::cos (w)) / 2.0 / a0);
        b1 = (float) ((1.0 - std::cos (w)) / a0);
        b2 = b0;
        a1 = (float) (-2.0 * std::cos (w) / a0);
        a2 = (float) ((1.0 - alpha) / a0);
    }

    void process (juce::AudioBuffer<float>& buffer)
    {
        for (int c = 0; c < 2; ++c)
        {
            auto* x = buffer.getWritePointer (c);
            float s1 = z1[c], s2 = z2[c];
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                const float in = x[i];
                const float out = b0 * in + s1;
                s1 = b1 * in - a1 * out + s2;
                s2 = b2 * in - a2 * out;
                x[i] = out;
            }
            z1[c] = s1;
            z2[c] = s2;
        }
    }
};

// Seconds of one core per block of the reference, the best of a few short
// rounds so that a moment of contention does not inflate it.
double referenceSecondsPerBlock (const juce::AudioBuffer<float>& noise)
{
    ReferenceBiquad biquad;
    juce::AudioBuffer<float> buffer (2, blockSize);
    constexpr int blocksPerRound = 2000;
    double best = 1.0e9;
    for (int round = 0; round < 3; ++round)
    {
        const auto start = threadSeconds();
        for (int i = 0; i < blocksPerRound; ++i)
        {
            buffer.makeCopyOf (noise, true);
            biquad.process (buffer);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }
        best = std::min (best, (threadSeconds() - start) / blocksPerRound);
    }
    return best;
}

void setCounters (benchmark::State& state, double secondsPerBlockOfReference, double measuredSeconds)
{
    state.counters["realtime"] = benchmark::Counter ((double) state.iterations() * blockSize / rate, benchmark::Counter::kIsRate);
    if (state.iterations() > 0 && secondsPerBlockOfReference > 0)
        state.counters["biquads"] = measuredSeconds / (double) state.iterations() / secondsPerBlockOfReference;
}

void referenceKernel (benchmark::State& state)
{
    const auto noise = makeNoise();
    const auto reference = referenceSecondsPerBlock (noise);
    ReferenceBiquad biquad;
    juce::AudioBuffer<float> buffer (2, blockSize);
    const auto start = threadSeconds();
    for (auto _ : state)
    {
        buffer.makeCopyOf (noise, true);
        biquad.process (buffer);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    setCounters (state, reference, threadSeconds() - start);
    state.SetLabel ("stereo biquad (reference)");
}

void processEffect (benchmark::State& state, int effectType)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    auto effect = createInternalEffect (effectType);
    if (effect == nullptr)
    {
        state.SkipWithError ("the factory made nothing");
        return;
    }
    effect->prepareToPlay (rate, blockSize);

    const auto noise = makeNoise();
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    // Past the load fade-in, so the measured blocks are the steady ones.
    for (int i = 0; i < 20; ++i)
    {
        buffer.makeCopyOf (noise, true);
        effect->processBlock (buffer, midi);
    }

    const auto reference = referenceSecondsPerBlock (noise);
    const auto start = threadSeconds();
    for (auto _ : state)
    {
        buffer.makeCopyOf (noise, true);
        effect->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    setCounters (state, reference, threadSeconds() - start);
    state.SetLabel (effect->getName().toStdString());
}

// The analyser as a view sees it: stereo noise in 512-sample blocks, with
// its spectrum read after every block, as a display would (it transforms
// whenever an eighth of its frame is new), so that the analysis is measured
// and not only the queueing that a block without a view costs.
void analyseWhileProcessing (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    FFTProcessor analyser;
    analyser.loadsDefaultPreset = false;
    analyser.prepareToPlay (rate, blockSize);

    const auto noise = makeNoise();
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    int spectra = 0;
    const auto reference = referenceSecondsPerBlock (noise);
    const auto start = threadSeconds();
    for (auto _ : state)
    {
        buffer.makeCopyOf (noise, true);
        analyser.processBlock (buffer, midi);
        const auto points = analyser.getSpectrum (512, true);
        spectra += points.size() > 0 ? 1 : 0;
        benchmark::DoNotOptimize (points.getRawDataPointer());
    }
    setCounters (state, reference, threadSeconds() - start);
    state.SetLabel ("FFT Processor, spectrum read every block, size " + std::to_string (analyser.getFftSize()));
    benchmark::DoNotOptimize (spectra);
}

const bool registered = []
{
    benchmark::RegisterBenchmark ("BM_BuiltInEffect/ReferenceBiquad", referenceKernel);
    for (int type : getInternalEffectTypes())
        benchmark::RegisterBenchmark (("BM_BuiltInEffect/type:" + std::to_string (type)).c_str(),
                                      [type] (benchmark::State& state) { processEffect (state, type); });
    benchmark::RegisterBenchmark ("BM_BuiltInEffect/FFTProcessorAnalysing", analyseWhileProcessing);
    return true;
}();
} // namespace
