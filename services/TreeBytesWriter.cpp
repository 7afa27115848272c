#include "services/TreeBytesWriter.h"

#include <cstring>
#include <limits>
#include <vector>

namespace
{
// The markers of JUCE's var stream format written here.
enum TreeValueMarker : juce::uint8 { treeIntMarker = 1, treeTrueMarker = 2, treeFalseMarker = 3, treeDoubleMarker = 4,
                                     treeStringMarker = 5, treeInt64Marker = 6 };

// Appends to a buffer the writing thread keeps from one state to the next,
// so a state's bytes are grown once and handed over in one copy: grown in the
// destination itself, every doubling of a state of hundreds of kilobytes
// took fresh pages from the system and copied what was there.
class ByteAppender
{
public:
    ByteAppender() : buffer (scratch()) {}

    ~ByteAppender()
    {
        // A rare huge state leaves no huge buffer behind.
        if (buffer.size() > keptBytes)
            std::vector<char>().swap (buffer);
    }

    void handOver (juce::MemoryBlock& destination) const { destination.replaceAll (buffer.data(), used); }

    void bytes (const void* data, size_t size)
    {
        if (size == 0)
            return;
        std::memcpy (room (size), data, size);
        used += size;
    }

    void byte (juce::uint8 value) { *static_cast<juce::uint8*> (room (1)) = value; ++used; }

    // JUCE's compressed int: a count byte (the sign in its top bit), then
    // the magnitude's bytes, low first.
    void compressedInt (int value)
    {
        auto magnitude = value < 0 ? (unsigned int) -(juce::int64) value : (unsigned int) value;
        juce::uint8 data[5];
        int count = 0;
        while (magnitude > 0)
        {
            data[++count] = (juce::uint8) magnitude;
            magnitude >>= 8;
        }
        data[0] = (juce::uint8) (count | (value < 0 ? 0x80 : 0));
        bytes (data, (size_t) count + 1);
    }

    void littleEndian32 (juce::uint32 value)
    {
        const auto v = juce::ByteOrder::swapIfBigEndian (value);
        bytes (&v, sizeof (v));
    }

    void littleEndian64 (juce::uint64 value)
    {
        const auto v = juce::ByteOrder::swapIfBigEndian (value);
        bytes (&v, sizeof (v));
    }

    // A text with its terminator, as a stream's writeString puts it.
    void text (const juce::String& value);

private:
    static constexpr size_t keptBytes = 16 * 1024 * 1024;

    static std::vector<char>& scratch()
    {
        thread_local std::vector<char> kept;
        return kept;
    }

    void* room (size_t size)
    {
        if (used + size > buffer.size())
            buffer.resize (juce::jmax (used + size, 2 * buffer.size(), (size_t) 65536));
        return buffer.data() + used;
    }

    std::vector<char>& buffer;
    size_t used = 0;
};

// Bytes all below 0x80: written as they lie, they are what JUCE writes
// (which measures and re-encodes a text character by character).
bool isAscii (const char* text, size_t numBytes)
{
    juce::uint8 any = 0;
    for (size_t i = 0; i < numBytes; ++i)
        any |= (juce::uint8) text[i];
    return (any & 0x80) == 0;
}

void ByteAppender::text (const juce::String& value)
{
    const auto* raw = value.toRawUTF8();
    const auto length = std::strlen (raw);
    bytes (raw, (isAscii (raw, length) ? length : value.getNumBytesAsUTF8()) + 1);
}

void writeValue (ByteAppender& out, const juce::var& value)
{
    if (value.isInt())
    {
        out.compressedInt (5);
        out.byte (treeIntMarker);
        out.littleEndian32 ((juce::uint32) (int) value);
        return;
    }
    if (value.isDouble())
    {
        const double number = value;
        juce::uint64 bits;
        std::memcpy (&bits, &number, sizeof (bits));
        out.compressedInt (9);
        out.byte (treeDoubleMarker);
        out.littleEndian64 (bits);
        return;
    }
    if (value.isBool())
    {
        out.compressedInt (1);
        out.byte ((bool) value ? treeTrueMarker : treeFalseMarker);
        return;
    }
    if (value.isInt64())
    {
        out.compressedInt (9);
        out.byte (treeInt64Marker);
        out.littleEndian64 ((juce::uint64) (juce::int64) value);
        return;
    }
    if (value.isString())
    {
        // JUCE writes a text as it re-encodes it, which for plain ASCII is
        // the stored bytes themselves (terminator included).
        const auto text = value.toString();
        const auto* raw = text.toRawUTF8();
        const auto numBytes = std::strlen (raw);
        if (numBytes + 2 <= (size_t) std::numeric_limits<int>::max() && isAscii (raw, numBytes))
        {
            out.compressedInt ((int) (numBytes + 2));
            out.byte (treeStringMarker);
            out.bytes (raw, numBytes + 1);
            return;
        }
    }

    juce::MemoryOutputStream written;
    value.writeToStream (written);
    out.bytes (written.getData(), written.getDataSize());
}

void writeNode (ByteAppender& out, const juce::ValueTree& tree)
{
    // An invalid tree is written as JUCE writes one: no name, nothing in it.
    out.text (tree.getType().toString());
    const int numProperties = tree.getNumProperties();
    out.compressedInt (numProperties);
    for (int i = 0; i < numProperties; ++i)
    {
        const auto name = tree.getPropertyName (i);
        out.text (name.toString());
        writeValue (out, tree.getProperty (name));
    }
    const int numChildren = tree.getNumChildren();
    out.compressedInt (numChildren);
    for (int i = 0; i < numChildren; ++i)
        writeNode (out, tree.getChild (i));
}
} // namespace

void TreeBytesWriter::write (const juce::ValueTree& tree, juce::MemoryBlock& destination)
{
    ByteAppender out;
    writeNode (out, tree);
    out.handOver (destination);
}
