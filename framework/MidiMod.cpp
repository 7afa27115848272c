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
    state.fillConstant (n, points.evaluate (state.inputLevel, state.displayCandidate));
    pushDisplayValue (&state);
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
