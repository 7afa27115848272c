#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

class MidiParam;
class ObjectWithParamArray;

// The right-click menu of a parameter: staff-only lines that show its
// internals (only with `staff`), its learn menu, quantisation, modulation
// links, inversion and the parameter editor page.
juce::PopupMenu buildParameterMenu (MidiParam& parameter, bool staff);

// A quantisation menu: pitch scales (`current` is the pitch-class mask) or
// beat divisions (`current` is the beat quantise code).
juce::PopupMenu fillScaleMenu (int current, bool pitch);

// The owner's parameters that a knob may be re-linked to; empty without one.
juce::PopupMenu buildParameterListMenu (ObjectWithParamArray* owner, MidiParam* parameter);

// Whose parameter array the list offers: a slot effect offers its built-in
// processor's parameters, any other owner its own.
ObjectWithParamArray* getParameterListSource (ObjectWithParamArray* owner);

// A pitch scale: bit k of the mask is set when the scale holds the pitch
// class k semitones above the root.
struct PitchScale
{
    const char* name;
    int mask;
};
const std::array<PitchScale, 18>& getPitchScales();

// Item ids of the parameter menu.
namespace ParameterMenuIds
{
enum
{
    staffName = 1111, staffRange = 1112, staffUnits = 1113, staffSkew = 1114, staffValue = 1115,
    staffMaster = 1117, debugParam = 1120,
    modLinks = 11, invert = 12, openEditor = 13,
    // Ranges: a parameter of the owner, a pitch mask, a beat code, a root
    // key, a mapped MIDI entry (moved here from the learn menu's own ids,
    // which reach 11-13 with nine entries).
    linkBase = 30000, pitchBase = 40000, beatBase = 50000, rootBase = 60000, mappedEntryBase = 70000,
    rangeSize = 10000
};
}
