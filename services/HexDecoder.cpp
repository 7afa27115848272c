#include "services/HexDecoder.h"

#include <cstring>

namespace
{
constexpr int skipped = -1;
constexpr int malformed = -2;

int nibbleOf (unsigned char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f')
        return skipped;
    // Letters past f would turn into "digits" above 15; anything below the
    // blank or above '~' is a control character or not ASCII.
    if (c < ' ' || c > '~' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return malformed;
    return skipped;
}
} // namespace

bool HexDecoder::decode (const char* text, size_t numBytes, juce::MemoryBlock& bytes)
{
    bytes.setSize (numBytes / 2, false);
    auto* out = static_cast<unsigned char*> (bytes.getData());
    size_t written = 0;
    int high = skipped;

    for (size_t i = 0; i < numBytes; ++i)
    {
        const int nibble = nibbleOf (static_cast<unsigned char> (text[i]));
        if (nibble == skipped)
            continue;
        if (nibble == malformed)
        {
            bytes.reset();
            return false;
        }
        if (high == skipped)
        {
            high = nibble;
            continue;
        }
        out[written++] = static_cast<unsigned char> ((high << 4) | nibble);
        high = skipped;
    }

    if (high != skipped)
    {
        bytes.reset();
        return false;
    }
    bytes.setSize (written, false);
    return true;
}

bool HexDecoder::decode (const juce::String& text, juce::MemoryBlock& bytes)
{
    // strlen, not the String's own length: that one walks code points and
    // shares the over-read on broken UTF-8.
    const char* raw = text.toRawUTF8();
    return decode (raw, std::strlen (raw), bytes);
}
