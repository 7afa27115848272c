#include <gtest/gtest.h>

#include "services/SafeValueTreeReader.h"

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
// string read past its end. Texts and names that are no UTF-8 are damage;
// real UTF-8 of every length reads back.
TEST (SafeValueTreeReader, RefusesTextsAndNamesThatAreNoUtf8)
{
    juce::ValueTree tree ("state");
    const auto fine = juce::String (juce::CharPointer_UTF8 ("Gr\xc3\xbc\xc3\x9f" "e \xe2\x9c\x93 \xf0\x9f\x8e\xb9"));
    tree.setProperty ("name", fine, nullptr);
    tree.appendChild (juce::ValueTree (juce::Identifier (juce::String (juce::CharPointer_UTF8 ("K\xc3\xb6r")))), nullptr);
    const auto good = bytesOf (tree);
    EXPECT_TRUE (SafeValueTreeReader::readFromData (good.getData(), good.getSize()).isEquivalentTo (tree));

    // The same bytes with one byte of the text or of a name damaged.
    struct Case { const char* label; juce::uint8 from, to; };
    const Case cases[] = {
        { "a text ending in a four-byte lead", 0xb9, 0xf0 },  // last byte of the text: a lead with no followers
        { "a stray follower", 0x9f, 0x41 },                   // 0xc3 then 'A'
        { "a name's character cut short", 0xb6, 0x72 },       // 0xc3 then 'r'
        { "an invalid byte", 0x93, 0xff },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        auto bytes = good;
        auto* data = static_cast<juce::uint8*> (bytes.getData());
        bool changed = false;
        for (size_t i = 0; i < bytes.getSize() && ! changed; ++i)
            if (data[i] == c.from)
                data[i] = c.to, changed = true;
        ASSERT_TRUE (changed);
        EXPECT_FALSE (SafeValueTreeReader::readFromData (bytes.getData(), bytes.getSize()).isValid());
    }
}
