#pragma once

#include "framework/AutoMod.h"
#include "ui/ColorShiftingComponent.h"

// The base of the modulator editors; for now it stands in for every kind's
// editor. It keeps its modulator alive while it shows it and draws nothing
// of its own.
class AutoModUI : public ColorShiftingComponent
{
public:
    explicit AutoModUI (AutoMod::Ptr modulator);
    ~AutoModUI() override;

    AutoMod* getModulator() const { return modulator.get(); }

    // Makes the modulators' createEditor return these editors (the meta and
    // MIDI kinds have none: their panels edit them).
    static void registerMaker();

protected:
    AutoMod::Ptr modulator;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AutoModUI)
};
