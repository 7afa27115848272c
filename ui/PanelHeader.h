#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The titled header of a panel: a rounded bar in the component's header
// colours (10031 fill, 10032 text), both lighter while highlighted, with the
// title in upper case.
void drawPanelHeader (juce::Graphics& g, juce::Component& component, const juce::String& title,
                      juce::Rectangle<float> area, bool highlighted);
