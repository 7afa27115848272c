#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Painters shared by the program's choosers.

// The chooser's backdrop: the component's graph colour (10034), faint, under
// a one-pixel outline in its colour 10020 that fades in towards the bottom.
void drawComboBackground (juce::Graphics& g, juce::Component& component);

// The font with an extra kerning factor (a fraction of its height).
juce::Font fontWithKerning (const juce::Font& font, float extraKerning);
