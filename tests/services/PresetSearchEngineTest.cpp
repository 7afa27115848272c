#include <gtest/gtest.h>

#include "services/KovaConstants.h"
#include "services/PresetSearchEngine.h"
#include "services/StandInService.h"
#include "support/TestEnvironment.h"

#include <cmath>
#include <functional>
#include <limits>
#include <algorithm>
#include <memory>
#include <set>
#include <thread>

using kova::test::pollUntil;

namespace
{
juce::ValueTree presetSearchEngineRecord (std::initializer_list<std::pair<const char*, juce::var>> properties, const char* type = "Preset")
{
    juce::ValueTree tree (type);
    for (const auto& [key, value] : properties)
        tree.setProperty (key, value, nullptr);
    return tree;
}

// Names (or titles) of a list's records, in order.
template <typename List>
juce::StringArray presetSearchEngineNamesIn (const List& list)
{
    juce::StringArray names;
    for (const auto& child : list)
        names.add (child.hasProperty ("title") ? child["title"].toString() : child["name"].toString());
    return names;
}

juce::StringArray packNames (const juce::ValueTree& results)
{
    return presetSearchEngineNamesIn (results.getChildWithName ("packs"));
}

juce::ValueTree presetSearchEnginePackNamed (const juce::ValueTree& results, const juce::String& name)
{
    return results.getChildWithName ("packs").getChildWithProperty ("name", name);
}

juce::StringArray allNames (const juce::ValueTree& results)
{
    return presetSearchEngineNamesIn (SearchResults::rowsOf (presetSearchEnginePackNamed (results, "All")));
}

// A small library: names, tags, packs, producers, a clip with a title, a
// favourite, and texts that a query language would read as syntax.
juce::ValueTree fixtureLibrary()
{
    juce::ValueTree presets ("Kova");
    for (auto r : { presetSearchEngineRecord ({ { "name", "Glass Pad" }, { "pack", "Ambient Worlds" }, { "tags", "pad,airy" }, { "producer", "Mira Holt" } }),
                    presetSearchEngineRecord ({ { "name", "Sub Rumble" }, { "pack", "Bass Station" }, { "tags", "bass, dark" }, { "id", 11 } }),
                    presetSearchEngineRecord ({ { "name", juce::String (juce::CharPointer_UTF8 ("Cr\xc3\xa8me Br\xc3\xbbl\xc3\xa9" "e")) }, { "pack", "Dessert" }, { "tags", "keys" } }),
                    presetSearchEngineRecord ({ { "name", "Plain Sine" } }),
                    presetSearchEngineRecord ({ { "name", "100% Wet" }, { "pack", "FX" } }),
                    presetSearchEngineRecord ({ { "name", "Under_Score" }, { "pack", "FX" } }),
                    presetSearchEngineRecord ({ { "name", "Rock ' OR 1=1 -- Lead" }, { "pack", "FX" } }),
                    presetSearchEngineRecord ({ { "title", "Snare Hit" }, { "pack", "Drums" }, { "producer", "Kit Maker" } }, "sample"),
                    presetSearchEngineRecord ({ { "name", "Star Pluck" }, { "pack", "Bass Station" }, { "favourite", true } }) })
        presets.appendChild (r, nullptr);
    return presets;
}

juce::ValueTree fixturePacks()
{
    juce::ValueTree packs ("Kova");
    packs.appendChild (presetSearchEngineRecord ({ { "name", "Ambient Worlds" }, { "id", 4 }, { "image_link", "https://x.invalid/a.png" } }, "pack"), nullptr);
    packs.appendChild (presetSearchEngineRecord ({ { "pack_name", "Night Drive" }, { "producer", "Mira Holt" } }, "pack"), nullptr);
    return packs;
}

class PresetSearchEngineTest : public ::testing::Test
{
protected:
    explicit PresetSearchEngineTest() = default;

    std::unique_ptr<PresetSearchEngine> makeEngine (juce::ValueTree presets, juce::ValueTree packs = {})
    {
        PresetSearchEngine::Catalogue catalogue;
        catalogue.presets = [presets] { return presets; };
        catalogue.packs = [packs] { return packs; };
        auto engine = std::make_unique<PresetSearchEngine> ("Kova", nullptr, nullptr, catalogue);
        engine->prepareQuery();
        engine->onPassFinished = [this] { ++passesFinished; };
        return engine;
    }

    // Runs a search for text and waits until the engine is idle.
    static void search (PresetSearchEngine& engine, const juce::String& text)
    {
        {
            const juce::ScopedLock sl (SearchResults::getLock());
            engine.query().text = text;
        }
        engine.newSearch();
        ASSERT_TRUE (pollUntil ([&] { return ! engine.isSearching(); }));
    }

    kova::test::ScopedDataFolders folders;
    std::atomic<int> passesFinished { 0 };
};
} // namespace

TEST_F (PresetSearchEngineTest, QueriesFindTheRightPresetsByEveryKey)
{
    const auto crem = juce::String (juce::CharPointer_UTF8 ("Cr\xc3\xa8me Br\xc3\xbbl\xc3\xa9" "e"));
    struct Case
    {
        juce::String query;
        juce::StringArray expected;
    };
    const Case cases[] {
        { "", { "Glass Pad", "Sub Rumble", crem, "Plain Sine", "100% Wet", "Under_Score", "Rock ' OR 1=1 -- Lead", "Snare Hit", "Star Pluck" } },
        { "glass", { "Glass Pad" } },           // name, any case
        { "AIRY", { "Glass Pad" } },            // tags
        { "bass station", { "Sub Rumble", "Star Pluck" } }, // pack
        { "mira", { "Glass Pad" } },            // producer
        { "snare", { "Snare Hit" } },           // a clip's title
        { "user", {} },                         // "User" is where packless records go, not a key
        { juce::String (juce::CharPointer_UTF8 ("cr\xc3\xa8me")), { crem } },
        { "creme", {} },                        // diacritics are not folded
        { "%", { "100% Wet" } },                // wildcard characters are literal
        { "_", { "Under_Score" } },
        { "' OR 1=1 --", { "Rock ' OR 1=1 -- Lead" } },
        { "\"; DROP TABLE presets; --", {} },
        { "*", {} },
        { "zzz", {} },
    };

    auto engine = makeEngine (fixtureLibrary());
    for (const auto& c : cases)
    {
        search (*engine, c.query);
        EXPECT_EQ (allNames (engine->getResultsTree()), c.expected) << c.query;
    }
}

TEST_F (PresetSearchEngineTest, RecordsAreFiledUnderTheirPacksWithAllFirst)
{
    auto engine = makeEngine (fixtureLibrary(), fixturePacks());
    search (*engine, "");
    const auto results = engine->getResultsTree();

    EXPECT_EQ (packNames (results), juce::StringArray ({ "All", "Ambient Worlds", "Bass Station", "Dessert", "User", "FX",
                                                         "Drums", "Night Drive" }));
    EXPECT_EQ ((int) presetSearchEnginePackNamed (results, "All")["id"], -1);
    EXPECT_EQ (presetSearchEngineNamesIn (SearchResults::rowsOf (presetSearchEnginePackNamed (results, "Bass Station"))),
               juce::StringArray ({ "Sub Rumble", "Star Pluck" }));
    EXPECT_EQ (presetSearchEngineNamesIn (SearchResults::rowsOf (presetSearchEnginePackNamed (results, "User"))), juce::StringArray ({ "Plain Sine" }));
    // The catalogue's pack presetSearchEngineRecord joins its node; a pack known only by
    // "pack_name" is named by it.
    EXPECT_EQ ((int) presetSearchEnginePackNamed (results, "Ambient Worlds")["id"], 4);
    EXPECT_EQ (presetSearchEnginePackNamed (results, "Ambient Worlds")["image_link"].toString(), "https://x.invalid/a.png");
    EXPECT_EQ (presetSearchEnginePackNamed (results, "Night Drive")["producer"].toString(), "Mira Holt");

    // Searching a pack's producer finds the pack too.
    search (*engine, "mira");
    EXPECT_EQ (packNames (engine->getResultsTree()), juce::StringArray ({ "All", "Ambient Worlds", "Night Drive" }));
}

