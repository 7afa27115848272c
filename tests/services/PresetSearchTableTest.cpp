#include <gtest/gtest.h>

#include "services/KovaConstants.h"
#include "services/PresetSearchEngine.h"
#include "services/StandInService.h"
#include "support/TestEnvironment.h"

#include <functional>
#include <memory>

using kova::test::pollUntil;

// What a local search files, checked against filing by reading every record
// of the catalogue as it is (the road without any description or copy made
// beforehand): the same packs and rows in the same order, for every kind of
// query, whichever road the engine took (nothing described yet, described
// while idle, described by an earlier keystroke, after the catalogue
// changed, after a search cancelled mid-pass).
namespace
{
juce::ValueTree tableRecord (std::initializer_list<std::pair<const char*, juce::var>> properties, const char* type = "Preset")
{
    juce::ValueTree tree (type);
    for (const auto& [key, value] : properties)
        tree.setProperty (key, value, nullptr);
    return tree;
}

// Names, packs (some none), tags, producers, ids in every form, accents and
// other characters only the platform upper-cases, values that are not texts,
// a name twice, a record with a child.
juce::ValueTree tableLibrary (int count)
{
    static const char* words[] { "Glass", "Sub", "Neon", "Velvet", "Cr\xc3\xa8me", "BR\xc3\x9bL\xc3\x89" "E", "Stra\xc3\x9f" "e",
                                 "\xc3\x9c" "ber", "Fizz", "Midnight", "\xce\xa3igma", "Dust" };
    static const char* kinds[] { "Pad", "Bass", "Lead", "Pluck", "Keys", "Arp", "FX", "Drone" };
    static const char* tags[] { "dark", "bright", "evolving", "warm", "lo-fi", "`az{}@[", "pad, airy", "caf\xc3\xa9" };
    juce::Random random (29);
    juce::ValueTree presets ("Kova");
    for (int i = 0; i < count; ++i)
    {
        const auto kind = kinds[random.nextInt (8)];
        auto r = tableRecord ({ { "name", juce::String (juce::CharPointer_UTF8 (words[random.nextInt (12)])) + " " + kind + " " + juce::String (i) },
                                { "tags", juce::String (kind).toLowerCase() + "," + juce::String (juce::CharPointer_UTF8 (tags[random.nextInt (8)])) },
                                { "producer", "Artist " + juce::String (random.nextInt (40)) } });
        if (i % 9 != 0)
            r.setProperty ("pack", "Pack " + juce::String (i / 50), nullptr);
        switch (i % 4)
        {
            case 0: r.setProperty ("id", 10000 + i, nullptr); break;
            case 1: r.setProperty ("id", juce::String (10000 + i), nullptr); break;
            case 2: r.setProperty ("id", (double) (10000 + i), nullptr); break;
            default: break;
        }
        if (i % 13 == 0)
            r.setProperty ("title", "Take " + juce::String (i % 5), nullptr);
        if (i % 101 == 0)
            r.appendChild (tableRecord ({ { "preview_link", "https://x.invalid/" + juce::String (i) + ".mp3" } }, "asset"), nullptr);
        presets.appendChild (r, nullptr);
    }
    presets.appendChild (tableRecord ({ { "name", "Glass Pad 3" }, { "pack", "Pack 0" }, { "tags", "again" } }), nullptr);
    presets.appendChild (tableRecord ({ { "name", 42 }, { "pack", 3.5 }, { "tags", true } }), nullptr);
    return presets;
}

juce::ValueTree tablePacks()
{
    juce::ValueTree packs ("Kova");
    packs.appendChild (tableRecord ({ { "name", "Pack 3" }, { "id", 4 } }, "pack"), nullptr);
    packs.appendChild (tableRecord ({ { "pack_name", "Night Drive" }, { "producer", "Artist 7" } }, "pack"), nullptr);
    return packs;
}

// A local pass that reads every record: what the engine filed before any
// record was described, and what it must file now.
juce::ValueTree tableFiledByReading (const juce::ValueTree& presets, const juce::ValueTree& packs, const juce::String& text)
{
    SearchResults results ("Kova", nullptr, nullptr);
    results.setKind (SearchQuery::presetsAndPresetPacks);
    const auto upper = SearchResults::prepareSearchText (text);
    const auto downloads = userDownloadsFolder().getFullPathName() + juce::File::getSeparatorString();
    for (const auto& record : presets)
    {
        bool hit = false;
        for (const auto& key : SearchResults::matchedKeys())
            hit = hit || SearchResults::matches (record[key], upper);
        if (! hit)
            continue;
        juce::String pack, downloaded;
        RecordCopyStock::describe (record, downloads, pack, downloaded);
        results.addResultToPack (pack, record, false);
    }
    for (const auto& pack : packs)
        if (SearchResults::matches (pack["name"], upper) || SearchResults::matches (pack["pack_name"], upper)
            || SearchResults::matches (pack["producer"], upper))
        {
            auto copy = pack.createCopy();
            if (! copy.hasProperty ("name") && copy.hasProperty ("pack_name"))
                copy.setProperty ("name", copy["pack_name"], nullptr);
            if (copy["name"].toString().isNotEmpty())
                results.addPack (copy);
        }
    return SearchResults::makePlainCopy (results.getTree());
}

// Same types, properties (names, order, values and their kinds) and children.
::testing::AssertionResult tableSameContent (const juce::ValueTree& a, const juce::ValueTree& b, const juce::String& where = "/")
{
    if (a.isValid() != b.isValid() || a.getType() != b.getType())
        return ::testing::AssertionFailure() << where << ": type " << a.getType().toString() << " vs " << b.getType().toString();
    if (a.getNumProperties() != b.getNumProperties())
        return ::testing::AssertionFailure() << where << ": " << a.getNumProperties() << " vs " << b.getNumProperties() << " properties";
    for (int i = 0; i < a.getNumProperties(); ++i)
    {
        const auto name = a.getPropertyName (i);
        if (b.getPropertyName (i) != name || ! a[name].equalsWithSameType (b[name]))
            return ::testing::AssertionFailure() << where << ": property " << name.toString() << " " << a[name].toString()
                                                 << " vs " << b[b.getPropertyName (i)].toString();
    }
    if (a.getNumChildren() != b.getNumChildren())
        return ::testing::AssertionFailure() << where << ": " << a.getNumChildren() << " vs " << b.getNumChildren() << " children";
    for (int i = 0; i < a.getNumChildren(); ++i)
        if (auto inner = tableSameContent (a.getChild (i), b.getChild (i), where + a.getType().toString() + "[" + juce::String (i) + "]/"); ! inner)
            return inner;
    return ::testing::AssertionSuccess();
}

class PresetSearchTableTest : public ::testing::Test
{
protected:
    std::unique_ptr<PresetSearchEngine> makeEngine (juce::ValueTree presets, juce::ValueTree packs)
    {
        PresetSearchEngine::Catalogue catalogue;
        catalogue.presets = [presets] { return presets; };
        catalogue.packs = [packs] { return packs; };
        auto engine = std::make_unique<PresetSearchEngine> ("Kova", nullptr, nullptr, catalogue);
        engine->prepareQuery();
        engine->onPassFinished = [this] { ++passesFinished; };
        return engine;
    }

