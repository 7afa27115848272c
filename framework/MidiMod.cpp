#include "framework/MidiMod.h"

#include "services/OutsideInt.h"

#include <cstring>

namespace
{
bool sameBits (float a, float b) noexcept { return std::memcmp (&a, &b, sizeof (float)) == 0; }
} // namespace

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
    // The input holds still for long (a velocity for a whole note, none
    // between notes): a reading of the same points at the same input and
    // scale is the value already read. The stamp comes before the points.
    const float x = state.inputLevel, scale = curve.lengthScale.load();
    const auto stamp = curve.getPublishedStamp();
    if (! (stamp != 0 && stamp == state.curveStamp && sameBits (x, state.curveInput) && sameBits (scale, state.curveScale)))
        readCurve (state, x, scale, stamp);
    state.fillConstant (n, state.curveValue);
    pushDisplayValue (&state);
    // The curve marks the input of the state the views show, not of every
    // candidate; a mark already there is not stored again.
    if (state.displayCandidate && &state == getDisplayedState() && ! sameBits (curve.getLastPosition(), x))
        curve.setLastPosition (x);
}

void MidiMod::readCurve (ModState& state, float x, float scale, juce::uint64 stamp)
{
    const Curve::Reader points (curve);
    state.curveValue = points.evaluateScaled (x, scale);
    state.curveStamp = stamp;
    state.curveInput = x;
    state.curveScale = scale;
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