TEST_F (PresetSearchEngineTest, FilingKeepsOneEntryAndOnlineRecordsWin)
{
    SearchResults results ("Kova", nullptr, nullptr);
    const auto all = [&] { return SearchResults::rowsOf (presetSearchEnginePackNamed (results.getTree(), "All")); };

    // A pack answer before any presetSearchEngineRecord still leaves "All" first.
    results.addPack (presetSearchEngineRecord ({ { "name", "Bass Station" } }, "pack"));
    results.addResultToPack ("Bass Station", presetSearchEngineRecord ({ { "name", "Sub" }, { "id", 11 }, { "tags", "local" } }), false);
    EXPECT_EQ (packNames (results.getTree()), juce::StringArray ({ "All", "Bass Station" }));

    // Online, same id (as text): taken over, properties it lacks removed.
    results.addResultToPack ("Bass Station", presetSearchEngineRecord ({ { "name", "Sub (v2)" }, { "id", "11" }, { "owned", true } }), true);
    ASSERT_EQ (all().getNumChildren(), 1);
    EXPECT_EQ (all().getChild (0)["name"].toString(), "Sub (v2)");
    EXPECT_FALSE (all().getChild (0).hasProperty ("tags"));
    // A local presetSearchEngineRecord never changes what is there.
    results.addResultToPack ("Bass Station", presetSearchEngineRecord ({ { "name", "Sub (v2)" }, { "tags", "again" } }), false);
    EXPECT_EQ (all().getNumChildren(), 1);
    EXPECT_FALSE (all().getChild (0).hasProperty ("tags"));
    // The renamed entry is found by its new name, not its old one.
    results.addResultToPack ("Bass Station", presetSearchEngineRecord ({ { "name", "Sub" } }), false);
    EXPECT_EQ (presetSearchEngineNamesIn (all()), juce::StringArray ({ "Sub (v2)", "Sub" }));

    // Without "id": different names both filed, the same name once.
    results.addResultToPack ("User", presetSearchEngineRecord ({ { "name", "A" } }), false);
    results.addResultToPack ("User", presetSearchEngineRecord ({ { "name", "B" } }), false);
    results.addResultToPack ("User", presetSearchEngineRecord ({ { "name", "A" } }), false);
    EXPECT_EQ (presetSearchEngineNamesIn (SearchResults::rowsOf (presetSearchEnginePackNamed (results.getTree(), "User"))), juce::StringArray ({ "A", "B" }));
    EXPECT_EQ (all().getNumChildren(), 4);

    // Someone else taking a list's node away does not mislead the indexes:
    // the list starts again, and the pack's own list still knows its record.
    {
        auto allPack = presetSearchEnginePackNamed (results.getTree(), "All");
        allPack.removeChild (allPack.getChildWithName ("presets"), nullptr);
    }
    results.addResultToPack ("Bass Station", presetSearchEngineRecord ({ { "name", "Sub (v2)" }, { "id", 11 } }), false);
    EXPECT_EQ (presetSearchEngineNamesIn (all()), juce::StringArray ({ "Sub (v2)" }));
    EXPECT_EQ (presetSearchEngineNamesIn (SearchResults::rowsOf (presetSearchEnginePackNamed (results.getTree(), "Bass Station"))),
               juce::StringArray ({ "Sub (v2)", "Sub" }));

    // Purchases mark records, never a pack of the same number.
    results.addPack (presetSearchEngineRecord ({ { "name", "Eleven" }, { "id", 11 } }, "pack"));
    results.markOwned (11);
    EXPECT_TRUE ((bool) all().getChild (0)["owned"]);
    EXPECT_FALSE (presetSearchEnginePackNamed (results.getTree(), "Eleven").hasProperty ("owned"));
}

TEST_F (PresetSearchEngineTest, FilingStaysRightWhenKeysShareAHashOrOthersEditTheTree)
{
    SearchResults results ("Kova", nullptr, nullptr);
    const auto list = [&] (const char* pack) { return SearchResults::rowsOf (presetSearchEnginePackNamed (results.getTree(), pack)); };

    // Two names of one hash: both are filed, each once, and an online presetSearchEngineRecord
    // takes over the entry of its own name only.
    const juce::String a (juce::CharPointer_UTF8 ("A\xc3\x9f")), b ("Bz");
    ASSERT_EQ (a.hash(), b.hash());
    for (const auto& name : { a, b, a, b })
        results.addResultToPack ("FX", presetSearchEngineRecord ({ { "name", name } }), false);
    EXPECT_EQ (presetSearchEngineNamesIn (list ("FX")), juce::StringArray (a, b));
    results.addResultToPack ("FX", presetSearchEngineRecord ({ { "name", b }, { "owned", true } }), true);
    EXPECT_EQ (presetSearchEngineNamesIn (list ("All")), juce::StringArray (a, b));
    EXPECT_FALSE (list ("All").getChild (0).hasProperty ("owned"));
    EXPECT_TRUE ((bool) list ("All").getChild (1)["owned"]);

    // Many online updates of one presetSearchEngineRecord leave one entry.
    for (int i = 0; i < 5000; ++i)
        results.addResultToPack ("FX", presetSearchEngineRecord ({ { "name", b }, { "id", 7 }, { "version", i } }), true);
    ASSERT_EQ (list ("FX").getNumChildren(), 2);
    EXPECT_EQ ((int) list ("FX").getChild (1)["version"], 4999);

    // Someone else renames an entry in place (the count stays), in both
    // lists, which share it: its old name is free again in each.
    list ("All").getChild (0).setProperty ("name", "Renamed", nullptr);
    results.addResultToPack ("FX", presetSearchEngineRecord ({ { "name", a } }), false);
    EXPECT_EQ (presetSearchEngineNamesIn (list ("All")), juce::StringArray ("Renamed", b, a));
    EXPECT_EQ (presetSearchEngineNamesIn (list ("FX")), juce::StringArray ("Renamed", b, a));

    // Someone else renames the pack the last records went to, then removes
    // it: records of that pack go to a pack of their own name each time.
    presetSearchEnginePackNamed (results.getTree(), "FX").setProperty ("name", "Old FX", nullptr);
    results.addResultToPack ("FX", presetSearchEngineRecord ({ { "name", "After Rename" } }), false);
    EXPECT_EQ (presetSearchEngineNamesIn (list ("FX")), juce::StringArray ({ "After Rename" }));
    EXPECT_EQ (list ("Old FX").getNumChildren(), 3);
    auto packs = results.getTree().getChildWithName ("packs");
    packs.removeChild (presetSearchEnginePackNamed (results.getTree(), "FX"), nullptr);
    results.addResultToPack ("FX", presetSearchEngineRecord ({ { "name", "After Removal" } }), false);
    EXPECT_EQ (presetSearchEngineNamesIn (list ("FX")), juce::StringArray ({ "After Removal" }));
    EXPECT_EQ (packNames (results.getTree()), juce::StringArray ({ "All", "Old FX", "FX" }));
}

