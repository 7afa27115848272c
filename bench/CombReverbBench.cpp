#include <benchmark/benchmark.h>

#include "dsp/CleanSVF.h"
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

// The Reverb effect's two heavy parts and how they add up: the engine at
// 48 kHz, then its default filter (a clean two-section low-pass twin pair at
// 8 kHz) over the engine's block (first argument 1), or the pair alone
// (argument 0). The pair's cost is its sample-to-sample chain, not its
// instructions: two pairs side by side in one register (second argument 2)
// cost about what one pair does (1).
namespace
{
void prepareReverbFilterPair (CleanSVF* twins, int count, int block)
{
    for (int side = 0; side < count; ++side)
    {
        twins[side].stereoSide = (float) (side & 1);
        twins[side].prepare ({ 48000.0, (juce::uint32) block, 1 });
        twins[side].setMode (FilterModes::lowpass);
        twins[side].setParameters (8000.0f, 1.0f, 1.0f, 24.0f);
    }
}

void combReverbThenFilterBlock (benchmark::State& state)
{
    constexpr int block = 512;
    const bool withEngine = state.range (0) != 0;
    const int pairs = (int) state.range (1);
    CombReverb engine;
    engine.setSampleRate (48000.0);
    CombReverb::Parameters p;
    p.wetLevel = 1.0f;
    p.dryLevel = 0.0f;
    engine.setParameters (p);
    CleanSVF twins[4];
    prepareReverbFilterPair (twins, 2 * pairs, block);

    std::vector<float> noise[4], io[4];
    juce::Random random (1);
    for (int k = 0; k < 4; ++k)
    {
        io[k].resize (block);
        for (int i = 0; i < block; ++i)
            noise[k].push_back (random.nextFloat() - 0.5f);
    }
    const juce::ScopedNoDenormals noDenormals;
    for (auto _ : state)
    {
        for (int k = 0; k < 2 * pairs; k += 2)
        {
            if (withEngine)
                engine.processStereo (noise[k].data(), noise[k + 1].data(), io[k].data(), io[k + 1].data(), block);
            else
            {
                io[k] = noise[k];
                io[k + 1] = noise[k + 1];
            }
        }
        if (pairs == 1)
            twins[0].processBlockPair (twins[1], io[0].data(), io[1].data(), block);
        else
        {
            CleanSVF* sides[4] = { &twins[0], &twins[1], &twins[2], &twins[3] };
            float* blocks[4] = { io[0].data(), io[1].data(), io[2].data(), io[3].data() };
            const ParameterPush* pushes[2] = { nullptr, nullptr };
            const int counts[2] = { 0, 0 };
            int taken[2] = { 0, 0 };
            CleanSVF::processTwinPairs (sides, blocks, pushes, counts, taken, block);
        }
        benchmark::DoNotOptimize (io[0].data());
    }
    state.counters["ns_per_sample"] = benchmark::Counter ((double) state.iterations() * block,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel (std::string (withEngine ? "engine then " : "") + (pairs == 1 ? "one pair" : "two pairs at once"));
}
} // namespace

BENCHMARK (combReverbThenFilterBlock)->Name ("BM_CombReverbThenFilter")->ArgsProduct ({ { 0, 1 }, { 1, 2 } });
