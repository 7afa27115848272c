#include <gtest/gtest.h>

#include "framework/PresetSearcher.h"
#include "services/KovaConstants.h"
#include "services/LibraryManager.h"
#include "services/MySharedData.h"
#include "services/PresetNames.h"
#include "services/PresetSearchEngine.h"
#include "services/StandInService.h"
#include "support/TestEnvironment.h"
#include "support/TestProcessor.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

namespace
{
using kova::test::PassThroughProcessor;
using kova::test::pollUntil;

juce::ValueTree presetIndexThreadsPresetRecord (const juce::String& name, const juce::var& id, const juce::String& pack)
{
    juce::ValueTree tree ("Preset");
    tree.setProperty ("name", name, nullptr);
    tree.setProperty ("id", id, nullptr);
    tree.setProperty ("pack", pack, nullptr);
    return tree;
}

void writePresetFile (const juce::File& file, const juce::String& name, const juce::String& pack)
{
    juce::ValueTree preset ("Preset");
    preset.setProperty ("name", name, nullptr);
    preset.setProperty ("pack", pack, nullptr);
    preset.appendChild (juce::ValueTree ("PassThrough"), nullptr);
    file.getParentDirectory().createDirectory();
    file.replaceWithText (preset.toXmlString());
}

int countNamed (const juce::ValueTree& list, const juce::String& name)
{
    int n = 0;
    for (const auto& child : list)
        n += child["name"].toString() == name ? 1 : 0;
    return n;
}
} // namespace

// The processor's preset index is the library's record of it, which the
// search thread reads under the library's lock. Edits on the message thread
// (merging records of loads and answers, adding downloaded files, deleting
// presets, the swap of the index after a rescan) must hold that lock too, or
// the search reads children while they are added and removed.
TEST (PresetIndexThreadsTest, SearchingWhileTheProcessorEditsItsIndexLosesAndDoublesNothing)
{
    kova::test::ScopedDataFolders folders;
    PassThroughProcessor processor;
    auto& library = getSharedData()->getLibraryManager();
    const auto own = userPresetsFolder().getChildFile ("PassThrough");

    // A rescan makes the library's record the processor's index.
    writePresetFile (own.getChildFile ("User/Scanned.fx"), "Scanned", "User");
    InternalPlugin::PresetSearcher searcher (processor);
    searcher.rescanLocalPresets();
    ASSERT_TRUE (pollUntil ([&] { return processor.presets == library.getPresetsFor ("PassThrough"); }));

    PresetSearchEngine::Catalogue catalogue;
    catalogue.presets = [&library] { return library.getPresetsFor ("PassThrough"); };
    PresetSearchEngine engine ("PassThrough", &library, nullptr, catalogue);
    engine.prepareQuery();
    std::atomic<int> passes { 0 };
    engine.onPassFinished = [&passes] { ++passes; };

    // Another thread keeps asking for passes over the whole index.
    std::atomic<bool> stop { false };
    std::thread requester ([&]
    {
        while (! stop.load())
        {
            engine.requestLocalSearch();
            std::this_thread::sleep_for (std::chrono::microseconds (300));
        }
    });

    constexpr int numMerged = 240, numFiles = 12;
    const juce::var hostileIds[] { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                   1.0e300 };
    for (int i = 0; i < numMerged; ++i)
    {
        const auto name = "Voice " + juce::String (i);
        processor.mergePresetInfo (presetIndexThreadsPresetRecord (name, i + 1, "Pack " + juce::String (i % 7)), true);
        // A load merges its file's record again, with more to say.
        auto local = presetIndexThreadsPresetRecord (name, i + 1, "Pack " + juce::String (i % 7));
        local.setProperty ("tags", "tag" + juce::String (i), nullptr);
        processor.mergePresetInfo (local, false);
        // Damaged answers: no name, a huge name, ids that are no ids.
        processor.mergePresetInfo (presetIndexThreadsPresetRecord ({}, i, "X"), true);
        processor.mergePresetInfo (presetIndexThreadsPresetRecord (name, hostileIds[i % 3], "Y"), false);

        if (i % (numMerged / numFiles) == 0)
        {
            const auto fileName = "File " + juce::String (i / (numMerged / numFiles));
            const auto file = own.getChildFile (fileName + ".fx");
            writePresetFile (file, fileName, "Downloads");
            processor.addPresetFile (file);
        }
        if (i % 30 == 29)
            processor.deleteLocalPreset ("Nothing " + juce::String (i));
        if (i % 60 == 0)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
    const auto hugeName = formatPresetName (juce::String::repeatedString ("W", 100000));
    processor.mergePresetInfo (presetIndexThreadsPresetRecord (hugeName, 99999, "Huge"), true);

    stop = true;
    requester.join();
    ASSERT_TRUE (pollUntil ([&] { return ! engine.isSearching(); }));

    // Every record is there once, with what the merges gave it.
    const auto index = library.getPresetsFor ("PassThrough");
    EXPECT_EQ (index.getNumChildren(), numMerged + numFiles + 1);
    for (int i = 0; i < numMerged; ++i)
    {
        const auto name = "Voice " + juce::String (i);
        ASSERT_EQ (countNamed (index, name), 1) << name;
        const auto entry = index.getChildWithProperty ("name", name);
        EXPECT_EQ ((int) entry["id"], i + 1) << name;
        EXPECT_EQ (entry["tags"].toString(), "tag" + juce::String (i)) << name;
        EXPECT_EQ (entry["pack"].toString(), "Y") << name; // the last merge's pack
    }
    for (int k = 0; k < numFiles; ++k)
        EXPECT_EQ (countNamed (index, "File " + juce::String (k)), 1) << k;
    EXPECT_EQ (countNamed (index, hugeName), 1);

    // A search now finds each of them once.
    const auto before = passes.load();
    engine.newSearch();
    ASSERT_TRUE (pollUntil ([&] { return passes.load() > before && ! engine.isSearching(); }));
    const auto all = SearchResults::rowsOf (engine.getResultsTree().getChildWithName ("packs").getChildWithProperty ("name", "All"));
    EXPECT_EQ (all.getNumChildren(), numMerged + numFiles + 1);
}
