#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A component's colour as juce::Component::findColour finds it, without
// building the colour's property name on every call (findColour makes a
// pooled string each time, which the views' per-frame change checks paid
// for dozens of times a frame). Message thread.
class QuickColour
{
public:
    static juce::Colour find (const juce::Component& component, int colourId, bool inheritFromParent = false);

    // The property name under which a component keeps an explicit colour.
    static const juce::Identifier& propertyNameOf (int colourId);
};
