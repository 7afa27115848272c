#pragma once

#include <juce_core/juce_core.h>

// The slowest a transfer may go: after a grace period (connecting, a slow
// start) it must have moved at least minBytesPerSecond on average since it
// began. A transfer of a known size therefore ends by graceMs plus its size
// at that rate, whatever the server does: a byte now and then keeps no
// transfer alive.
struct TransferPace
{
    int graceMs = 20000;
    juce::int64 minBytesPerSecond = 64 * 1024;

    // The latest a transfer of `bytes` may end, in milliseconds from its start.
    juce::int64 deadlineMsFor (juce::int64 bytes) const
    {
        const auto rate = juce::jmax ((juce::int64) 1, minBytesPerSecond);
        return (juce::int64) juce::jmax (0, graceMs) + juce::jmax ((juce::int64) 0, bytes) * 1000 / rate;
    }

    // True when `bytesDone` after `elapsedMs` is below the floor.
    bool isTooSlow (juce::int64 elapsedMs, juce::int64 bytesDone) const
    {
        const auto counted = elapsedMs - (juce::int64) juce::jmax (0, graceMs);
        return counted > 0 && bytesDone < counted * juce::jmax ((juce::int64) 1, minBytesPerSecond) / 1000;
    }

    // "at least 65536 bytes/s after the first 20000 ms", for error texts.
    juce::String describe() const
    {
        return "at least " + juce::String (minBytesPerSecond) + " bytes/s after the first "
             + juce::String (graceMs) + " ms";
    }
};
