/*
 * Keeps one listener registration in step with the chain on show: the constructor adds it, setHost
 * moves it and the destructor takes it off. The chain is held weakly, so each use of it checks for
 * null first.
 */
#include "framework/EffectsReferencer.h"

#include "framework/EffectsHost.h"

EffectsReferencer::EffectsReferencer (EffectsHost* hostToShow)
    : host (hostToShow)
{
    if (hostToShow != nullptr)
        hostToShow->addChangeListener (this);
}

EffectsReferencer::~EffectsReferencer()
{
    masterReference.clear();
    if (auto* shown = host.get())
        shown->removeChangeListener (this);
}

void EffectsReferencer::setHost (EffectsHost* newHost)
{
    auto* old = host.get();
    if (locked || newHost == old)
        return;

    if (old != nullptr)
        old->removeChangeListener (this);
    host = newHost;
    if (newHost != nullptr)
        newHost->addChangeListener (this);

    // This object has already left the old chain, so its own listeners hear of the switch through
    // the message below.
    if (old != nullptr)
        old->sendChangeMessage();
    sendChangeMessage();
}

EffectsHost* EffectsReferencer::getHost() const
{
    return host.get();
}

juce::String EffectsReferencer::getHostName() const
{
    auto* shown = host.get();
    return shown != nullptr ? shown->label : juce::String ("none");
}
