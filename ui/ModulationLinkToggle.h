#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class AutoMod;
class MidiParam;

// Message thread. Links the modulator to the parameter (its master when it
// forwards to one) at depth 0.5, or resets an existing link to 0.5. With
// Shift, Ctrl or Alt in `mods` it toggles instead: a live link is removed, a
// zero-depth one comes back at 0.5. The modifiers are read once per call, so
// one click changes the link once however long a key is held. The new link
// array is published; the audio thread never sees it half edited.
void toggleModulationLink (MidiParam* parameter, AutoMod* modulator,
                           juce::ModifierKeys mods = juce::ModifierKeys::currentModifiers);

// Message thread. Every modulator frame of the rack and both side panels hear
// each press in the program, so one press may reach several of them: the
// first call for a press toggles (with the modifiers held at the press), and
// later calls for the same press, parameter and modulator change nothing, so
// a Shift-click never removes and re-adds the link within one press. Returns
// whether this call changed the link.
bool toggleModulationLinkForPress (const juce::MouseEvent& press, MidiParam* parameter, AutoMod* modulator);
