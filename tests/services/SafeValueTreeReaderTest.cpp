#include <gtest/gtest.h>

#include "services/SafeValueTreeReader.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace
{
juce::MemoryBlock bytesOf (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return out.getMemoryBlock();
}
} // namespace

TEST (SafeValueTreeReader, ReadsWhatJuceWrites)
{
    juce::ValueTree tree ("state");
    tree.setProperty ("i", 7, nullptr).setProperty ("d", 0.5, nullptr).setProperty ("s", "text", nullptr)
        .setProperty ("b", true, nullptr).setProperty ("big", (juce::int64) 1 << 40, nullptr);
    juce::Array<juce::var> list { 1, "two", 3.0 };
    tree.setProperty ("list", list, nullptr);
    juce::MemoryBlock blob ("\x01\x02\x03", 3);
    tree.setProperty ("blob", blob, nullptr);
    tree.appendChild (juce::ValueTree ("child").setProperty ("x", 1, nullptr), nullptr);
    tree.appendChild (juce::ValueTree ("empty"), nullptr);

    const auto bytes = bytesOf (tree);
    const auto read = SafeValueTreeReader::readFromData (bytes.getData(), bytes.getSize());
    EXPECT_TRUE (read.isEquivalentTo (tree));
}

TEST (SafeValueTreeReader, RefusesCountsTheDataCannotHold)
{
    // Found by fuzzing: these few bytes made JUCE's reader ask for 5 GB.
    const unsigned char found[] = { 0x82, 0xf1, 0xb6, 0x34, 0x0c, 0x75, 0x00, 0xaa, 0x04, 0x00, 0x00, 0x15, 0x1b };
    EXPECT_FALSE (SafeValueTreeReader::readFromData (found, sizeof (found)).isValid());

    juce::ValueTree tree ("state");
    tree.appendChild (juce::ValueTree ("a"), nullptr);
    tree.setProperty ("s", "a long enough text", nullptr);
    const auto bytes = bytesOf (tree);
    // Every cut short of the last count is refused; a cut inside the last
    // count reads as that count being 0, as JUCE's reader has it.
    for (size_t cut = 1; cut + 6 < bytes.getSize(); ++cut)
        EXPECT_FALSE (SafeValueTreeReader::readFromData (bytes.getData(), cut).isValid()) << "cut at " << cut;

    EXPECT_FALSE (SafeValueTreeReader::readFromData (nullptr, 0).isValid());
    const char noName[] = { 0, 0, 0 };
    EXPECT_FALSE (SafeValueTreeReader::readFromData (noName, sizeof (noName)).isValid());

    // A count whose size byte claims more than four bytes, or a negative
    // count, is damage: the tree is refused rather than read with no properties.
    for (const auto sizeByte : { 0x05, 0x7f, 0x81 })
    {
        const char damaged[] = { 'x', 0, (char) sizeByte, 1, 0, 0, 0, 0, 0, 0 };
        EXPECT_FALSE (SafeValueTreeReader::readFromData (damaged, sizeof (damaged)).isValid()) << sizeByte;
    }
}

// Found by fuzzing: a text ending inside a character (its first byte promises
// more bytes than come before the terminator) made every loop over the
// string read past its end. A damaged text keeps its readable characters,
// each damaged byte read as U+FFFD, and the rest of the state stays; a
// damaged name is damage of the tree. Real UTF-8 of every length reads back.
TEST (SafeValueTreeReader, TextsThatAreNoUtf8AreRepairedAndSuchNamesRefused)
{
    const auto utf8 = [] (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); };
    juce::ValueTree tree ("state");
    tree.setProperty ("name", utf8 ("Gr\xc3\xbc\xc3\x9f" "e \xe2\x9c\x93 \xf0\x9f\x8e\xb9"), nullptr);
    tree.setProperty ("level", 0.25, nullptr);
    tree.setProperty ("list", juce::Array<juce::var> { 1, "sp\xc3\xa4t" }, nullptr);
    tree.appendChild (juce::ValueTree (juce::Identifier (utf8 ("K\xc4\x8d"))), nullptr);
    const auto good = bytesOf (tree);
    EXPECT_TRUE (SafeValueTreeReader::readFromData (good.getData(), good.getSize()).isEquivalentTo (tree));

    struct Case { const char* label; juce::uint8 from, to; const char* keptPrefix; bool refused; };
    const Case cases[] = {
        { "a text ending in a four-byte lead", 0xb9, 0xf0, "Gr\xc3\xbc\xc3\x9f" "e \xe2\x9c\x93 ", false },
        { "a stray follower", 0x9c, 0x41, "Gr\xc3\xbc\xc3\x9f" "e ", false },
        { "an invalid byte in a listed text", 0xa4, 0xff, nullptr, false },
        { "a name ending inside a character", 0xc4, 0xf0, nullptr, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        auto bytes = good;
        auto* data = static_cast<juce::uint8*> (bytes.getData());
        bool changed = false;
        for (size_t i = 0; i < bytes.getSize() && ! changed; ++i)
            if (data[i] == c.from)
            {
                data[i] = c.to;
                changed = true;
            }
        ASSERT_TRUE (changed);
        const auto read = SafeValueTreeReader::readFromData (bytes.getData(), bytes.getSize());
        if (c.refused)
        {
            EXPECT_FALSE (read.isValid());
            continue;
        }
        ASSERT_TRUE (read.isValid());
        EXPECT_EQ (read["level"], juce::var (0.25));
        EXPECT_EQ (read.getNumChildren(), 1);
        const auto valid = [] (const juce::String& text)
        {
            return juce::CharPointer_UTF8::isValidString (text.toRawUTF8(), (int) text.getNumBytesAsUTF8())
                && text.containsChar ((juce::juce_wchar) 0xfffd);
        };
        const auto name = read["name"].toString();
        if (c.keptPrefix != nullptr)
        {
            EXPECT_TRUE (valid (name)) << name;
            EXPECT_TRUE (name.startsWith (utf8 (c.keptPrefix))) << name;
        }
        else
        {
            EXPECT_TRUE (valid (read["list"][1].toString()));
            EXPECT_TRUE (read["list"][1].toString().startsWith ("sp"));
        }
    }
}

