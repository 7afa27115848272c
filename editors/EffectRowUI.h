#pragma once

#include "framework/PluginReferencer.h"
#include "ui/ColorShiftingComponent.h"

// One row of the effects rack, for one chain slot. It keeps the slot alive
// while it shows it.
class EffectRowUI : public ColorShiftingComponent
{
public:
    explicit EffectRowUI (PluginReferencer* slot);
    ~EffectRowUI() override;

    PluginReferencer* getSlot() const { return slot.get(); }

private:
    PluginReferencer::Ptr slot;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EffectRowUI)
};
