#include "services/SafeValueTreeReader.h"

#include "services/HexDecoder.h"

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
        if (remaining() < 1)
            return -1;
        const int n = input.readCompressedInt();
        return (n < 0 || (juce::int64) n > remaining()) ? -1 : n;
    }

    bool nonEmptyString()
    {
        const auto* start = static_cast<const char*> (input.getData()) + input.getPosition();
        const auto left = remaining();
        for (juce::int64 i = 0; i < left; ++i)
            if (start[i] == 0)
            {
                input.skipNextBytes (i + 1);
                return i > 0;
            }
        return false;
    }

    bool value (int depth)
    {
        if (depth > SafeValueTreeReader::maxDepth || remaining() < 1)
            return false;
        const int numBytes = input.readCompressedInt();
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
