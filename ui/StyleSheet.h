#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The program's look and feel. It outlives every component that uses it:
// JUCE deletes it at shutdown, nobody else does.
class StyleSheet : public juce::LookAndFeel_V4,
                   public juce::DeletedAtShutdown
{
public:
    StyleSheet() = default;
};
