#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The faint radial sheen that graph-like components paint last, over their
// own content. Its centre leans towards the top centre of the component's
// display, so graphs light up the same way wherever they sit on screen.
void paintGraphBackground (juce::Graphics& g, juce::Component& component);