// A long text with damage all through it (a fuzzed or half-written state) is
// repaired byte for byte in one pass: every damaged byte becomes one U+FFFD
// and every whole character between them is kept.
TEST (SafeValueTreeReader, ALongDamagedTextIsRepairedWhole)
{
    constexpr int pairs = 400000; // 1.2 MB of text
    juce::MemoryOutputStream text;
    for (int i = 0; i < pairs; ++i)
    {
        text.write ("\xc3\xa9", 2); // an e-acute
        text.writeByte ((char) 0xff); // a byte no UTF-8 has
    }

    // A state holding a text of that length, whose bytes are then swapped for the damaged ones.
    juce::ValueTree tree ("state");
    tree.setProperty ("name", juce::String::repeatedString ("a", (int) text.getDataSize()), nullptr);
    tree.setProperty ("level", 0.5, nullptr);
    auto block = bytesOf (tree);
    auto* raw = static_cast<char*> (block.getData());
    const std::string marker (64, 'a');
    auto* at = std::search (raw, raw + block.getSize(), marker.begin(), marker.end());
    ASSERT_NE (at, raw + block.getSize());
    std::memcpy (at, text.getData(), text.getDataSize());

    const auto read = SafeValueTreeReader::readFromData (block.getData(), block.getSize());
    ASSERT_TRUE (read.isValid());
    EXPECT_EQ (read["level"], juce::var (0.5));
    const auto name = read["name"].toString();
    ASSERT_EQ (name.length(), 2 * pairs);
    EXPECT_EQ (name.getNumBytesAsUTF8(), (size_t) (5 * pairs));
    for (const int i : { 0, 1, 2, 3, 2 * pairs - 2, 2 * pairs - 1 })
        EXPECT_EQ ((int) name[i], i % 2 == 0 ? 0xe9 : 0xfffd) << i;
}

// Only texts with bytes past ASCII can need repair; the reader looks for them
// in every value, however deep: a damaged text in a grandchild's list is
// repaired while the plain texts around it stay as they are.
TEST (SafeValueTreeReader, ADamagedTextDeepInAStateIsFoundAmongPlainOnes)
{
    juce::ValueTree tree ("state");
    tree.setProperty ("hex", juce::String::repeatedString ("0a1b", 5000), nullptr);
    juce::ValueTree grandchild ("inner");
    grandchild.setProperty ("list", juce::Array<juce::var> { "plain", juce::Array<juce::var> { 2, juce::String (juce::CharPointer_UTF8 ("zz\xc3\xa4")) } }, nullptr);
    tree.appendChild (juce::ValueTree ("child").setProperty ("text", "ascii only", nullptr), nullptr);
    tree.getChild (0).appendChild (grandchild, nullptr);

    auto bytes = bytesOf (tree);
    const auto plain = SafeValueTreeReader::readFromData (bytes.getData(), bytes.getSize());
    EXPECT_TRUE (plain.isEquivalentTo (tree));

    auto* data = static_cast<juce::uint8*> (bytes.getData());
    for (size_t i = 0; i + 1 < bytes.getSize(); ++i)
        if (data[i] == 0xc3 && data[i + 1] == 0xa4)
            data[i + 1] = 0x41; // a lead byte followed by no follower
    const auto read = SafeValueTreeReader::readFromData (bytes.getData(), bytes.getSize());
    ASSERT_TRUE (read.isValid());
    const auto repaired = read.getChild (0).getChild (0)["list"][1][1].toString();
    EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (repaired.toRawUTF8(), (int) repaired.getNumBytesAsUTF8())) << repaired;
    EXPECT_TRUE (repaired.startsWith ("zz")) << repaired;
    EXPECT_TRUE (repaired.containsChar ((juce::juce_wchar) 0xfffd)) << repaired;
    EXPECT_EQ (read["hex"], tree["hex"]);
    EXPECT_EQ (read.getChild (0)["text"], juce::var ("ascii only"));
    EXPECT_EQ (read.getChild (0).getChild (0)["list"][0], juce::var ("plain"));
}
