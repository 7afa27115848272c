#include <gtest/gtest.h>

#include "dsp/VectorMath.h"
#include "support/SameBits.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{
constexpr float infinity = std::numeric_limits<float>::infinity();
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();

float fromBits (std::uint32_t bits)
{
    float x;
    std::memcpy (&x, &bits, sizeof x);
    return x;
}

// Distance in representable floats (same sign assumed: both results are
// compared against a reference of their own sign or zero).
double ulpsBetween (float a, float b)
{
    if (a == b)
        return 0.0;
    auto ordered = [] (float x)
    {
        std::int32_t bits;
        std::memcpy (&bits, &x, sizeof bits);
        return bits < 0 ? (std::int64_t) std::numeric_limits<std::int32_t>::min() - bits : (std::int64_t) bits;
    };
    return (double) std::llabs (ordered (a) - ordered (b));
}

struct Worst
{
    double ulps = 0.0;
    float at = 0.0f;
};

// Every stride-th float of a bit range, through the array function (in
// blocks, so both its vector body and its tail run) against the correctly
// rounded result from double precision.
template <typename Function, typename Reference>
Worst sweep (std::uint32_t firstBits, std::uint32_t lastBits, std::uint32_t stride, Function function, Reference reference)
{
    Worst worst;
    std::vector<float> in, out;
    in.reserve (4099);
    for (std::uint64_t bits = firstBits; bits <= lastBits;)
    {
        in.clear();
        for (; in.size() < 4099 && bits <= lastBits; bits += stride)
            in.push_back (fromBits ((std::uint32_t) bits));
        out.resize (in.size());
        function (in.data(), out.data(), (int) in.size());
        for (size_t i = 0; i < in.size(); ++i)
        {
            const float expected = (float) reference ((double) in[i]);
            const double ulps = ulpsBetween (out[i], expected);
            if (ulps > worst.ulps || ! std::isfinite (ulps))
                worst = { ulps, in[i] };
        }
    }
    return worst;
}
} // namespace

TEST (VectorMath, Log2IsWithinAFewUlpOverEveryPositiveFloat)
{
    // Denormals, the normal range and the neighbourhood of 1, where the
    // result is near zero and the error counts relative to it.
    const auto worst = sweep (1u, 0x7f7fffffu, 97u, [] (const float* x, float* y, int n) { VectorMath::log2 (x, y, n); },
                              [] (double x) { return std::log2 (x); });
    EXPECT_LE (worst.ulps, 3.0) << "at " << worst.at;

    const auto nearOne = sweep (0x3f700000u, 0x3f880000u, 1u, [] (const float* x, float* y, int n) { VectorMath::log2 (x, y, n); },
                                [] (double x) { return std::log2 (x); });
    EXPECT_LE (nearOne.ulps, 3.0) << "at " << nearOne.at;

    // Exact powers of two give their exponent exactly.
    for (int e = -149; e <= 127; ++e)
        ASSERT_EQ (VectorMath::log2 (std::ldexp (1.0f, e)), (float) e) << e;
}

TEST (VectorMath, Exp2IsWithinAFewUlpFromUnderflowToOverflow)
{
    // -150 .. 128 as floats: 0xc3160000 is -150, 0x43000000 is 128.
    const auto negative = sweep (0x80000000u, 0xc3160000u, 31u, [] (const float* x, float* y, int n) { VectorMath::exp2 (x, y, n); },
                                 [] (double x) { return std::exp2 (x); });
    const auto positive = sweep (0u, 0x43000000u, 31u, [] (const float* x, float* y, int n) { VectorMath::exp2 (x, y, n); },
                                 [] (double x) { return std::exp2 (x); });
    EXPECT_LE (negative.ulps, 3.0) << "at " << negative.at;
    EXPECT_LE (positive.ulps, 3.0) << "at " << positive.at;

    for (int e = -149; e <= 127; ++e)
        ASSERT_EQ (VectorMath::exp2 ((float) e), std::ldexp (1.0f, e)) << e;
}

