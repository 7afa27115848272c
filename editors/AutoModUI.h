#pragma once

#include "framework/AutoMod.h"
#include "ui/ColorShiftingComponent.h"

// The base of the modulator editors (and, until a kind has an editor of its
// own, that kind's editor). It holds a counted reference to its modulator, so
// the modulator outlives the editor even when the processor drops it while
// the editor is open; it draws and lays out nothing of its own.
class AutoModUI : public ColorShiftingComponent
{
public:
    explicit AutoModUI (AutoMod::Ptr modulator);
    ~AutoModUI() override;

    AutoMod* getModulator() const { return modulator.get(); }

    // Makes the modulators' createEditor return the editors: an empty slot
    // gets the kind chooser, the meta and MIDI kinds none (their panels edit
    // them).
    static void registerMaker();

protected:
    AutoMod::Ptr modulator;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AutoModUI)
};
