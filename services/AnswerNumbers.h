#pragma once

#include "services/OutsideInt.h"

// A whole number from a value of an online answer, which may be of any type:
// an int, a huge or non-finite double, a text of any length. Anything that is
// not a finite number within int range gives the fallback, never undefined
// behaviour; fractions are cut towards zero. Unlike stored states, an answer's
// text must read as a number in full: "abc" is no 0.
inline int answerInt (const juce::var& value, int fallback)
{
    if (value.isString())
    {
        const auto text = value.toString().trim();
        if (text.isEmpty() || text.length() > 40 || ! text.containsOnly ("+-0123456789.eE"))
            return fallback;
    }
    else if (! (value.isInt() || value.isBool() || value.isInt64() || value.isDouble()))
        return fallback;
    return OutsideInt::within (value, fallback);
}
