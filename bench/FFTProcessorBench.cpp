#include <benchmark/benchmark.h>

#include "framework/FFTProcessor.h"
#include "framework/FFT_History.h"

#include <cmath>

namespace
{
juce::AudioBuffer<float> makeTone (int numSamples, juce::int64 start)
{
    juce::AudioBuffer<float> block (2, numSamples);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < numSamples; ++i)
            block.setSample (c, i, 0.5f * std::sin (0.0654f * (float) (start + i)));
    return block;
}
} // namespace

// A view's spectrum read at the prepared size (8192 at 48 kHz): gathering the
// newest samples, the windowed transform and the mapping onto 512 points.
static void BM_FFTProcessorGetSpectrum (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    FFTProcessor analyser;
    analyser.loadsDefaultPreset = false;
    analyser.prepareToPlay (48000.0, 512);
    const int size = analyser.getFftSize();
    juce::MidiBuffer midi;
    auto block = makeTone (size / 4, 0);

    for (auto _ : state)
    {
        state.PauseTiming();
        analyser.processInternal (block, midi); // enough new samples for a transform
        state.ResumeTiming();
        benchmark::DoNotOptimize (analyser.getSpectrum (512, true));
    }
}
BENCHMARK (BM_FFTProcessorGetSpectrum);

// One analysis frame of the bar history at the prepared size: extraction,
// full transform, per-bin changes, mel values, cepstrum and statistics.
static void BM_FFTHistoryFrame (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    FFTProcessor analyser;
    analyser.loadsDefaultPreset = false;
    analyser.prepareToPlay (48000.0, 512);
    analyser.setHistoryEnabled (true);
    juce::MidiBuffer midi;
    for (int start = 0; start < 96000; start += 512)
    {
        auto block = makeTone (512, start);
        analyser.processInternal (block, midi);
    }

    FFT_History history (analyser);
    const int ring = juce::jmax (1, analyser.getBarRingLength());
    int index = 0;
    for (auto _ : state)
    {
        history.computeFrame (index, index * ring / FFT_History::framesPerBar, ring, ring / FFT_History::framesPerBar);
        index = (index + 1) % FFT_History::framesPerBar;
    }
}
BENCHMARK (BM_FFTHistoryFrame);
