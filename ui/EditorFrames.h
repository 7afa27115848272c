#pragma once

#include <juce_graphics/juce_graphics.h>

// Installs the program's editor frame for every processor, and the panels and
// looks of the processors this layer knows; layers above add their own. Called
// once at start by the program's entry points, before any processor exists.
void registerEditorFrames();

// The seed colour a processor type's editor seeds the look and feel with when
// it opens, and whether its frame opens with the automation tools shown.
void registerFrameLook (int effectType, juce::Colour seed, bool automationToolsShown);
