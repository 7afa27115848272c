// What a host's fresh process pays for its first instance: JUCE's start,
// making the synth and preparing it at 48 kHz / 512, then (with --note) a
// note played in the very first block. Prints the process's CPU seconds after
// each step and the level of the first blocks, one "name value" per line; the
// first-instance benchmark runs it in child processes.
#include "app/PluginFactory.h"

#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace
{
double processCpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_utime.tv_sec + (double) usage.ru_utime.tv_usec * 1.0e-6
         + (double) usage.ru_stime.tv_sec + (double) usage.ru_stime.tv_usec * 1.0e-6;
}
} // namespace

int main (int argc, char** argv)
{
    const bool playNote = argc > 1 && std::strcmp (argv[1], "--note") == 0;
    std::printf ("start_cpu_s %.4f\n", processCpuSeconds());

    const juce::ScopedJuceInitialiser_GUI juce;
    std::printf ("juce_cpu_s %.4f\n", processCpuSeconds());

    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    std::printf ("created_cpu_s %.4f\n", processCpuSeconds());

    constexpr int block = 512;
    processor->setPlayConfigDetails (0, 2, 48000.0, block);
    processor->prepareToPlay (48000.0, block);
    std::printf ("prepared_cpu_s %.4f\n", processCpuSeconds());

    if (playNote)
    {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        for (int b = 0; b < 4; ++b)
        {
            buffer.clear();
            processor->processBlock (buffer, midi);
            midi.clear();
            double sum = 0.0;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block; ++i)
                    sum += (double) buffer.getSample (c, i) * buffer.getSample (c, i);
            std::printf ("block%d_rms %.6f\n", b, std::sqrt (sum / (2.0 * block)));
        }
        std::printf ("played_cpu_s %.4f\n", processCpuSeconds());
    }
    std::fflush (stdout);
    processor.reset();
    return 0;
}
