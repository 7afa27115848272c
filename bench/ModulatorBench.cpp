/*
 * Measures modulation cost per sample in two separate stages. The template runs one modulator's
 * process on a single state, block after block. The other benchmark skips that stage: it fills the
 * states with constant values and times only their application to linked parameters. Both report
 * through the same inverted counter, so their figures can be compared.
 */
#include <benchmark/benchmark.h>

#include "framework/ADSRMod.h"
#include "framework/CurveMod.h"
#include "framework/EnvFollMod.h"
#include "framework/MidiParam.h"
#include "framework/SeqMod.h"
#include "framework/WaveGenMod.h"
#include "services/MySharedData.h"

#include <memory>
#include <vector>

namespace
{
constexpr int modulatorBlockSize = 512;

void countPerSample (benchmark::State& state)
{
    // The rate counts 512 samples per iteration, and inverting it gives seconds per sample: 5.12
    // µs per block reads as 10 ns.
    state.counters["per_sample"] = benchmark::Counter ((double) modulatorBlockSize,
                                                       benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// One block of one modulator kind on one state.
template <typename Kind>
void modulatorBlock (benchmark::State& state)
{
    const auto shared = getSharedData();
    shared->preparedSampleRate = 48000.0f;
    AutoMod::Ptr modulator (new Kind());
    AutoMod::ModState::Ptr modState (new AutoMod::ModState());
    modulator->addModState (modState.get());
    modState->blockLength = modulatorBlockSize;
    modState->inputLevel = 1.0f;

    for (auto _ : state)
    {
        // The state is not reset between iterations, so each block starts from what the previous
        // one left.
        modulator->process (*modState);
        benchmark::DoNotOptimize (modState->values.data());
    }
    countPerSample (state);
}

// applyModulators over a list of modulators, each with the given number of
// links into parameters of the main instance (per-sample buffers included).
void applyModulatorsBlock (benchmark::State& state)
{
    const auto numModulators = (int) state.range (0);
    const auto linksEach = (int) state.range (1);

    // Declared before the modulators and so destroyed after them, as their links are made from raw
    // pointers to these parameters. Holding them by unique_ptr keeps those addresses fixed while
    // the vector grows.
    std::vector<std::unique_ptr<MidiParam>> params;
    AutoMod::ModulatorList modulators;
    AutoMod::ModStateList states;
    for (int m = 0; m < numModulators; ++m)
    {
        auto* modulator = new AutoMod();
        modulator->setModType (AutoMod::lfoKind);
        modulators.add (modulator);
        for (int l = 0; l < linksEach; ++l)
        {
            params.push_back (std::make_unique<MidiParam> ("P" + juce::String (params.size()), juce::NormalisableRange<float> (0.0f, 1.0f)));
            params.back()->mainInstanceFlag = true;
            modulator->addLink (params.back().get(), 0.5f);
        }
    }
    // Comes after the list is complete, so that the states match all its modulators; the values
    // assigned next stand in for a processed block.
    syncModStates (states, modulators);
    for (auto* s : states)
        s->values.assign ((size_t) modulatorBlockSize, 0.25f);

    for (auto _ : state)
        applyModulators (modulators, states, modulatorBlockSize);
    countPerSample (state);
}
} // namespace

BENCHMARK_TEMPLATE (modulatorBlock, ADSRMod);
BENCHMARK_TEMPLATE (modulatorBlock, WaveGenMod);
BENCHMARK_TEMPLATE (modulatorBlock, SeqMod);
BENCHMARK_TEMPLATE (modulatorBlock, CurveMod);
BENCHMARK_TEMPLATE (modulatorBlock, EnvFollMod);
// The second case has 32 links instead of 8 on as many modulators, so the difference shows the
// cost of 24 more links.
BENCHMARK (applyModulatorsBlock)->Args ({ 8, 1 })->Args ({ 8, 4 });