TEST_F (PresetSearchEngineTest, DownloadedFilesAreFiledByTheirFolderAndMissingOnesLeftOut)
{
    const auto media = apiMediaFolder();
    const auto kit = media.getChildFile ("Drums/Kit 1/Snares/snare.wav");
    const auto loose = media.getChildFile ("Drums/rim.wav");
    const auto other = userDownloadsFolder().getChildFile ("Odd Folder/clap.wav");
    for (const auto& file : { kit, loose, other })
    {
        ASSERT_TRUE (file.create());
    }
    const auto gone = media.getChildFile ("Drums/Kit 1/gone.wav");

    juce::ValueTree presets ("Kova");
    presets.appendChild (presetSearchEngineRecord ({ { "title", "Snare" }, { "name", "snare.wav" }, { "pack", "Wrong" }, { "path", kit.getFullPathName() } }), nullptr);
    presets.appendChild (presetSearchEngineRecord ({ { "title", "Rim" }, { "name", "rim.wav" }, { "path", loose.getFullPathName() } }), nullptr);
    presets.appendChild (presetSearchEngineRecord ({ { "title", "Clap" }, { "name", "clap.wav" }, { "path", other.getFullPathName() } }), nullptr);
    presets.appendChild (presetSearchEngineRecord ({ { "title", "Gone" }, { "name", "gone.wav" }, { "pack", "Kit 1" }, { "path", gone.getFullPathName() } }), nullptr);
    presets.appendChild (presetSearchEngineRecord ({ { "title", "Relative" }, { "name", "passwd" }, { "pack", "P" }, { "path", "../../etc/passwd" } }), nullptr);

    auto engine = makeEngine (presets);
    search (*engine, "");
    const auto results = engine->getResultsTree();
    EXPECT_EQ (packNames (results), juce::StringArray ({ "All", "Kit 1", "rim.wav", "Odd Folder", "P" }));
    EXPECT_EQ (allNames (results), juce::StringArray ({ "Snare", "Rim", "Clap", "Relative" }));
}

TEST_F (PresetSearchEngineTest, ANewerQueryCancelsTheOlderAndResultsNeverMix)
{
    // Big enough that a pass is still running when the next query comes.
    juce::ValueTree presets ("Kova");
    for (int i = 0; i < 20000; ++i)
        presets.appendChild (presetSearchEngineRecord ({ { "name", "Old " + juce::String (i) }, { "pack", "P" + juce::String (i % 50) } }), nullptr);
    presets.appendChild (presetSearchEngineRecord ({ { "name", "Fresh One" }, { "pack", "New" } }), nullptr);

    auto engine = makeEngine (presets);
    for (int round = 0; round < 10; ++round)
    {
        {
            const juce::ScopedLock sl (SearchResults::getLock());
            engine->query().text = "old";
        }
        engine->newSearch();
        juce::Thread::sleep (round); // the second query lands at various points of the first pass
        search (*engine, "fresh");
        EXPECT_EQ (allNames (engine->getResultsTree()), juce::StringArray ({ "Fresh One" })) << round;
        EXPECT_EQ (packNames (engine->getResultsTree()), juce::StringArray ({ "All", "New" })) << round;
    }
}

TEST_F (PresetSearchEngineTest, RequestsFromManyThreadsAreAllServedByOneThread)
{
    auto engine = makeEngine (fixtureLibrary());
    search (*engine, "pad");
    const int before = passesFinished.load();

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([&] { for (int i = 0; i < 200; ++i) engine->requestLocalSearch(); });
    for (auto& t : threads)
        t.join();
    // Whatever the interleaving, the last request is served and the thread ends.
    ASSERT_TRUE (pollUntil ([&] { return ! engine->isSearching(); }));
    EXPECT_GT (passesFinished.load(), before);
    EXPECT_EQ (allNames (engine->getResultsTree()), juce::StringArray ({ "Glass Pad" }));
}

TEST_F (PresetSearchEngineTest, LocalSwitchOffSearchesNothing)
{
    auto engine = makeEngine (fixtureLibrary());
    {
        const juce::ScopedLock sl (SearchResults::getLock());
        engine->query().searchLocal = false;
    }
    search (*engine, "");
    engine->runLocalPass();
    EXPECT_EQ (engine->getResultsTree().getNumChildren(), 0);
}

TEST_F (PresetSearchEngineTest, DamagedCatalogueRecordsAreSearchedWithoutHarm)
{
    juce::ValueTree presets ("Kova");
    presets.appendChild (presetSearchEngineRecord ({ { "name", juce::var() }, { "pack", 12.5 }, { "tags", juce::var (std::numeric_limits<double>::quiet_NaN()) } }), nullptr);
    presets.appendChild (presetSearchEngineRecord ({ { "name", juce::String::repeatedString ("x", 1 << 20) + "needle" } }), nullptr);
    presets.appendChild (presetSearchEngineRecord ({ { "name", juce::var (juce::Array<juce::var> { 1, 2 }) } }), nullptr);
    presets.appendChild (juce::ValueTree ("Empty"), nullptr);

    auto engine = makeEngine (presets);
    search (*engine, "needle");
    EXPECT_EQ (SearchResults::rowsOf (presetSearchEnginePackNamed (engine->getResultsTree(), "User")).getNumChildren(), 1);
    search (*engine, "");
    EXPECT_EQ (packNames (engine->getResultsTree()), juce::StringArray ({ "All", "12.5", "User" }));
}

TEST_F (PresetSearchEngineTest, IdsCompareAsValuesWhateverTheirForm)
{
    // A local presetSearchEngineRecord with the first id, then an online one with the second:
    // one entry (taken over) when the ids are one value, two otherwise.
    struct Case
    {
        juce::var local, online;
        bool same;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] {
        { 7, "7", true },
        { 7, 7.0, true },
        { "7", 7.0, true },
        { (juce::int64) 1 << 40, juce::String ((juce::int64) 1 << 40), true },
        { -12, "-12", true },
        { true, 1, true },
        { "9223372036854775807", std::numeric_limits<juce::int64>::max(), true },
        { "-9223372036854775808", std::numeric_limits<juce::int64>::min(), true },
        { 7, "07", false },
        { 7, "+7", false },
        { 7, "7.0", false },
        { 0, "-0", false },
        { 7, 7.5, false },
        { "7.5", 7.5, true },
        { "abc", "abc", true },
        { "abc", "ABC", false },
        { "99999999999999999999", "99999999999999999999", true }, // beyond 64 bits: compared as text
        { "99999999999999999999", 7, false },
        { nan, nan, true }, // damaged ids still find themselves by their text
        { 1.0e300, 1.0e300, true },
        { juce::var(), juce::var(), true },
    };
    for (const auto& c : cases)
    {
        SearchResults results ("Kova", nullptr, nullptr);
        results.addResultToPack ("P", presetSearchEngineRecord ({ { "name", "Local" }, { "id", c.local } }), false);
        results.addResultToPack ("P", presetSearchEngineRecord ({ { "name", "Online" }, { "id", c.online } }), true);
        const auto expected = c.same ? juce::StringArray ({ "Online" }) : juce::StringArray ({ "Local", "Online" });
        EXPECT_EQ (allNames (results.getTree()), expected) << c.local.toString() << " / " << c.online.toString();
        EXPECT_EQ (presetSearchEngineNamesIn (SearchResults::rowsOf (presetSearchEnginePackNamed (results.getTree(), "P"))), expected)
            << c.local.toString() << " / " << c.online.toString();
    }

    // Ids that are multiples of a round number still file in linear time
    // and each finds its own entry.
    SearchResults results ("Kova", nullptr, nullptr);
    for (int i = 0; i < 20000; ++i)
        results.addResultToPack ("P", presetSearchEngineRecord ({ { "name", "R" + juce::String (i) }, { "id", (juce::int64) i << 32 } }), false);
    results.addResultToPack ("P", presetSearchEngineRecord ({ { "name", "Updated" }, { "id", (juce::int64) 12345 << 32 } }), true);
    const auto all = SearchResults::rowsOf (presetSearchEnginePackNamed (results.getTree(), "All"));
    ASSERT_EQ (all.getNumChildren(), 20000);
    EXPECT_EQ (all.getChild (12345)["name"].toString(), "Updated");
}

