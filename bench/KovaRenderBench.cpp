#include <benchmark/benchmark.h>

#include "EnginePatch.h"
#include "WavetableWait.h"
#include "framework/EffectsHost.h"
#include "framework/GainProcessor.h"
#include "framework/PluginReferencer.h"
#include "services/KnownPlugins.h"
#include "synth/KovaAP.h"
#include "app/PluginFactory.h"

#include <sys/resource.h>

#include <algorithm>
#include <ctime>
#include <vector>

// The whole synth as a host runs it: 48 kHz, 512-sample blocks, 10 s of audio
// per iteration. (0) one voice without unison; (1) twelve held voices with
// nine unison copies each; (2) the same with the four effect slots holding Gain.
static void BM_KovaRender (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const int scenario = (int) state.range (0);
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    auto& synth = dynamic_cast<KovaAP&> (*processor);

    synth.parameter (KovaAP::unisonDepth).setPlainValue (scenario == 0 ? 1.0f : 9.0f);
    if (scenario == 2)
    {
        const auto gain = KnownPlugins::describeBuiltIn ({ "Gain", GainProcessor::type });
        for (int slot = 0; slot < 4; ++slot)
            synth.getEffectsHost()->getSlot (slot)->setDescription (gain, true);
        for (int i = 0; i < 10; ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }

    processor->setPlayConfigDetails (2, 2, 48000.0, 512);
    processor->prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    const int voices = scenario == 0 ? 1 : 12;
    for (int v = 0; v < voices; ++v)
        midi.addEvent (juce::MidiMessage::noteOn (1, 48 + v * 2, (juce::uint8) 100), 0);

    // A session hears the rendered tables a moment after loading; timing the
    // sine stand-ins instead would measure a path nobody plays for long. The
    // first block asks for whatever the notes need, then the store finishes.
    processor->processBlock (buffer, midi);
    midi.clear();
    waitForWavetables (state);

    constexpr int blocksPer10s = 48000 * 10 / 512;
    struct rusage before {};
    getrusage (RUSAGE_SELF, &before);
    for (auto _ : state)
        for (int block = 0; block < blocksPer10s; ++block)
        {
            buffer.clear();
            processor->processBlock (buffer, midi);
            midi.clear();
        }

    struct rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    state.counters["realtime_factor"] = benchmark::Counter ((double) state.iterations() * 10.0, benchmark::Counter::kIsRate);
    state.counters["peak_rss_MB"] = (double) usage.ru_maxrss / 1024.0;
    state.counters["page_faults_while_timed"] = (double) (usage.ru_minflt - before.ru_minflt);
}
BENCHMARK (BM_KovaRender)->Arg (0)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond)->Iterations (2);

// The engine's cost in CPU seconds per second of audio at 48 kHz, for a
// block size (first argument) and a case (second) of the engine patch.
// Five timed rounds of 4 s of audio each: the counters give the minimum and
// the median round.
static void BM_KovaEngine (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const int block = (int) state.range (0);
    const int scenario = (int) state.range (1);
    const auto processor = prepareEnginePatch (block, scenario);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    waitForWavetables (state);

    constexpr double secondsPerRound = 4.0;
    const int blocksPerRound = (int) (48000.0 * secondsPerRound / block);
    std::vector<double> rounds;
    for (auto _ : state)
        for (int round = 0; round < 5; ++round)
        {
            const double start = threadCpuSeconds();
            for (int b = 0; b < blocksPerRound; ++b)
            {
                buffer.clear();
                processor->processBlock (buffer, midi);
            }
            rounds.push_back ((threadCpuSeconds() - start) / ((double) blocksPerRound * block / 48000.0));
        }

    std::sort (rounds.begin(), rounds.end());
    if (! rounds.empty())
    {
        state.counters["cpu_per_audio_s_min"] = rounds.front();
        state.counters["cpu_per_audio_s_median"] = rounds[rounds.size() / 2];
    }
    processor->releaseResources();
}
BENCHMARK (BM_KovaEngine)
    ->Args ({ 128, 0 })->Args ({ 512, 0 })
    ->Args ({ 128, 1 })->Args ({ 512, 1 })
    ->Args ({ 128, 2 })->Args ({ 512, 2 })
    ->Iterations (1)->Unit (benchmark::kSecond);
