#pragma once

#include <juce_events/juce_events.h>

class EffectsHost;

// How the effects rack's views point at a chain without owning it: it
// re-broadcasts the chain's changes and reads as "none" once the chain is gone.
class EffectsReferencer : public juce::ChangeBroadcaster,
                          public juce::ChangeListener,
                          public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<EffectsReferencer>;

    explicit EffectsReferencer (EffectsHost* host);
    ~EffectsReferencer() override;

    // Nothing while locked or when it already shows that chain.
    void setHost (EffectsHost* newHost);
    EffectsHost* getHost() const;
    juce::String getHostName() const;

    void changeListenerCallback (juce::ChangeBroadcaster*) override { sendChangeMessage(); }

    juce::Value itemName { juce::var ("dynamic item") };
    bool locked = false;

private:
    juce::WeakReference<EffectsHost> host;

    JUCE_DECLARE_WEAK_REFERENCEABLE (EffectsReferencer)
    JUCE_DECLARE_NON_COPYABLE (EffectsReferencer)
};