    static void setText (PresetSearchEngine& engine, const juce::String& text)
    {
        const juce::ScopedLock sl (SearchResults::getLock());
        engine.query().text = text;
        engine.query().searchOnline = false;
    }

    static bool search (PresetSearchEngine& engine, const juce::String& text)
    {
        setText (engine, text);
        engine.newSearch();
        return pollUntil ([&] { return ! engine.isSearching(); });
    }

    kova::test::ScopedDataFolders folders;
    std::atomic<int> passesFinished { 0 };
};

const juce::String& tableVeryLongText()
{
    static const auto text = juce::String::repeatedString ("glass pad ", 600);
    return text;
}
} // namespace

TEST_F (PresetSearchTableTest, EveryKindOfQueryFilesWhatReadingEveryRecordFilesOnEveryRoad)
{
    // Words, parts of words, several words, tags, producers, packs, ids (not
    // a matched key: found only where a name holds the digits), case,
    // accents and other UTF-8, empty, whitespace only, very long, nothing.
    const std::vector<juce::String> queries {
        "glass", "GLASS", "gLa", "ass p", "glass pad 3", "pad, airy", "lo-fi", "artist 7", "Pack 3", "pack 12",
        "10004", "1000", "take 2", juce::CharPointer_UTF8 ("cr\xc3\xa8me"), juce::CharPointer_UTF8 ("CR\xc3\x88ME"),
        juce::CharPointer_UTF8 ("br\xc3\xbbl\xc3\xa9"), juce::CharPointer_UTF8 ("\xc3\xbc" "ber"), juce::CharPointer_UTF8 ("stra\xc3\x9f"),
        juce::CharPointer_UTF8 ("\xcf\x83igma"), juce::CharPointer_UTF8 ("caf\xc3\xa9"), juce::CharPointer_UTF8 ("\xc3\xa9"), "e", "",
        " ", "   ", "\t", tableVeryLongText(), "zzz", "fizz", "IZZ P", "`AZ{}@[", "`az{", "z{", "night", "42", "3.5", "true", "Sub Bass 1 "
    };
    auto presets = tableLibrary (3000);
    const auto packs = tablePacks();

    // Road 1: one engine typed into from the start, with no idle time for
    // its thread between keystrokes that it does not take itself.
    auto typed = makeEngine (presets, packs);
    // Road 2: an engine whose thread described and copied everything first.
    auto idle = makeEngine (presets, packs);
    ASSERT_TRUE (search (*idle, ""));
    ASSERT_TRUE (pollUntil ([&] { return idle->getNumStockedCopies() == presets.getNumChildren(); }));

    for (int round = 0; round < 2; ++round)
    {
        for (const auto& text : queries)
        {
            const auto expected = tableFiledByReading (presets, packs, text);
            const auto rows = SearchResults::countRows (expected.getChildWithName ("packs").getChild (0));
            for (auto* engine : { typed.get(), idle.get() })
            {
                const int before = passesFinished;
                ASSERT_TRUE (search (*engine, text));
                EXPECT_EQ (passesFinished, before + 1) << "\"" << text << "\"";
                const auto filed = SearchResults::makePlainCopy (engine->getResultsTree());
                EXPECT_TRUE (tableSameContent (filed, expected)) << round << " \"" << text.substring (0, 40) << "\" "
                                                            << (engine == typed.get() ? "typed" : "idle");
                EXPECT_EQ (SearchResults::countRows (engine->getResultsTree().getChildWithName ("packs").getChild (0)), rows);
            }
            // Road 3: a fresh engine, whose first keystroke describes all.
            auto fresh = makeEngine (presets, packs);
            ASSERT_TRUE (search (*fresh, text));
            EXPECT_TRUE (tableSameContent (SearchResults::makePlainCopy (fresh->getResultsTree()), expected)) << "fresh \"" << text.substring (0, 40) << "\"";
        }
        // Between rounds the catalogue changes as a library does: a preset
        // saved (added), one renamed, one deleted, one moved to another
        // pack. The index follows it on both engines.
        presets.appendChild (tableRecord ({ { "name", "Glass Saved 1" }, { "pack", "Pack 3" }, { "id", 99999 } }), nullptr);
        presets.getChild (17).setProperty ("name", juce::String (juce::CharPointer_UTF8 ("Glass Cr\xc3\xa8me Renamed")), nullptr);
        presets.removeChild (40, nullptr);
        presets.getChild (41).setProperty ("pack", "Pack 12", nullptr);
    }
    EXPECT_GT (SearchResults::countRows (tableFiledByReading (presets, packs, "glass").getChildWithName ("packs").getChild (0)), 200);
    EXPECT_EQ (SearchResults::countRows (tableFiledByReading (presets, packs, "zzz").getChildWithName ("packs").getChild (0)), 0);
}

