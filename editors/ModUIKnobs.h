#pragma once

#include "ui/QL_Slider.h"

// The knobs of the modulator editors: each bound to one of the modulator's
// parameters, owned by the editor's array and shown in it.
struct ModUIKnobs
{
    // An empty caption keeps the parameter's display name.
    static QL_Slider& add (juce::Component& editor, juce::OwnedArray<QL_Slider>& knobs, MidiParam& param,
                           const juce::String& caption, const juce::String& tooltip, bool visible = true)
    {
        auto* knob = knobs.add (new QL_Slider (&param));
        knob->setSliderName (caption);
        if (tooltip.isNotEmpty())
            knob->setTooltip (tooltip);
        if (visible)
            editor.addAndMakeVisible (knob);
        return *knob;
    }

    // Truncates a floating-point box to whole pixels.
    static juce::Rectangle<int> box (float x, float y, float w, float h)
    {
        return { (int) x, (int) y, juce::jmax (0, (int) w), juce::jmax (0, (int) h) };
    }
};
