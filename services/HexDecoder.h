#pragma once

#include <juce_core/juce_core.h>

// Decodes hexadecimal text that came from outside (a host state's or a
// preset's "state" property, an effect slot's plug-in state). JUCE's
// MemoryBlock::loadFromHexString walks the text by UTF-8 code points and can
// step past the terminator on a broken sequence; this one looks at bytes only
// and never reads beyond the text.
//
// Accepted: pairs of digits 0-9, a-f, A-F, with ASCII blanks and punctuation
// skipped anywhere (what toHexString writes, grouped or not). Refused: any
// other letter, a control character (NUL included), a byte outside ASCII, or
// an odd number of digits.
class HexDecoder
{
public:
    // On success `bytes` holds the decoded bytes; on failure it is emptied.
    static bool decode (const char* text, size_t numBytes, juce::MemoryBlock& bytes);
    static bool decode (const juce::String& text, juce::MemoryBlock& bytes);
};
