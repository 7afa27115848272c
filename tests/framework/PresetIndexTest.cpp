/*
 * Checks the index of presets a processor keeps as a ValueTree, together with the preset files and
 * library records it is built from. Tests prepare records in memory or write small preset files,
 * run one operation such as a merge, an added file, a rescan or a tidy pass, then compare the
 * index, the name list and the disk. ValueTrees are shared handles, so a test can hold a list and
 * watch another object edit it. Work that finishes later is awaited by polling.
 */
#include <gtest/gtest.h>

#include "framework/PresetFiles.h"
#include "framework/PresetSearcher.h"
#include "services/KovaConstants.h"
#include "services/LibraryManager.h"
#include "services/MySharedData.h"
#include "services/StandInService.h"
#include "support/TestEnvironment.h"
#include "support/TestProcessor.h"

namespace
{
using kova::test::PassThroughProcessor;

// Builds an index entry in memory, without a file. Properties left out stay absent, which the
// merge and tidy rules treat differently from a value, as with a missing id.
juce::ValueTree record (std::initializer_list<std::pair<const char*, juce::var>> properties, const char* type = "Preset")
{
    juce::ValueTree tree (type);
    for (const auto& [name, value] : properties)
        tree.setProperty (name, value, nullptr);
    return tree;
}

class PresetIndexTest : public ::testing::Test
{
protected:
    juce::File ownFolder() const { return userPresetsFolder().getChildFile ("PassThrough"); }

    // A preset file as a save writes it: the record's properties and one
    // child, the session tree.
    juce::File writePreset (const juce::File& file, const juce::String& name, const juce::String& pack = {},
                            const juce::String& extra = {})
    {
        juce::ValueTree preset ("Preset");
        preset.setProperty ("name", name, nullptr);
        if (pack.isNotEmpty())
            preset.setProperty ("pack", pack, nullptr);
        // Stored as the comment property, which gives two files of the same name different
        // contents, or marks data that can only have come from the file.
        if (extra.isNotEmpty())
            preset.setProperty ("comment", extra, nullptr);
        // The child matters: addPresetFile does not accept a root without children as a preset.
        preset.appendChild (juce::ValueTree ("PassThrough"), nullptr);
        file.getParentDirectory().createDirectory();
        file.replaceWithText (preset.toXmlString());
        return file;
    }

