// Renders the engine benchmark's patch for a while and nothing else, for
// instruction counts that hold still on a busy machine:
//   valgrind --tool=callgrind --toggle-collect='renderTimedBlocks*'
//            kova_engine_run <block size> <case 0 idle | 1 swept | 2 mixed out> <seconds of audio>
// It prints the CPU seconds per second of audio it measured itself.
#include "../EnginePatch.h"
#include "dsp/WavetableManager.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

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
    const auto processor = prepareEnginePatch (block, scenario);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;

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
    // Per block too: at large blocks an idle figure per second of audio has
    // too few digits to tell a few microseconds apart.
    std::printf ("block %d case %d: %.5f CPU-s per s of audio, %.3f us per block\n", block, scenario,
                 used / ((double) blocks * block / 48000.0), used * 1.0e6 / blocks);
    processor->releaseResources();
    return 0;
}
