#include <benchmark/benchmark.h>

#include "dsp/CombReverb.h"

#include <vector>

// The Reverb effect's engine alone: stereo noise in 512-sample blocks at the
// effect's starting settings, eight combs to a register where the processor
// can (first argument 1) or four (0), at the engine's lowest rate (its lines
// short, wrapping often) and at 48 kHz.
namespace
{
void combReverbBlock (benchmark::State& state)
{
    constexpr int block = 512;
    CombReverb engine;
    engine.wideRegistersEnabled = state.range (0) != 0;
    engine.setSampleRate ((double) state.range (1));
    CombReverb::Parameters p;
    p.roomSize = 0.5f;
    p.damping = 0.5f;
    p.wetLevel = 1.0f;
    p.dryLevel = 0.0f;
    p.width = 1.0f;
    engine.setParameters (p);

    std::vector<float> noiseL (block), noiseR (block), left (block), right (block);
    juce::Random random (1);
    for (int i = 0; i < block; ++i)
    {
        noiseL[(size_t) i] = random.nextFloat() - 0.5f;
        noiseR[(size_t) i] = random.nextFloat() - 0.5f;
    }
    for (auto _ : state)
    {
        left = noiseL;
        right = noiseR;
        engine.processStereo (left.data(), right.data(), block);
        benchmark::DoNotOptimize (left.data());
    }
    state.counters["ns_per_sample"] = benchmark::Counter ((double) state.iterations() * block,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel (engine.wideRegistersEnabled && CombReverb::hasWideRegisters() ? "eight combs to a register" : "four combs to a register");
}
} // namespace

BENCHMARK (combReverbBlock)->Name ("BM_CombReverb")->ArgsProduct ({ { 0, 1 }, { 8000, 48000 } });
