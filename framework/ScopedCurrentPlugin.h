#pragma once

#include <juce_core/juce_core.h>

class InternalPlugin;

// Tells code running on this thread which processor it works for (voices find
// their synth this way; a new processor takes it as its parent). Scopes nest
// like a stack; each one restores exactly the value it found.
class ScopedCurrentPlugin
{
public:
    explicit ScopedCurrentPlugin (InternalPlugin* processor);
    ~ScopedCurrentPlugin();

    // The calling thread's current processor; none once it has been destroyed.
    static InternalPlugin* getCurrentPlugin();

private:
    juce::WeakReference<InternalPlugin> saved;

    JUCE_DECLARE_NON_COPYABLE (ScopedCurrentPlugin)
};
