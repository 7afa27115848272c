/*
 * Runs one MidiParam through its HostParameter while threads compete for it. The first test has
 * two writers on the same parameter; the second has one writer against a thread that keeps
 * switching the beat quantiser. Both join their threads before the exact checks, so only the first
 * test's range check runs during the race. The last test is single-threaded and sends non-finite
 * and huge values down the same host path.
 */
#include <gtest/gtest.h>

#include "framework/HostParameter.h"
#include "framework/MidiParam.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

// Hosts set parameters from more than one thread, and a voice rebuild or a
// load switches a value's quantiser while they do. Run under ThreadSanitizer
// these find any unsynchronised field; here they check the values too.

namespace
{
bool isPowerOfTwo (float x)
{
    // Rounding the exponent and raising it again is exact only for powers of two: 0.25 has
    // exponent -2 and comes back as 0.25, while 3 has about 1.58, rounds to 2 and comes back as 4.
    // The x > 0 test goes first because log2 gives nothing usable for zero or less.
    return x > 0.0f && std::exp2 (std::round (std::log2 (x))) == x;
}
} // namespace

TEST (MidiParamThreads, TwoHostThreadsWritingOneParameterLeaveAConsistentValue)
{
    MidiParam parameter ("Cutoff", { 20.0f, 20000.0f });
    HostParameter host (parameter);

    std::atomic<int> outOfRange { 0 };
    auto writer = [&] (int seed)
    {
        juce::Random random (seed);
        for (int i = 0; i < 3000; ++i)
        {
            host.setValue (random.nextFloat());
            const float seen = host.getValue();
            // Written as a negated range test so that a NaN, which fails both comparisons, is
            // counted as well.
            if (! (seen >= 0.0f && seen <= 1.0f))
                ++outOfRange;
        }
    };
    std::thread first (writer, 1), second (writer, 2);
    first.join();
    second.join();
    EXPECT_EQ (outOfRange.load(), 0);

    // Whichever thread wrote last, the plain value is the one the normalised
    // value stands for.
    host.setValue (0.5f);
    EXPECT_NEAR (parameter.getValue(), 0.5f, 1.0e-6f);
    EXPECT_NEAR (parameter.getPlainValue(), parameter.getMaxRange().convertFrom0to1 (0.5f), 1.0e-2f);
}

TEST (MidiParamThreads, AQuantiserSwitchedWhileHostsWriteEndsQuantised)
{
    MidiParam length ("Length", { 0.015625f, 4.0f });
    length.setModeRange (ParameterValueObject::beatMode, { 0.015625f, 4.0f }, 0, false);
    HostParameter host (length);

    std::atomic<bool> switching { true };
    std::thread rebuild ([&]
    {
        for (int i = 0; i < 3000; ++i)
            length.setBeatQuantise (i % 2 == 0 ? 0 : 3);
        // The loop already ends on 3, as 2999 is odd; setting it again keeps the final state
        // independent of the iteration count.
        length.setBeatQuantise (3); // straight beats: powers of two
        switching = false;
    });
    juce::Random random (7);
    int writes = 0;
    // The second condition ensures one host write even when the rebuild thread finishes before
    // this loop is reached.
    while (switching.load() || writes == 0)
    {
        host.setValue (random.nextFloat());
        ++writes;
    }
    rebuild.join();

    for (const float value : { 0.3f, 0.77f, 1.0f })
    {
        host.setValue (value);
        EXPECT_TRUE (isPowerOfTwo (length.getPlainValue())) << value << " gave " << length.getPlainValue();
    }
    EXPECT_EQ (length.getValueObject()->getActiveMode(), (int) ParameterValueObject::beatMode);
    EXPECT_EQ (length.getUnits(), "meas");
}

TEST (MidiParamThreads, HostileHostValuesLeaveAFiniteValueInRange)
{
    MidiParam parameter ("Cutoff", { 20.0f, 20000.0f });
    HostParameter host (parameter);
    host.setValue (0.25f);
    for (const float hostile : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(), 1.0e30f, -1.0e30f })
    {
        host.setValue (hostile);
        const float value = host.getValue();
        EXPECT_TRUE (std::isfinite (value)) << hostile;
        EXPECT_GE (value, 0.0f) << hostile;
        EXPECT_LE (value, 1.0f) << hostile;
        EXPECT_TRUE (std::isfinite (parameter.getPlainValue())) << hostile;
        EXPECT_GE (parameter.getPlainValue(), 20.0f) << hostile;
        EXPECT_LE (parameter.getPlainValue(), 20000.0f) << hostile;
    }
}
