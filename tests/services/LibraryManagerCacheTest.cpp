/*
 * Tests the round trip of the library's catalogue through its cache files: a manager writes them
 * when it is destroyed, and the next one reads them from the same folder on threads of its own.
 * Several tests therefore keep a first manager in an inner scope and then look at the files or
 * start a second manager. Others write the files by hand beforehand. A manager made with false
 * loads nothing until startThreads is called; with the others a test waits until they have settled
 * before it touches the catalogue.
 */
#include <gtest/gtest.h>

#include "services/LibraryManager.h"
#include "services/LibraryTestSupport.h"
#include "support/TestEnvironment.h"

using namespace kova::test;

namespace
{
class LibraryCacheTest : public ::testing::Test
{
protected:
    // A cache file bears the bare name of its category, without an extension; the scan paths lie
    // beside them in "Settings".
    juce::File cacheFile (const juce::String& name) const { return libraryFolder().getChildFile (name); }

    ScopedDataFolders folders;
};

juce::ValueTree packRecord (int id, const juce::String& name)
{
    juce::ValueTree pack ("pack");
    pack.setProperty ("id", id, nullptr);
    pack.setProperty ("name", name, nullptr);
    return pack;
}

// Shaped like an answer of the service, whose root is "response", and not like a stored record,
// which is a "sample".
juce::ValueTree clipRecord (int id, const juce::String& title)
{
    juce::ValueTree clip ("response");
    clip.setProperty ("id", id, nullptr);
    clip.setProperty ("title", title, nullptr);
    return clip;
}

// A ValueTree is a handle to shared data, so passing it by value copies no content: the caller's
// tree gains the child too. The child must not have a parent yet.
juce::ValueTree withChild (juce::ValueTree tree, const juce::ValueTree& child)
{
    tree.appendChild (child, nullptr);
    return tree;
}

// Looks at the tree itself and then at its descendants, and stops at the first hit. An invalid
// tree has neither properties nor children and gives false.
bool anyRecordHas (const juce::ValueTree& tree, const juce::Identifier& property)
{
    if (tree.hasProperty (property))
        return true;
    for (const auto& child : tree)
        if (anyRecordHas (child, property))
            return true;
    return false;
}
} // namespace

TEST_F (LibraryCacheTest, ShutdownWithAnEmptyCatalogueWritesEmptyTrees)
{
    {
        // Leaving the scope destroys the manager, and that is what writes the files. It must have
        // finished loading first, because a manager that never read its cache leaves the files as
        // they are.
        LibraryManager manager;
        ASSERT_TRUE (waitUntilSettled (manager));
    }

    for (const auto& name : LibraryManager::categoryNames())
    {
        const auto tree = readTreeFile (cacheFile (name));
        // Validity tells an empty catalogue that was written from a file that is missing or
        // unreadable.
        ASSERT_TRUE (tree.isValid()) << name;
        EXPECT_EQ (tree.getType().toString(), name);
        EXPECT_EQ (tree.getNumChildren(), 0) << name;
        EXPECT_EQ (tree.getNumProperties(), 0) << name;
    }

    const auto settings = readTreeFile (cacheFile ("Settings"));
    ASSERT_TRUE (settings.isValid());
    EXPECT_EQ (settings.getType().toString(), "settings");
    // Both children are written even when they have nothing to hold, and in this order.
    ASSERT_EQ (settings.getNumChildren(), 2);
    EXPECT_EQ (settings.getChild (0).getType().toString(), "Library");
    EXPECT_EQ (settings.getChild (0).getNumChildren(), 0);
    EXPECT_EQ (settings.getChild (1).getType().toString(), "PathList");
    EXPECT_EQ (settings.getChild (1).getNumChildren(), 0);
}

