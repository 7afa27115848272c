#include "services/SafeValueTreeReader.h"

#include "services/HexDecoder.h"

#include <cstring>
#include <string>
#include <unordered_map>
#include <limits>

namespace
{
// The markers of JUCE's var stream format.
enum Marker { intMarker = 1, boolTrue = 2, boolFalse = 3, doubleMarker = 4, stringMarker = 5,
              int64Marker = 6, arrayMarker = 7, binaryMarker = 8, undefinedMarker = 9 };

// Walks the bytes as they lie, without a stream: a state holds tens of
// thousands of entries, each read through a few calls of a stream's.
class Walker
{
public:
    Walker (const void* data, size_t size)
        : position (static_cast<const juce::uint8*> (data)), end (position + size) {}

    bool tree (int depth)
    {
        if (depth > SafeValueTreeReader::maxDepth || ! nonEmptyString())
            return false;

        const int numProps = count();
        if (numProps < 0)
            return false;
        for (int i = 0; i < numProps; ++i)
            if (! nonEmptyString() || ! value (depth))
                return false;

        const int numChildren = count();
        if (numChildren < 0)
            return false;
        for (int i = 0; i < numChildren; ++i)
            if (! tree (depth + 1))
                return false;
        return true;
    }

private:
    juce::int64 remaining() const { return (juce::int64) (end - position); }

    // A count can never exceed the bytes left: every entry takes at least one.
    int count()
    {
        const int n = compressedInt();
        return (n < 0 || (juce::int64) n > remaining()) ? -1 : n;
    }

    // JUCE's compressed int (a size byte with the sign in its top bit, then up
    // to four little-endian bytes), read here rather than by the stream, which
    // asserts on a damaged size byte. -1 for damage or a negative number: no
    // count or size is negative.
    int compressedInt()
    {
        if (remaining() < 1)
            return -1;
        const auto sizeByte = *position++;
        const int numBytes = sizeByte & 0x7f;
        if (numBytes > 4 || numBytes > remaining())
            return -1;

        juce::uint32 n = 0;
        for (int i = 0; i < numBytes; ++i)
            n |= (juce::uint32) *position++ << (8 * i);
        if (n > (juce::uint32) std::numeric_limits<int>::max())
            return -1;
        return (sizeByte & 0x80) != 0 && n != 0 ? -1 : (int) n;
    }

    bool nonEmptyString()
    {
        // One pass finds the terminator and whether any byte is past ASCII:
        // names are short, and a call to search each took longer than this.
        const auto* start = position;
        juce::uint8 any = 0;
        const auto* p = start;
        while (p < end && *p != 0)
            any |= *p++;
        if (p == end)
            return false;
        position = p + 1;
        const auto length = (juce::int64) (p - start);
        return length > 0 && ((any & 0x80) == 0 || isUtf8 (reinterpret_cast<const char*> (start), length));
    }

    // JUCE's strings step over a character's bytes as its first byte says,
    // past the terminator when the text ends inside a character: such a name
    // would be read beyond its end by every loop over it. Bytes that read as
    // a character 0 (a stray 0x80, a null spelt in two bytes) end the name's
    // text early while its bytes go on: made an identifier, it would stand
    // in JUCE's shared pool for the shorter name, whose later uses (another
    // state's writing) would then meet those bytes. Other stray bytes are
    // only read as odd characters.
    static bool isUtf8 (const char* text, juce::int64 numBytes)
    {
        juce::uint8 any = 0; // most names are plain ASCII: one quick pass
        for (juce::int64 i = 0; i < numBytes; ++i)
            any |= (juce::uint8) text[i];
        if ((any & 0x80) == 0)
            return true;

        for (juce::int64 i = 0; i < numBytes; ++i)
        {
            const auto lead = (juce::uint8) text[i];
            int followers = 0;
            for (juce::uint8 bit = 0x40; (lead & 0x80) != 0 && (lead & bit) != 0 && bit > 0x8; bit >>= 1)
                ++followers;
            if (i + followers >= numBytes)
                return false;
            i += followers;
        }

        // Every character now ends inside the name.
        for (juce::CharPointer_UTF8 c (text); c.getAddress() < text + numBytes;)
            if (c.getAndAdvance() == 0)
                return false;
        return true;
    }