TEST (VectorMath, SpecialValuesComeOutAsTheStandardOnesDo)
{
    struct Case
    {
        float x;
        float log2, exp2;
    };
    const float smallestDenormal = std::numeric_limits<float>::denorm_min();
    const Case cases[] = {
        { 0.0f, -infinity, 1.0f },
        { -0.0f, -infinity, 1.0f },
        { infinity, infinity, infinity },
        { -infinity, notANumber, 0.0f },
        { notANumber, notANumber, notANumber },
        { -1.0f, notANumber, 0.5f },
        { -1.0e-30f, notANumber, 1.0f },
        { smallestDenormal, -149.0f, 1.0f },
        { 1.0f, 0.0f, 2.0f },
        { 128.0f, 7.0f, infinity },
        { 200.0f, std::log2 (200.0f), infinity },
        { -149.0f, notANumber, smallestDenormal },
        { -150.0f, notANumber, 0.0f },
        { -1000.0f, notANumber, 0.0f },
        { std::numeric_limits<float>::max(), 128.0f, infinity },
    };
    for (const auto& c : cases)
    {
        // Eight copies: the vector body and the one-value path both see it.
        float in[9], out[9];
        std::fill (std::begin (in), std::end (in), c.x);
        VectorMath::log2 (in, out, 9);
        for (float y : out)
        {
            if (std::isnan (c.log2))
                EXPECT_TRUE (std::isnan (y)) << "log2 of " << c.x << " gave " << y;
            else
                EXPECT_LE (ulpsBetween (y, c.log2), 3.0) << "log2 of " << c.x << " gave " << y;
        }
        VectorMath::exp2 (in, out, 9);
        for (float y : out)
        {
            if (std::isnan (c.exp2))
                EXPECT_TRUE (std::isnan (y)) << "exp2 of " << c.x << " gave " << y;
            else
                EXPECT_LE (ulpsBetween (y, c.exp2), 3.0) << "exp2 of " << c.x << " gave " << y;
        }
    }
}

TEST (VectorMath, AnElementsResultDoesNotDependOnItsPlaceOrOnWorkingInPlace)
{
    std::mt19937 random (57);
    std::uniform_int_distribution<std::uint32_t> anyBits;
    for (int length : { 1, 3, 4, 5, 8, 15, 32, 511, 8192 })
    {
        std::vector<float> x ((size_t) length), y ((size_t) length), inPlace;
        for (auto& v : x)
            v = fromBits (anyBits (random));
        // The exp2 domain too, not only the huge magnitudes random bits give.
        for (size_t i = 0; i < x.size(); i += 2)
            x[i] = std::ldexp ((float) (anyBits (random) % 20000) - 10000.0f, -6);

        VectorMath::log2 (x.data(), y.data(), length);
        inPlace = x;
        VectorMath::log2 (inPlace.data(), inPlace.data(), length);
        for (int i = 0; i < length; ++i)
        {
            ASSERT_TRUE (kova::test::sameBits (y[(size_t) i], VectorMath::log2 (x[(size_t) i]))) << x[(size_t) i];
            ASSERT_TRUE (kova::test::sameBits (inPlace[(size_t) i], y[(size_t) i])) << x[(size_t) i];
        }

        VectorMath::exp2 (x.data(), y.data(), length);
        inPlace = x;
        VectorMath::exp2 (inPlace.data(), inPlace.data(), length);
        for (int i = 0; i < length; ++i)
        {
            ASSERT_TRUE (kova::test::sameBits (y[(size_t) i], VectorMath::exp2 (x[(size_t) i]))) << x[(size_t) i];
            ASSERT_TRUE (kova::test::sameBits (inPlace[(size_t) i], y[(size_t) i])) << x[(size_t) i];
        }
    }
}

