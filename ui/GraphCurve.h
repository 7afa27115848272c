#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The filled curve that the program's graphs share: the area between the
// curve and a base line, faded out towards the base line, under the curve
// itself. Drawn in the component's graph colour (10034) with its brightness
// turned half-way round, so dark schemes get light curves and light ones dark.
void paintGraphCurve (juce::Graphics& g, juce::Component& component, juce::Path path, float baseLineY);

// The path's first sub-path closed down to the base line: from (left bound,
// y) along the curve to (right bound, y). Later sub-paths are left out.
juce::Path makeAreaUnderCurve (const juce::Path& path, float baseLineY);
