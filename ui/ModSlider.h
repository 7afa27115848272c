#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "framework/AutoMod.h"
#include "ui/SyncRepaintProxy.h"

// A link's depth, -100 % to +100 %, drawn in the modulator's colour with the
// modulator's current output rising (or falling) from the middle behind it.
class ModSlider : public juce::Slider,
                  public SyncRepaintProxy
{
public:
    explicit ModSlider (AutoMod::Ptr modulator);

    AutoMod* getModulator() const { return modulator.get(); }

    void paint (juce::Graphics& g) override;

private:
    AutoMod::Ptr modulator;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModSlider)
};