// Where the processor has wider lanes, whole groups of eight take them (two
// side by side where they can) and the rest four or one at a time: every
// kind of value, at every place of arrays of every length around a group,
// gives the one-value bits.
TEST (VectorMath, EveryKindOfValueGivesTheSameBitsInEveryGroupOfAnArray)
{
    const float values[] = { 0.0f, -0.0f, 1.0f, -1.0f, 1.0e-40f, -1.0e-40f, 1.17549435e-38f, 1.41421356f, 1.41421366f,
                             0.5f, 3.0e38f, -3.0e38f, 1.0e30f, 25735.9f, -25735.9f, 0.785398f, 2.35619f, notANumber,
                             infinity, -infinity };
    constexpr int kinds = (int) (sizeof (values) / sizeof (values[0]));
    for (int length : { 7, 8, 9, 12, 15, 16, 17, 23, 24, 31, 32, 33, 40, 47 })
        for (int shift = 0; shift < kinds; ++shift)
        {
            SCOPED_TRACE ("length " + std::to_string (length) + ", shift " + std::to_string (shift));
            std::vector<float> x ((size_t) length), logs ((size_t) length), sines ((size_t) length), cosines ((size_t) length),
                               powers ((size_t) length), decibels ((size_t) length);
            for (int i = 0; i < length; ++i)
                x[(size_t) i] = values[(i + shift) % kinds];
            VectorMath::log2 (x.data(), logs.data(), length);
            VectorMath::exp2 (x.data(), powers.data(), length);
            VectorMath::levelsToDecibels (x.data(), decibels.data(), length, 0.00001f, -100.0f, 6.0205999f);
            VectorMath::sinCos (x.data(), sines.data(), cosines.data(), length);
            for (int i = 0; i < length; ++i)
            {
                float s = 0.0f, c = 0.0f;
                VectorMath::sinCos (x[(size_t) i], s, c);
                const float level = x[(size_t) i];
                ASSERT_TRUE (kova::test::sameBits (logs[(size_t) i], VectorMath::log2 (level))) << level;
                ASSERT_TRUE (kova::test::sameBits (powers[(size_t) i], VectorMath::exp2 (level))) << level;
                ASSERT_TRUE (kova::test::sameBits (decibels[(size_t) i], level > 0.00001f ? 6.0205999f * VectorMath::log2 (level) : -100.0f))
                    << level;
                ASSERT_TRUE (kova::test::sameBits (sines[(size_t) i], s)) << x[(size_t) i];
                ASSERT_TRUE (kova::test::sameBits (cosines[(size_t) i], c)) << x[(size_t) i];
            }
        }
}

// A detector's levels to decibels: above the floor exactly the product of
// log2 and the factor (vector groups and the elements left over alike, in
// place or not), at or below it, and for zero, denormals, negatives and NaN,
// the floor's value; +inf stays +inf.
TEST (VectorMath, LevelsToDecibelsIsTheScaledLogarithmAboveTheFloor)
{
    const float floorLevel = 0.00001f, floorDb = -100.0f, factor = 6.0205999f;
    std::vector<float> levels { 0.0f, -0.0f, 1.0e-40f, -1.0f, std::numeric_limits<float>::quiet_NaN(),
                                std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                                floorLevel, std::nextafter (floorLevel, 1.0f), std::nextafter (floorLevel, 0.0f),
                                std::numeric_limits<float>::min(), 1.0f, 1.41421356f, 1.4142137f, 0.5f, 3.0e38f };
    std::mt19937 random (5);
    std::uniform_real_distribution<float> exponent (-20.0f, 20.0f);
    for (int i = 0; i < 1000; ++i)
        levels.push_back (std::exp2 (exponent (random)));

    for (int count : { (int) levels.size(), 1, 3, 4, 7, 8, 13 })
    {
        std::vector<float> out ((size_t) count), inPlace (levels.begin(), levels.begin() + count);
        VectorMath::levelsToDecibels (levels.data(), out.data(), count, floorLevel, floorDb, factor);
        VectorMath::levelsToDecibels (inPlace.data(), inPlace.data(), count, floorLevel, floorDb, factor);
        int mismatches = 0;
        for (int i = 0; i < count; ++i)
        {
            const float x = levels[(size_t) i];
            const float expected = x > floorLevel ? factor * VectorMath::log2 (x) : floorDb;
            mismatches += kova::test::sameBits (out[(size_t) i], expected) && kova::test::sameBits (inPlace[(size_t) i], expected) ? 0 : 1;
        }
        EXPECT_EQ (mismatches, 0) << count << " levels";
    }
    float infinite = std::numeric_limits<float>::infinity(), result = 0.0f;
    VectorMath::levelsToDecibels (&infinite, &result, 1, floorLevel, floorDb, factor);
    EXPECT_EQ (result, std::numeric_limits<float>::infinity());
}

