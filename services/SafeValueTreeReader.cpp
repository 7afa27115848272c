#include "services/SafeValueTreeReader.h"

#include "services/HexDecoder.h"

#include <limits>

namespace
{
// The markers of JUCE's var stream format.
enum Marker { intMarker = 1, boolTrue = 2, boolFalse = 3, doubleMarker = 4, stringMarker = 5,
              int64Marker = 6, arrayMarker = 7, binaryMarker = 8, undefinedMarker = 9 };

class Walker
{
public:
    Walker (const void* data, size_t size) : input (data, size, false) {}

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
    juce::int64 remaining() { return input.getNumBytesRemaining(); }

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
        const auto sizeByte = (juce::uint8) input.readByte();
        const int numBytes = sizeByte & 0x7f;
        if (numBytes > 4 || numBytes > remaining())
            return -1;

        juce::uint32 n = 0;
        for (int i = 0; i < numBytes; ++i)
            n |= (juce::uint32) (juce::uint8) input.readByte() << (8 * i);
        if (n > (juce::uint32) std::numeric_limits<int>::max())
            return -1;
        return (sizeByte & 0x80) != 0 && n != 0 ? -1 : (int) n;
    }

    bool nonEmptyString()
    {
        const auto* start = static_cast<const char*> (input.getData()) + input.getPosition();
        const auto left = remaining();
        for (juce::int64 i = 0; i < left; ++i)
            if (start[i] == 0)
            {
                input.skipNextBytes (i + 1);
                return i > 0 && isUtf8 (start, i);
            }
        return false;
    }

    // JUCE's strings step over a character's bytes as its first byte says,
    // past the terminator when the text ends inside a character: a damaged
    // text would be read beyond its end by every loop over it.
    static bool isUtf8 (const char* text, juce::int64 numBytes)
    {
        return numBytes < std::numeric_limits<int>::max()
            && juce::CharPointer_UTF8::isValidString (text, (int) numBytes);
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

        const auto marker = input.readByte();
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
            {
                const auto* text = static_cast<const char*> (input.getData()) + input.getPosition();
                return isUtf8 (text, numBytes - 1) && skip (numBytes - 1);
            }
            default:           return skip (numBytes - 1); // strings, binary data and unknown kinds
        }
    }

    bool skip (juce::int64 bytes)
    {
        if (bytes < 0 || bytes > remaining())
            return false;
        input.skipNextBytes (bytes);
        return true;
    }

    juce::MemoryInputStream input;
};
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
    if (! isWellFormed (data, numBytes))
        return {};
    return juce::ValueTree::readFromData (data, numBytes);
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