    bool value (int depth)
    {
        if (depth > SafeValueTreeReader::maxDepth)
            return false;

        // Numbers and switches, most of a state's values, as the general
        // reading below would take them: a one-byte size, then the kind.
        if (remaining() >= 3 && position[0] == 1)
        {
            const auto size = position[1], marker = position[2];
            if (size == 9 && (marker == doubleMarker || marker == int64Marker))
                return skip (11);
            if (size == 5 && marker == intMarker)
                return skip (7);
            if (size == 1 && (marker == boolTrue || marker == boolFalse))
                return skip (3);
        }
        const int numBytes = compressedInt();
        if (numBytes < 0 || (juce::int64) numBytes > remaining())
            return false;
        if (numBytes == 0)
            return true;

        const auto marker = *position++;
        switch (marker)
        {
            case arrayMarker:
            {
                const int n = count();
                if (n < 0)
                    return false;
                for (int i = 0; i < n; ++i)
                    if (! value (depth + 1))
                        return false;
                return true;
            }
            case intMarker:    return skip (4);
            case int64Marker:
            case doubleMarker: return skip (8);
            case boolTrue:
            case boolFalse:    return true;

            case stringMarker:
                if (numBytes > 1 && ! isAscii (position, (size_t) numBytes - 1))
                    sawNonAsciiText = true;
                return skip (numBytes - 1);

            default:           return skip (numBytes - 1); // binary data and unknown kinds
        }
    }

    bool skip (juce::int64 bytes)
    {
        if (bytes < 0 || bytes > remaining())
            return false;
        position += bytes;
        return true;
    }

    static bool isAscii (const juce::uint8* bytes, size_t numBytes)
    {
        juce::uint8 any = 0;
        for (size_t i = 0; i < numBytes; ++i)
            any |= bytes[i];
        return (any & 0x80) == 0;
    }

    const juce::uint8* position;
    const juce::uint8* const end;

public:
    // Whether a text value held any byte above 0x7f: texts of plain ASCII
    // need no repair.
    bool sawNonAsciiText = false;
};

// Builds the tree of bytes the walker accepted, as JUCE's reader builds it
// (the same names, values, kinds and order), without a stream: JUCE's reads
// each name a byte at a time and looks it up in its shared pool of names,
// under a lock, through a search that took most of a restore's reading.
// Names are looked up here in a small table the thread keeps.
class Builder
{
public:
    explicit Builder (const void* data) : position (static_cast<const juce::uint8*> (data)) {}

    // The root; each child is placed before it is filled, so that placing it
    // tells no filled subtree of its new parent.
    juce::ValueTree root()
    {
        juce::ValueTree tree (name());
        if (! unusual)
            fill (tree);
        return tree;
    }

    // A name whose bytes read as no text at all: JUCE's reader then leaves
    // out what follows in ways of its own, and reads the whole tree itself.
    bool unusual = false;

private:
    void fill (juce::ValueTree& tree)
    {
        const int numProps = compressedInt();
        for (int i = 0; i < numProps && ! unusual; ++i)
        {
            const auto key = name();
            if (! unusual)
                tree.setProperty (key, value(), nullptr);
        }
        const int numChildren = compressedInt();
        for (int i = 0; i < numChildren && ! unusual; ++i)
        {
            juce::ValueTree child (name());
            if (unusual)
                return;
            tree.appendChild (child, nullptr);
            fill (child);
        }
    }

    int compressedInt()
    {
        const auto sizeByte = *position++;
        const int numBytes = sizeByte & 0x7f;
        juce::uint32 n = 0;
        for (int i = 0; i < numBytes; ++i)
            n |= (juce::uint32) *position++ << (8 * i);
        return (sizeByte & 0x80) != 0 ? -(int) n : (int) n;
    }