// Sine and cosine against double precision, absolutely (near a zero of
// either function a relative measure would ask for more than a float angle
// holds): within 2 float steps of 1 over a whole turn either way, densely,
// and within 3 up to 2^13 pi; each element alike wherever it sits in the
// array, in place or not; NaN and infinite angles give NaN.
TEST (VectorMath, SinCosAreWithinAFewStepsOfOneOfTheDoublePrecisionValues)
{
    const double step = std::ldexp (1.0, -23);
    std::mt19937 random (17);
    std::uniform_real_distribution<float> wide (-8192.0f * juce::MathConstants<float>::pi, 8192.0f * juce::MathConstants<float>::pi);
    std::vector<float> turn, far;
    for (int i = -200000; i <= 200000; ++i)
        turn.push_back ((float) (2.0 * juce::MathConstants<double>::pi * i / 200000.0));
    for (float a : { 0.0f, -0.0f, juce::MathConstants<float>::halfPi, juce::MathConstants<float>::pi, 1.0e-30f, -1.0e-30f })
        turn.push_back (a);
    for (int i = 0; i < 200000; ++i)
        far.push_back (wide (random));

    for (const auto& [angles, bound] : { std::pair { &turn, 2.0 }, std::pair { &far, 3.0 } })
    {
        const auto count = angles->size();
        std::vector<float> sines (count), cosines (count);
        VectorMath::sinCos (angles->data(), sines.data(), cosines.data(), (int) count);
        double worst = 0.0;
        float worstAngle = 0.0f;
        for (size_t i = 0; i < count; ++i)
        {
            const double a = (*angles)[i];
            const double error = std::max (std::abs (sines[i] - std::sin (a)), std::abs (cosines[i] - std::cos (a))) / step;
            if (error > worst)
            {
                worst = error;
                worstAngle = (*angles)[i];
            }
            float s = 0.0f, c = 0.0f;
            VectorMath::sinCos ((*angles)[i], s, c);
            ASSERT_TRUE (kova::test::sameBits (s, sines[i])) << a;
            ASSERT_TRUE (kova::test::sameBits (c, cosines[i])) << a;
        }
        EXPECT_LE (worst, bound) << "at " << worstAngle;

        // In place: the sines over the angles.
        auto inPlace = *angles;
        std::vector<float> otherCosines (count);
        VectorMath::sinCos (inPlace.data(), inPlace.data(), otherCosines.data(), (int) count);
        for (size_t i = 0; i < count; ++i)
        {
            ASSERT_TRUE (kova::test::sameBits (inPlace[i], sines[i])) << (*angles)[i];
            ASSERT_TRUE (kova::test::sameBits (otherCosines[i], cosines[i])) << (*angles)[i];
        }
    }

    for (float bad : { notANumber, infinity, -infinity })
    {
        float in[5] = { bad, 1.0f, bad, bad, bad }, s[5], c[5];
        VectorMath::sinCos (in, s, c, 5);
        for (int i : { 0, 2, 3, 4 })
            EXPECT_TRUE (std::isnan (s[i]) && std::isnan (c[i])) << bad << " at " << i;
        EXPECT_NEAR (s[1], std::sin (1.0), 2.0 * step);
        EXPECT_NEAR (c[1], std::cos (1.0), 2.0 * step);
    }
}