TEST_F (PresetSearchEngineTest, OldResultsAreFreedAfterTheNextPassAndHeldNodesStayWhole)
{
    auto library = fixtureLibrary();
    library.getChild (0).appendChild (presetSearchEngineRecord ({ { "preview_link", "https://x.invalid/p.mp3" } }, "asset"), nullptr);
    auto engine = makeEngine (library, fixturePacks());
    search (*engine, "");
    auto& results = engine->getResults();
    EXPECT_EQ (results.getNumRetired(), 0);

    // What a view might still hold of these results: a presetSearchEngineRecord with a child,
    // and a whole pack.
    const auto heldRecord = SearchResults::rowsOf (presetSearchEnginePackNamed (results.getTree(), "All")).getChild (0);
    const auto heldPack = presetSearchEnginePackNamed (results.getTree(), "Bass Station");
    ASSERT_EQ (heldRecord["name"].toString(), "Glass Pad");

    search (*engine, "sub");
    EXPECT_EQ (allNames (engine->getResultsTree()), juce::StringArray ({ "Sub Rumble" }));
    EXPECT_EQ (results.getNumRetired(), 0);
    // Still whole for their holder, no longer inside the results.
    EXPECT_EQ (heldRecord["tags"].toString(), "pad,airy");
    EXPECT_EQ (heldRecord.getChildWithName ("asset")["preview_link"].toString(), "https://x.invalid/p.mp3");
    EXPECT_EQ (heldRecord.getReferenceCount(), 1);
    EXPECT_EQ (presetSearchEngineNamesIn (SearchResults::rowsOf (heldPack)), juce::StringArray ({ "Sub Rumble", "Star Pluck" }));
    EXPECT_FALSE (heldPack.isAChildOf (engine->getResultsTree()));
    EXPECT_FALSE (heldRecord.isAChildOf (engine->getResultsTree()));

    // A presetSearchEngineRecord edited in the catalogue after the search leaves the results
    // as they were, and an edit in the results never reaches the catalogue.
    auto sub = SearchResults::rowsOf (presetSearchEnginePackNamed (engine->getResultsTree(), "All")).getChild (0);
    library.getChild (1).setProperty ("tags", "edited", nullptr);
    EXPECT_EQ (sub["tags"].toString(), "bass, dark");
    sub.setProperty ("owned", true, nullptr);
    EXPECT_FALSE (library.getChild (1).hasProperty ("owned"));
}

TEST_F (PresetSearchEngineTest, ClearedResultsWaitingToBeFreedAreBounded)
{
    SearchResults results ("Kova", nullptr, nullptr);
    const auto fill = [&]
    {
        for (int i = 0; i < 300; ++i)
            results.addResultToPack ("P" + juce::String (i % 7), presetSearchEngineRecord ({ { "name", "R" + juce::String (i) }, { "id", i } }), false);
    };
    // Without anyone freeing them, clearing never keeps more than the bound.
    for (int round = 0; round < 10; ++round)
    {
        fill();
        results.clear();
        EXPECT_LE (results.getNumRetired(), SearchResults::maxRetiredResults);
        EXPECT_EQ (results.getTree().getNumChildren(), 0);
    }
    // A freer told to stop at once still frees all but the sets allowed to wait.
    const bool allFreed = results.releaseRetired ([] { return true; });
    EXPECT_LE (results.getNumRetired(), SearchResults::maxWaitingResults);
    EXPECT_EQ (allFreed, results.getNumRetired() == 0);
    EXPECT_TRUE (results.releaseRetired());
    EXPECT_EQ (results.getNumRetired(), 0);
    // Filing after clears starts from nothing.
    fill();
    EXPECT_EQ (SearchResults::rowsOf (presetSearchEnginePackNamed (results.getTree(), "All")).getNumChildren(), 300);
}

TEST_F (PresetSearchEngineTest, AnEmptyQueryRightAfterTypedWordsListsEveryRecordOnce)
{
    juce::ValueTree presets ("Kova");
    for (int i = 0; i < 5000; ++i)
        presets.appendChild (presetSearchEngineRecord ({ { "name", (i % 3 == 0 ? "Glass " : "Sub ") + juce::String (i) },
                                       { "pack", "P" + juce::String (i % 40) }, { "id", 10000 + i } }), nullptr);
    auto engine = makeEngine (presets);
    for (int round = 0; round < 5; ++round)
    {
        // Typed words and the field emptied, without waiting in between:
        // old results are still being freed while the next passes run.
        for (const auto* text : { "g", "gl", "gla", "" , "s", "" })
        {
            {
                const juce::ScopedLock sl (SearchResults::getLock());
                engine->query().text = text;
            }
            engine->newSearch();
        }
        ASSERT_TRUE (pollUntil ([&] { return ! engine->isSearching(); }));
        const auto all = SearchResults::rowsOf (presetSearchEnginePackNamed (engine->getResultsTree(), "All"));
        ASSERT_EQ (all.getNumChildren(), 5000) << round;
        std::set<int> ids;
        for (const auto& r : all)
            ids.insert ((int) r["id"]);
        EXPECT_EQ ((int) ids.size(), 5000) << round;
        EXPECT_EQ (packNames (engine->getResultsTree()).size(), 41) << round;
        EXPECT_EQ (engine->getResults().getNumRetired(), 0) << round;
    }
}

namespace
{
// Same type, the same properties in the same order with values of the same
// kind (7 and "7" differ here), and children alike: what two deep copies of
// one content are.
::testing::AssertionResult sameNodes (const juce::ValueTree& a, const juce::ValueTree& b, const juce::String& where)
{
    if (a.isValid() != b.isValid() || a.getType() != b.getType())
        return ::testing::AssertionFailure() << where << ": type " << a.getType().toString() << " vs " << b.getType().toString();
    if (a.getNumProperties() != b.getNumProperties())
        return ::testing::AssertionFailure() << where << ": " << a.getNumProperties() << " vs " << b.getNumProperties() << " properties";
    for (int i = 0; i < a.getNumProperties(); ++i)
    {
        const auto name = a.getPropertyName (i);
        if (b.getPropertyName (i) != name || ! a[name].equalsWithSameType (b[name]))
            return ::testing::AssertionFailure() << where << ": property " << i << " " << name.toString() << "="
                                                 << a[name].toString() << " vs " << b.getPropertyName (i).toString()
                                                 << "=" << b[b.getPropertyName (i)].toString();
    }
    if (a.getNumChildren() != b.getNumChildren())
        return ::testing::AssertionFailure() << where << ": " << a.getNumChildren() << " vs " << b.getNumChildren() << " children";
    for (int i = 0; i < a.getNumChildren(); ++i)
        if (auto inner = sameNodes (a.getChild (i), b.getChild (i), where + a.getType().toString() + "[" + juce::String (i) + "]/"); ! inner)
            return inner;
    return ::testing::AssertionSuccess();
}

// The same for what results show: each list's records as children of its
// "presets" node.
::testing::AssertionResult sameTree (const juce::ValueTree& a, const juce::ValueTree& b)
{
    return sameNodes (SearchResults::makePlainCopy (a), SearchResults::makePlainCopy (b), "/");
}

// Rows as a tree of copies, for comparing what was held with what is.
juce::ValueTree treeOf (const SearchResults::Rows& rows)
{
    juce::ValueTree tree ("presets");
    for (const auto& r : rows)
        tree.appendChild (r.createCopy(), nullptr);
    return tree;
}

// The fixture library and more: ids as numbers, texts and doubles, a second
// presetSearchEngineRecord of one name without id, records with a child, many records of one
// pack, and one whose key values are not texts at all.
juce::ValueTree mixedLibrary()
{
    auto presets = fixtureLibrary();
    for (int i = 0; i < 300; ++i)
    {
        juce::var id;
        switch (i % 4)
        {
            case 0: id = 500 + i; break;
            case 1: id = juce::String (500 + i); break;
            case 2: id = (double) (500 + i); break;
            default: break;
        }
        auto r = presetSearchEngineRecord ({ { "name", (i % 5 == 0 ? "Glass Keys " : "Sub Bass ") + juce::String (i) },
                           { "pack", i % 7 == 0 ? juce::var() : juce::var ("Pack " + juce::String (i % 6)) },
                           { "tags", i % 2 == 0 ? "keys,bright" : "bass,dark" },
                           { "producer", "Artist " + juce::String (i % 9) } });
        if (! id.isVoid())
            r.setProperty ("id", id, nullptr);
        if (i % 11 == 0)
            r.appendChild (presetSearchEngineRecord ({ { "preview_link", "https://x.invalid/" + juce::String (i) + ".mp3" } }, "asset"), nullptr);
        presets.appendChild (r, nullptr);
    }
    presets.appendChild (presetSearchEngineRecord ({ { "name", "Glass Pad" }, { "pack", "Ambient Worlds" }, { "tags", "again" } }), nullptr);
    presets.appendChild (presetSearchEngineRecord ({ { "name", 42 }, { "pack", 3.5 }, { "tags", true } }), nullptr);
    return presets;
}
} // namespace

