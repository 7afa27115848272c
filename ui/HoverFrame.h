#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The frame of a floating row or viewer in colours 10001 (fill) and 10002
// (outline): both brighten by 1.3 while the mouse is over it or a child, and
// by 1.5 more while it is a window of its own on the desktop.
void paintHoverFrame (juce::Graphics& g, juce::Component& component, juce::Colour fill, juce::Colour outline);
