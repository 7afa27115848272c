#include "services/TreeBytesWriter.h"

#include <algorithm>
#include <cstring>
#include <functional>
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
    const char* data() const { return buffer.data(); }
    size_t size() const { return used; }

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
bool treeBytesWriterIsAscii (const char* text, size_t numBytes)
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
    bytes (raw, (treeBytesWriterIsAscii (raw, length) ? length : value.getNumBytesAsUTF8()) + 1);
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
        if (numBytes + 2 <= (size_t) std::numeric_limits<int>::max() && treeBytesWriterIsAscii (raw, numBytes))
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

// Writes a childless node's children in its place when one was deferred.
using DeferredChildren = std::function<bool (const juce::ValueTree&, ByteAppender&)>;

void writeNode (ByteAppender& out, const juce::ValueTree& tree, const DeferredChildren& deferred)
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
    if (numChildren == 0 && deferred && deferred (tree, out))
        return;
    out.compressedInt (numChildren);
    for (int i = 0; i < numChildren; ++i)
        writeNode (out, tree.getChild (i), deferred);
}
} // namespace

void TreeBytesWriter::write (const juce::ValueTree& tree, juce::MemoryBlock& destination)
{
    ByteAppender out;
    writeNode (out, tree, {});
    out.handOver (destination);
}

//==============================================================================
void TreeBytesWriter::NodeBytes::grow (size_t numBytes)
{
    storage.resize (juce::jmax (used + numBytes, 2 * storage.size(), (size_t) 65536));
}

void TreeBytesWriter::NodeBytes::raw (const void* data, size_t size)
{
    std::memcpy (extend (size), data, size);
}

void TreeBytesWriter::NodeBytes::compressedInt (int value)
{
    auto magnitude = value < 0 ? (unsigned int) -(juce::int64) value : (unsigned int) value;
    char data[5];
    int count = 0;
    while (magnitude > 0)
    {
        data[++count] = (char) (juce::uint8) magnitude;
        magnitude >>= 8;
    }
    data[0] = (char) (juce::uint8) (count | (value < 0 ? 0x80 : 0));
    raw (data, (size_t) count + 1);
}

void TreeBytesWriter::NodeBytes::text (const juce::Identifier& name)
{
    // Identifiers hold their text as UTF-8, written with its terminator.
    const auto* chars = name.getCharPointer().getAddress();
    raw (chars, std::strlen (chars) + 1);
}

void TreeBytesWriter::NodeBytes::beginNode (const juce::Identifier& type, int numProperties)
{
    text (type);
    compressedInt (numProperties);
}

void TreeBytesWriter::NodeBytes::property (const juce::Identifier& name, double value)
{
    text (name);
    juce::uint64 bits;
    std::memcpy (&bits, &value, sizeof (bits));
    bits = juce::ByteOrder::swapIfBigEndian (bits);
    // The value's size (a compressed 9), then its kind.
    const char marker[3] { 1, 9, (char) treeDoubleMarker };
    raw (marker, sizeof (marker));
    raw (&bits, sizeof (bits));
}

void TreeBytesWriter::NodeBytes::property (const juce::Identifier& name, int value)
{
    text (name);
    const auto bits = juce::ByteOrder::swapIfBigEndian ((juce::uint32) value);
    const char marker[3] { 1, 5, (char) treeIntMarker };
    raw (marker, sizeof (marker));
    raw (&bits, sizeof (bits));
}

void TreeBytesWriter::NodeBytes::property (const juce::Identifier& name, bool value)
{
    text (name);
    const char marker[3] { 1, 1, (char) (value ? treeTrueMarker : treeFalseMarker) };
    raw (marker, sizeof (marker));
}

void TreeBytesWriter::NodeBytes::endLeaf()
{
    compressedInt (0);
}

//==============================================================================
namespace
{
thread_local TreeBytesWriter::Deferral* currentDeferral = nullptr;

std::vector<char>& keptDeferralStorage()
{
    thread_local std::vector<char> kept;
    return kept;
}
} // namespace

TreeBytesWriter::Deferral::Deferral() : previous (currentDeferral)
{
    bytes.storage.swap (keptDeferralStorage());
    currentDeferral = this;
}

TreeBytesWriter::Deferral::~Deferral()
{
    currentDeferral = previous;
    // A rare huge state leaves no huge buffer behind.
    if (bytes.storage.size() <= 16 * 1024 * 1024)
        bytes.storage.swap (keptDeferralStorage());
}

TreeBytesWriter::Deferral* TreeBytesWriter::Deferral::current()
{
    return currentDeferral;
}

void TreeBytesWriter::Deferral::closeLastEntry()
{
    if (! entries.empty())
        entries.back().end = bytes.size();
}

TreeBytesWriter::NodeBytes& TreeBytesWriter::Deferral::deferChildren (const juce::ValueTree& node, int numChildren)
{
    closeLastEntry();
    // Saved again: the newer children replace the older.
    entries.erase (std::remove_if (entries.begin(), entries.end(), [&node] (const Entry& e) { return e.node == node; }),
                   entries.end());
    Entry entry;
    entry.node = node;
    entry.numChildren = numChildren;
    entry.begin = entry.end = bytes.size();
    entries.push_back (std::move (entry));
    return bytes;
}

bool TreeBytesWriter::Deferral::write (const juce::ValueTree& tree, juce::MemoryBlock& destination)
{
    closeLastEntry();
    for (auto& entry : entries)
        entry.timesWritten = 0;

    // The deferred children's bytes are copied once, straight into the
    // block, with the rest of the tree's bytes around them: copied through
    // the thread's buffer first, a state's megabytes of curve points were
    // copied twice.
    struct Splice
    {
        size_t at = 0;          // where they go among the other bytes
        const Entry* entry = nullptr;
    };
    std::vector<Splice> splices;
    ByteAppender out;
    writeNode (out, tree, [this, &splices] (const juce::ValueTree& node, ByteAppender& appender)
    {
        for (auto& entry : entries)
            if (entry.node == node)
            {
                ++entry.timesWritten;
                appender.compressedInt (entry.numChildren);
                splices.push_back ({ appender.size(), &entry });
                return true;
            }
        return false;
    });

    // Each deferred node must have been written once, with no children of its own.
    size_t total = out.size();
    for (const auto& entry : entries)
    {
        if (entry.timesWritten != 1 || entry.node.getNumChildren() != 0)
        {
            destination.reset();
            return false;
        }
        total += entry.end - entry.begin;
    }

    if (destination.getSize() != total)
    {
        destination.reset(); // nothing of the old content is kept
        destination.setSize (total, false);
    }
    auto* to = static_cast<char*> (destination.getData());
    auto copy = [&to] (const char* from, size_t numBytes)
    {
        if (numBytes > 0)
            std::memcpy (to, from, numBytes);
        to += numBytes;
    };
    size_t written = 0;
    for (const auto& splice : splices)
    {
        copy (out.data() + written, splice.at - written);
        copy (bytes.data() + splice.entry->begin, splice.entry->end - splice.entry->begin);
        written = splice.at;
    }
    copy (out.data() + written, out.size() - written);
    return true;
}
