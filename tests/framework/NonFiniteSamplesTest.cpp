#include <gtest/gtest.h>

#include "framework/NonFiniteSamples.h"
#include "support/SameBits.h"

#include <cmath>
#include <limits>

namespace
{
// Finite samples of every kind the guard must leave alone: signed zeros,
// denormals, the ceiling itself and ordinary values.
float finiteAt (int i, float ceiling)
{
    switch (i % 7)
    {
        case 0:  return -0.0f;
        case 1:  return std::numeric_limits<float>::denorm_min() * (float) (1 + i % 5);
        case 2:  return -ceiling;
        case 3:  return ceiling;
        default: return 0.37f * std::sin (0.1f * (float) i);
    }
}

// The same rule, one sample at a time.
float plainGuard (float x, float ceiling)
{
    return std::abs (x) <= ceiling ? x : 0.0f;
}
} // namespace

// Every length near the groups of four and sixteen, and a long block, with a
// bad sample at every position (alone, then beside a second one a group
// later): the guard must equal the plain per-sample rule bit for bit.
TEST (NonFiniteSamplesTest, ReplaceEqualsThePlainRuleAtEveryPosition)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case { float ceiling; float bad; };
    const Case cases[] = {
        { std::numeric_limits<float>::max(), nan },  { std::numeric_limits<float>::max(), inf },
        { std::numeric_limits<float>::max(), -inf }, { 1.0e6f, 2.0e6f },
        { 1.0e6f, -1.0e7f },                         { 4.0f, nan },
    };
    const int lengths[] = { 1, 3, 4, 15, 16, 17, 31, 32, 33, 47, 64, 67, 8192 };
    for (const auto& c : cases)
        for (const int n : lengths)
        {
            const int step = n > 100 ? 509 : 1;
            for (int at = 0; at < n; at += step)
            {
                juce::AudioBuffer<float> buffer (2, n);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < n; ++i)
                        buffer.setSample (ch, i, finiteAt (i + 3 * ch, c.ceiling));
                buffer.setSample (0, at, c.bad);
                buffer.setSample (1, (at + 5) % n, c.bad);
                buffer.setSample (1, (at + 21) % n, -c.bad);
                juce::AudioBuffer<float> expected;
                expected.makeCopyOf (buffer);

                NonFiniteSamples::replace (buffer, c.ceiling);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < n; ++i)
                        ASSERT_TRUE (kova::test::sameBits (buffer.getSample (ch, i), plainGuard (expected.getSample (ch, i), c.ceiling)))
                            << "ceiling " << c.ceiling << ", bad " << c.bad << ", length " << n << ", bad at " << at
                            << ": channel " << ch << " sample " << i << " is " << buffer.getSample (ch, i);
            }
        }
}

// Only +0 and -0 are silence: a denormal, a NaN or a tiny value anywhere,
// in either channel, is not; a cleared block is without a look.
TEST (NonFiniteSamplesTest, HoldsOnlyZerosFindsAnyNonZeroSampleAtEveryPosition)
{
    const float odd[] = { std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::denorm_min(),
                          std::numeric_limits<float>::quiet_NaN(), 1.0e-30f, -std::numeric_limits<float>::infinity() };
    const int lengths[] = { 1, 4, 15, 16, 17, 33, 64, 67, 8192 };
    for (const int n : lengths)
    {
        juce::AudioBuffer<float> buffer (2, n);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                buffer.setSample (ch, i, (i + ch) % 3 == 0 ? -0.0f : 0.0f);
        EXPECT_TRUE (NonFiniteSamples::holdsOnlyZeros (buffer, 2, n)) << "signed zeros, length " << n;

        const int step = n > 100 ? 251 : 1;
        for (const float value : odd)
            for (int at = 0; at < n; at += step)
                for (int ch = 0; ch < 2; ++ch)
                {
                    const float before = buffer.getSample (ch, at);
                    buffer.setSample (ch, at, value);
                    EXPECT_FALSE (NonFiniteSamples::holdsOnlyZeros (buffer, 2, n))
                        << value << " at " << at << " in channel " << ch << ", length " << n;
                    // Outside the channels or samples asked about, it is not looked at.
                    EXPECT_EQ (NonFiniteSamples::holdsOnlyZeros (buffer, ch, n), true) << "channels before " << ch;
                    EXPECT_EQ (NonFiniteSamples::holdsOnlyZeros (buffer, 2, at), true) << "samples before " << at;
                    buffer.setSample (ch, at, before);
                }
    }

    juce::AudioBuffer<float> cleared (2, 512);
    cleared.clear();
    EXPECT_TRUE (NonFiniteSamples::holdsOnlyZeros (cleared, 2, 512));
}
