#include <benchmark/benchmark.h>

#include "framework/EffectsHost.h"
#include "effects/InternalEffectFactory.h"
#include "framework/InternalPlugin.h"
#include "services/MySharedData.h"

#include <cmath>

// The chain's cost per block with N Gain effects in its slots, master and
// slot mixes at partial values so every mixing path runs.
static void BM_EffectsChain (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const int effects = (int) state.range (0);
    EffectsHost chain (nullptr);
    chain.prepareToPlay (48000.0, 512);
    for (int i = 0; i < effects; ++i)
    {
        auto slot = chain.getSlot (i);
        slot->getEffect().setPlugin (createInternalEffect (43));
        slot->getEffect().mix.setPlainValue (70.0f);
    }
    chain.fxMix.setPlainValue (80.0f);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    chain.processEffects (buffer, midi); // meters size their windows on the first block
    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (c, i, 0.25f * std::sin (0.05f * (float) i));
        chain.processEffects (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.SetItemsProcessed (state.iterations() * 512);
}
BENCHMARK (BM_EffectsChain)->Arg (0)->Arg (1)->Arg (2)->Arg (4);
