#include <gtest/gtest.h>

#include "services/PresetSearchEngine.h"
#include "support/TestEnvironment.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>

using kova::test::pollUntil;

// The empty query shows lists of handles on one frozen copy of each record:
// what it shows must be what filing plain copies of the catalogue would show.
namespace
{
juce::ValueTree viewRecord (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    juce::ValueTree tree ("Preset");
    for (const auto& [key, value] : properties)
        tree.setProperty (key, value, nullptr);
    return tree;
}

// Records in several packs, some without a pack, name or id, two sharing an
// id, one with a child.
juce::ValueTree viewCatalogue (int count)
{
    juce::ValueTree presets ("Kova");
    for (int i = 0; i < count; ++i)
    {
        auto r = viewRecord ({ { "name", "Preset " + juce::String (i) }, { "tags", i % 2 == 0 ? "even" : "odd" } });
        if (i % 7 != 3)
            r.setProperty ("pack", "Pack " + juce::String (i % 5), nullptr);
        if (i % 11 != 4)
            r.setProperty ("id", 1000 + i, nullptr);
        if (i % 13 == 6)
            r.appendChild (viewRecord ({ { "preview_link", "https://x.invalid/" + juce::String (i) + ".mp3" } }), nullptr);
        presets.appendChild (r, nullptr);
    }
    if (count > 20)
    {
        // The same id twice (the second is left out), no name at all.
        presets.appendChild (viewRecord ({ { "name", "Twin" }, { "pack", "Pack 1" }, { "id", 1001 } }), nullptr);
        presets.appendChild (viewRecord ({ { "pack", "Pack 2" }, { "id", 777777 } }), nullptr);
    }
    return presets;
}

// What filing plain copies shows: every pack's records in catalogue order,
// "All" first, each id (else name) once per list.
std::map<juce::String, juce::StringArray> plainRows (const juce::ValueTree& catalogue)
{
    std::map<juce::String, juce::StringArray> rows;
    std::map<juce::String, std::set<juce::String>> seen;
    for (const auto& r : catalogue)
    {
        const auto pack = r["pack"].toString().isNotEmpty() ? r["pack"].toString() : juce::String ("User");
        const auto key = r.hasProperty ("id") ? "id:" + juce::String ((int) r["id"]) : "name:" + r["name"].toString();
        for (const auto& list : { juce::String ("All"), pack })
            if (seen[list].insert (key).second)
                rows[list].add (r["name"].toString());
    }
    return rows;
}

juce::StringArray namesOf (const SearchResults::Rows& rows)
{
    juce::StringArray names;
    for (const auto& r : rows)
        names.add (r["name"].toString());
    return names;
}

std::map<juce::String, juce::StringArray> shownRows (PresetSearchEngine& engine)
{
    std::map<juce::String, juce::StringArray> rows;
    for (const auto& pack : engine.getResultsTree().getChildWithName ("packs"))
    {
        const auto shown = SearchResults::rowsOf (pack);
        EXPECT_EQ (shown.getNumChildren(), SearchResults::countRows (pack));
        rows[pack["name"].toString()] = namesOf (shown);
    }
    return rows;
}

class SearchResultsViewTest : public ::testing::Test
{
protected:
    std::unique_ptr<PresetSearchEngine> makeEngine (std::shared_ptr<juce::ValueTree> holder)
    {
        PresetSearchEngine::Catalogue catalogue;
        catalogue.presets = [holder] { return *holder; };
        auto engine = std::make_unique<PresetSearchEngine> ("Kova", nullptr, nullptr, catalogue);
        engine->prepareQuery();
        return engine;
    }

    static void search (PresetSearchEngine& engine, const juce::String& text)
    {
        {
            const juce::ScopedLock sl (SearchResults::getLock());
            engine.query().text = text;
            engine.query().searchOnline = false;
        }
        engine.newSearch();
        ASSERT_TRUE (pollUntil ([&] { return ! engine.isSearching(); }));
    }

    // Idle with every record's copy ready and the empty query's lists
    // prepared; a word in between, so that the next empty query shows them.
    static void settle (PresetSearchEngine& engine, int records)
    {
        ASSERT_TRUE (pollUntil ([&] { return ! engine.isSearching() && engine.getNumStockedCopies() == records; }));
        search (engine, "even");
    }

    kova::test::ScopedDataFolders folders;
};
} // namespace

TEST_F (SearchResultsViewTest, TheEmptyQueryShowsWhatPlainCopiesWouldWithoutCopyingARecord)
{
    auto holder = std::make_shared<juce::ValueTree> (viewCatalogue (300));
    auto engine = makeEngine (holder);
    search (*engine, "");
    settle (*engine, holder->getNumChildren());
    search (*engine, "");

    const auto expected = plainRows (*holder);
    EXPECT_EQ (shownRows (*engine), expected);
    const auto packs = engine->getResultsTree().getChildWithName ("packs");
    EXPECT_EQ (packs.getChild (0)["name"].toString(), "All");
    ASSERT_EQ (SearchResults::countRows (packs.getChild (0)), holder->getNumChildren() - 1); // the twin left out

    // One object per record: a pack's row is the object "All" shows, in no
    // tree, not the catalogue's record, and the same object the next empty
    // query shows.
    const auto all = SearchResults::rowsOf (packs.getChild (0));
    for (const auto& pack : packs)
        for (const auto& r : SearchResults::rowsOf (pack))
        {
            ASSERT_EQ (std::count (all.begin(), all.end(), r), 1);
            ASSERT_FALSE (r.getParent().isValid());
            ASSERT_EQ (holder->indexOf (r), -1);
        }
    search (*engine, "odd");
    search (*engine, "");
    EXPECT_TRUE (SearchResults::rowsOf (engine->getResultsTree().getChildWithName ("packs").getChild (0)).records == all.records);

    // A plain copy of the shown tree has the rows as children, as before.
    const auto plain = SearchResults::makePlainCopy (engine->getResultsTree());
    const auto plainAll = plain.getChildWithName ("packs").getChild (0).getChildWithName ("presets");
    ASSERT_EQ (plainAll.getNumChildren(), all.getNumChildren());
    for (int i = 0; i < all.getNumChildren(); ++i)
        ASSERT_TRUE (plainAll.getChild (i).isEquivalentTo (all.getChild (i))) << i;
    EXPECT_FALSE (plainAll.hasProperty ("rows"));
}

