/*
 * Exercises the preset scanner's passes: exporting presets into pack folders, zipping those
 * folders, refreshing every preset, and the staff check in front of them. Tests take one of two
 * routes. Some build a scanner over a pass-through processor with makeScanner and call its methods
 * or start its thread. Others go through startContentRescan, where the processor holds the scanner
 * and the staff check applies. Results are read back from files, zip entries and shown messages,
 * so a threaded pass has to end, by polling or stopThread, before its final results are compared.
 */
#include <gtest/gtest.h>

#include "framework/PresetFiles.h"
#include "framework/Preset_Scanner.h"
#include "services/KovaConstants.h"
#include "services/LibraryManager.h"
#include "services/MySharedData.h"
#include "services/OnlineTestSupport.h"
#include "support/TestProcessor.h"

namespace
{
using kova::test::pollUntil;

class ContentToolsTest : public kova::test::OnlineTest
{
protected:
    void SetUp() override
    {
        OnlineTest::SetUp();
        processor = std::make_unique<kova::test::PassThroughProcessor>();
        // Presets are read from the user and common folders, so a separate export folder lets a
        // test tell an exported copy from its source.
        exports = folders.userRoot().getChildFile ("chosen");
    }

    void TearDown() override
    {
        // The processor goes before the base fixture is torn down, the reverse of the order in
        // SetUp.
        processor.reset();
        OnlineTest::TearDown();
    }

    // Writes the processor's state as an XML preset to folder/name.fx and returns that file. The
    // pack goes into the file and also into the processor's entry of the same name, so the two
    // agree when a test later exports by name.
    juce::File writePreset (const juce::File& folder, const juce::String& name, const juce::String& pack)
    {
        juce::ValueTree preset ("Preset");
        preset.setProperty ("name", name, nullptr);
        preset.setProperty ("pack", pack, nullptr);
        processor->writeStateInto (preset);
        const auto file = folder.getChildFile (name + ".fx");
        file.getParentDirectory().createDirectory();
        file.replaceWithText (preset.toXmlString());
        processor->getOrCreatePresetEntry (name).setProperty ("pack", pack, nullptr);
        return file;
    }

    // Replaces the scanner held by the fixture, so a reference from an earlier call dangles after
    // a second one. The export folder is set here because a scanner without a chosen one falls
    // back to the data folder.
    InternalPlugin::Preset_Scanner& makeScanner()
    {
        scanner = std::make_unique<InternalPlugin::Preset_Scanner> (*processor);
        scanner->setExportFolder (exports);
        return *scanner;
    }

    // Root of the exports for this processor. A pack's files lie below it in a folder named after
    // the pack, and its zip lies next to that folder, as Keys and Keys.zip.
    juce::File product() const { return exports.getChildFile ("PassThrough"); }

