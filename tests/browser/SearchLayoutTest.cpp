#include <gtest/gtest.h>

#include "browser/PackColumn.h"
#include "browser/PresetColumn.h"
#include "browser/PresetItem.h"
#include "browser/SearchCols.h"
#include "browser/SearchLayout.h"
#include "services/LibraryManager.h"
#include "services/MySharedData.h"
#include "support/ComponentTestSupport.h"
#include "support/TestEnvironment.h"
#include "support/TestProcessor.h"

namespace
{
juce::ValueTree searchLayoutPresetRecord (const juce::String& name, const juce::String& pack, const juce::String& tags)
{
    juce::ValueTree record ("Preset");
    record.setProperty ("name", name, nullptr);
    record.setProperty ("pack", pack, nullptr);
    record.setProperty ("tags", tags, nullptr);
    return record;
}
} // namespace

TEST (SearchLayoutPage, APageSearchesItsProcessorsCatalogueAndShowsTheResults)
{
    kova::test::ScopedDataFolders folders;
    // Held for the whole test: the library lives as long as the shared data.
    const auto shared = getSharedData();
    auto& library = shared->getLibraryManager();
    ASSERT_TRUE (library.waitUntilLoaded (15000));
    kova::test::PassThroughProcessor processor;
    // Records without files: a main instance's tidy pass (of a test before
    // this one) may still remove them, so they are put back when that happens.
    const auto fill = [&library]
    {
        const juce::ScopedLock sl (library.getLock());
        auto records = library.getPresetsFor ("PassThrough");
        if (records.getNumChildren() == 3)
            return false;
        records.removeAllChildren (nullptr);
        records.appendChild (searchLayoutPresetRecord ("Glass Pad", "Ambient Worlds", "pad,airy"), nullptr);
        records.appendChild (searchLayoutPresetRecord ("Sub Rumble", "Bass Station", "bass"), nullptr);
        records.appendChild (searchLayoutPresetRecord ("Glass Bell", "Ambient Worlds", "keys"), nullptr);
        return true;
    };
    fill();

    auto page = std::make_unique<SearchLayout> (&processor);
    page->setSize (500, 400);
    {
        const juce::ScopedLock sl (SearchResults::getLock());
        auto& query = page->getEngine().query();
        EXPECT_EQ (query.productName, "PassThrough");
        EXPECT_EQ (query.kind, SearchQuery::presetsAndPresetPacks);
        query.text = "glass";
        query.searchOnline = false;
    }
    page->newSearch();

    auto& columns = page->getResultView();
    const bool shown = kova::test::runMessageLoopUntil ([&]
    {
        if (fill())
            page->newSearch();
        return columns.getPresetColumn().getNumRows() == 2;
    });
    ASSERT_TRUE (shown);
    // "All" first and selected; its rows in catalogue order.
    EXPECT_EQ (columns.getPackColumn().getNumTiles(), 2);
    EXPECT_EQ (columns.getPackColumn().selectedPack["name"].toString(), "All");
    EXPECT_EQ (columns.getPresetColumn().getRow (0)->getLabel(), "Glass Pad");
    EXPECT_EQ (columns.getPresetColumn().getRow (1)->getLabel(), "Glass Bell");

    // The next search replaces the rows; a record of the old results that
    // someone still holds keeps what it showed, and nothing of the page
    // holds the old results any more (they are freed off the message thread).
    auto oldRecord = columns.getPresetColumn().getRow (0)->getRecord();
    auto oldAll = page->getResults().getChildWithName ("packs").getChild (0);
    ASSERT_EQ (oldAll["name"].toString(), "All");
    {
        const juce::ScopedLock sl (SearchResults::getLock());
        page->getEngine().query().text = "sub";
    }
    page->newSearch();
    ASSERT_TRUE (kova::test::runMessageLoopUntil ([&]
    {
        if (fill())
            page->newSearch();
        return columns.getPresetColumn().getNumRows() == 1 && ! page->getEngine().isSearching();
    }));
    EXPECT_EQ (columns.getPresetColumn().getRow (0)->getLabel(), "Sub Rumble");
    EXPECT_EQ (oldRecord["name"].toString(), "Glass Pad");
    EXPECT_EQ (oldRecord["tags"].toString(), "pad,airy");
    EXPECT_FALSE (oldRecord.isAChildOf (page->getResults()));
    // The record itself is the engine's frozen copy of the catalogue's
    // record, which it keeps and files again while the catalogue is as it
    // is; the old results that filed it are freed.
    EXPECT_EQ (oldAll.getReferenceCount(), 1);
    EXPECT_EQ (page->getEngine().getResults().getNumRetired(), 0);

    // A page goes while a search may still run: nothing is left behind.
    page->newSearch();
    page.reset();
    kova::test::runMessageLoop (50);
    {
        const juce::ScopedLock sl (library.getLock());
        library.getPresetsFor ("PassThrough").removeAllChildren (nullptr);
    }
}
