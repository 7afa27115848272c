#include <benchmark/benchmark.h>

#include "effects/InternalEffectFactory.h"
#include "framework/FFTProcessor.h"
#include "framework/InternalPlugin.h"

#include <string>

// One row per built-in effect the factory makes: stereo noise at 48 kHz in
// 512-sample blocks through the effect's whole frame. "realtime" is seconds
// of audio per second of one core's time; a type added to the factory gets
// its row without new code.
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

    for (auto _ : state)
    {
        buffer.makeCopyOf (noise, true);
        effect->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.counters["realtime"] = benchmark::Counter ((double) state.iterations() * blockSize / rate, benchmark::Counter::kIsRate);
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
    for (auto _ : state)
    {
        buffer.makeCopyOf (noise, true);
        analyser.processBlock (buffer, midi);
        const auto points = analyser.getSpectrum (512, true);
        spectra += points.size() > 0 ? 1 : 0;
        benchmark::DoNotOptimize (points.getRawDataPointer());
    }
    state.counters["realtime"] = benchmark::Counter ((double) state.iterations() * blockSize / rate, benchmark::Counter::kIsRate);
    state.SetLabel ("FFT Processor, spectrum read every block, size " + std::to_string (analyser.getFftSize()));
    benchmark::DoNotOptimize (spectra);
}

const bool registered = []
{
    for (int type : getInternalEffectTypes())
        benchmark::RegisterBenchmark (("BM_BuiltInEffect/type:" + std::to_string (type)).c_str(),
                                      [type] (benchmark::State& state) { processEffect (state, type); });
    benchmark::RegisterBenchmark ("BM_BuiltInEffect/FFTProcessorAnalysing", analyseWhileProcessing);
    return true;
}();
} // namespace
