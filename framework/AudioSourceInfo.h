#pragma once

#include <juce_core/juce_core.h>

class InternalPlugin;

// An audio source that an AUDIO modulator may follow: a pair of channels of
// its processor's block, starting at firstChannel.
struct AudioSourceInfo
{
    juce::String identifier;
    juce::String displayName;
    int firstChannel = 0;
    bool external = false;                  // reserved: no source sets it yet
    juce::WeakReference<InternalPlugin> owner;
};