TEST_F (PresetSearchEngineTest, ResultsAfterEarlierSearchesEqualAFreshEnginesForATableOfQueries)
{
    // name, tag, pack, category-like tag, producer, a clip's title, empty,
    // nothing: in an order where every search follows wider and narrower ones.
    const char* queries[] { "", "glass", "keys", "pack 3", "bass", "artist 4", "snare", "", "zzz", "sub", "", "glass keys 1",
                            "", "ambient", "42", "" };
    const auto library = mixedLibrary();
    const auto packs = fixturePacks();
    auto engine = makeEngine (library, packs);
    for (const auto* text : queries)
    {
        search (*engine, text);
        // A fresh engine has no earlier results, indexes or freed sets that
        // could leak into what it files.
        auto fresh = makeEngine (library, packs);
        search (*fresh, text);
        EXPECT_TRUE (sameTree (engine->getResultsTree(), fresh->getResultsTree())) << "query \"" << text << "\"";
    }
}

TEST_F (PresetSearchEngineTest, HeldResultsStayUnchangedWhileNewerSearchesRunAndTheCatalogueChanges)
{
    auto library = mixedLibrary();
    auto engine = makeEngine (library, fixturePacks());
    search (*engine, "");

    // What views might hold: the "All" list, a pack, single records.
    const auto results = engine->getResultsTree();
    const auto heldAll = SearchResults::rowsOf (presetSearchEnginePackNamed (results, "All"));
    const auto heldPack = presetSearchEnginePackNamed (results, "Pack 2");
    const auto heldRecord = SearchResults::rowsOf (presetSearchEnginePackNamed (results, "Pack 4")).getChild (3);
    const auto allBefore = treeOf (heldAll), packBefore = SearchResults::makePlainCopy (heldPack),
               recordBefore = heldRecord.createCopy();
    ASSERT_GT (heldAll.getNumChildren(), 300);
    ASSERT_GT (SearchResults::rowsOf (heldPack).getNumChildren(), 10);

    // The catalogue changes in every way a result could miss: a value,
    // a value's kind only (11 becomes "11"), a new property, the order of
    // the properties, a new child, a presetSearchEngineRecord gone and a presetSearchEngineRecord new.
    library.getChild (9).setProperty ("tags", "changed", nullptr);
    library.getChild (1).setProperty ("id", "11", nullptr);
    library.getChild (10).setProperty ("rating", 5, nullptr);
    {
        auto r = library.getChild (11);
        const auto name = r["name"];
        r.removeProperty ("name", nullptr);
        r.setProperty ("name", name, nullptr);
    }
    library.getChild (12).appendChild (presetSearchEngineRecord ({ { "preview_link", "https://x.invalid/new.mp3" } }, "asset"), nullptr);
    library.removeChild (13, nullptr);
    library.appendChild (presetSearchEngineRecord ({ { "name", "Glass New" }, { "pack", "Pack 2" }, { "id", 9999 } }), nullptr);

    for (const auto* text : { "glass", "", "bass", "", "keys", "" })
    {
        search (*engine, text);
        auto fresh = makeEngine (library, fixturePacks());
        search (*fresh, text);
        EXPECT_TRUE (sameTree (engine->getResultsTree(), fresh->getResultsTree())) << "query \"" << text << "\"";
        // Not a node of what is held has been moved, changed or freed.
        EXPECT_TRUE (sameTree (treeOf (heldAll), allBefore)) << text;
        EXPECT_TRUE (sameTree (heldPack, packBefore)) << text;
        EXPECT_TRUE (sameTree (heldRecord, recordBefore)) << text;
        EXPECT_FALSE (heldRecord.isAChildOf (engine->getResultsTree())) << text;
        // Records are filed in no tree of their own.
        for (const auto& r : heldAll)
            ASSERT_FALSE (r.getParent().isValid()) << text;
    }
}

TEST_F (PresetSearchEngineTest, CancelledPassesLeaveEveryRecordInOneListAndTheNewestResultsRight)
{
    juce::ValueTree presets ("Kova");
    for (int i = 0; i < 20000; ++i)
        presets.appendChild (presetSearchEngineRecord ({ { "name", (i % 4 == 0 ? "Old " : "Other ") + juce::String (i) },
                                       { "pack", "P" + juce::String (i % 50) }, { "id", i } }), nullptr);
    auto engine = makeEngine (presets);
    juce::Random random (53);
    const char* texts[] { "", "old", "other 1", "", "o", "old 19" };
    for (int round = 0; round < 12; ++round)
    {
        // Searches that cancel each other at various points of their passes
        // and of the freeing after them.
        for (int i = 0; i < 4; ++i)
        {
            {
                const juce::ScopedLock sl (SearchResults::getLock());
                engine->query().text = texts[random.nextInt (6)];
            }
            engine->newSearch();
            juce::Thread::sleep (random.nextInt (6));
        }
        const juce::String last = texts[round % 6];
        search (*engine, last);
        auto fresh = makeEngine (presets);
        search (*fresh, last);
        ASSERT_TRUE (sameTree (engine->getResultsTree(), fresh->getResultsTree())) << round << " \"" << last << "\"";
    }
}

TEST_F (PresetSearchEngineTest, RecordsFiledFromAnotherThreadDuringAPassWaitForItAndAreAllKept)
{
    juce::ValueTree presets ("Kova");
    constexpr int count = 5000, online = 50;
    for (int i = 0; i < count; ++i)
        presets.appendChild (presetSearchEngineRecord ({ { "name", "Local " + juce::String (i) }, { "pack", "P" + juce::String (i % 50) },
                                       { "id", i } }), nullptr);
    juce::WaitableEvent presetsFiled, onlineFiled;
    std::atomic<int> onlineSeenDuringPass { -1 };
    PresetSearchEngine* engineSeen = nullptr;
    PresetSearchEngine::Catalogue catalogue;
    catalogue.presets = [presets] { return presets; };
    // Asked for after the pass filed its presets, while it still holds the
    // results: what another thread filed by now it filed past that hold.
    catalogue.packs = [&]
    {
        presetsFiled.signal();
        onlineFiled.wait (100); // never signalled while the hold is honoured
        onlineSeenDuringPass = SearchResults::rowsOf (presetSearchEnginePackNamed (engineSeen->getResultsTree(), "All")).getNumChildren() - count;
        return juce::ValueTree();
    };
    PresetSearchEngine engine ("Kova", nullptr, nullptr, catalogue);
    engineSeen = &engine;
    engine.prepareQuery();
    for (int round = 0; round < 3; ++round)
    {
        presetsFiled.reset();
        onlineFiled.reset();
        onlineSeenDuringPass = -1;
        engine.newSearch();
        ASSERT_TRUE (presetsFiled.wait (10000)) << round;
        // Filed as online answers are, from another thread than the pass's,
        // into a pack the pass has made already.
        for (int i = 0; i < online; ++i)
            engine.getResults().addResultToPack ("P1", presetSearchEngineRecord ({ { "name", "Online " + juce::String (i) }, { "id", -1 - i } }), true);
        onlineFiled.signal();
        ASSERT_TRUE (pollUntil ([&] { return ! engine.isSearching(); })) << round;
        EXPECT_EQ (onlineSeenDuringPass.load(), 0) << round;
        const auto names = allNames (engine.getResultsTree());
        ASSERT_EQ (names.size(), count + online) << round;
        std::set<juce::String> unique (names.begin(), names.end());
        EXPECT_EQ ((int) unique.size(), count + online) << round;
        EXPECT_EQ (names[count], "Online 0") << round;
    }
}