    // Declared before the processor, so the processor is created and destroyed while the temporary
    // folders are in place.
    kova::test::ScopedDataFolders folders;
    PassThroughProcessor processor;
};

TEST_F (PresetIndexTest, EntriesAreFoundByDisplayName)
{
    auto first = processor.getOrCreatePresetEntry ("deep_bass");
    EXPECT_EQ (first.getType().toString(), "Preset");
    EXPECT_EQ (first["name"].toString(), "Deep Bass");
    // ValueTree equality compares the underlying node, not the contents, so this proves both
    // spellings lead to the same entry and not to an equal copy.
    EXPECT_EQ (processor.getOrCreatePresetEntry ("Deep Bass"), first);
    EXPECT_EQ (processor.presets.getNumChildren(), 1);
}

TEST_F (PresetIndexTest, MergeRules)
{
    struct Case
    {
        const char* what;
        juce::ValueTree entryBefore; // invalid: no entry yet
        juce::ValueTree merged;
        bool authoritative;
        // Receives the entry named "Pad", or an invalid tree if the merge left none. The cases
        // that expect nothing to change rely on that.
        std::function<void (const juce::ValueTree& entry)> check;
    };

    // This test writes neither file, so a path is accepted or refused by where it points and not
    // by what is on disk.
    const auto outside = folders.userRoot().getChildFile ("victim.txt").getFullPathName();
    const auto inside = userPresetsFolder().getChildFile ("PassThrough/User/Pad.fx").getFullPathName();

    // The flag tells a server's record (true) from a local one (false). With an entry of id 5, a
    // server record of id 6 replaces it whole and the old comment goes, while a local record
    // without id leaves the 5 and only updates the pack. A server record must carry an id to
    // create anything; a local one need not, as the last case shows.
    const Case cases[] {
        { "a server record that does not know of a purchase keeps the entry owned",
          record ({ { "name", "Pad" }, { "id", 4 }, { "owned", true } }),
          record ({ { "name", "Pad" }, { "id", 4 }, { "owned", false }, { "price", 3 } }), true,
          [] (const juce::ValueTree& e) { EXPECT_TRUE ((bool) e["owned"]); EXPECT_EQ ((int) e["price"], 3); } },
        { "ownership turns on",
          record ({ { "name", "Pad" }, { "id", 4 } }),
          record ({ { "name", "Pad" }, { "id", 4 }, { "owned", true } }), true,
          [] (const juce::ValueTree& e) { EXPECT_TRUE ((bool) e["owned"]); } },
        { "a preset download link is not copied, others are",
          {},
          record ({ { "name", "Pad" }, { "id", 4 }, { "download_link", "https://x/a/Pad.fx" }, { "preview_link", "https://x/p.mp3" } }), true,
          [] (const juce::ValueTree& e) { EXPECT_FALSE (e.hasProperty ("download_link")); EXPECT_EQ (e["preview_link"].toString(), "https://x/p.mp3"); } },
        { "an authoritative record without id changes nothing",
          {},
          record ({ { "name", "Pad" }, { "pack", "Bass" } }), true,
          [] (const juce::ValueTree& e) { EXPECT_FALSE (e.isValid()); } },
        { "a record of another product changes nothing",
          {},
          record ({ { "name", "Pad" }, { "id", 4 }, { "product_name", "Other" } }), true,
          [] (const juce::ValueTree& e) { EXPECT_FALSE (e.isValid()); } },
        { "an entry of another id is replaced by an authoritative record",
          record ({ { "name", "Pad" }, { "id", 5 }, { "comment", "old" } }),
          record ({ { "name", "Pad" }, { "id", 6 }, { "pack", "New" } }), true,
          [] (const juce::ValueTree& e) { EXPECT_EQ ((int) e["id"], 6); EXPECT_FALSE (e.hasProperty ("comment")); EXPECT_EQ (e["pack"].toString(), "New"); } },
        { "a local record does not change a server id",
          record ({ { "name", "Pad" }, { "id", 5 } }),
          record ({ { "name", "Pad" }, { "pack", "Mine" } }), false,
          [] (const juce::ValueTree& e) { EXPECT_EQ ((int) e["id"], 5); EXPECT_EQ (e["pack"].toString(), "Mine"); } },
        { "state, dirty and legacy keys stay out",
          record ({ { "name", "Pad" }, { "group", "g" }, { "userEmail", "a@b" } }),
          record ({ { "name", "Pad" }, { "state", "00 11" }, { "dirty", true } }), false,
          [] (const juce::ValueTree& e) { for (auto* k : { "state", "dirty", "group", "userEmail" }) EXPECT_FALSE (e.hasProperty (k)) << k; } },
        { "a path outside the preset folders is never taken",
          {},
          record ({ { "name", "Pad" }, { "id", 4 }, { "path", outside } }), true,
          [] (const juce::ValueTree& e) { EXPECT_FALSE (e.hasProperty ("path")); } },
        { "a path of a preset file is taken",
          {},
          record ({ { "name", "Pad" }, { "path", inside } }), false,
          [inside] (const juce::ValueTree& e) { EXPECT_EQ (e["path"].toString(), inside); } },
    };

    for (const auto& c : cases)
    {
        // Each case starts from an empty index, so no entry of an earlier case can satisfy its
        // check.
        processor.presets.removeAllChildren (nullptr);
        // A tree can have only one parent and is shared by handle, so a copy goes in and the
        // table's own entry stays untouched by the merge.
        if (c.entryBefore.isValid())
            processor.presets.appendChild (c.entryBefore.createCopy(), nullptr);
        processor.mergePresetInfo (c.merged, c.authoritative);
        SCOPED_TRACE (c.what);
        c.check (processor.presets.getChildWithProperty ("name", "Pad"));
    }
}

// The merge must give up at once when another thread holds the preset lock, and the record is then
// dropped. If it waited instead, this test would hang, because the lock is released only after the
// merge returns.
TEST_F (PresetIndexTest, MergeWaitsForNothingWhileALoadHoldsThePresetLock)
{
    std::atomic<bool> held { false }, release { false };
    std::thread loader ([&]
    {
        const juce::ScopedLock lock (processor.presetLock);
        held = true;
        while (! release)
            juce::Thread::yield();
    });
    // Waits until the other thread really owns the lock; otherwise the merge could get in first
    // and add its entry.
    while (! held)
        juce::Thread::yield();
    processor.mergePresetInfo (record ({ { "name", "Pad" }, { "id", 1 } }), true);
    release = true;
    loader.join();
    EXPECT_EQ (processor.presets.getNumChildren(), 0);
}

TEST_F (PresetIndexTest, AnAddedFileJoinsItsPackFolderAndTheNames)
{
    struct Case { const char* pack; const char* folder; };
    // A loose file moves to the folder of its pack, and one without a pack goes to "User". The
    // empty pack is not written to the file at all, so the second case covers a missing property.
    for (const auto& c : { Case { "Bass", "Bass" }, Case { "", "User" } })
    {
        const auto name = juce::String ("Loose ") + (c.pack[0] == 0 ? "Plain" : c.pack);
        const auto file = writePreset (ownFolder().getChildFile (name + ".fx"), name, c.pack);
        processor.addPresetFile (file);

        EXPECT_FALSE (file.exists()) << name;
        EXPECT_TRUE (ownFolder().getChildFile (c.folder).getChildFile (name + ".fx").existsAsFile()) << name;
        EXPECT_TRUE (processor.getPresetNames().contains (name)) << name;
        EXPECT_TRUE (processor.presets.getChildWithProperty ("name", name).isValid()) << name;
    }

    // A file already in a pack stays where it is.
    const auto packed = writePreset (ownFolder().getChildFile ("Leads/Saw Lead.fx"), "Saw Lead", "Leads");
    processor.addPresetFile (packed);
    EXPECT_TRUE (packed.existsAsFile());
    // StringArray equality includes the order, so the names must come back in exactly this
    // sequence.
    EXPECT_EQ (processor.getPresetNames(), juce::StringArray ({ "Loose Bass", "Loose Plain", "Saw Lead" }));
}

TEST_F (PresetIndexTest, AnUnreadableAddedFileIsDeletedWithItsEntry)
{
    // Makes the entry beforehand, so the check below shows that it was removed and not merely
    // never added.
    processor.getOrCreatePresetEntry ("Broken");
    const auto broken = ownFolder().getChildFile ("User/Broken.fx");
    broken.getParentDirectory().createDirectory();
    broken.replaceWithText ("not a preset {");
    processor.addPresetFile (broken);
    EXPECT_FALSE (broken.exists());
    EXPECT_FALSE (processor.presets.getChildWithProperty ("name", "Broken").isValid());

    // A well-formed root without children is not a preset, but it is left alone.
    const auto bare = ownFolder().getChildFile ("User/Bare.fx");
    bare.replaceWithText ("<Preset name=\"Bare\"/>");
    processor.addPresetFile (bare);
    EXPECT_TRUE (bare.existsAsFile());

    const auto empty = ownFolder().getChildFile ("User/Empty.fx");
    // The reverse of the file above: it has a child but no name, and this one is deleted.
    empty.replaceWithText ("<Preset><PassThrough/></Preset>");
    processor.addPresetFile (empty);
    EXPECT_FALSE (empty.exists());
    EXPECT_TRUE (processor.getPresetNames().isEmpty());
}

TEST_F (PresetIndexTest, ARescanGivesFilesTheirDisplayNamesAndNeverLosesOne)
{
    const auto user = ownFolder().getChildFile ("User");
    writePreset (user.getChildFile ("my_lead.fx"), "my_lead");
    writePreset (user.getChildFile ("My Pad.fx"), "My Pad", {}, "the one saved first");
    // Reads as "My Pad" too, but its comment differs, so renaming it would overwrite another
    // preset. It keeps its file name.
    writePreset (user.getChildFile ("my_pad.fx"), "my_pad", {}, "a different preset");
    writePreset (user.getChildFile ("Copy.fx"), "Copy");
    // The same bytes under a name that reads alike, which makes it a true duplicate and not a
    // second preset.
    user.getChildFile ("copy.fx").replaceWithText (user.getChildFile ("Copy.fx").loadFileAsString());
    // Lies in the common presets folder, outside the user's own, and must still show up in the
    // name list.
    writePreset (commonPresetsFolder().getChildFile ("PassThrough/Core/Init.fx"), "Init");

    InternalPlugin::PresetSearcher searcher (processor);
    searcher.rescanLocalPresets();

    EXPECT_TRUE (user.getChildFile ("My Lead.fx").existsAsFile());
    EXPECT_FALSE (user.getChildFile ("my_lead.fx").exists());
    // Names that read alike but hold different presets are both kept.
    EXPECT_TRUE (user.getChildFile ("My Pad.fx").existsAsFile());
    EXPECT_TRUE (user.getChildFile ("my_pad.fx").existsAsFile());
    EXPECT_TRUE (user.getChildFile ("My Pad.fx").loadFileAsString().contains ("saved first"));
    // An exact copy is dropped.
    EXPECT_TRUE (user.getChildFile ("Copy.fx").existsAsFile());
    EXPECT_FALSE (user.getChildFile ("copy.fx").exists());

    // Five files remain but only four names: the two that read as "My Pad" share one.
    EXPECT_EQ (processor.getPresetNames(), juce::StringArray ({ "Copy", "Init", "My Lead", "My Pad" }));

    // The index becomes the library's record of the processor.
    ASSERT_TRUE (kova::test::pollUntil ([&] { return processor.presets == getSharedData()->getLibraryManager().getPresetsFor ("PassThrough"); }));
}

TEST_F (PresetIndexTest, TheTidyPassFillsRecordsFromFilesAndDropsDuplicatesAndStrays)
{
    auto& library = getSharedData()->getLibraryManager();
    // A handle on the library's own list, not a copy: what is appended here is what the tidy pass
    // sees, and its edits show up in the same variable.
    auto records = library.getPresetsFor ("PassThrough");
    records.removeAllChildren (nullptr);

    writePreset (ownFolder().getChildFile ("Keys/Soft Keys.fx"), "Soft Keys", {}, "from the file");
    const auto ownFile = writePreset (ownFolder().getChildFile ("PassThrough/Odd.fx"), "Odd");
    const auto victim = folders.userRoot().getChildFile ("victim.fx");
    victim.replaceWithText ("keep me");

    // The path leads nowhere, so the file must be found from pack and name, as Keys/Soft Keys.fx.
    // Its comment then fills the record.
    records.appendChild (record ({ { "name", "Soft Keys" }, { "pack", "Keys" }, { "path", "x" } }), nullptr);
    // Duplicates are matched by pack and by name without regard to case, and the later one wins:
    // "dup" with id 2 replaces "Dup" with id 1, while the "Dup" of pack Q is a different preset.
    records.appendChild (record ({ { "name", "Dup" }, { "pack", "P" }, { "id", 1 }, { "tag", "earlier" } }), nullptr);
    records.appendChild (record ({ { "name", "dup" }, { "pack", "P" }, { "id", 2 }, { "tag", "later" } }), nullptr);
    records.appendChild (record ({ { "name", "Dup" }, { "pack", "Q" }, { "id", 3 } }), nullptr);
    // A pack named like the processor marks a stray. Both such records go, even the one with an
    // id, but of their two files only the one inside the processor's own folder may be deleted.
    records.appendChild (record ({ { "name", "Odd" }, { "pack", "PassThrough" }, { "path", ownFile.getFullPathName() } }), nullptr);
    records.appendChild (record ({ { "name", "Stray" }, { "pack", "PassThrough" }, { "id", 9 }, { "path", victim.getFullPathName() } }), nullptr);
    // Has neither an id nor a file, so nothing backs the record and it is dropped.
    records.appendChild (record ({ { "name", "Nowhere" }, { "pack", "P" } }), nullptr);
    records.appendChild (record ({ { "name", "" }, { "id", 7 } }), nullptr);
    // An id is enough to keep a record that has no local file; just its state property is removed.
    records.appendChild (record ({ { "name", "Kept" }, { "id", 8 }, { "state", "00" } }), nullptr);

    InternalPlugin::PresetSearcher searcher (processor);
    searcher.tidyPresetIndex();

    juce::StringArray left;
    for (const auto& r : records)
        left.add (r["name"].toString() + "/" + r["pack"].toString() + "/" + r["tag"].toString());
    // Each item reads name/pack/tag, so "Kept//" is a record with neither pack nor tag. The
    // survivors keep their order.
    EXPECT_EQ (left, juce::StringArray ({ "Soft Keys/Keys/", "dup/P/later", "Dup/Q/", "Kept//" }));

    const auto keys = records.getChildWithProperty ("name", "Soft Keys");
    EXPECT_EQ (keys["comment"].toString(), "from the file");
    EXPECT_FALSE (records.getChildWithProperty ("name", "Kept").hasProperty ("state"));
    // Only a preset of the processor's own folder is deleted; a path from a
    // record never reaches anything else.
    EXPECT_FALSE (ownFile.exists());
    EXPECT_TRUE (victim.existsAsFile());
    EXPECT_TRUE (searcher.tidied);
}

TEST_F (PresetIndexTest, PackRecordsAreMadeKnownToTheLibrary)
{
    // Three presets in two packs: Bass is named twice and must still lead to one usable pack
    // record, like Keys.
    processor.presets.appendChild (record ({ { "name", "A" }, { "pack", "Bass" } }), nullptr);
    processor.presets.appendChild (record ({ { "name", "B" }, { "pack", "Bass" } }), nullptr);
    processor.presets.appendChild (record ({ { "name", "C" }, { "pack", "Keys" } }), nullptr);
    auto& library = getSharedData()->getLibraryManager();
    // A pack record joins the catalogue once the cache has been read.
    ASSERT_TRUE (library.waitUntilLoaded (15000));
    EXPECT_EQ (processor.getPacks(), processor.packs);

    for (const auto* pack : { "Bass", "Keys" })
        EXPECT_TRUE (library.getPackRecord ("PassThrough", pack).getChildWithName ("presets").isValid()) << pack;
}
// Here no searcher is called directly: making a processor the main instance must start the tidy
// pass by itself.
TEST_F (PresetIndexTest, AMainInstanceTidiesItsIndexSoonAfterItIsMade)
{
    auto& library = getSharedData()->getLibraryManager();
    ASSERT_TRUE (library.waitUntilLoaded (15000));
    auto records = library.getPresetsFor ("PassThrough");
    // Without an id or a file this record is one the tidy pass drops, so its disappearance shows
    // that the pass has run.
    records.appendChild (record ({ { "name", "Nowhere" }, { "pack", "P" } }), nullptr);

    PassThroughProcessor main;
    main.setMainPlugin (true);
    // The pass need not be finished when setMainPlugin returns, hence the polling instead of a
    // direct check.
    EXPECT_TRUE (kova::test::pollUntil ([&] { return ! records.getChildWithProperty ("name", "Nowhere").isValid(); }));
}
} // namespace
