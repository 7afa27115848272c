/*
 * Times processBlock on 512-sample stereo blocks through a processor whose own processing is
 * empty, once as a plain instance (0) and once as the main one (1).
 */
#include <benchmark/benchmark.h>

#include "framework/InternalPlugin.h"
#include "services/MySharedData.h"

namespace
{
class SilentProcessor : public InternalPlugin
{
public:
    // Runs while this class's overrides can still be reached; in the base destructor they no
    // longer could.
    ~SilentProcessor() override { shutDown(); }
    const juce::String getName() const override { return "Silent"; }
    void prepareInternal (double, int) override {}
    void processInternal (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
};
} // namespace

// The cost of the frame alone around a processor: nodes, crossfades, mix,
// limiter and, for the main instance, 2x oversampling.
static void BM_ProcessorFrame (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const bool main = state.range (0) != 0;
    SilentProcessor processor;
    processor.setMainPlugin (main);
    processor.prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (auto _ : state)
    {
        // Refilled each pass because processBlock works in place and would otherwise get its own
        // output back; the timing includes this fill.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (c, i, 0.25f * std::sin (0.05f * (float) i));
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.SetItemsProcessed (state.iterations() * 512);
    // Seconds of audio per second of run time: 1000 blocks are 10.67 s of audio, so finishing them
    // in 0.1 s gives about 107.
    state.counters["realtime_factor"] = benchmark::Counter ((double) state.iterations() * 512 / 48000.0,
                                                            benchmark::Counter::kIsRate);
}
BENCHMARK (BM_ProcessorFrame)->Arg (0)->Arg (1);
