#include "services/SafeValueTreeReader.h"

#include "services/HexDecoder.h"

#include <cstring>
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
        const auto* start = position;
        const auto* terminator = static_cast<const juce::uint8*> (std::memchr (start, 0, (size_t) remaining()));
        if (terminator == nullptr)
            return false;
        position = terminator + 1;
        const auto length = (juce::int64) (terminator - start);
        return length > 0 && isUtf8 (reinterpret_cast<const char*> (start), length);
    }

    // JUCE's strings step over a character's bytes as its first byte says,
    // past the terminator when the text ends inside a character: such a name
    // would be read beyond its end by every loop over it. Other stray bytes
    // are only read as odd characters.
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
        return true;
    }

    bool value (int depth)
    {
        if (depth > SafeValueTreeReader::maxDepth)
            return false;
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
    auto tree = juce::ValueTree::readFromData (data, numBytes);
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
