#pragma once

#include <juce_core/juce_core.h>

#include <optional>

class MidiParam;

// How a parameter's value reads as text, and how typed text reads back as a
// value: one set of rules for the knob's caption and for the host.
class ValueText
{
public:
    // The text of a plain value: a step name, a note name, a fraction of a
    // measure ("1/4 dot"), a ratio ("4.0:1") or a number with its units
    // ("8 kHz", "0.50 %"). Units follow a blank, which stays when there are
    // none. Switches read "On" or "Off". The prefix chooses a fraction ("1/"
    // or "1:", 0.25 reads "1/4") or a ratio (":1", 0.75 reads "4.0:1");
    // parameters in the beat mode read as fractions whatever it is.
    static juce::String format (const MidiParam& parameter, float plainValue, const juce::String& prefix = {});

    // The plain value that a text stands for: anything format produces, with
    // or without its units, or a plain number. Nothing when the text holds no
    // value; the result may lie outside the parameter's range, but is finite.
    static std::optional<float> parse (const MidiParam& parameter, const juce::String& text,
                                       const juce::String& prefix = {});
};