    std::unique_ptr<kova::test::PassThroughProcessor> processor;
    // Filled by makeScanner; it stays null in tests that use the processor's own scanner.
    std::unique_ptr<InternalPlugin::Preset_Scanner> scanner;
    juce::File exports;
};

TEST_F (ContentToolsTest, ExportsLandInTheChosenFolderNeverOutsideIt)
{
    // The target path is the product folder, the pack, "Presets", then the preset's path relative
    // to its presets folder. So PassThrough/Keys/Soft Keys.fx lands in
    // Keys/Presets/PassThrough/Keys/Soft Keys.fx.
    const auto user = userPresetsFolder().getChildFile ("PassThrough/Keys");
    const auto common = commonPresetsFolder().getChildFile ("PassThrough/Core");
    writePreset (user, "Soft Keys", "Keys");
    writePreset (common, "Init", "Core");
    writePreset (userPresetsFolder().getChildFile ("PassThrough/User"), "Mine", "User");

    auto& tools = makeScanner();
    tools.exportPreset ("Soft Keys");
    tools.exportPreset ("Init");
    tools.exportPreset ("Mine");

    EXPECT_TRUE (product().getChildFile ("Keys/Presets/PassThrough/Keys/Soft Keys.fx").existsAsFile());
    // A preset of the common folder keeps its path inside that folder.
    EXPECT_TRUE (product().getChildFile ("Core/Presets/PassThrough/Core/Init.fx").existsAsFile());
    // The pack "User" marks a user's own preset; not even an empty folder may be made for it.
    EXPECT_FALSE (product().getChildFile ("User").exists()) << "user presets are not exported";

    juce::Array<juce::File> all;
    // The search starts one level above the user root, so a stray copy beside the root is caught
    // as well as one inside it.
    folders.userRoot().getParentDirectory().findChildFiles (all, juce::File::findFiles, true, "*.fx");
    for (const auto& f : all)
        EXPECT_TRUE (f.isAChildOf (userPresetsFolder()) || f.isAChildOf (commonPresetsFolder()) || f.isAChildOf (exports))
            << f.getFullPathName();
}

TEST_F (ContentToolsTest, AnExportThatExistsIsLeftAsItIs)
{
    writePreset (userPresetsFolder().getChildFile ("PassThrough/Keys"), "Soft Keys", "Keys");
    const auto target = product().getChildFile ("Keys/Presets/PassThrough/Keys/Soft Keys.fx");
    target.getParentDirectory().createDirectory();
    // Text that is no preset at all: if the export wrote over the file, the comparison below could
    // not match.
    target.replaceWithText ("exported before");

    makeScanner().exportPreset ("Soft Keys");
    EXPECT_EQ (target.loadFileAsString(), "exported before");
    EXPECT_TRUE (processor->getPresetName().isEmpty()) << "nothing was loaded";
}

TEST_F (ContentToolsTest, PackInstallersAreZippedWithTheirRelativePaths)
{
    const auto keys = product().getChildFile ("Keys");
    // create() also makes the parent folders, which replaceWithText needs to find in place.
    keys.getChildFile ("Presets/PassThrough/Keys/A.fx").create();
    keys.getChildFile ("Presets/PassThrough/Keys/A.fx").replaceWithText ("a");
    keys.getChildFile ("Downloads/clip.flac").create();
    keys.getChildFile ("Downloads/clip.flac").replaceWithText ("flac");
    // A hidden file belongs in the zip too, and one at the top of the pack shows that entry names
    // start below the pack folder, without a leading "Keys/".
    keys.getChildFile (".hidden").replaceWithText ("h");

    makeScanner().zipPackInstallers();

    juce::ZipFile zip (product().getChildFile ("Keys.zip"));
    juce::StringArray names;
    for (int i = 0; i < zip.getNumEntries(); ++i)
        names.add (zip.getEntry (i)->filename);
    // Sorting takes the order in which files were added out of the comparison. It is
    // case-sensitive: '.' comes before 'D', and 'D' before 'P'.
    names.sort (false);
    EXPECT_EQ (names, juce::StringArray ({ ".hidden", "Downloads/clip.flac", "Presets/PassThrough/Keys/A.fx" }));
}

TEST_F (ContentToolsTest, OnlyStaffReachTheTools)
{
    writePreset (userPresetsFolder().getChildFile ("PassThrough/Keys"), "Soft Keys", "Keys");
    // Nobody counts as staff yet, so the call must return without making a scanner.
    processor->startContentRescan (InternalPlugin::Preset_Scanner::exportAll);
    EXPECT_EQ (processor->getContentScanner(), nullptr);

    auto shared = getSharedData();
    shared->getSettings (MySharedData::productSettingsName).setProperty (MySharedData::staffIdentitiesKey, "@quillon.example", nullptr);
    shared->setUserData ([] { juce::ValueTree t ("user"); t.setProperty ("email", "dev@quillon.example", nullptr); return t; }());
    processor->startContentRescan (InternalPlugin::Preset_Scanner::exportAll);
    ASSERT_NE (processor->getContentScanner(), nullptr);
    // Waits up to ten seconds for the pass to end, so it is not still working when the staff
    // settings are taken back below.
    processor->getContentScanner()->stopThread (10000);
    EXPECT_EQ (processor->getContentScanner()->getExportFolder(), userDataFolder().getChildFile ("pack_installers"))
        << "exports go to the data folder unless the user chose one";
    // The staff entry and the login live in shared data, not in the fixture's members, so the test
    // undoes both itself.
    shared->getSettings (MySharedData::productSettingsName).removeProperty (MySharedData::staffIdentitiesKey, nullptr);
    shared->logout();
}

// Before each preset the refresh tool tells its name and the share done with
// one decimal; empty and repeated names are told but not loaded again.
TEST_F (ContentToolsTest, RefreshAllTellsItsProgressBeforeEachPreset)
{
    // Four names make each worth 25 percent. Empty ones stand first and last, and the repeat is
    // adjacent.
    processor->setPresetNames ({ "", "Missing", "Missing", "" });
    auto& tool = makeScanner();
    tool.mode = InternalPlugin::Preset_Scanner::refreshAll;
    tool.startThread();
    ASSERT_TRUE (pollUntil ([&] { return ! tool.isThreadRunning(); }, 20000));

    juce::StringArray refreshes;
    for (const auto& text : shownMessages())
        if (text.startsWith ("REFRESH"))
            refreshes.add (text);
    // The share counts the preset about to start, so the first reads 25.0 and the last 100.0. An
    // empty name leaves two spaces in a row.
    EXPECT_EQ (refreshes, juce::StringArray ({ "REFRESH -  25.0", "REFRESH - Missing 50.0", "REFRESH - Missing 75.0", "REFRESH -  100.0" }));
}

// Choosing a tool while another pass runs stops that pass first.
TEST_F (ContentToolsTest, ChoosingAToolStopsThePassThatRuns)
{
    // Without a staff login startContentRescan would make no scanner, and there would be no pass
    // to interrupt.
    auto shared = getSharedData();
    shared->getSettings (MySharedData::productSettingsName).setProperty (MySharedData::staffIdentitiesKey, "@quillon.example", nullptr);
    shared->setUserData ([] { juce::ValueTree t ("user"); t.setProperty ("email", "dev@quillon.example", nullptr); return t; }());

    // Twenty different names, because a repeated one would be skipped and the pass would be over
    // sooner.
    juce::StringArray names;
    for (int i = 1; i <= 20; ++i)
        names.add ("Missing " + juce::String (i));
    processor->setPresetNames (names);
    const auto refreshesShown = [this]
    {
        int count = 0;
        for (const auto& text : shownMessages())
            count += text.startsWith ("REFRESH") ? 1 : 0;
        return count;
    };

    processor->startContentRescan (InternalPlugin::Preset_Scanner::refreshAll);
    ASSERT_NE (processor->getContentScanner(), nullptr);
    // At least one message proves the refresh is under way, so the switch below interrupts a
    // running pass and not one yet to begin.
    ASSERT_TRUE (pollUntil ([&] { return refreshesShown() >= 1; }));

    const auto start = juce::Time::getMillisecondCounterHiRes();
    processor->startContentRescan (InternalPlugin::Preset_Scanner::exportAll);
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 5000.0) << "the running pass did not stop promptly";
    // Taken right after the switch. Fewer than 20 shows the refresh was cut short, and the same
    // count is compared again at the end.
    const auto shownAtTheSwitch = refreshesShown();
    EXPECT_LT (shownAtTheSwitch, 20);
    EXPECT_EQ (processor->getContentScanner()->mode.load(), (int) InternalPlugin::Preset_Scanner::exportAll);

