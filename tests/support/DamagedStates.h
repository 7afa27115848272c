#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace kova::test
{
// States a session may meet: saved ones, and the same bytes damaged.
inline std::vector<juce::MemoryBlock> damagedCopies (const juce::MemoryBlock& state, juce::Random& random)
{
    std::vector<juce::MemoryBlock> damaged;
    damaged.emplace_back (state.getData(), state.getSize() / 2);      // cut short
    damaged.emplace_back (state.getData(), (size_t) 3);                // a header only
    auto flipped = state;
    for (int i = 0; i < 24; ++i)
        flipped[(size_t) random.nextInt ((int) flipped.getSize())] = (char) random.nextInt (256);
    damaged.push_back (flipped);
    juce::MemoryBlock noise ((size_t) 4096);
    for (size_t i = 0; i < noise.getSize(); ++i)
        noise[i] = (char) random.nextInt (256);
    damaged.push_back (noise);
    damaged.emplace_back();                                             // nothing at all
    return damaged;
}

} // namespace kova::test
