#include "editors/EffectRowUI.h"

EffectRowUI::EffectRowUI (PluginReferencer* slotToShow)
    : slot (slotToShow)
{
    setName ("Effect");
    if (slot != nullptr)
        setComponentID ("Effect" + juce::String (slot->getEffect().getSlotIndex()));
    setSize (20, 150);
}

EffectRowUI::~EffectRowUI() = default;
