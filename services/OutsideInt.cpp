#include "services/OutsideInt.h"

#include <cmath>

int OutsideInt::held (const juce::var& value, int fallback, int low, int high)
{
    const double number = value;
    return std::isfinite (number) ? (int) juce::jlimit ((double) low, (double) high, number) : fallback;
}

int OutsideInt::within (const juce::var& value, int fallback, int low, int high)
{
    const double number = value;
    // Negated so that NaN, which fails every comparison, falls back too.
    if (! (number >= (double) low && number < (double) high + 1.0))
        return fallback;
    return (int) number;
}
