#include <gtest/gtest.h>

#include "services/HexDecoder.h"

#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<unsigned char>;

Bytes hexDecoderBytesOf (const juce::MemoryBlock& block)
{
    const auto* data = static_cast<const unsigned char*> (block.getData());
    return Bytes (data, data + block.getSize());
}

// A String holding exactly these bytes, broken UTF-8 included, made the way
// JUCE's binary tree reader makes its string properties.
juce::String rawString (const std::string& bytes)
{
    juce::MemoryOutputStream out;
    out.write (bytes.data(), bytes.size());
    return out.toUTF8();
}

struct HexDecoderCase
{
    const char* what;
    std::string text; // std::string so that NULs and any byte fit
    bool ok;
    Bytes bytes;
};

const std::vector<HexDecoderCase>& hexDecoderCases()
{
    using namespace std::string_literals;
    static const std::vector<HexDecoderCase> table {
        { "what the slot writes", "01 ab ff 00", true, { 0x01, 0xab, 0xff, 0x00 } },
        { "upper case", "01AB", true, { 0x01, 0xab } },
        { "no blanks", "deadBEEF", true, { 0xde, 0xad, 0xbe, 0xef } },
        { "empty", "", true, {} },
        { "only blanks", " \t\r\n", true, {} },
        { "blanks between the digits of a byte", " 0 1\tA\nb ", true, { 0x01, 0xab } },
        { "punctuation separators", "01:ab-7f,", true, { 0x01, 0xab, 0x7f } },
        { "odd trailing digit", "01 ab f", false, {} },
        { "single digit", "a", false, {} },
        { "letter past f", "0g", false, {} },
        { "upper letter past F", "01 ZZ", false, {} },
        { "embedded NUL", "01\0ab"s, false, {} },
        { "control character", "01\x01" "ab", false, {} },
        { "valid UTF-8 outside ASCII", "01 \xc3\xa9", false, {} },
        { "lone lead byte at the end", "01 \xf0", false, {} },
        // JUCE counts this as one character but reads every \xb0 as a '0':
        // its buffer, sized by the count, overflows.
        { "lead byte followed by many continuation bytes", "\xc3" + std::string (64, '\xb0'), false, {} },
        { "lone continuation bytes", "\x80\xbf", false, {} },
        { "byte FF", "01\xff", false, {} },
    };
    return table;
}
} // namespace

TEST (HexDecoder, DecodesTheTableFromRawBytesAndFromStrings)
{
    for (const auto& c : hexDecoderCases())
    {
        SCOPED_TRACE (c.what);
        juce::MemoryBlock block ("stale", 5);
        EXPECT_EQ (HexDecoder::decode (c.text.data(), c.text.size(), block), c.ok);
        EXPECT_EQ (hexDecoderBytesOf (block), c.bytes);

        // A String ends at its first NUL; the rest of the hexDecoderCases read alike.
        if (c.text.find ('\0') != std::string::npos)
            continue;
        juce::MemoryBlock fromString ("stale", 5);
        EXPECT_EQ (HexDecoder::decode (rawString (c.text), fromString), c.ok);
        EXPECT_EQ (hexDecoderBytesOf (fromString), c.bytes);
    }
}

TEST (HexDecoder, ReadsBackWhatJuceWritesForEveryByteValue)
{
    Bytes all;
    for (int i = 0; i < 256; ++i)
        all.push_back ((unsigned char) i);

    for (const int groupSize : { 0, 1, 2, 3 })
    {
        SCOPED_TRACE (groupSize);
        const auto text = juce::String::toHexString (all.data(), (int) all.size(), groupSize);
        juce::MemoryBlock block;
        ASSERT_TRUE (HexDecoder::decode (text, block));
        EXPECT_EQ (hexDecoderBytesOf (block), all);
        ASSERT_TRUE (HexDecoder::decode (text.toUpperCase(), block));
        EXPECT_EQ (hexDecoderBytesOf (block), all);
    }
}

TEST (HexDecoder, ALargeTextDecodesWhole)
{
    // 1 MB of state, as a large sampler plug-in might save.
    juce::MemoryBlock original (1 << 20);
    juce::Random random (7);
    random.fillBitsRandomly (original.getData(), original.getSize());
    const auto text = juce::String::toHexString (original.getData(), (int) original.getSize(), 1);

    juce::MemoryBlock decoded;
    ASSERT_TRUE (HexDecoder::decode (text, decoded));
    EXPECT_EQ (decoded, original);

    // One broken byte anywhere refuses the whole text.
    auto damaged = text.toStdString();
    damaged[damaged.size() / 2] = '\xb0';
    EXPECT_FALSE (HexDecoder::decode (damaged.data(), damaged.size(), decoded));
    EXPECT_EQ (decoded.getSize(), 0u);
}
