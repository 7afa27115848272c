#include "framework/MidiMod.h"

#include "services/OutsideInt.h"

MidiMod::MidiMod (int sourceIndexToUse, ModulatorList* ownerListToUse)
    : sourceIndex (sourceIndexToUse), ownerList (ownerListToUse)
{
    setModType (midiKind);
    listenLater (this, { &curve });
}

MidiMod::~MidiMod()
{
    curve.removeChangeListener (this);
}

void MidiMod::changeListenerCallback (juce::ChangeBroadcaster*)
{
    sendChangeMessage();
}

void MidiMod::process (ModState& state)
{
    if (! enabled.load() || getModType() == emptyKind)
        return;

    const int n = juce::jmax (0, state.blockLength);
    const Curve::Reader points (curve);
    state.fillConstant (n, points.evaluate (state.inputLevel, false));
    pushDisplayValue (&state);
    // The curve marks the input of the state the views show, not of every candidate.
    if (state.displayCandidate && &state == getDisplayedState())
        curve.setLastPosition (state.inputLevel);
}

void MidiMod::saveState (juce::ValueTree& tree) const
{
    tree.setProperty ("midiType", sourceIndex, nullptr);
    saveCurveChild (curve, tree);
}

void MidiMod::loadState (const juce::ValueTree& tree)
{
    AutoMod::loadState (tree);
    sourceIndex = OutsideInt::held (tree.getProperty ("midiType", 0), 0);
    loadCurveChild (curve, tree);
}
