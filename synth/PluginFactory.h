#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Every deliverable's host binding (the standalone program, the VST3 and AAX
// wrappers) calls this once per instance and owns the processor it returns:
// the synth, marked as the main instance, with its parameters registered.
// Defined with the entry points (app/), which also hand the framework the
// built-in effects' factory.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();
