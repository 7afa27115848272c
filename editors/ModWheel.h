#pragma once

#include "ui/QL_Slider.h"

// A vertical wheel beside the keyboard: a knob drawn as a thumb in a slot,
// with no caption. Dragging, menus, MIDI learn and modulation links are the
// knob's; the thumb follows the parameter's normalised value, top = 1.
class ModWheel : public QL_Slider
{
public:
    ModWheel (const juce::String& name, MidiParam* parameter);

    void paint (juce::Graphics& g) override;
    // The wheel draws only its value: it repaints when that moved, not on
    // every tick of a modulated parameter as a knob does for its trail.
    void timerCallback() override;

    // The thumb's centre line for a normalised value in a wheel this high.
    static float thumbCentreY (float value, int height);

private:
    float paintedValue = -1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModWheel)
};
