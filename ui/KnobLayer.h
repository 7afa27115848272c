#pragma once

#include "ui/ColorShiftingComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// One artwork layer of a rotary knob (track, body, highlight or pointer): the
// parsed drawing, a working copy in the knob's colour, and its last render.
// A layer is rendered again only when it is marked dirty.
struct KnobLayer
{
    bool dirty = true;
    std::unique_ptr<juce::Drawable> parsed;
    std::unique_ptr<juce::Drawable> working;
    juce::Image image = createUnbackedImage (juce::Image::ARGB, 50, 50, true);
    juce::Image tinted;     // body layer only: the recoloured body at the last step
    int lastStep = -1;      // angle step (0-127) of the last tinted body or pointer
    juce::int64 lastColour = -1;
    juce::Path outline;     // track layer only
};