    juce::Identifier name()
    {
        const auto* start = reinterpret_cast<const char*> (position);
        const auto length = std::strlen (start);
        position += length + 1;

        juce::uint8 any = 0;
        for (size_t i = 0; i < length; ++i)
            any |= (juce::uint8) start[i];
        if ((any & 0x80) != 0)
        {
            // Other bytes are made a text as JUCE's reader makes them.
            const auto decoded = text (start, length + 1);
            if (decoded.isEmpty())
            {
                unusual = true;
                return {};
            }
            return juce::Identifier (decoded);
        }

        // Plain ASCII: the name is its bytes.
        auto& table = names();
        auto& key = lookupKey();
        key.assign (start, length);
        if (const auto found = table.find (key); found != table.end())
            return found->second;
        // Damaged states can hold any number of names: the table stays small.
        if (table.size() >= maxKeptNames)
            table.clear();
        juce::Identifier made (juce::String (juce::CharPointer_ASCII (start), length));
        table.emplace (key, made);
        return made;
    }

    // A text as JUCE's streams make one of the bytes they read.
    static juce::String text (const char* start, size_t numBytes)
    {
        return juce::String (juce::CharPointer_UTF8 (start), juce::CharPointer_UTF8 (start + numBytes));
    }

    template <typename Number>
    Number littleEndian()
    {
        Number n;
        std::memcpy (&n, position, sizeof (n));
        position += sizeof (n);
        return n;
    }

    juce::var value()
    {
        const int numBytes = compressedInt();
        if (numBytes <= 0)
            return {};
        switch (*position++)
        {
            case intMarker:    return (int) juce::ByteOrder::swapIfBigEndian (littleEndian<juce::uint32>());
            case int64Marker:  return (juce::int64) juce::ByteOrder::swapIfBigEndian (littleEndian<juce::uint64>());
            case boolTrue:     return true;
            case boolFalse:    return false;
            case doubleMarker:
            {
                const auto bits = juce::ByteOrder::swapIfBigEndian (littleEndian<juce::uint64>());
                double number;
                std::memcpy (&number, &bits, sizeof (number));
                return number;
            }
            case stringMarker:
            {
                const auto* start = reinterpret_cast<const char*> (position);
                position += numBytes - 1;
                return text (start, (size_t) numBytes - 1);
            }
            case binaryMarker:
            {
                const auto* start = position;
                position += numBytes - 1;
                return juce::MemoryBlock (start, (size_t) numBytes - 1);
            }
            case arrayMarker:
            {
                juce::Array<juce::var> items;
                for (int i = compressedInt(); --i >= 0;)
                    items.add (value());
                return juce::var (std::move (items));
            }
            default:
                position += numBytes - 1;
                return {};
        }
    }

    static constexpr size_t maxKeptNames = 4096;

    static std::unordered_map<std::string, juce::Identifier>& names()
    {
        thread_local std::unordered_map<std::string, juce::Identifier> kept;
        return kept;
    }

    static std::string& lookupKey()
    {
        thread_local std::string key;
        return key;
    }

