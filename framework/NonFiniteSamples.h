#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <limits>

// The guard every processing stage puts on what it hands on: one NaN from a
// filter would silence (or deafen) the whole mix downstream.
class NonFiniteSamples
{
public:
    // Samples beyond the ceiling (every non-finite one is) become 0; the
    // others keep their bits. A cleared buffer holds only zeros and stays
    // marked as cleared.
    static void replace (juce::AudioBuffer<float>& buffer,
                         float ceiling = std::numeric_limits<float>::max()) noexcept;

    // Whether the first channels' first samples are all +0 or -0 (a buffer
    // marked cleared is, unread). Either zero added to the +0 of a cleared
    // block gives +0: a stage may leave such a block alone, still marked.
    static bool holdsOnlyZeros (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept;
};
