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

namespace
{
// An owner whose catalogue is the child of its library, edited and replaced
// under a lock the engine is given, as the library's catalogues are.
struct TableLockedOwner
{
    juce::CriticalSection lock;
    juce::ValueTree holder { "Presets" };
    const juce::ValueTree packs = tablePacks();

    void replace (juce::ValueTree presets)
    {
        const juce::ScopedLock sl (lock);
        holder.removeAllChildren (nullptr);
        holder.appendChild (presets, nullptr);
    }

    std::unique_ptr<PresetSearchEngine> makeEngine()
    {
        PresetSearchEngine::Catalogue catalogue;
        catalogue.presets = [this] { return holder.getChild (0); };
        catalogue.packs = [p = packs] { return p; };
        catalogue.lock = &lock;
        auto engine = std::make_unique<PresetSearchEngine> ("Kova", nullptr, nullptr, catalogue);
        engine->prepareQuery();
        return engine;
    }

    // Read from a copy taken under the lock: filing takes the results lock,
    // which the engine takes before the catalogue's.
    juce::ValueTree expected (const juce::ValueTree& presets, const juce::String& text)
    {
        juce::ValueTree now;
        {
            const juce::ScopedLock sl (lock);
            now = presets.createCopy();
        }
        return tableFiledByReading (now, packs, text);
    }
};

// Names empty, very long, of bytes that are no UTF-8, of a list, a record
// without properties, one with only a child.
juce::ValueTree tableHostileLibrary (int count)
{
    auto presets = tableLibrary (count);
    // The truncated sequence is not the last byte: JUCE's text walkers step
    // over a lead byte's promised followers and would read past the end.
    const char invalid[] { 'G', 'l', (char) 0xff, 'a', 's', 's', (char) 0xc3, ' ', (char) 0xe2, (char) 0x82, 'x', 'y', 0 };
    juce::Array<juce::var> list { "Glass", 3 };
    juce::ValueTree hostile[] {
        tableRecord ({ { "name", "" }, { "pack", "" } }),
        tableRecord ({ { "name", juce::String::repeatedString ("Glass Long ", 10000) }, { "tags", juce::String::repeatedString ("x", 70000) } }),
        tableRecord ({ { "name", juce::String::fromUTF8 (invalid, (int) sizeof (invalid) - 1) }, { "pack", juce::String::fromUTF8 (invalid + 2, 4) } }),
        tableRecord ({ { "name", juce::var (list) }, { "tags", juce::var() } }),
        tableRecord ({}),
        juce::ValueTree ("Preset"),
    };
    hostile[std::size (hostile) - 1].appendChild (tableRecord ({ { "name", "Glass Inside" } }, "asset"), nullptr);
    for (int i = 0; i < (int) std::size (hostile); ++i)
        presets.addChild (hostile[i].createCopy(), (i * 997) % presets.getNumChildren(), nullptr);
    return presets;
}

const juce::StringArray& tableChangeQueries()
{
    static const juce::StringArray queries { "glass", "glass edited", "added", "pad", "", "artist 3", "long glass", "x", "gl",
                                             juce::String (juce::CharPointer_UTF8 ("cr\xc3\xa8me")), "inside", "zzz" };
    return queries;
}
} // namespace

TEST_F (PresetSearchTableTest, ACatalogueEditedOrReplacedUnderItsLockWhileItIsDescribedFilesWhatReadingFiles)
{
    TableLockedOwner owner;
    owner.replace (tableLibrary (300));
    auto engine = owner.makeEngine();
    ASSERT_TRUE (search (*engine, "glass"));

    // Replaced by a large catalogue: the engine is told and describes it on
    // its own (with its crew), while the catalogue is edited in every way.
    auto presets = tableHostileLibrary (20000);
    owner.replace (presets);
    juce::Random random (5);
    for (int i = 0; i < 48; ++i)
    {
        {
            const juce::ScopedLock sl (owner.lock);
            const int at = random.nextInt (presets.getNumChildren());
            switch (i % 4)
            {
                case 0: presets.getChild (at).setProperty ("name", "Glass Edited " + juce::String (i), nullptr); break;
                case 1: presets.removeChild (at, nullptr); break;
                case 2: presets.addChild (tableRecord ({ { "name", "Glass Added " + juce::String (i) }, { "pack", "Pack 1" } }), at, nullptr); break;
                default: presets.moveChild (at, random.nextInt (presets.getNumChildren()), nullptr); break;
            }
        }
        juce::Thread::sleep (i % 3);
    }
    for (const auto& text : tableChangeQueries())
    {
        ASSERT_TRUE (search (*engine, text));
        EXPECT_TRUE (tableSameContent (SearchResults::makePlainCopy (engine->getResultsTree()), owner.expected (presets, text)))
            << "\"" << text.substring (0, 40) << "\"";
    }

    // Replaced with no keystroke after it: described and copied all the same.
    auto second = tableLibrary (4000);
    owner.replace (second);
    ASSERT_TRUE (pollUntil ([&] { return engine->getNumStockedCopies() == second.getNumChildren(); }));

    // Replaced twice in a row, then emptied, each searched at once.
    auto third = tableHostileLibrary (6000), fourth = tableLibrary (5000);
    owner.replace (third);
    owner.replace (fourth);
    for (const auto& text : { "glass", "pad", "" })
    {
        ASSERT_TRUE (search (*engine, text));
        EXPECT_TRUE (tableSameContent (SearchResults::makePlainCopy (engine->getResultsTree()), owner.expected (fourth, text))) << text;
    }
    const juce::ValueTree empty ("Kova");
    owner.replace (empty);
    for (const auto& text : { "glass", "", "night" })
    {
        ASSERT_TRUE (search (*engine, text));
        EXPECT_TRUE (tableSameContent (SearchResults::makePlainCopy (engine->getResultsTree()), owner.expected (empty, text))) << text;
    }
}

TEST_F (PresetSearchTableTest, HostileRecordsFileWhatReadingFilesOnTheFirstKeystrokeAndAfter)
{
    const auto presets = tableHostileLibrary (3000);
    const auto packs = tablePacks();
    auto typed = makeEngine (presets, packs);
    for (const auto& text : tableChangeQueries())
    {
        const auto expected = tableFiledByReading (presets, packs, text);
        auto fresh = makeEngine (presets, packs);
        for (auto* engine : { fresh.get(), typed.get() })
        {
            ASSERT_TRUE (search (*engine, text));
            EXPECT_TRUE (tableSameContent (SearchResults::makePlainCopy (engine->getResultsTree()), expected))
                << "\"" << text.substring (0, 40) << "\" " << (engine == typed.get() ? "typed" : "fresh");
        }
    }
}

TEST_F (PresetSearchTableTest, AnEngineGoneWhileItDescribesLeavesNothingRunningOrListening)
{
    const auto library = tableLibrary (20000);
    for (int round = 0; round < 8; ++round)
    {
        TableLockedOwner owner;
        auto presets = library.createCopy();
        owner.replace (presets);
        auto engine = owner.makeEngine();
        // Describing on its own (told), or for a keystroke (its pass with
        // the crew), when it goes.
        if (round % 2 == 0)
            engine->catalogueChanged();
        else
        {
            setText (*engine, "glass");
            engine->newSearch();
        }
        juce::Thread::sleep (round);
        engine.reset();
        // Edits after it went tell nobody.
        const juce::ScopedLock sl (owner.lock);
        presets.getChild (1).setProperty ("name", "After", nullptr);
        presets.removeChild (2, nullptr);
        owner.holder.removeAllChildren (nullptr);
    }
}
