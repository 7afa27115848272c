#pragma once

#include <juce_core/juce_core.h>

class MidiParam;

// One target of a modulator: the parameter (reads as null once it is deleted)
// and a signed depth. A depth of exactly 0 switches the link off.
struct ModulationLink
{
    juce::WeakReference<MidiParam> target;
    float depth = 0.0f;
};
