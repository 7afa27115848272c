#pragma once

#include <juce_core/juce_core.h>

// One queued render job of the wavetable store.
struct WavetableRequest
{
    juce::String name;
    bool isAlgorithmic = false;
    int algorithmIndex = 0;
    juce::String sourcePath; // the audio file; empty for algorithmic tables
};
