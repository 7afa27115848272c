#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class MidiParam;
class ObjectWithParamArray;

// The right-click menu of a parameter: staff-only lines that show its
// internals (only with `staff`), then its learn menu.
juce::PopupMenu buildParameterMenu (MidiParam& parameter, bool staff);

// The owner's parameters that a knob may be re-linked to; empty without one.
juce::PopupMenu buildParameterListMenu (ObjectWithParamArray* owner, MidiParam* parameter);

// Item ids of the parameter menu.
namespace ParameterMenuIds
{
enum
{
    staffName = 1111, staffRange = 1112, staffUnits = 1113, staffSkew = 1114, staffValue = 1115,
    staffMaster = 1117, debugParam = 1120, modLinks = 11
};
}
