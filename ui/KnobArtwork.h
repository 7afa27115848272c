#pragma once

#include <juce_graphics/juce_graphics.h>

// The rotary knob's four artwork layers as SVG documents, drawn in greys so
// that the knob can recolour them with its own colour by brightness.
namespace KnobArtwork
{
enum Layer { track = 0, body = 1, highlight = 2, pointer = 3, numLayers = 4 };

// The layer's SVG document.
const char* getDocument (int layer);

// The layer's canvas in its own units (the track is 161 × 160, the rest 133 × 133).
juce::Rectangle<float> getCanvas (int layer);
} // namespace KnobArtwork
