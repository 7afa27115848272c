/*
 * Times two ways of reading the same generated wavetable grid: a WavetableOscillator rendering
 * whole stereo blocks with one or nine unison voices, and a WaveGenerator asked for one sample at
 * a time. Both produce 512 samples per iteration and report through the same counter, so their
 * per-sample figures compare directly.
 */
#include <benchmark/benchmark.h>

#include "dsp/WaveGenerator.h"
#include "dsp/WavetableManager.h"
#include "dsp/WavetableOscillator.h"

#include <cmath>

namespace
{
constexpr int wavetableOscillatorBlockSize = 512;
constexpr double sampleRate = 48000.0;

// Built on the first call, which both benchmarks make before their timed loop, and then kept for
// the rest of the run.
WavetableGrid::Ptr sawGrid()
{
    static const WavetableGrid::Ptr grid = []
    {
        auto built = std::make_shared<WavetableGrid>();
        WavetableManager builder;
        builder.buildAlgorithmicWavetable (*built, 2);
        built->ready = true;
        return WavetableGrid::Ptr (built);
    }();
    return grid;
}

// Seconds per output sample, printed with an SI prefix (e.g. "25n" = 25 ns).
void wavetableOscillatorCountPerSample (benchmark::State& state)
{
    // The inverted rate is elapsed time / (512 * iterations): a block that takes 12.8 us prints as
    // 25n.
    state.counters["per_sample"] = benchmark::Counter ((double) wavetableOscillatorBlockSize,
                                                       benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// One voice at 440 Hz; arguments: unison copies, and whether the wavetable
// position moves every block (the interpolated frame is then rebuilt).
void oscillatorBlock (benchmark::State& state)
{
    const auto voices = (int) state.range (0);
    const bool moving = state.range (1) != 0;

    WavetableOscillator oscillator;
    oscillator.setWavetable (sawGrid());
    std::array<UnisonVoiceState, WavetableRenderParams::maxUnisonVoices> states {};

    WavetableRenderParams params;
    params.numVoices = voices;
    // Phase counts 2048 units per cycle, so 440 Hz advances it by about 18.77 per output sample.
    params.phaseIncrement = 2048.0 * 440.0 / sampleRate;
    params.voiceStates = states.data();
    for (int v = 0; v < voices; ++v)
    {
        // Spreads the copies evenly over -1..1 (nine give -1, -0.75 ... 1), detuned by up to 20
        // cents either way. A single copy stays at 0, which also avoids dividing by zero.
        const auto x = voices > 1 ? 2.0f * (float) v / (float) (voices - 1) - 1.0f : 0.0f;
        params.voiceParams[(size_t) v] = { std::pow (2.0f, x * 20.0f / 1200.0f), x, 1.0f };
    }

    juce::AudioBuffer<float> out (2, wavetableOscillatorBlockSize);
    int block = 0;
    for (auto _ : state)
    {
        out.clear();
        if (moving)
            params.framePosition = (float) (block++ % 100) / 100.0f;
        oscillator.render (out, params);
        // Carried forward here so that the next block continues the wave where this one ended.
        params.masterPhase += wavetableOscillatorBlockSize * params.phaseIncrement;
        benchmark::DoNotOptimize (out.getReadPointer (0));
    }
    wavetableOscillatorCountPerSample (state);
}

void waveGeneratorBlock (benchmark::State& state)
{
    WaveGenerator generator;
    generator.skew = 0.3f;
    const auto table = sawGrid();
    // A 2 Hz cycle lasts 24000 samples, about 47 blocks.
    const auto increment = juce::MathConstants<float>::twoPi * 2.0f / (float) sampleRate;

    std::vector<float> out ((size_t) wavetableOscillatorBlockSize);
    float phase = 0.0f;
    for (auto _ : state)
    {
        for (auto& sample : out)
        {
            sample = generator.getSample (table, phase);
            phase = std::fmod (phase + increment, juce::MathConstants<float>::twoPi);
        }
        benchmark::DoNotOptimize (out.data());
    }
    wavetableOscillatorCountPerSample (state);
}
} // namespace

BENCHMARK (oscillatorBlock)->ArgNames ({ "unison", "moving" })->Args ({ 1, 0 })->Args ({ 9, 0 })->Args ({ 1, 1 })->Args ({ 9, 1 });
BENCHMARK (waveGeneratorBlock);
