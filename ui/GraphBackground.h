#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Painters of the graph and panel faces, shared by many editors. Each reads
// the component's own colours (its look and feel's when it has none) and
// draws over the component's whole local bounds.

// The faint radial sheen that graph-like components paint last, over their
// own content: colour 10020 lifted toward white, its centre leaning toward
// the top centre of the display the component is on.
void paintGraphBackground (juce::Graphics& g, const juce::Component& component);

// Four 4-pixel strips of colour 10001 that fade inwards from the edges, lit
// by where the component sits on its display: the bottom one darker the
// further down the screen it is.
void paintEdgeShade (juce::Graphics& g, const juce::Component& component);

// A rounded panel face in colour 10001 with a 1-pixel rim in 10002, lifted
// while the mouse is over the panel or its children and again while a button
// is held down on it.
void paintPanelFace (juce::Graphics& g, const juce::Component& component);
