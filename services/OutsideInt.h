#pragma once

#include <juce_core/juce_core.h>

#include <limits>

// A whole number that came from outside (a service's answer, a stored state,
// a preset file) may be any double there: far beyond an int, or not a number
// at all. Converting such a value to an int as it stands is undefined, so the
// readers of outside data go through here. Text is read as a number, as JUCE
// reads it; a fraction is cut towards zero, as a plain conversion does.
class OutsideInt
{
public:
    // `value` held to [low, high]; `fallback` when it is no finite number.
    // For counts, sizes and amounts, where the nearest end is the sound reading.
    static int held (const juce::var& value, int fallback, int low = std::numeric_limits<int>::min(),
                     int high = std::numeric_limits<int>::max());

    // `value` when it is a finite number within [low, high], else `fallback`.
    // For ids and codes, which mean nothing once moved to the nearest end.
    static int within (const juce::var& value, int fallback, int low = std::numeric_limits<int>::min(),
                       int high = std::numeric_limits<int>::max());
};
