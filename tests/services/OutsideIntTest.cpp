/*
 * Checks how OutsideInt turns a loosely typed juce::var into an int, with one table whose values
 * are each read four ways: held moves a number to the nearest limit, within gives the fallback
 * instead.
 */
#include <gtest/gtest.h>

#include "services/OutsideInt.h"

#include <limits>

namespace
{
// A double holds every 32-bit int exactly, so the rows at and just beyond the limits really differ
// by one.
constexpr int intMax = std::numeric_limits<int>::max();
constexpr int intMin = std::numeric_limits<int>::min();

// Every kind of number an answer or a damaged state can hold where a whole
// number belongs, read both ways: held to [-10, 100] and to the int range
// (fallback 7), and taken only within [-10, 100] or the int range (fallback 7).
TEST (OutsideInt, EveryKindOfNumberIsHeldOrRefusedNeverConvertedAsItStands)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* what;
        juce::var value;
        // The Wide pair is read without limits, which means the whole int range.
        int held, heldWide, within, withinWide;
    };
    // Fractions are cut towards zero: 12.75 gives 12 and -2.75 gives -2. 4294967308 is 2^32 + 12
    // and would pass for 12 if merely narrowed, so 100 is expected. Text without a number reads as
    // 0, not as the fallback.
    const Case cases[] {
        { "NaN", nan, 7, 7, 7, 7 },
        { "+Inf", inf, 7, 7, 7, 7 },
        { "-Inf", -inf, 7, 7, 7, 7 },
        { "1e300", 1.0e300, 100, intMax, 7, 7 },
        { "-1e300", -1.0e300, -10, intMin, 7, 7 },
        { "just beyond an int", 2147483648.0, 100, intMax, 7, 7 },
        { "just below an int", -2147483649.0, -10, intMin, 7, 7 },
        { "the largest int", (double) intMax, 100, intMax, 7, intMax },
        { "the smallest int", (double) intMin, -10, intMin, 7, intMin },
        { "an int64 beyond an int", (juce::int64) 4294967308LL, 100, intMax, 7, 7 },
        { "negative", -5, -5, -5, -5, -5 },
        { "negative beyond the range", -11, -10, -11, 7, -11 },
        { "fractional", 12.75, 12, 12, 12, 12 },
        { "negative fractional", -2.75, -2, -2, -2, -2 },
        { "a plain int", 42, 42, 42, 42, 42 },
        { "text holding a number", "42", 42, 42, 42, 42 },
        { "text holding 1e300", "1e300", 100, intMax, 7, 7 },
        { "text holding nan", "nan", 7, 7, 7, 7 },
        { "text holding -inf", "-inf", 7, 7, 7, 7 },
        { "text holding no number", "abc", 0, 0, 0, 0 },
        { "a flag", true, 1, 1, 1, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (OutsideInt::held (c.value, 7, -10, 100), c.held);
        EXPECT_EQ (OutsideInt::held (c.value, 7), c.heldWide);
        EXPECT_EQ (OutsideInt::within (c.value, 7, -10, 100), c.within);
        EXPECT_EQ (OutsideInt::within (c.value, 7), c.withinWide);
    }
}
} // namespace
