#pragma once

#include <juce_core/juce_core.h>

#include <cmath>
#include <limits>

// A whole number from a value of an online answer, which may be of any type:
// an int, a huge or non-finite double, a text of any length. Anything that is
// not a finite number within int range gives the fallback, never undefined
// behaviour; fractions are cut towards zero.
inline int answerInt (const juce::var& value, int fallback)
{
    double number = 0.0;
    if (value.isInt() || value.isBool())
        return (int) value;
    if (value.isInt64())
    {
        const auto big = (juce::int64) value;
        return big >= std::numeric_limits<int>::min() && big <= std::numeric_limits<int>::max() ? (int) big : fallback;
    }
    if (value.isDouble())
        number = (double) value;
    else if (value.isString())
    {
        const auto text = value.toString().trim();
        if (text.isEmpty() || text.length() > 40 || ! text.containsOnly ("+-0123456789.eE"))
            return fallback;
        number = text.getDoubleValue();
    }
    else
        return fallback;

    if (! std::isfinite (number) || number < (double) std::numeric_limits<int>::min()
        || number > (double) std::numeric_limits<int>::max())
        return fallback;
    return (int) number;
}