TEST_F (LibraryCacheTest, RecordsComeBackFromTheCacheWithoutServerChecks)
{
    {
        LibraryManager manager;
        ASSERT_TRUE (waitUntilSettled (manager));

        manager.storeSampleInfo (clipRecord (5, "Rain"));
        auto answer = packRecord (3, "Deep Bass");
        juce::ValueTree presetNames ("presets");
        // An answer lists its preset names as numbered properties of one child. The library turns
        // each into a child of its own with a "name", which is the form checked after the reload.
        presetNames.setProperty ("0", "Low", nullptr);
        answer.appendChild (presetNames, nullptr);
        manager.addPackInfo ("Kova", answer);
        manager.getPackById ("Kova", 9);       // made with "checkedServer"
        manager.getAudioPackById (4);          // the same, among the audio packs
        // The record that came from an answer gets the mark by hand, so that it is covered as well
        // as those made by a lookup.
        manager.getPackRecord ("Kova", "Deep Bass").setProperty ("checkedServer", true, nullptr);
        // The returned tree shares its data with the manager, so the appended preset goes straight
        // into the catalogue.
        manager.getPresetsFor ("Kova").appendChild (juce::ValueTree ("preset").setProperty ("name", "Low", nullptr), nullptr);

        // Without marks before the shutdown, the two checks for their absence at the end would
        // pass without proving anything.
        ASSERT_TRUE (anyRecordHas (manager.getPacks(), "checkedServer"));
        ASSERT_TRUE (anyRecordHas (manager.getAudioPacks(), "checkedServer"));
    }

    LibraryManager manager;
    ASSERT_TRUE (waitUntilSettled (manager));

    EXPECT_EQ (manager.getClipInfo (5)["title"].toString(), "Rain");
    const auto kovaPacks = manager.getPacks().getChildWithName ("Kova");
    // The pack with id 3 came from the answer, the one with id 9 from a lookup that got no answer;
    // both are kept.
    ASSERT_EQ (kovaPacks.getNumChildren(), 2);
    const auto deep = kovaPacks.getChildWithProperty ("id", 3);
    EXPECT_EQ (deep["name"].toString(), "Deep Bass");
    EXPECT_EQ (deep.getChildWithName ("presets").getChild (0)["name"].toString(), "Low");
    EXPECT_TRUE (kovaPacks.getChildWithProperty ("id", 9).isValid());
    EXPECT_TRUE (manager.getAudioPacks().getChildWithProperty ("id", 4).isValid());
    EXPECT_TRUE (manager.findPreset ("Kova", "Low").isValid());

    // The mark counts for a single run, so the records must come back without it.
    EXPECT_FALSE (anyRecordHas (manager.getPacks(), "checkedServer"));
    EXPECT_FALSE (anyRecordHas (manager.getAudioPacks(), "checkedServer"));
}

TEST_F (LibraryCacheTest, ADamagedCacheFileIsDeletedAndTheOthersStillLoad)
{
    // Text without the terminating zero of a tree's type name.
    const char garbage[] = { 'n', 'o', 't', ' ', 'a', ' ', 't', 'r', 'e', 'e', '\x01', '\x7f' };
    // Makes sure that the sample really is malformed. The array comes from a list of characters
    // and not from a string literal, so no terminating zero is added to its 12 bytes.
    ASSERT_FALSE (SafeValueTreeReader::isWellFormed (garbage, sizeof (garbage)));

    struct Damage
    {
        const char* what;
        juce::MemoryBlock bytes;
    };
    const Damage cases[] = { { "zero bytes", {} }, { "garbage", juce::MemoryBlock (garbage, sizeof (garbage)) } };

    for (const auto& damage : cases)
    {
        // Each case gets new folders, so files of the previous one cannot leak in. They are
        // declared before the manager and so outlive it, which matters because its destructor
        // writes into them.
        ScopedDataFolders caseFolders;
        // The first file read is the damaged one: the rest must still load.
        ASSERT_TRUE (cacheFile ("Samples").getParentDirectory().createDirectory());
        ASSERT_TRUE (cacheFile ("Samples").replaceWithData (damage.bytes.getData(), damage.bytes.getSize()));
        writeTreeFile (cacheFile ("Tracks"), withChild (juce::ValueTree ("Tracks"), juce::ValueTree ("Track").setProperty ("path", "/a.wav", nullptr)));
        auto packs = juce::ValueTree ("Packs");
        // Packs are filed one level down, below the name of their processor, whereas the audio
        // packs stand directly below the root.
        packs.getOrCreateChildWithName ("Kova", nullptr).appendChild (packRecord (3, "Deep"), nullptr);
        writeTreeFile (cacheFile ("Packs"), packs);
        writeTreeFile (cacheFile ("AudioPacks"), withChild (juce::ValueTree ("AudioPacks"), packRecord (4, "Loops")));

        LibraryManager manager;
        ASSERT_TRUE (waitUntilSettled (manager)) << damage.what;
        // This has to be checked while the manager is alive, since its destructor writes the
        // category files again.
        EXPECT_FALSE (cacheFile ("Samples").exists()) << damage.what;
        EXPECT_EQ (manager.getSamples().getNumChildren(), 0) << damage.what;
        EXPECT_TRUE (manager.getTracks().getChildWithProperty ("path", "/a.wav").isValid()) << damage.what;
        EXPECT_TRUE (manager.getPacks().getChildWithName ("Kova").getChildWithProperty ("id", 3).isValid()) << damage.what;
        EXPECT_TRUE (manager.getAudioPacks().getChildWithProperty ("id", 4).isValid()) << damage.what;
    }
}

