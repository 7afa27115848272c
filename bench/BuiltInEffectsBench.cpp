#include <benchmark/benchmark.h>

#include "effects/InternalEffectFactory.h"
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

    juce::AudioBuffer<float> noise (2, blockSize), buffer (2, blockSize);
    juce::Random random (1);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
            noise.setSample (c, i, 0.5f * (random.nextFloat() - 0.5f));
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

const bool registered = []
{
    for (int type : getInternalEffectTypes())
        benchmark::RegisterBenchmark (("BM_BuiltInEffect/type:" + std::to_string (type)).c_str(),
                                      [type] (benchmark::State& state) { processEffect (state, type); });
    return true;
}();
} // namespace