    // Letting the second pass finish gives a refresh that was still alive time to show more
    // messages, which the count would then reveal.
    ASSERT_TRUE (pollUntil ([&] { return ! processor->getContentScanner()->isThreadRunning(); }));
    EXPECT_EQ (refreshesShown(), shownAtTheSwitch) << "the stopped pass went on";

    shared->getSettings (MySharedData::productSettingsName).removeProperty (MySharedData::staffIdentitiesKey, nullptr);
    shared->logout();
}

// Runs the export on the test's own thread, so files, messages and zip are complete when the call
// returns.
TEST_F (ContentToolsTest, ExportAllPacksReportsProgressAndZipsEachPack)
{
    for (auto name : { "A", "B", "C", "D" })
        writePreset (userPresetsFolder().getChildFile ("PassThrough/Keys"), name, "Keys");
    juce::ValueTree keys ("Keys");
    keys.setProperty ("name", "Keys", nullptr);
    processor->packs.appendChild (keys, nullptr);

    makeScanner().exportAllPacks();

    // Here the share counts presets already finished, unlike in the refresh: with four presets, A
    // reads 0.0 and D 75.0. The whole message list is compared, so an extra message fails too.
    juce::StringArray expected;
    for (auto [name, done] : { std::pair { "A", "0.0" }, { "B", "25.0" }, { "C", "50.0" }, { "D", "75.0" } })
        expected.add (juce::String ("EXPORT - Keys : ") + name + " " + done + "%");
    EXPECT_EQ (shownMessages(), expected);
    juce::ZipFile zip (product().getChildFile ("Keys.zip"));
    // One entry per preset shows that zipping came after the last export.
    EXPECT_EQ (zip.getNumEntries(), 4);
}
} // namespace