TEST_F (PresetSearchTableTest, AQueryChangedMidPassFilesOnlyTheNewestQuery)
{
    // Large enough that the first keystroke (which describes the catalogue)
    // is still running when the next arrives.
    const auto presets = tableLibrary (20000);
    const auto packs = tablePacks();
    const char* sequences[][3] { { "glass", "keys", "gl" }, { "a", "", "artist 3" }, { "glass", "zzz", "" }, { "e", "pad", "pad, airy" } };
    for (const auto& sequence : sequences)
    {
        auto engine = makeEngine (presets, packs);
        for (int i = 0; i < 3; ++i)
        {
            setText (*engine, sequence[i]);
            engine->newSearch();
            juce::Thread::sleep (i == 0 ? 2 : 0);
        }
        ASSERT_TRUE (pollUntil ([&] { return ! engine->isSearching(); }));
        EXPECT_TRUE (tableSameContent (SearchResults::makePlainCopy (engine->getResultsTree()), tableFiledByReading (presets, packs, sequence[2])))
            << sequence[0] << " / " << sequence[1] << " / " << sequence[2];
        // And the keystroke after it, from what the cancelled passes left.
        ASSERT_TRUE (search (*engine, "glass"));
        EXPECT_TRUE (tableSameContent (SearchResults::makePlainCopy (engine->getResultsTree()), tableFiledByReading (presets, packs, "glass")));
    }
}
