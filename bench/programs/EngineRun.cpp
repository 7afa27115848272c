// Renders the engine benchmark's patch for a while and nothing else, for
// instruction counts that hold still on a busy machine:
//   valgrind --tool=callgrind --toggle-collect='renderTimedBlocks*'
//            kova_engine_run <block size> <case 0 idle | 1 swept | 2 mixed out> <seconds of audio>
// It prints the CPU seconds per second of audio it measured itself.
#include "dsp/WavetableManager.h"
#include "synth/KovaAP.h"
#include "synth/PluginFactory.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

namespace
{
double threadCpuSeconds()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + (double) now.tv_nsec * 1.0e-9;
}
} // namespace

// Not inlined: callgrind starts and stops counting on this function's name.
__attribute__ ((noinline)) void renderTimedBlocks (juce::AudioProcessor& processor, juce::AudioBuffer<float>& buffer,
                                                   juce::MidiBuffer& midi, int blocks)
{
    for (int b = 0; b < blocks; ++b)
    {
        buffer.clear();
        processor.processBlock (buffer, midi);
    }
}

int main (int argc, char** argv)
{
    const int block = argc > 1 ? std::atoi (argv[1]) : 128;
    const int scenario = argc > 2 ? std::atoi (argv[2]) : 1;
    const double seconds = argc > 3 ? std::atof (argv[3]) : 2.0;
    if (block < 1 || block > 8192 || scenario < 0 || scenario > 2 || ! (seconds > 0.0))
    {
        std::fprintf (stderr, "usage: kova_engine_run <block 1-8192> <case 0-2> <seconds>\n");
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    auto& synth = dynamic_cast<KovaAP&> (*processor);
    synth.parameter (KovaAP::unisonDepth).setPlainValue (9.0f);
    synth.parameter (KovaAP::filterSlope).setPlainValue (24.0f);
    synth.parameter (KovaAP::filterMix).setPlainValue (scenario == 2 ? 0.0f : 100.0f);
    synth.parameter (KovaAP::filterFreq).setPlainValue (1200.0f);
    synth.parameter (KovaAP::filterLfoAmp).setPlainValue (scenario == 1 ? 50.0f : 0.0f);

    processor->setPlayConfigDetails (2, 2, 48000.0, block);
    processor->prepareToPlay (48000.0, block);

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    if (scenario != 0)
        for (int v = 0; v < 12; ++v)
            midi.addEvent (juce::MidiMessage::noteOn (1, 48 + v * 2, (juce::uint8) 100), 0);
    processor->processBlock (buffer, midi);
    midi.clear();

    const auto store = WavetableManager::getInstance();
    const auto giveUp = juce::Time::getMillisecondCounter() + 60000;
    while (! store->isIdle() && juce::Time::getMillisecondCounter() < giveUp)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

    // A second of settling (envelopes, the first level frames) outside the count.
    for (int b = 0; b < (int) (48000.0 / block); ++b)
    {
        buffer.clear();
        processor->processBlock (buffer, midi);
    }

    const int blocks = (int) (48000.0 * seconds / block);
    const double start = threadCpuSeconds();
    renderTimedBlocks (*processor, buffer, midi, blocks);
    const double used = threadCpuSeconds() - start;
    std::printf ("block %d case %d: %.5f CPU-s per s of audio\n", block, scenario, used / ((double) blocks * block / 48000.0));
    processor->releaseResources();
    return 0;
}
