#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Every deliverable's host binding (the standalone program, the VST3 and AAX
// wrappers) calls this once per instance and owns the processor it returns:
// the synth, marked as the main instance, with its parameters registered.
// It also hands the framework the built-in effects' factory first.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();
