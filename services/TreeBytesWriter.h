#pragma once

#include <juce_data_structures/juce_data_structures.h>

// Writes a tree in JUCE's binary tree format, byte for byte what
// juce::ValueTree::writeToStream writes, without a stream: a host state holds
// tens of thousands of entries, each of which a stream wrote through several
// calls of its own. Values other than numbers, switches and plain ASCII texts
// are written by JUCE itself.
class TreeBytesWriter
{
public:
    // Replaces the block's content with the tree's bytes.
    static void write (const juce::ValueTree& tree, juce::MemoryBlock& destination);
};
