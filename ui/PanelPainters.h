#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Painters shared by the look and feel and the program's own components.

// A panel: a rounded fill in `colour` with a lit, hue-drifting double rim.
void paintPanelBackground (juce::Graphics& g, juce::Rectangle<float> bounds, juce::Colour colour);

// Nothing but the component's colour 10000.
void paintPlainBackground (juce::Graphics& g, juce::Component& component);

// The background of every button: a gradient that fades downwards, in the
// component's TextButton on or off colour (the on colour always when it has
// the property "alwaysOn"), dimmed while disabled, drifting in hue with its
// position; square corners when its property "square" is true. Components
// under 10 px in either direction get none. Shared by the parameter buttons
// and the preset browser, which are not juce::Buttons.
void drawParameterButtonBackground (juce::Graphics& g, juce::Component& component, bool mouseOver, bool buttonDown, bool on);

// The same for a juce::Button, as the look and feel draws it.
void paintButtonBackground (juce::Graphics& g, juce::Button& button, bool highlighted, bool down, bool toggled);

// How far in hue a widget at this position turns its colours.
inline float hueDriftAt (int x, int y) { return (float) (x + y) / 15000.0f; }
