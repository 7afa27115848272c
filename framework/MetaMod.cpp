/*
 * Fills each block with the parameter's percentage divided by 100, so 50 % gives a constant 0.5,
 * and passes the parameter's change messages on to its own listeners.
 */
#include "framework/MetaMod.h"

#include "framework/MidiParam.h"

MetaMod::MetaMod()
    : meta (makeParam ("Meta", -100.0f, 100.0f, 1.0f, "%", 0.5f))
{
    meta->setPlainValue (0.0f);
    setModType (metaKind);
    listenLater (this, { meta.get() });
}

MetaMod::~MetaMod()
{
    meta->removeChangeListener (this);
}

void MetaMod::changeListenerCallback (juce::ChangeBroadcaster*)
{
    sendChangeMessage();
}

void MetaMod::process (ModState& state)
{
    // Returning here leaves the state as the caller passed it, and no display value is pushed.
    if (! enabled.load() || getModType() == emptyKind)
        return;

    state.fillConstant (state.blockLength, meta->getPlainValue() / 100.0f);
    pushDisplayValue (&state);
}

void MetaMod::loadState (const juce::ValueTree& tree)
{
    AutoMod::loadState (tree);
    readParams (tree, { meta.get() });
}

void MetaMod::saveState (juce::ValueTree& tree) const
{
    writeParams (tree, { meta.get() });
}
