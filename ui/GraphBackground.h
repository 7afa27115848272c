#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The faint radial sheen that graph components paint last, over their own
// content: the component's colour 10020 lightened a third toward white, lit
// from toward the top centre of the monitor the component is on.
void paintGraphBackground (juce::Graphics& g, juce::Component& component);
