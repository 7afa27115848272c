#include <benchmark/benchmark.h>

#include "WavetableWait.h"
#include "effects/InternalEffectFactory.h"
#include "effects/time/DelayProcessor.h"
#include "services/MySharedData.h"
#include "synth/KovaAP.h"

#include <memory>

// What a host pays to restore a state (a session opened, an undo, a preset
// switched): setStateInformation with the processor's own state, until its
// load has finished. Between two restores the processor plays a few blocks
// of noise, untimed, as it would in a host: the delay's history then holds
// sound that the restore must clear.
namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

bool settle (InternalPlugin& processor)
{
    const auto giveUp = juce::Time::getMillisecondCounter() + 20000;
    do
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    while (processor.isLoading() && juce::Time::getMillisecondCounter() < giveUp);
    return ! processor.isLoading();
}

void play (InternalPlugin& processor, int blocks)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    juce::Random random (3);
    for (int b = 0; b < blocks; ++b)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (c, i, 0.5f * (random.nextFloat() - 0.5f));
        processor.processBlock (buffer, midi);
    }
}

void restoreRepeatedly (benchmark::State& state, InternalPlugin& processor)
{
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    for (auto _ : state)
    {
        state.PauseTiming();
        play (processor, 8);
        state.ResumeTiming();

        // Suspended as a host suspends around a restore: no audio thread
        // runs here to fade the synth's output out for its load.
        processor.suspendProcessing (true);
        processor.setStateInformation (saved.getData(), (int) saved.getSize());
        if (! settle (processor))
        {
            state.SkipWithError ("the load did not finish");
            break;
        }
        processor.suspendProcessing (false);
    }
}
} // namespace

static void BM_SynthSetState (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    KovaAP synth;
    synth.setRateAndBufferSizeDetails (rate, blockSize);
    synth.prepareToPlay (rate, blockSize);
    settle (synth);
    waitForWavetables (state);
    for (const auto& description : getSharedData()->knownPluginList.getTypes())
        if (description.name == "Delay")
        {
            synth.addPluginToChain (description);
            settle (synth);
        }
    restoreRepeatedly (state, synth);
}
BENCHMARK (BM_SynthSetState)->Unit (benchmark::kMillisecond);

static void BM_DelaySetState (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    auto delay = createInternalEffect (DelayProcessor::type);
    delay->setRateAndBufferSizeDetails (rate, blockSize);
    delay->prepareToPlay (rate, blockSize);
    settle (*delay);
    restoreRepeatedly (state, *delay);
}
BENCHMARK (BM_DelaySetState)->Unit (benchmark::kMillisecond);
