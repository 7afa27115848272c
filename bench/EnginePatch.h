#pragma once

#include "synth/KovaAP.h"
#include "app/PluginFactory.h"

#include <ctime>
#include <memory>

// The engine benchmark's patch, prepared at 48 kHz for a block size: (0) idle,
// nothing held; (1) twelve voices (notes 48, 50, 52 ...) of nine unison
// copies through a 24 dB filter swept by its LFO; (2) the same with the
// filter mixed out. The notes start in the one block played here.
inline std::unique_ptr<juce::AudioProcessor> prepareEnginePatch (int block, int scenario)
{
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
    return processor;
}

// The calling thread's CPU seconds: the engine is timed on the thread that renders.
inline double threadCpuSeconds()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + (double) now.tv_nsec * 1.0e-9;
}
