#include <benchmark/benchmark.h>

#include "WavetableWait.h"
#include "app/PluginFactory.h"

#include <memory>

// What a host pays to open one more instance (a project with many of them, or
// a plug-in scan): make the synth, prepare it at 48 kHz / 512 and delete it.
// One instance opened first warms what all instances share, and the shared
// wavetable store finishes the tables it asked for before the timing starts:
// that is work done once per process, on a thread of its own, and on one core
// it would otherwise be timed as part of whichever instance came next.
// Pending messages are delivered after each instance, outside the timing, as
// a host's message loop would.
static void BM_KovaInstantiate (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    auto openOne = []
    {
        std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
        processor->setPlayConfigDetails (2, 2, 48000.0, 512);
        processor->prepareToPlay (48000.0, 512);
        return processor;
    };
    auto deliverMessages = [] { juce::MessageManager::getInstance()->runDispatchLoopUntil (1); };

    openOne().reset();
    deliverMessages();
    waitForWavetables (state);

    for (auto _ : state)
    {
        auto processor = openOne();
        benchmark::DoNotOptimize (processor.get());
        processor.reset();

        state.PauseTiming();
        deliverMessages();
        state.ResumeTiming();
    }
}
BENCHMARK (BM_KovaInstantiate)->Unit (benchmark::kMillisecond)->Iterations (1)->Repetitions (10)->ReportAggregatesOnly (true);
