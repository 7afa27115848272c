#include <gtest/gtest.h>

#include "services/SafeValueTreeReader.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace
{
juce::MemoryBlock safeValueTreeReaderBytesOf (const juce::ValueTree& tree)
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

    const auto bytes = safeValueTreeReaderBytesOf (tree);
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
    const auto bytes = safeValueTreeReaderBytesOf (tree);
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
    const auto good = safeValueTreeReaderBytesOf (tree);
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
    auto block = safeValueTreeReaderBytesOf (tree);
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

    auto bytes = safeValueTreeReaderBytesOf (tree);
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

namespace
{
// Whether every text value in the tree (lists included) is whole UTF-8:
// only such trees are read exactly as JUCE reads them, the others have
// their texts repaired.
bool textsAreWhole (const juce::var& value)
{
    if (value.isString())
    {
        const auto text = value.toString();
        return juce::CharPointer_UTF8::isValidString (text.toRawUTF8(), (int) text.getNumBytesAsUTF8());
    }
    if (const auto* list = value.getArray())
        return std::all_of (list->begin(), list->end(), [] (const juce::var& item) { return textsAreWhole (item); });
    return true;
}

bool textsAreWhole (const juce::ValueTree& tree)
{
    for (int i = 0; i < tree.getNumProperties(); ++i)
        if (! textsAreWhole (tree.getProperty (tree.getPropertyName (i))))
            return false;
    for (const auto& child : tree)
        if (! textsAreWhole (child))
            return false;
    return true;
}

juce::ValueTree randomTree (juce::Random& random, int depth)
{
    // Names of their own: a damaged name that reached JUCE's pool would touch no other test.
    static const char* names[] { "rx", "ry", "rvalue", "rcurve_y", "rnumPts", "rcaf\xc3\xa9", "r\xe2\x82\xac", "rstate", "rpt12" };
    juce::ValueTree tree (depth == 0 ? juce::String ("rroot") : juce::String (juce::CharPointer_UTF8 (names[random.nextInt (9)])) + juce::String (random.nextInt (3)));
    for (int i = random.nextInt (6); --i >= 0;)
    {
        const juce::Identifier name (juce::String (juce::CharPointer_UTF8 (names[random.nextInt (9)])) + juce::String (i));
        switch (random.nextInt (8))
        {
            case 0: tree.setProperty (name, random.nextInt(), nullptr); break;
            case 1: tree.setProperty (name, random.nextDouble() * 1.0e6 - 5.0e5, nullptr); break;
            case 2: tree.setProperty (name, random.nextBool(), nullptr); break;
            case 3: tree.setProperty (name, random.nextInt64(), nullptr); break;
            case 4: tree.setProperty (name, juce::String (juce::CharPointer_UTF8 ("text \xc3\xa9\xe2\x82\xac ")) + juce::String (random.nextInt()), nullptr); break;
            case 5: tree.setProperty (name, juce::MemoryBlock ("\x00\xff\x80\x7f\x01", (size_t) random.nextInt (6)), nullptr); break;
            case 6: tree.setProperty (name, juce::Array<juce::var> { 1, "two", 3.5, juce::Array<juce::var> { false } }, nullptr); break;
            default: tree.setProperty (name, juce::String ("plain"), nullptr); break;
        }
    }
    if (depth < 4)
        for (int i = random.nextInt (4); --i >= 0;)
            tree.appendChild (randomTree (random, depth + 1), nullptr);
    return tree;
}
} // namespace

// The reader builds its trees itself: whatever bytes it accepts (written by
// JUCE, then damaged: bytes changed, cut short, names that read as no text)
// give the tree JUCE's own reader gives, the same names, kinds, values and
// order, save texts that are no UTF-8 (repaired).
TEST (SafeValueTreeReader, BuildsTheTreeJucesReaderBuilds)
{
    juce::Random random (45);
    int compared = 0;
    for (int round = 0; round < 600; ++round)
    {
        auto bytes = safeValueTreeReaderBytesOf (randomTree (random, 0));
        const int damage = round % 4;
        if (damage == 1)
            for (int i = 0; i < 1 + random.nextInt (4); ++i)
                bytes[(size_t) random.nextInt ((int) bytes.getSize())] = (char) random.nextInt (256);
        else if (damage == 2)
            bytes.setSize ((size_t) random.nextInt ((int) bytes.getSize()) + 1);
        else if (damage == 3)
            bytes[(size_t) random.nextInt ((int) bytes.getSize())] = (char) 0x80; // a lone continuation byte

        const auto read = SafeValueTreeReader::readFromData (bytes.getData(), bytes.getSize());
        if (! SafeValueTreeReader::isWellFormed (bytes.getData(), bytes.getSize()))
        {
            EXPECT_FALSE (read.isValid());
            continue;
        }
        const auto juces = juce::ValueTree::readFromData (bytes.getData(), bytes.getSize());
        if (! textsAreWhole (juces))
            continue;
        EXPECT_EQ (safeValueTreeReaderBytesOf (read), safeValueTreeReaderBytesOf (juces)) << "round " << round;
        ++compared;
    }
    EXPECT_GE (compared, 200);
}

TEST (SafeValueTreeReader, ANameWithBytesThatReadAsACharacterZeroIsRefused)
{
    // A stray continuation byte, a null spelt in two bytes, in a property's
    // name and in a child's: JUCE's text would end there while the bytes go
    // on, and the identifier made of it would stand for the shorter name in
    // every later use. The state is refused; the shorter names stay sound.
    for (const char* where : { "zzprop", "zzkid" })
        for (const char* damage : { "\x80", "zz\x80q", "zz\xc0\x80", "\xe0\x80\x80z" })
        {
            juce::ValueTree tree ("state");
            tree.setProperty ("a", 1, nullptr).setProperty ("zzprop", 2.5, nullptr).setProperty ("c", "text", nullptr);
            tree.appendChild (juce::ValueTree ("zzkid").setProperty ("x", 3, nullptr), nullptr);
            tree.appendChild (juce::ValueTree ("last"), nullptr);
            auto bytes = safeValueTreeReaderBytesOf (tree);
            auto* data = static_cast<char*> (bytes.getData());
            const auto nameSize = std::strlen (where) + 1;
            const auto* at = std::search (data, data + bytes.getSize(), where, where + nameSize);
            ASSERT_NE (at, data + bytes.getSize());
            const auto offset = (size_t) (at - data);
            juce::MemoryBlock damaged;
            damaged.append (data, offset);
            damaged.append (damage, std::strlen (damage) + 1);
            damaged.append (data + offset + nameSize, bytes.getSize() - offset - nameSize);

            EXPECT_FALSE (SafeValueTreeReader::isWellFormed (damaged.getData(), damaged.getSize())) << where;
            EXPECT_FALSE (SafeValueTreeReader::readFromData (damaged.getData(), damaged.getSize()).isValid()) << where;
        }

    const juce::Identifier shorter ("zz");
    EXPECT_EQ (std::strlen (shorter.getCharPointer().getAddress()), 2u);
    EXPECT_EQ (shorter.toString().getNumBytesAsUTF8(), 2u);
}

TEST (SafeValueTreeReader, NamesOfEveryLengthAreReadWhereverTheirOtherBytesLie)
{
    // Names of 1 to 20 bytes, plain, with a two-byte character or a stray
    // byte at each place, and cut short at each place: the names are read
    // several bytes at a time, so each length ends at another place of a word.
    for (int length = 1; length <= 20; ++length)
        for (int at = -1; at < length; ++at)
        {
            std::string name (length, 'n');
            std::string stray = name;
            if (at >= 0)
            {
                name.replace ((size_t) at, 1, "\xc3\xa9"); // U+00E9
                stray[(size_t) at] = '\x80';
            }
            juce::ValueTree tree (juce::String::fromUTF8 (name.c_str()));
            tree.setProperty (juce::String::fromUTF8 (name.c_str()), 0.75, nullptr);
            tree.appendChild (juce::ValueTree (juce::String::fromUTF8 (name.c_str())).setProperty ("x", -1, nullptr), nullptr);
            const auto bytes = safeValueTreeReaderBytesOf (tree);
            EXPECT_TRUE (SafeValueTreeReader::isWellFormed (bytes.getData(), bytes.getSize())) << length << " " << at;
            const auto read = SafeValueTreeReader::readFromData (bytes.getData(), bytes.getSize());
            EXPECT_TRUE (read.isEquivalentTo (tree)) << length << " " << at;
            EXPECT_EQ (read.getType().toString().toStdString(), name) << length << " " << at;

            // Cut inside the root's name (its terminator gone): refused.
            for (size_t cut = 1; cut <= name.size(); ++cut)
                EXPECT_FALSE (SafeValueTreeReader::isWellFormed (bytes.getData(), cut)) << length << " " << at << " cut " << cut;

            if (at >= 0)
            {
                // The same name with a stray byte that reads as a character 0.
                juce::MemoryBlock damaged;
                damaged.append (stray.c_str(), stray.size() + 1);
                const auto rootNameSize = name.size() + 1;
                damaged.append (static_cast<const char*> (bytes.getData()) + rootNameSize, bytes.getSize() - rootNameSize);
                EXPECT_FALSE (SafeValueTreeReader::isWellFormed (damaged.getData(), damaged.getSize())) << length << " " << at;
                EXPECT_FALSE (SafeValueTreeReader::readFromData (damaged.getData(), damaged.getSize()).isValid());
            }
        }
}