namespace
{
// Up to maxLength characters of ASCII and of characters whose upper case only
// the platform knows, some of which upper-case to ASCII letters (long s,
// dotless i).
juce::String randomMixedText (juce::Random& random, int maxLength)
{
    static const juce::juce_wchar alphabet[] { 'a', 'B', 's', 'S', 'i', 'I', 'z', '0', ' ', '%', '_', 0xe9, 0xc9, 0xdf,
                                               0x17f, 0x131, 0x3c3, 0x1f600 };
    juce::String text;
    for (int i = random.nextInt (maxLength + 1); --i >= 0;)
        text += juce::String::charToString (alphabet[random.nextInt ((int) std::size (alphabet))]);
    return text;
}
} // namespace

TEST_F (PresetSearchEngineTest, MatchingAgreesWithUpperCasingBothSidesForMixedTexts)
{
    // Texts of ASCII and of characters whose upper case only the platform
    // knows, some of which upper-case to ASCII letters (long s, dotless i),
    // and search texts built from pieces of them.
    juce::Random random (53);
    const auto randomText = [&] (int maxLength) { return randomMixedText (random, maxLength); };
    int found = 0;
    for (int round = 0; round < 20000; ++round)
    {
        const auto text = randomText (12);
        juce::String needle = random.nextBool() && text.isNotEmpty()
                                  ? text.substring (random.nextInt (text.length()), random.nextInt (text.length() + 1))
                                  : randomText (3);
        if (random.nextInt (4) == 0)
            needle = needle.toLowerCase();
        const auto upperNeedle = SearchResults::prepareSearchText (needle);
        const bool expected = upperNeedle.isEmpty() || text.toUpperCase().contains (upperNeedle);
        found += expected ? 1 : 0;
        ASSERT_EQ (SearchResults::matches (text, upperNeedle), expected) << "\"" << text << "\" \"" << needle << "\"";
    }
    // Both answers were asked for often.
    EXPECT_GT (found, 2000);
    EXPECT_LT (found, 18000);
    // Values that are not texts are matched by their text.
    EXPECT_TRUE (SearchResults::matches (1234, "23"));
    EXPECT_TRUE (SearchResults::matches (true, "1"));
    EXPECT_FALSE (SearchResults::matches (juce::var(), "A"));
}

namespace
{
// The search thread makes copies of the catalogue's records ready once it is
// idle; a search waits for that too.
void waitForStock (PresetSearchEngine& engine, int records)
{
    ASSERT_TRUE (pollUntil ([&] { return ! engine.isSearching() && engine.getNumStockedCopies() == records; }))
        << engine.getNumStockedCopies() << " of " << records;
}

// Searches for texts picked at random, each after a pause of up to
// maxPauseMs, none waiting for the one before; then waits until idle.
void typeWithoutWaiting (PresetSearchEngine& engine, juce::Random& random, const juce::StringArray& texts,
                         int keystrokes, int maxPauseMs)
{
    for (int i = 0; i < keystrokes; ++i)
    {
        {
            const juce::ScopedLock sl (SearchResults::getLock());
            engine.query().text = texts[random.nextInt (texts.size())];
        }
        engine.newSearch();
        juce::Thread::sleep (random.nextInt (maxPauseMs));
    }
    ASSERT_TRUE (pollUntil ([&] { return ! engine.isSearching(); }));
}
} // namespace

TEST_F (PresetSearchEngineTest, ReadyCopiesFileWhatCopyingWouldAfterEveryKindOfCatalogueChange)
{
    // The catalogue sits in a holder so that it can also be replaced whole.
    auto holder = std::make_shared<juce::ValueTree> (mixedLibrary());
    const auto media = apiMediaFolder();
    const auto downloaded = media.getChildFile ("Drums/Kit 1/Snares/glass snare.wav");
    ASSERT_TRUE (downloaded.create());
    holder->appendChild (presetSearchEngineRecord ({ { "name", "Glass Snare" }, { "pack", "Wrong" }, { "path", downloaded.getFullPathName() } }), nullptr);

    PresetSearchEngine::Catalogue catalogue;
    catalogue.presets = [holder] { return *holder; };
    catalogue.packs = [] { return fixturePacks(); };
    PresetSearchEngine engine ("Kova", nullptr, nullptr, catalogue);
    engine.prepareQuery();

    // Each change is made while the copies of the old content are ready; the
    // searches after it must file the new content, as an engine that copies
    // every presetSearchEngineRecord during its pass (a fresh one's first pass) does.
    using Change = std::function<void (juce::ValueTree&)>;
    const std::pair<const char*, Change> changes[] {
        { "nothing", [] (juce::ValueTree&) {} },
        { "a value", [] (juce::ValueTree& c) { c.getChild (5).setProperty ("tags", "glass,changed", nullptr); } },
        { "a value's kind only", [] (juce::ValueTree& c) { c.getChild (1).setProperty ("id", "11", nullptr); } },
        { "a bool for a number", [] (juce::ValueTree& c) { c.getChild (20).setProperty ("id", true, nullptr); } },
        { "a huge text and a huge number", [] (juce::ValueTree& c)
          {
              c.getChild (21).setProperty ("tags", juce::String::repeatedString ("glass ", 20000), nullptr);
              c.getChild (22).setProperty ("rating", 1.0e300, nullptr);
          } },
        { "the order of properties", [] (juce::ValueTree& c)
          {
              auto r = c.getChild (11);
              const auto name = r["name"];
              r.removeProperty ("name", nullptr);
              r.setProperty ("name", name, nullptr);
          } },
        { "a property inside a child", [] (juce::ValueTree& c)
          {
              for (auto r : c)
                  if (auto asset = r.getChildWithName ("asset"); asset.isValid())
                  {
                      asset.setProperty ("preview_link", "https://x.invalid/changed.mp3", nullptr);
                      break;
                  }
          } },
        { "a child added", [] (juce::ValueTree& c) { c.getChild (12).appendChild (presetSearchEngineRecord ({ { "x", 1 } }, "asset"), nullptr); } },
        { "a record removed", [] (juce::ValueTree& c) { c.removeChild (13, nullptr); } },
        { "a record in front", [] (juce::ValueTree& c) { c.addChild (presetSearchEngineRecord ({ { "name", "Glass First" }, { "id", 8888 } }), 0, nullptr); } },
        { "a record moved", [] (juce::ValueTree& c) { c.moveChild (2, 40, nullptr); } },
        { "the downloaded file deleted", [downloaded] (juce::ValueTree&) { downloaded.deleteFile(); } },
        { "the downloaded file back", [downloaded] (juce::ValueTree&) { downloaded.create(); } },
        { "the whole catalogue replaced", [holder] (juce::ValueTree& c) { *holder = c.createCopy(); } },
        { "the new catalogue changed", [holder] (juce::ValueTree&) { holder->getChild (3).setProperty ("name", "Glass Renamed", nullptr); } },
    };

    search (engine, "");
    for (const auto& [what, change] : changes)
    {
        waitForStock (engine, holder->getNumChildren());
        change (*holder);
        for (const auto* text : { "", "glass", "" })
        {
            search (engine, text);
            auto fresh = makeEngine (*holder, fixturePacks());
            search (*fresh, text);
            EXPECT_TRUE (sameTree (engine.getResultsTree(), fresh->getResultsTree())) << what << ", query \"" << text << "\"";
        }
    }
    // The file is where it says: under the pack its folders give.
    EXPECT_TRUE (allNames (engine.getResultsTree()).contains ("Glass Snare"));
    EXPECT_EQ (presetSearchEngineNamesIn (SearchResults::rowsOf (presetSearchEnginePackNamed (engine.getResultsTree(), "Kit 1"))),
               juce::StringArray ({ "Glass Snare" }));
}

