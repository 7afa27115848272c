#include <benchmark/benchmark.h>

#include "WavetableWait.h"
#include "effects/InternalEffectFactory.h"
#include "effects/time/DelayProcessor.h"
#include "services/MySharedData.h"
#include "synth/KovaAP.h"

#include <memory>
#include <vector>

// What a host pays to restore a state (a session opened, an undo, a preset
// switched): setStateInformation with the processor's own state, until its
// load has finished. Between two restores the processor plays a few blocks
// of noise, untimed, as it would in a host: the delay's history then holds
// sound that the restore must clear.
namespace
{
constexpr double stateRestoreRate = 48000.0;
constexpr int stateRestoreBlockSize = 512;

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
    juce::AudioBuffer<float> buffer (2, stateRestoreBlockSize);
    juce::MidiBuffer midi;
    juce::Random random (3);
    for (int b = 0; b < blocks; ++b)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < stateRestoreBlockSize; ++i)
                buffer.setSample (c, i, 0.5f * (random.nextFloat() - 0.5f));
        processor.processBlock (buffer, midi);
    }
}

juce::MemoryBlock stateOf (InternalPlugin& processor)
{
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    return saved;
}

// Restores the given states in turn (the processor's own when none is given).
void restoreRepeatedly (benchmark::State& state, InternalPlugin& processor, std::vector<juce::MemoryBlock> states = {})
{
    if (states.empty())
        states.push_back (stateOf (processor));
    size_t next = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        play (processor, 8);
        const auto& saved = states[next++ % states.size()];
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

namespace
{
// The synth with a delay in its effects chain.
void prepareSynth (benchmark::State& state, KovaAP& synth)
{
    synth.setRateAndBufferSizeDetails (stateRestoreRate, stateRestoreBlockSize);
    synth.prepareToPlay (stateRestoreRate, stateRestoreBlockSize);
    settle (synth);
    waitForWavetables (state);
    for (const auto& description : getSharedData()->knownPluginList.getTypes())
        if (description.name == "Delay")
        {
            synth.addPluginToChain (description);
            settle (synth);
        }
}
} // namespace

static void BM_SynthSetState (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    KovaAP synth;
    prepareSynth (state, synth);
    restoreRepeatedly (state, synth);
}
BENCHMARK (BM_SynthSetState)->Unit (benchmark::kMillisecond);

// Two patches in turn whose modulators differ in kind, as a host switching
// presets or undoing: the restore replaces modulators each time.
static void BM_SynthSetStateSwitchingModulators (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    KovaAP synth;
    prepareSynth (state, synth);
    std::vector<juce::MemoryBlock> states;
    for (const int kind : { AutoMod::lfoKind, AutoMod::adsrKind })
    {
        const auto added = synth.addModulator (kind);
        if (added == nullptr)
        {
            state.SkipWithError ("no modulator added");
            return;
        }
        added->addLink (&synth.parameter (KovaAP::oscTone), 0.5f);
        settle (synth);
        states.push_back (stateOf (synth));
        synth.removeModulator (synth.getModulatorIndex (added.get()));
        settle (synth);
    }
    restoreRepeatedly (state, synth, states);
}
BENCHMARK (BM_SynthSetStateSwitchingModulators)->Unit (benchmark::kMillisecond);

// What a host pays each time it asks for the state after a restore (saving
// a session, an autosave, an undo point).
static void BM_SynthGetState (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    KovaAP synth;
    prepareSynth (state, synth);
    const auto saved = stateOf (synth);
    synth.suspendProcessing (true);
    synth.setStateInformation (saved.getData(), (int) saved.getSize());
    settle (synth);
    synth.suspendProcessing (false);
    juce::MemoryBlock written;
    for (auto _ : state)
        synth.getStateInformation (written);
    if (written.isEmpty())
        state.SkipWithError ("no state written");
}
BENCHMARK (BM_SynthGetState)->Unit (benchmark::kMillisecond);

static void BM_DelaySetState (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    auto delay = createInternalEffect (DelayProcessor::type);
    delay->setRateAndBufferSizeDetails (stateRestoreRate, stateRestoreBlockSize);
    delay->prepareToPlay (stateRestoreRate, stateRestoreBlockSize);
    settle (*delay);
    restoreRepeatedly (state, *delay);
}
BENCHMARK (BM_DelaySetState)->Unit (benchmark::kMillisecond);
