#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <vector>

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

    // Nodes written straight as bytes, in the same format: what a node made
    // of these names and values would be written as.
    class NodeBytes
    {
    public:
        void beginNode (const juce::Identifier& type, int numProperties);
        void property (const juce::Identifier& name, double value);
        void property (const juce::Identifier& name, int value);
        void property (const juce::Identifier& name, bool value);
        // Ends a node that has no children.
        void endLeaf();

        // Room for the next numBytes bytes, written by the caller (a record
        // laid out once and copied, its values patched in).
        char* extend (size_t numBytes)
        {
            if (used + numBytes > storage.size())
                grow (numBytes);
            auto* room = storage.data() + used;
            used += numBytes;
            return room;
        }

        const char* data() const { return storage.data(); }
        size_t size() const { return used; }

    private:
        friend class TreeBytesWriter;
        void text (const juce::Identifier& name);
        void compressedInt (int value);
        void raw (const void* data, size_t size);
        void grow (size_t numBytes);

        std::vector<char> storage;
        size_t used = 0;
    };

    // While one is alive on a thread, a tree built on that thread only to be
    // written may leave a node's children out and hand over their bytes
    // instead: a curve's thousands of points cost far more made, written and
    // freed as nodes than written as bytes. Whatever builds such a node asks
    // current() first and builds the children as nodes when there is none.
    class Deferral
    {
    public:
        Deferral();
        ~Deferral();
        Deferral (const Deferral&) = delete;
        Deferral& operator= (const Deferral&) = delete;

        static Deferral* current();

        // The node's children are numChildren nodes: the bytes written to
        // the returned writer, before any other node is deferred. The node
        // itself gets no children.
        NodeBytes& deferChildren (const juce::ValueTree& node, int numChildren);

        // Writes the tree as write() does, each deferred node with its
        // children's bytes. False (the block then holds no state) when a
        // deferred node was not in the tree, or was given children after all:
        // the tree is then not what the bytes would say, and the caller
        // builds it again without deferring.
        bool write (const juce::ValueTree& tree, juce::MemoryBlock& destination);

    private:
        friend class TreeBytesWriter;
        struct Entry
        {
            juce::ValueTree node;
            int numChildren = 0;
            size_t begin = 0, end = 0;
            int timesWritten = 0;
        };
        void closeLastEntry();

        // One buffer for all deferred children, kept by the thread from one
        // state to the next.
        NodeBytes bytes;
        std::vector<Entry> entries;
        Deferral* previous = nullptr;
    };
};