TEST_F (PresetSearchEngineTest, ListsShareOneFrozenCopyOfEachRecordAndOwnedMarksCopyOnWrite)
{
    auto library = mixedLibrary();
    auto engine = makeEngine (library, fixturePacks());
    // The first search copies what it files (nothing is stocked yet), and an
    // empty query right after it keeps those results: a word in between.
    search (*engine, "");
    waitForStock (*engine, library.getNumChildren());
    search (*engine, "glass");
    waitForStock (*engine, library.getNumChildren());

    // The objects "All" holds after the first empty search.
    SearchResults::Rows firstSeen;
    for (int round = 0; round < 3; ++round)
    {
        search (*engine, round == 1 ? "glass" : "");
        const auto results = engine->getResultsTree();
        const auto all = SearchResults::rowsOf (presetSearchEnginePackNamed (results, "All"));
        ASSERT_GT (all.getNumChildren(), 0);
        // A record in its pack is the very object in "All", in no tree, and
        // not the catalogue's own record.
        for (const auto& pack : results.getChildWithName ("packs"))
        {
            if (pack["name"].toString() == "All")
                continue;
            for (const auto& r : SearchResults::rowsOf (pack))
            {
                ASSERT_FALSE (r.getParent().isValid());
                ASSERT_EQ (std::count (all.begin(), all.end(), r), 1) << pack["name"].toString();
                ASSERT_EQ (library.indexOf (r), -1);
            }
        }
        // Searches after the first file the same objects: nothing is copied
        // per search while the catalogue stays as it is.
        if (round == 0)
            firstSeen = all;
        else if (round == 2)
            EXPECT_TRUE (all.records == firstSeen.records);
        else
            for (const auto& r : all)
                ASSERT_EQ (std::count (firstSeen.begin(), firstSeen.end(), r), 1) << r["name"].toString();
    }

    // An owned mark files a marked copy in every list of the results; the
    // object held before, the catalogue and the next search keep no mark.
    const auto rows = SearchResults::rowsOf (presetSearchEnginePackNamed (engine->getResultsTree(), "All"));
    const auto held = *std::find_if (rows.begin(), rows.end(), [] (const juce::ValueTree& r) { return (int) r["id"] > 0; });
    const int id = held["id"];
    engine->getResults().markOwned (id);
    const auto marked = SearchResults::rowsOf (presetSearchEnginePackNamed (engine->getResultsTree(), "All"));
    ASSERT_EQ (marked.getNumChildren(), rows.getNumChildren());
    int owned = 0;
    for (int i = 0; i < marked.getNumChildren(); ++i)
    {
        const bool isOfId = (int) marked.getChild (i)["id"] == id;
        EXPECT_EQ ((bool) marked.getChild (i)["owned"], isOfId) << i;
        EXPECT_EQ (marked.getChild (i) == rows.getChild (i), ! isOfId) << i;
        owned += isOfId ? 1 : 0;
    }
    EXPECT_GE (owned, 1);
    const auto packRows = SearchResults::rowsOf (presetSearchEnginePackNamed (engine->getResultsTree(), held["pack"].toString()));
    EXPECT_TRUE (std::any_of (packRows.begin(), packRows.end(), [id] (const juce::ValueTree& r) { return (int) r["id"] == id && (bool) r["owned"]; }));
    EXPECT_FALSE (held.hasProperty ("owned"));
    for (const auto& r : library)
        ASSERT_FALSE (r.hasProperty ("owned"));
    search (*engine, "");
    auto fresh = makeEngine (library, fixturePacks());
    search (*fresh, "");
    EXPECT_TRUE (sameTree (engine->getResultsTree(), fresh->getResultsTree()));
}

TEST_F (PresetSearchEngineTest, NewerSearchesInterruptTheMakingOfCopiesAndResultsStayRight)
{
    juce::ValueTree presets ("Kova");
    for (int i = 0; i < 20000; ++i)
        presets.appendChild (presetSearchEngineRecord ({ { "name", juce::String (i % 3 == 0 ? "Glass " : "Bass ") + juce::String (i) },
                                       { "pack", "Q" + juce::String (i % 30) }, { "id", 50000 + i } }), nullptr);
    auto engine = makeEngine (presets);
    juce::Random random (7);
    const juce::StringArray texts { "", "glass", "bass 1", "", "s", "glass 19" };
    for (int round = 0; round < 8; ++round)
    {
        // Keystrokes that land while copies are being made, some after a
        // catalogue change, with the field emptied in between.
        typeWithoutWaiting (*engine, random, texts, 4, 8);
        if (round % 3 == 2)
            presets.getChild (random.nextInt (presets.getNumChildren())).setProperty ("name", "Glass changed " + juce::String (round), nullptr);
        const juce::String last = texts[round % texts.size()];
        search (*engine, last);
        auto fresh = makeEngine (presets);
        search (*fresh, last);
        ASSERT_TRUE (sameTree (engine->getResultsTree(), fresh->getResultsTree())) << round << " \"" << last << "\"";
        // Idle again, every presetSearchEngineRecord has its copies ready.
        waitForStock (*engine, presets.getNumChildren());
    }

    // With the local switch off nothing is kept for local passes.
    {
        const juce::ScopedLock sl (SearchResults::getLock());
        engine->query().searchLocal = false;
    }
    engine->newSearch();
    waitForStock (*engine, 0);
}

TEST_F (PresetSearchEngineTest, DamagedRecordsAreCopiedAheadWithoutHarmAndAnEngineGoneStopsListening)
{
    juce::ValueTree presets ("Kova");
    presets.appendChild (presetSearchEngineRecord ({ { "name", std::numeric_limits<double>::quiet_NaN() }, { "id", std::numeric_limits<double>::quiet_NaN() } }), nullptr);
    presets.appendChild (presetSearchEngineRecord ({ { "name", -std::numeric_limits<double>::infinity() }, { "pack", juce::var() }, { "id", 1.0e300 } }), nullptr);
    presets.appendChild (presetSearchEngineRecord ({ { "name", juce::String::repeatedString ("x", 100000) }, { "path", juce::String::repeatedString ("/..", 5000) } }), nullptr);
    {
        // More properties than a copy's first room, and a deep chain of children.
        auto wide = presetSearchEngineRecord ({ { "name", "Wide" } });
        for (int i = 0; i < 40; ++i)
            wide.setProperty ("p" + juce::String (i), i, nullptr);
        auto parent = wide;
        for (int depth = 0; depth < 50; ++depth)
        {
            juce::ValueTree child ("deep");
            child.setProperty ("d", depth, nullptr);
            parent.appendChild (child, nullptr);
            parent = child;
        }
        presets.appendChild (wide, nullptr);
    }
    presets.appendChild (juce::ValueTree ("empty"), nullptr);

    auto engine = makeEngine (presets);
    search (*engine, "");
    waitForStock (*engine, presets.getNumChildren());
    search (*engine, "");
    const auto all = SearchResults::rowsOf (presetSearchEnginePackNamed (engine->getResultsTree(), "All"));
    ASSERT_EQ (all.getNumChildren(), presets.getNumChildren());
    // The records as they are, property for property and child for child.
    for (int i = 2; i < presets.getNumChildren(); ++i)
        EXPECT_TRUE (sameTree (all.getChild (i), presets.getChild (i))) << i;
    EXPECT_TRUE (std::isnan ((double) all.getChild (0)["name"]));
    EXPECT_EQ ((double) all.getChild (1)["id"], 1.0e300);

    // An engine gone leaves no listener behind on a catalogue that lives on.
    engine.reset();
    presets.getChild (3).setProperty ("name", "Edited later", nullptr);
    presets.removeChild (0, nullptr);
    EXPECT_EQ (presets.getChild (2)["name"].toString(), "Edited later");
}

