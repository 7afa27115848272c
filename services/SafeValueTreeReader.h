#pragma once

#include <juce_data_structures/juce_data_structures.h>

// Reads JUCE's binary value-tree format from data that came from outside
// (host state, settings and account files, presets). JUCE's own reader trusts
// the counts it finds and will try to allocate gigabytes for a few damaged
// bytes; this one first walks the data and gives an invalid tree unless every
// count and size fits in what is actually there.
class SafeValueTreeReader
{
public:
    static juce::ValueTree readFromData (const void* data, size_t numBytes);
    static juce::ValueTree readFromStream (juce::InputStream& input);
    // The older host-state and preset form: the binary tree as hexadecimal text.
    static juce::ValueTree readFromHexText (const juce::String& hex);

    // True when the data is one well-formed tree (trailing bytes allowed).
    static bool isWellFormed (const void* data, size_t numBytes);

    static constexpr int maxDepth = 64;
};