TEST_F (SearchResultsViewTest, AnOwnedMarkIsCopiedOnWriteAndACatalogueChangeMakesANewView)
{
    auto holder = std::make_shared<juce::ValueTree> (viewCatalogue (120));
    auto engine = makeEngine (holder);
    search (*engine, "");
    settle (*engine, holder->getNumChildren());
    search (*engine, "");
    const auto all = [&] { return SearchResults::rowsOf (engine->getResultsTree().getChildWithName ("packs").getChild (0)); };
    const auto before = all();
    const auto ownedAt = 10; // "Preset 10", id 1010, packless: in "User"
    ASSERT_EQ ((int) before.getChild (ownedAt)["id"], 1010);

    // The mark reaches every list that shows the record, as a new object;
    // the object shown before, the catalogue and the prepared lists keep none.
    engine->getResults().markOwned (1010);
    const auto marked = all();
    EXPECT_TRUE ((bool) marked.getChild (ownedAt)["owned"]);
    EXPECT_NE (marked.getChild (ownedAt), before.getChild (ownedAt));
    EXPECT_FALSE (before.getChild (ownedAt).hasProperty ("owned"));
    EXPECT_FALSE (holder->getChild (ownedAt).hasProperty ("owned"));
    for (int i = 0; i < marked.getNumChildren(); ++i)
    {
        if (i != ownedAt)
        {
            ASSERT_EQ (marked.getChild (i), before.getChild (i)) << i;
        }
    }
    const auto user = SearchResults::rowsOf (engine->getResultsTree().getChildWithName ("packs").getChildWithProperty ("name", "User"));
    const auto inPack = std::find_if (user.begin(), user.end(), [] (const juce::ValueTree& r) { return (int) r["id"] == 1010; });
    ASSERT_NE (inPack, user.end());
    EXPECT_TRUE ((bool) (*inPack)["owned"]);
    search (*engine, "");
    EXPECT_TRUE (all().records == before.records) << "the next empty query shows the prepared, unmarked lists";

    // A changed record: the next empty query shows the change, as a new
    // object, and every other row as it was.
    holder->getChild (20).setProperty ("name", "Renamed", nullptr);
    search (*engine, "");
    EXPECT_EQ (shownRows (*engine), plainRows (*holder));
    settle (*engine, holder->getNumChildren());
    search (*engine, "");
    EXPECT_EQ (shownRows (*engine), plainRows (*holder));
    EXPECT_EQ (all().getChild (20)["name"].toString(), "Renamed");
    EXPECT_EQ (before.getChild (20)["name"].toString(), "Preset 20");

    // The catalogue emptied between keystrokes: nothing shown, and what was
    // held before stays whole for its holder.
    holder->removeAllChildren (nullptr);
    search (*engine, "");
    EXPECT_EQ (SearchResults::countRows (engine->getResultsTree().getChildWithName ("packs").getChild (0)), 0);
    search (*engine, "preset");
    search (*engine, "");
    EXPECT_EQ (engine->getResultsTree().getChildWithName ("packs").getNumChildren(), 0);
    EXPECT_EQ (before.getNumChildren(), 121); // the twin left out, the nameless one in
    EXPECT_EQ (before.getChild (119)["name"].toString(), "Preset 119");
}

TEST_F (SearchResultsViewTest, RecordsBeyondTheStocksBoundAreShownOnceEachAsACopyOfTheirOwn)
{
    const int count = RecordCopyStock::maxRecords + 1500;
    auto holder = std::make_shared<juce::ValueTree> (viewCatalogue (count));
    auto engine = makeEngine (holder);
    search (*engine, "");
    settle (*engine, RecordCopyStock::maxRecords);
    search (*engine, "");
    EXPECT_EQ (shownRows (*engine), plainRows (*holder));

    // Beyond the bound the pass copies, once for both lists.
    const auto packs = engine->getResultsTree().getChildWithName ("packs");
    const auto all = SearchResults::rowsOf (packs.getChild (0));
    const auto last = all.getChild (all.getNumChildren() - 1);
    EXPECT_EQ (last["name"].toString(), "");
    const auto beyond = all.getChild (all.getNumChildren() - 2); // the twin is left out
    EXPECT_EQ (beyond["name"].toString(), "Preset " + juce::String (count - 1));
    EXPECT_EQ (holder->indexOf (beyond), -1);
    const auto own = SearchResults::rowsOf (packs.getChildWithProperty ("name", beyond["pack"]));
    EXPECT_EQ (std::count (own.begin(), own.end(), beyond), 1);
}