TEST_F (PresetSearchEngineTest, MatchTextsAgreeWithMatchingEachKeyAndNeverSpanTwoKeys)
{
    // Records whose matched keys hold texts of ASCII and of characters only
    // the platform upper-cases, values that are not texts, or nothing; search
    // texts cut from one key, or across the end of one key and the start of
    // the next.
    juce::Random random (71);
    const auto randomText = [&] (int maxLength) { return randomMixedText (random, maxLength); };
    const auto& keys = SearchResults::matchedKeys();
    int found = 0;
    for (int round = 0; round < 20000; ++round)
    {
        juce::ValueTree r ("Preset");
        for (const auto& key : keys)
            switch (random.nextInt (5))
            {
                case 0: break;
                case 1: r.setProperty (key, random.nextInt (100), nullptr); break;
                default: r.setProperty (key, randomText (8), nullptr); break;
            }
        const int k = random.nextInt ((int) keys.size());
        const auto one = r[keys[(size_t) k]].toString();
        juce::String needle;
        switch (random.nextInt (3))
        {
            case 0: needle = one.substring (random.nextInt (one.length() + 1)); break;
            case 1: needle = one.getLastCharacters (2) + r[keys[(size_t) ((k + 1) % 5)]].toString().substring (0, 2); break;
            default: needle = randomText (2); break;
        }
        if (random.nextBool())
            needle = needle.toLowerCase();
        const auto upper = SearchResults::prepareSearchText (needle);
        bool expected = false;
        for (const auto& key : keys)
            expected = expected || SearchResults::matches (r[key], upper);
        found += expected ? 1 : 0;
        ASSERT_EQ (SearchResults::matchesText (SearchResults::makeMatchText (r), upper), expected)
            << r.toXmlString() << " \"" << needle << "\"";
    }
    EXPECT_GT (found, 2000);
    EXPECT_LT (found, 18000);
    // Across two keys is no match.
    const auto twoKeys = presetSearchEngineRecord ({ { "name", "Glass" }, { "pack", "Pad" } });
    EXPECT_FALSE (SearchResults::matchesText (SearchResults::makeMatchText (twoKeys), "SSPA"));
    EXPECT_TRUE (SearchResults::matchesText (SearchResults::makeMatchText (twoKeys), "ASS"));
    EXPECT_TRUE (SearchResults::matchesText (SearchResults::makeMatchText (twoKeys), ""));
}

// An empty query takes over results filed beforehand (the prepared ones, or
// the shown ones when the query before was empty too): after every kind of
// change in between, what it shows must be what a fresh engine files.
TEST_F (PresetSearchEngineTest, EmptyQueriesFromPreparedOrKeptResultsEqualAFreshEnginesAfterEveryChange)
{
    auto library = mixedLibrary();
    const auto packs = fixturePacks();
    const auto downloaded = userDownloadsFolder().getChildFile ("Pack Folder/hit.wav");
    ASSERT_TRUE (downloaded.create());
    library.appendChild (presetSearchEngineRecord ({ { "name", "Hit" }, { "pack", "P" }, { "path", downloaded.getFullPathName() } }), nullptr);
    auto engine = makeEngine (library, packs);

    struct Step
    {
        const char* what;
        std::function<void()> change;
        bool waitBetween; // the engine idle (results prepared) before the empty query
    };
    const std::vector<Step> steps {
        { "first", [] {}, true },
        { "empty again at once", [] {}, false },
        { "empty again after idle", [] {}, true },
        { "after a typed word", [&] { search (*engine, "glass"); }, true },
        { "after a typed word at once", [&] { search (*engine, "sub"); }, false },
        { "a record added", [&] { library.appendChild (presetSearchEngineRecord ({ { "name", "New One" }, { "pack", "Pack 2" } }), nullptr); }, true },
        { "a record renamed", [&] { library.getChild (3).setProperty ("name", "Renamed", nullptr); }, false },
        { "a record removed", [&] { library.removeChild (5, nullptr); }, true },
        { "empty once more after idle", [] {}, true },
        { "the downloaded file deleted", [&] { downloaded.deleteFile(); }, false },
        { "the downloaded file back", [&] { downloaded.create(); }, true },
        { "an online record filed", [&] {
              engine->getResults().addResultToPack ("Online", presetSearchEngineRecord ({ { "name", "From The Service" }, { "id", 9 } }), true);
          }, false },
        { "a record marked owned", [&] { engine->getResults().markOwned (11); }, false },
    };
    for (const auto& step : steps)
    {
        step.change();
        {
            const juce::ScopedLock sl (SearchResults::getLock());
            engine->query().text = {};
        }
        if (step.waitBetween)
        {
            ASSERT_TRUE (pollUntil ([&] { return ! engine->isSearching(); }));
        }
        engine->newSearch();
        ASSERT_TRUE (pollUntil ([&] { return ! engine->isSearching(); }));
        auto fresh = makeEngine (library, packs);
        search (*fresh, "");
        EXPECT_TRUE (sameTree (engine->getResultsTree(), fresh->getResultsTree())) << step.what;
        EXPECT_EQ (allNames (engine->getResultsTree()).contains ("Hit"), downloaded.existsAsFile()) << step.what;
    }
}

// Records the stock describes are matched in its texts, those beyond its
// bound by reading their keys; a pass merges both in catalogue order, and a
// catalogue change between keystrokes is searched as it is now.
TEST_F (PresetSearchEngineTest, RecordsBeyondTheDescribedOnesAreMatchedTooAndAllKeepCatalogueOrder)
{
    juce::ValueTree presets ("Kova");
    const int count = RecordCopyStock::maxRecords + 40;
    for (int i = 0; i < count; ++i)
    {
        // Around the bound every record is a candidate; elsewhere a few.
        const bool near = i >= RecordCopyStock::maxRecords - 40;
        const juce::String word (juce::CharPointer_UTF8 (near || i % 997 == 0 ? (i % 2 == 0 ? "Glass" : "GL\xc3\x84SS") : "Bass"));
        presets.appendChild (presetSearchEngineRecord ({ { "name", word + " " + juce::String (i) },
                                                         { "tags", i % 3 == 0 ? "pad, airy" : "lead" },
                                                         { "pack", "P" + juce::String (i / 1000) } }), nullptr);
    }
    const auto expectedNames = [&] (const juce::String& text)
    {
        const auto upper = SearchResults::prepareSearchText (text);
        juce::StringArray names;
        for (const auto& r : presets)
        {
            bool hit = false;
            for (const auto& key : SearchResults::matchedKeys())
                hit = hit || SearchResults::matches (r[key], upper);
            if (hit)
                names.add (r["name"].toString());
        }
        return names;
    };

    auto engine = makeEngine (presets);
    const char* queries[] { "glass", "gl\xc3\xa4ss 5", "pad, airy", "s 4999", "s 5000", "", " ", "zzz" };
    for (int round = 0; round < 2; ++round)
    {
        for (const auto* text : queries)
        {
            search (*engine, juce::CharPointer_UTF8 (text));
            const auto expected = expectedNames (juce::CharPointer_UTF8 (text));
            const auto names = allNames (engine->getResultsTree());
            ASSERT_EQ (names.size(), expected.size()) << round << " \"" << text << "\"";
            EXPECT_EQ (names, expected) << round << " \"" << text << "\"";
        }
        // Between keystrokes: a record renamed on each side of the bound.
        presets.getChild (RecordCopyStock::maxRecords - 1).setProperty ("name", "Renamed A", nullptr);
        presets.getChild (RecordCopyStock::maxRecords + 1).setProperty ("name", "Glass Renamed B", nullptr);
    }
    ASSERT_GT (expectedNames ("glass").size(), 60);
}