    const juce::uint8* position;
};

// A text value that is no UTF-8 keeps its readable characters; each damaged
// byte becomes U+FFFD. Only the text is touched, the rest of the state stays.
bool isWholeUtf8 (const juce::String& text)
{
    const auto* raw = text.toRawUTF8();
    juce::uint8 any = 0;
    for (auto* c = raw; *c != 0; ++c)
        any |= (juce::uint8) *c;
    if ((any & 0x80) == 0)
        return true;
    const auto size = text.getNumBytesAsUTF8();
    return size < (size_t) std::numeric_limits<int>::max()
        && juce::CharPointer_UTF8::isValidString (text.toRawUTF8(), (int) size);
}

juce::String repairedText (const juce::String& text)
{
    const auto* bytes = reinterpret_cast<const juce::uint8*> (text.toRawUTF8());
    const auto size = text.getNumBytesAsUTF8();
    if (isWholeUtf8 (text))
        return text;

    // Built as bytes and made a text once: appending to a text measures it
    // each time, which made a long damaged text take quadratic time.
    static constexpr juce::uint8 replacement[] { 0xef, 0xbf, 0xbd }; // U+FFFD
    juce::MemoryOutputStream repaired (size + 16);
    for (size_t i = 0; i < size;)
    {
        // Plain ASCII goes over as a run.
        size_t run = i;
        while (run < size && bytes[run] < 0x80)
            ++run;
        if (run > i)
        {
            repaired.write (bytes + i, run - i);
            i = run;
            continue;
        }

        const auto lead = bytes[i];
        const int followers = lead < 0x80 ? 0 : (lead & 0xe0) == 0xc0 ? 1 : (lead & 0xf0) == 0xe0 ? 2 : (lead & 0xf8) == 0xf0 ? 3 : -1;
        bool whole = followers >= 0 && i + (size_t) followers < size;
        for (int k = 1; whole && k <= followers; ++k)
            whole = (bytes[i + (size_t) k] & 0xc0) == 0x80;
        if (whole && juce::CharPointer_UTF8::isValidString (reinterpret_cast<const char*> (bytes + i), followers + 1))
        {
            repaired.write (bytes + i, (size_t) followers + 1);
            i += (size_t) followers + 1;
        }
        else
        {
            repaired.write (replacement, sizeof (replacement));
            ++i;
        }
    }
    return juce::String::fromUTF8 (static_cast<const char*> (repaired.getData()), (int) repaired.getDataSize());
}

// True when the value holds a text that needs repairing.
bool needsRepair (const juce::var& value)
{
    if (value.isString())
        return ! isWholeUtf8 (value.toString());
    if (const auto* list = value.getArray())
        for (const auto& item : *list)
            if (needsRepair (item))
                return true;
    return false;
}

void repairValue (juce::var& value)
{
    if (value.isString())
        value = repairedText (value.toString());
    else if (auto* list = value.getArray())
        for (auto& item : *list)
            repairValue (item);
}

// Only damaged values are written back: setting a property compares the old
// value with the new one and tells the tree's listeners, costly for every
// long text of a state (a chain slot's plug-in state, a preset as hex).
void repairTexts (juce::ValueTree tree)
{
    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto name = tree.getPropertyName (i);
        const auto& value = tree.getProperty (name);
        if (needsRepair (value))
        {
            auto copy = value.isArray() ? juce::var (*value.getArray()) : value;
            repairValue (copy);
            tree.setProperty (name, copy, nullptr);
        }
    }
    for (auto child : tree)
        repairTexts (child);
}
} // namespace

bool SafeValueTreeReader::isWellFormed (const void* data, size_t numBytes)
{
    if (data == nullptr || numBytes == 0)
        return false;
    Walker walker (data, numBytes);
    return walker.tree (0);
}

juce::ValueTree SafeValueTreeReader::readFromData (const void* data, size_t numBytes)
{
    if (data == nullptr || numBytes == 0)
        return {};
    Walker walker (data, numBytes);
    if (! walker.tree (0))
        return {};
    Builder builder (data);
    auto tree = builder.root();
    if (builder.unusual)
        tree = juce::ValueTree::readFromData (data, numBytes);
    if (walker.sawNonAsciiText)
        repairTexts (tree);
    return tree;
}

juce::ValueTree SafeValueTreeReader::readFromStream (juce::InputStream& input)
{
    juce::MemoryBlock bytes;
    input.readIntoMemoryBlock (bytes);
    return readFromData (bytes.getData(), bytes.getSize());
}

juce::ValueTree SafeValueTreeReader::readFromHexText (const juce::String& hex)
{
    juce::MemoryBlock bytes;
    if (! HexDecoder::decode (hex, bytes))
        return {};
    return readFromData (bytes.getData(), bytes.getSize());
}
