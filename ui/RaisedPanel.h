#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A panel that stands out of its background: a rounded fill in the colour with
// a double rim, light towards the middle and darker at the edges, its hue
// drifting a little with the panel's place on screen.
void drawRaisedPanel (juce::Graphics& g, juce::Rectangle<float> bounds, juce::Colour colour);