TEST_F (LibraryCacheTest, NoCacheFilesStillLoadsAndAnnouncesIt)
{
    // A plain int is enough for the count because a ChangeBroadcaster calls its listeners on the
    // message thread. The listener is declared before the manager and so outlives it.
    struct Listener : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++changes; }
        int changes = 0;
    } listener;

    // Starting the threads later leaves time to register the listener, so the announcement cannot
    // be missed.
    LibraryManager manager (false);
    manager.addChangeListener (&listener);
    EXPECT_FALSE (manager.isLoaded());
    manager.startThreads();
    ASSERT_TRUE (manager.waitUntilLoaded (15000));
    // Change messages are delivered asynchronously, so being loaded does not yet mean that the
    // callback has run.
    EXPECT_TRUE (pollUntil ([&] { return listener.changes > 0; }));
    manager.removeChangeListener (&listener);
}

TEST_F (LibraryCacheTest, ShuttingDownBeforeTheCacheWasReadKeepsIt)
{
    writeTreeFile (cacheFile ("AudioPacks"), withChild (juce::ValueTree ("AudioPacks"), packRecord (4, "Loops")));

    {
        // The threads are never started, so the catalogue in memory is still empty at destruction.
        // Writing it out would wipe the pack stored above.
        LibraryManager manager (false);
        EXPECT_FALSE (manager.isLoaded());
    }

    const auto kept = readTreeFile (cacheFile ("AudioPacks"));
    EXPECT_TRUE (kept.getChildWithProperty ("id", 4).isValid());
}

TEST_F (LibraryCacheTest, ScanPathsLoadOnlyExistingFoldersAndAreWrittenBack)
{
    const auto existing = folders.userRoot().getChildFile ("Loops");
    ASSERT_TRUE (existing.createDirectory());

    juce::ValueTree pathList ("PathList");
    // One folder that exists, one that does not and one empty path: only the first may survive
    // loading.
    for (const auto& path : { existing.getFullPathName(), folders.userRoot().getChildFile ("Gone").getFullPathName(), juce::String() })
        pathList.appendChild (juce::ValueTree ("pathType").setProperty ("path", path, nullptr), nullptr);
    writeTreeFile (cacheFile ("Settings"), withChild (juce::ValueTree ("settings"), pathList));

    {
        LibraryManager manager;
        ASSERT_TRUE (waitUntilSettled (manager));
        EXPECT_EQ (manager.getScanPaths(), juce::StringArray (existing.getFullPathName()));
    }

    // Three entries went in and one comes out, so a rejected path is also gone from the file after
    // the shutdown.
    const auto written = readTreeFile (cacheFile ("Settings")).getChildWithName ("PathList");
    ASSERT_EQ (written.getNumChildren(), 1);
    EXPECT_EQ (written.getChild (0)["path"].toString(), existing.getFullPathName());
}

