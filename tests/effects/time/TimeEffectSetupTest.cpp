/*
 * Checks the two in-place sample guards of timefx: one zeroes NaN and infinities, the other also
 * holds what is left within a limit. Each test fills a buffer with ordinary and awkward values,
 * calls a guard and compares the result sample by sample with a copy or a table made beforehand.
 * Block lengths on and beside multiples of four cover both grouped samples and leftovers. The
 * random data is seeded with the block length, so a failure comes back with the same values.
 */
#include <gtest/gtest.h>

#include "effects/time/TimeEffectSetup.h"

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

TEST (TimeEffectSetupTest, ClearNonFiniteZeroesTheBadSamplesOnlyAtAnyBlockLength)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Finite values that a careless guard could alter: negative zero, the smallest denormal and
    // both ends of the float range have to come through unchanged.
    const float awkward[] = { -0.0f, std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::max(),
                              -std::numeric_limits<float>::max(), 1.0e-30f };
    for (const int n : { 1, 3, 4, 5, 32, 33, 255, 4097, 8192 })
    {
        SCOPED_TRACE ("block " + juce::String (n));
        juce::AudioBuffer<float> buffer (2, n);
        juce::Random random (n);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                buffer.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);
        for (int i = 0; i < n; i += 7)
            buffer.setSample (1, i, awkward[(size_t) (i / 7) % std::size (awkward)]);
        // Bad samples at both ends, next to each other, and alone in a group of four.
        const int bad[] = { 0, n - 1, n / 2, n / 2 + 1, (n / 4) * 4 + 3 };
        const float kinds[] = { nan, inf, -inf, -nan, nan };
        // Positions past the end of a short block are skipped, and k % 2 alternates the channels.
        // At 32 samples channel 0 gets NaN at 0 and minus infinity at 16, channel 1 infinity at 31
        // and NaN at 17.
        for (int k = 0; k < 5; ++k)
            if (bad[k] < n)
                buffer.setSample (k % 2, bad[k], kinds[k]);
        juce::AudioBuffer<float> before;
        before.makeCopyOf (buffer);

        timefx::clearNonFinite (buffer);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
            {
                const float was = before.getSample (c, i), is = buffer.getSample (c, i);
                // Compares bits because == takes -0.0 and 0.0 as equal and would miss a lost sign.
                if (std::isfinite (was))
                    ASSERT_EQ (std::memcmp (&was, &is, sizeof (float)), 0) << "channel " << c << ", sample " << i;
                else
                    ASSERT_EQ (is, 0.0f) << "channel " << c << ", sample " << i;
            }
    }
}

TEST (TimeEffectSetupTest, ClearNonFiniteAndLimitHoldsTheRestAtTheLimit)
{
    juce::AudioBuffer<float> buffer (1, 9);
    // Nine samples make two groups of four and one left over. An infinity has to become 0, not the
    // limit, and 1000 sits exactly on the limit and stays.
    const float in[] = { std::numeric_limits<float>::quiet_NaN(), 2000.0f, -2000.0f, 999.0f, -0.5f,
                         std::numeric_limits<float>::infinity(), 1000.0f, -1000.5f, 0.0f };
    const float expected[] = { 0.0f, 1000.0f, -1000.0f, 999.0f, -0.5f, 0.0f, 1000.0f, -1000.0f, 0.0f };
    for (int i = 0; i < 9; ++i)
        buffer.setSample (0, i, in[i]);
    timefx::clearNonFiniteAndLimit (buffer, 1000.0f);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ (buffer.getSample (0, i), expected[i]) << i;
}

// The one-pass guard and limit against the plain rule, sample by sample:
// every block length (groups of four and the samples past them), bad and
// awkward samples at every position of a group, several limits.
TEST (TimeEffectSetupTest, ClearNonFiniteAndLimitMatchesThePlainRuleAtAnyBlockLength)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float awkward[] = { nan, inf, -inf, -nan, -0.0f, std::numeric_limits<float>::denorm_min(),
                              std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(), 1.0e-30f,
                              1000.0f, -1000.0f, 1000.0001f, -999.9999f, 2.5f };
    for (const float limit : { 1000.0f, 1.0f, 0.25f })
        for (const int n : { 1, 3, 4, 5, 7, 32, 33, 255, 512, 4097, 8192 })
        {
            SCOPED_TRACE ("limit " + juce::String (limit) + ", block " + juce::String (n));
            juce::AudioBuffer<float> buffer (2, n);
            juce::Random random (n);
            // Spread over twice the limit either way, so about half the samples need holding.
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                    buffer.setSample (c, i, (random.nextFloat() * 2.0f - 1.0f) * 2.0f * limit);
            // A step of 3 visits each place in a group of four: indices 0, 3, 6 and 9 fall on
            // places 0, 3, 2 and 1.
            for (int i = 0; i < n; i += 3)
                buffer.setSample (i % 2, i, awkward[(size_t) (i / 3) % std::size (awkward)]);
            juce::AudioBuffer<float> before;
            before.makeCopyOf (buffer);

            timefx::clearNonFiniteAndLimit (buffer, limit);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                {
                    const float was = before.getSample (c, i), is = buffer.getSample (c, i);
                    // The finite test comes first, or infinity would end at the limit instead of
                    // 0. At limit 0.25, 2.5 gives 0.25 and -999.9999 gives -0.25, while -0.0
                    // passes both comparisons and keeps its sign.
                    const float expected = ! std::isfinite (was) ? 0.0f : was > limit ? limit : was < -limit ? -limit : was;
                    ASSERT_EQ (std::memcmp (&expected, &is, sizeof (float)), 0)
                        << "channel " << c << ", sample " << i << ": " << was << " gave " << is;
                }
        }
}
