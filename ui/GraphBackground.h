#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The faint radial sheen that graph-like components paint last, over their
// own content: colour 10020 lifted toward white, its centre leaning toward
// the top centre of the display the component is on.
void paintGraphBackground (juce::Graphics& g, const juce::Component& component);