TEST_F (LibraryCacheTest, PackAnswersMerge)
{
    LibraryManager manager;
    ASSERT_TRUE (waitUntilSettled (manager));

    // An older record of the pack, made before its id was known.
    manager.getAudioPackByName ("Deep Bass");
    ASSERT_EQ (manager.getAudioPacks().getNumChildren(), 1);

    auto answer = packRecord (7, "Deep Bass");
    answer.setProperty ("price", 5, nullptr);
    juce::ValueTree names ("presets");
    names.setProperty ("0", "Low", nullptr);
    names.setProperty ("1", "Sub", nullptr);
    // "Low" comes twice, so the three names must become two presets, in the order of their first
    // appearance.
    names.setProperty ("2", "Low", nullptr);
    answer.appendChild (names, nullptr);
    manager.addAudioPackInfo (answer);

    // The older record has no id, so the answer has to find it by name. It is filled in place, and
    // the count stays at one.
    ASSERT_EQ (manager.getAudioPacks().getNumChildren(), 1);
    // This handle shares its data with the catalogue, so the later checks through it see what the
    // repeated answer does.
    const auto record = manager.getAudioPacks().getChild (0);
    EXPECT_EQ ((int) record["id"], 7);
    EXPECT_EQ ((int) record["price"], 5);
    const auto presetList = record.getChildWithName ("presets");
    ASSERT_EQ (presetList.getNumChildren(), 2);
    EXPECT_EQ (presetList.getChild (0)["name"].toString(), "Low");
    EXPECT_EQ (presetList.getChild (1)["name"].toString(), "Sub");

    // The same answer again changes nothing; one without a name is ignored.
    manager.addAudioPackInfo (answer);
    // An id alone is not enough to file a pack.
    manager.addAudioPackInfo (juce::ValueTree ("response").setProperty ("id", 8, nullptr));
    EXPECT_EQ (manager.getAudioPacks().getNumChildren(), 1);
    EXPECT_EQ (record.getChildWithName ("presets").getNumChildren(), 2);

    // "Cliprunner" packs are the audio packs; other processors have their own.
    manager.addPackInfo (LibraryManager::clipProcessorName, packRecord (9, "Drums"));
    // The same id in both calls is no conflict, because the two catalogues are separate: the audio
    // packs now hold Deep Bass and Drums, the other processor only Drums.
    manager.addPackInfo ("Kova", packRecord (9, "Drums"));
    EXPECT_EQ (manager.getAudioPacks().getNumChildren(), 2);
    EXPECT_EQ (manager.getPacks().getChildWithName ("Kova").getNumChildren(), 1);
}

TEST_F (LibraryCacheTest, PresetListsAreMadeForNewProcessors)
{
    LibraryManager manager;
    ASSERT_TRUE (waitUntilSettled (manager));

    // The lookup finds nothing but creates the processor's list as a side effect, which the next
    // line relies on.
    EXPECT_FALSE (manager.findPreset ("Echoes", "Any").isValid());
    EXPECT_TRUE (manager.getPresets().getChildWithName ("Echoes").isValid());
    // Comparing two ValueTrees asks whether they share the same data, not whether they look alike.
    // Here it proves that no copy is handed out.
    EXPECT_EQ (manager.getPresetsFor ("Echoes"), manager.getPresets().getChildWithName ("Echoes"));
    EXPECT_EQ (manager.getPresetsFor (LibraryManager::clipProcessorName), manager.getSamples());
}

TEST_F (LibraryCacheTest, PackFoldersAndPresetFilesListCommonThenUserOnceInNaturalOrder)
{
    // Creating a file also creates its missing parent folders. A failed ASSERT only leaves the
    // lambda, so the test itself goes on.
    const auto make = [] (const juce::File& file) { ASSERT_TRUE (file.create().wasOk()); };
    // The same two files go into both roots, so a listing that simply joined the roots would name
    // them twice.
    for (const auto& data : { commonDataFolder(), userDataFolder() })
    {
        const auto kova = data.getChildFile ("Presets/Kova");
        make (kova.getChildFile ("pack 10/Lead 2.fx"));
        make (kova.getChildFile ("pack 9/x.fx"));
    }
    make (userDataFolder().getChildFile ("Presets/Kova/pack 10/Lead 10.fx"));
    // Has another extension than the presets and must not be listed.
    make (userDataFolder().getChildFile ("Presets/Kova/pack 10/notes.txt"));
    make (commonDataFolder().getChildFile ("Presets/Kova/Alpha/a.fx"));

    LibraryManager manager;
    // Natural order compares the numbers, so 9 comes before 10; plain text order would put "pack
    // 10" first. Preset files are listed without their extension.
    EXPECT_EQ (manager.listPackFolders ("Kova"), juce::StringArray ({ "Alpha", "pack 9", "pack 10" }));
    EXPECT_EQ (manager.listPresetFiles ("Kova", "pack 10"), juce::StringArray ({ "Lead 2", "Lead 10" }));
    EXPECT_TRUE (manager.listPresetFiles ("Kova", "none").isEmpty());
}
