#pragma once

#include <juce_events/juce_events.h>

// The reference-counted modulator base. Only what the shared state needs of it
// lives here so far: identity for weak references and change messages.
class AutoMod : public juce::ReferenceCountedObject,
                public juce::ChangeBroadcaster
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<AutoMod>;

    AutoMod() = default;
    ~AutoMod() override { masterReference.clear(); }

private:
    JUCE_DECLARE_WEAK_REFERENCEABLE (AutoMod)
};
