/*
 * Checks how a processor's state survives being written and read back, through the host's memory
 * block, preset files on disk and the settings that instances of one product share. A typical test
 * sets values on a source processor, writes them out, gives the result to a second processor, lets
 * the load settle and compares. Loads run on their own thread and are started with help from the
 * message loop, so a test has to pump that loop and wait before it reads restored values. The
 * tests on saving during a load skip that wait on purpose and look at the state halfway. The
 * fixture keeps the folders and the shared data in place for the length of a test.
 */
#include <gtest/gtest.h>

#include "framework/PresetFiles.h"
#include "services/KovaConstants.h"
#include "services/MySharedData.h"
#include "support/TestEnvironment.h"
#include "support/TestProcessor.h"

#include <map>
#include <string>
#include <thread>

namespace
{
// A processor with one parameter of each save mode.
class ParameterProcessor : public kova::test::PassThroughProcessor
{
public:
    // The default name shows up in two forms later: preset folders use "Flow Filter!" as it
    // stands, while the session tree's type is "FlowFilter", without the space and the exclamation
    // mark.
    explicit ParameterProcessor (juce::String nameToUse = "Flow Filter!") : name (std::move (nameToUse))
    {
        cutoff.setCurrentAndMaxRange (20.0f, 20000.0f);
        // cutoff keeps the default save mode, 0, and travels in the session tree. Modes 1 and 2
        // are left out of that tree and come back through the product's settings.
        drive.saveMode = 1;
        privateSetting.saveMode = 2;
        addParam (&cutoff);
        addParam (&drive);
        addParam (&privateSetting);
        registerParameters();
    }

    // The load thread can still be inside readExtraState or writing to the parameters. Once this
    // body ends the members are destroyed and virtual calls no longer reach this class, so the
    // wait has to happen here and not in a base destructor.
    ~ParameterProcessor() override
    {
        waitForLoadToFinish (6000);
        shutDown();
    }

    const juce::String getName() const override { return name; }
    // A ValueTree is a handle to shared data, so setting a property on this by-value argument
    // changes the caller's tree.
    void writeExtraState (juce::ValueTree tree) override { tree.setProperty ("extra", extra, nullptr); }
    void readExtraState (juce::ValueTree tree) override
    {
        // The pause comes before extra is assigned, so for about 300 ms the processor is loading
        // while extra still has its old value.
        if (slowLoad)
            juce::Thread::sleep (300);
        // The current value is the fallback, so a tree without "extra" leaves it unchanged.
        extra = tree.getProperty ("extra", extra);
    }

    juce::String name;
    MidiParam cutoff { "Cutoff", { 20.0f, 20000.0f } };
    MidiParam drive { "Drive", { 0.0f, 1.0f } };
    MidiParam privateSetting { "Private", { 0.0f, 1.0f } };
    // A var lets tests store a number or a text here and check that either kind comes back.
    juce::var extra { 0 };
    bool slowLoad = false;
};

// Pumps the message loop so that a requested restore can start, waits for the load thread, then
// pumps once more for messages the load has posted. The ASSERT leaves just this helper when it
// fails; the calling test carries on with its own checks.
void processorStateSettle (InternalPlugin& processor)
{
    for (int i = 0; i < 5; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    ASSERT_TRUE (processor.waitForLoadToFinish (3000));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
}

// Asks for the state as a host would. This is more than a read: it also refreshes the processor's
// savedState when the state has changed, and one test calls it for that effect alone.
juce::MemoryBlock hostState (InternalPlugin& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

class ProcessorStateTest : public ::testing::Test
{
protected:
    // The desktop override is static and would outlast the test, so TearDown clears it again.
    void SetUp() override { PresetFiles::setDesktopFolderOverride (folders.userRoot().getChildFile ("Desktop")); }
    void TearDown() override { PresetFiles::setDesktopFolderOverride ({}); }

    // Writes a preset file using a real processor's own state, so the content has the form the
    // loader expects. The relative path starts with the product's folder; common chooses between
    // the shared and the user's preset root.
    void writePreset (const juce::String& relativePath, const juce::String& name, float cutoffValue,
                      juce::Time modified = juce::Time::getCurrentTime(), bool common = false)
    {
        ParameterProcessor source;
        source.cutoff.setPlainValue (cutoffValue);
        juce::ValueTree preset ("Preset");
        preset.setProperty ("name", name, nullptr);
        source.writeStateInto (preset);
        auto file = (common ? commonPresetsFolder() : userPresetsFolder()).getChildFile (relativePath);
        file.getParentDirectory().createDirectory();
        file.replaceWithText (preset.toXmlString());
        // Set after the text is written, because writing the file would stamp it with the current
        // time.
        file.setLastModificationTime (modified);
    }

    kova::test::ScopedDataFolders folders;
    // Holding this pointer keeps the shared settings in memory while processors come and go. Being
    // declared after folders, it is released before them.
    std::shared_ptr<MySharedData> shared = getSharedData();
};
} // namespace

// Looks at the tree directly, without a restore: which parameters it contains, where the nodes'
// own parameters sit and under which names the extras appear.
TEST_F (ProcessorStateTest, SessionTreeCarriesSaveModeZeroParametersNodesAndExtras)
{
    ParameterProcessor processor;
    processor.cutoff.setPlainValue (880.0f);
    processor.inNode.volume.setPlainValue (-6.0f);
    processor.extra = 7;
    processor.meta.setProperty ("name", "Warm Pad", nullptr);

    const auto session = processor.writePluginState();
    EXPECT_EQ (session.getType().toString(), "FlowFilter");
    EXPECT_TRUE (session.getChildWithName ("intPlugEnabled").isValid());
    EXPECT_TRUE (session.getChildWithName ("Cutoff").isValid());
    EXPECT_FALSE (session.getChildWithName ("Drive").isValid()) << "save mode 1 lives in the settings";
    EXPECT_FALSE (session.getChildWithName ("Private").isValid());
    EXPECT_TRUE (session.getChildWithName ("inNode").getChildWithName ("Volume").isValid());
    EXPECT_EQ ((int) session["extra"], 7);
    // The name is set as "name" in the meta tree but is written to the session as "loaded_preset".
    EXPECT_EQ (session["loaded_preset"].toString(), "Warm Pad");
}

// Runs the same checks on the current block and on the older hexadecimal form, so both must
// restore parameters, node values, the extra value and the meta data alike.
TEST_F (ProcessorStateTest, HostStateRoundTripRestoresEveryValue)
{
    ParameterProcessor source;
    source.cutoff.setPlainValue (1234.0f);
    source.outNode.pan.setPlainValue (-30.0f);
    source.extra = "kept";
    source.meta.setProperty ("pack", "Factory", nullptr);

    // Older hosts kept the session as upper-case hex text in a "state" property.
    juce::MemoryOutputStream session;
    source.writePluginState().writeToStream (session);
    juce::ValueTree legacy ("state");
    legacy.setProperty ("pack", "Factory", nullptr);
    // A group size of 1 puts a space between bytes, so the bytes 0a and ff become "0a ff" and then
    // "0A FF". The decoder has to skip the spaces and accept upper case.
    legacy.setProperty ("state", juce::String::toHexString (session.getData(), (int) session.getDataSize(), 1).toUpperCase(),
                        nullptr);
    juce::MemoryOutputStream legacyBlock;
    legacy.writeToStream (legacyBlock);

    for (const auto& block : { hostState (source), legacyBlock.getMemoryBlock() })
    {
        ParameterProcessor restored;
        restored.setStateInformation (block.getData(), (int) block.getSize());
        processorStateSettle (restored);
        // The tolerance of 0.5 is small against a range from 20 to 20000, and leaves room for
        // rounding when the value is converted on its way through the state.
        EXPECT_NEAR (restored.cutoff.getPlainValue(), 1234.0f, 0.5f);
        EXPECT_NEAR (restored.outNode.pan.getPlainValue(), -30.0f, 1e-3f);
        EXPECT_EQ (restored.extra.toString(), "kept");
        EXPECT_EQ (restored.getMeta()["pack"].toString(), "Factory");
        EXPECT_FALSE (restored.isLoading());
    }
}

// What a host saves counts as saved: the preset menu marks the state as
// changed against a copy kept at each save. The copy is never the live tree,
// and a save that changes nothing keeps the copy it has.
TEST_F (ProcessorStateTest, ASaveKeepsACopyOfTheStateThatLaterChangesDoNotReach)
{
    // The first block comes from another processor, so the comparison below covers a full load
    // followed by a save, not two saves of one untouched object.
    ParameterProcessor source;
    source.extra = "first";
    const auto first = hostState (source);

    ParameterProcessor processor;
    processor.setStateInformation (first.getData(), (int) first.getSize());
    processorStateSettle (processor);
    ASSERT_EQ (processor.extra.toString(), "first");

    const auto written = hostState (processor);
    EXPECT_TRUE (written == first) << "written back byte for byte";
    // isEquivalentTo compares contents, while == asks whether two handles refer to the same
    // underlying tree. A proper copy is therefore equivalent but not equal.
    EXPECT_TRUE (processor.state.isEquivalentTo (processor.savedState));
    EXPECT_FALSE (processor.state == processor.savedState) << "a copy, not the live tree";

    // This copies the handle and not the tree, so a later == tells whether savedState has been
    // replaced by a new copy.
    const auto kept = processor.savedState;
    EXPECT_TRUE (hostState (processor) == first);
    EXPECT_TRUE (processor.savedState == kept) << "nothing changed: no new copy";

    processor.setStateProperty ("edited", 1);
    EXPECT_FALSE (processor.state.isEquivalentTo (processor.savedState)) << "the change shows";
    // The result is dropped; the call is here because saving takes a new copy that includes the
    // edit.
    hostState (processor);
    EXPECT_TRUE (processor.state.isEquivalentTo (processor.savedState));
    EXPECT_FALSE (processor.savedState == kept);
    EXPECT_FALSE (processor.state == processor.savedState);
}

// Passes trees straight to restorePluginState, leaving out the step that decodes a host block, and
// expects the cutoff of 500 back from both older forms.
TEST_F (ProcessorStateTest, LegacyFormsStillLoad)
{
    ParameterProcessor source;
    source.cutoff.setPlainValue (500.0f);
    auto session = source.writePluginState();

    {   // the filter's old name
        juce::ValueTree root ("state");
        auto old = session.createCopy();
        // A tree's type is fixed when it is made, so renaming means building a new tree and
        // copying the contents into it.
        juce::ValueTree renamed ("AutoFilter");
        renamed.copyPropertiesAndChildrenFrom (old, nullptr);
        root.appendChild (renamed, nullptr);
        ParameterProcessor restored;
        restored.restorePluginState (root);
        processorStateSettle (restored);
        EXPECT_NEAR (restored.cutoff.getPlainValue(), 500.0f, 0.5f);
    }
    {   // the session as hexadecimal text of a binary tree
        juce::MemoryOutputStream stream;
        session.writeToStream (stream);
        juce::ValueTree root ("state");
        // The text stays in lower case here, where the round trip test uses upper case, so between
        // them the two tests cover both.
        root.setProperty ("state", juce::String::toHexString (stream.getData(), (int) stream.getDataSize()), nullptr);
        ParameterProcessor restored;
        restored.restorePluginState (root);
        processorStateSettle (restored);
        EXPECT_NEAR (restored.cutoff.getPlainValue(), 500.0f, 0.5f);
    }
}

// The session has to be decoded as a whole before it is applied. If decoding fails, the parameters
// and the extra value keep what they had, while the name beside the session in the root tree is
// still taken over.
TEST_F (ProcessorStateTest, HostStateWithDamagedHexTextChangesNoParameter)
{
    // Hex text with broken UTF-8 once overran the decoder's buffer; an odd
    // digit or a stray letter must not half-apply a session either.
    juce::MemoryOutputStream session;
    ParameterProcessor().writePluginState().writeToStream (session);
    const auto valid = juce::String::toHexString (session.getData(), (int) session.getDataSize(), 1);

    std::string broken ("\xc3");
    broken.append (256, '\xb0');
    juce::MemoryOutputStream raw;
    raw.write (broken.data(), broken.size());

    // The second text ends in a lone digit, half a byte. The third has a letter outside the
    // hexadecimal range at index 3, which is the first digit of the second byte, since index 2 is
    // the space after the first.
    for (const auto& text : { raw.toUTF8(), valid + " f", valid.replaceSection (3, 1, "g") })
    {
        SCOPED_TRACE (text.substring (0, 16));
        juce::ValueTree root ("state");
        root.setProperty ("name", "Damaged", nullptr);
        root.setProperty ("state", text, nullptr);
        juce::MemoryOutputStream block;
        root.writeToStream (block);

        ParameterProcessor processor;
        // Both values differ from a new processor's and from those in the encoded session, so a
        // partly applied session or a reset to defaults would show.
        processor.cutoff.setPlainValue (300.0f);
        processor.extra = "before";
        processor.setStateInformation (block.getData(), (int) block.getDataSize());
        processorStateSettle (processor);
        EXPECT_NEAR (processor.cutoff.getPlainValue(), 300.0f, 0.5f);
        EXPECT_EQ (processor.extra.toString(), "before");
        EXPECT_EQ (processor.getPresetName(), "Damaged");
    }
}

// A session of the right type but without children is accepted, and a parameter that it does not
// mention keeps its value instead of going back to a default.
TEST_F (ProcessorStateTest, AnEmptySessionChangesNoParameter)
{
    ParameterProcessor processor;
    processor.cutoff.setPlainValue (300.0f);
    juce::ValueTree root ("state");
    root.setProperty ("name", "Empty", nullptr);
    root.appendChild (juce::ValueTree ("FlowFilter"), nullptr);
    juce::MemoryOutputStream stream;
    root.writeToStream (stream);
    processor.setStateInformation (stream.getData(), (int) stream.getDataSize());
    processorStateSettle (processor);
    EXPECT_NEAR (processor.cutoff.getPlainValue(), 300.0f, 0.5f);
    EXPECT_EQ (processor.getPresetName(), "Empty");

    // Seven bytes that are no tree at all must leave the cutoff as it was too.
    processor.setStateInformation ("garbage", 7);
    processorStateSettle (processor);
    EXPECT_NEAR (processor.cutoff.getPlainValue(), 300.0f, 0.5f);
}

// The same block is given to two processors that differ in their role. The nested one takes over
// the saved 0, while the main one stays enabled at 1.
TEST_F (ProcessorStateTest, EnabledIsRestoredOnNestedProcessorsOnly)
{
    ParameterProcessor source;
    source.enabledParam.setPlainValue (0.0f);
    const auto block = hostState (source);

    ParameterProcessor nested;
    nested.setStateInformation (block.getData(), (int) block.getSize());
    processorStateSettle (nested);
    EXPECT_EQ (nested.enabledParam.getPlainValue(), 0.0f);

    ParameterProcessor main;
    // The role is set before the state arrives, since it decides whether the saved switch is
    // applied.
    main.setMainPlugin (true);
    main.setStateInformation (block.getData(), (int) block.getSize());
    processorStateSettle (main);
    EXPECT_EQ (main.enabledParam.getPlainValue(), 1.0f);
}

// A host may save while a restore is still running. The save must report the state on its way in,
// and must not stop the load.
TEST_F (ProcessorStateTest, AskingForTheStateDuringALoadKeepsTheLoad)
{
    ParameterProcessor source;
    source.cutoff.setPlainValue (4000.0f);
    source.extra = 42;
    const auto block = hostState (source);

    ParameterProcessor processor;
    processor.slowLoad = true;
    processor.setStateInformation (block.getData(), (int) block.getSize());
    // 20 ms is enough to start the load but far less than the 300 ms pause in readExtraState, so
    // the processor is still loading when the next line checks.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    ASSERT_TRUE (processor.isLoading());

    const auto during = hostState (processor);
    auto duringTree = juce::ValueTree::readFromData (during.getData(), during.getSize());
    // The processor's own extra is still 0 at this point, so 42 can only have come from the state
    // that is being loaded.
    EXPECT_EQ ((int) duringTree.getChildWithName ("FlowFilter")["extra"], 42) << "the state being loaded";

    processorStateSettle (processor);
    EXPECT_EQ ((int) processor.extra, 42) << "the load was not cancelled";
    EXPECT_NEAR (processor.cutoff.getPlainValue(), 4000.0f, 0.5f);
}

// A switch moved after a restore was asked for, and before its load ran,
// is what a save asked for meanwhile holds, as is every other value.
TEST_F (ProcessorStateTest, AStateAskedForWhileARestoreWaitsHoldsTheSwitchAsItIsNow)
{
    // Running both directions keeps the check from passing just because the switch happens to rest
    // at its default.
    for (const float savedSwitch : { 1.0f, 0.0f })
    {
        SCOPED_TRACE (savedSwitch);
        ParameterProcessor source;
        source.enabledParam.setPlainValue (savedSwitch);
        source.cutoff.setPlainValue (4000.0f);
        const auto block = hostState (source);

        ParameterProcessor processor;
        processor.slowLoad = true;
        processor.setStateInformation (block.getData(), (int) block.getSize());
        // The message loop has not been run since the request, so the restore is still waiting and
        // the changes below come after it was asked for but before it loads.
        ASSERT_TRUE (processor.hasRestorePending());
        processor.enabledParam.setPlainValue (1.0f - savedSwitch);
        processor.cutoff.setPlainValue (900.0f);

        const auto during = hostState (processor);
        ParameterProcessor copy;
        copy.setStateInformation (during.getData(), (int) during.getSize());
        processorStateSettle (copy);
        // With a saved switch of 1 the user moves it to 0, and 0 is what the copy must read. The
        // copy is not a main processor, so the switch is restored on it.
        EXPECT_EQ (copy.enabledParam.getPlainValue(), 1.0f - savedSwitch);
        EXPECT_NEAR (copy.cutoff.getPlainValue(), 900.0f, 0.5f);
        // Lets the waiting restore run to its end before the processor is destroyed.
        processorStateSettle (processor);
    }
}

// The inner scope changes values and destroys the processor, after which the settings file must be
// on disk. The second half drops the shared data, so the values it finds must have come from that
// file.
TEST_F (ProcessorStateTest, SettingsKeepFavouritesAndSaveModeOneValues)
{
    {
        ParameterProcessor main ("Chorus");
        main.setMainPlugin (true);
        processorStateSettle (main);
        EXPECT_TRUE (shared->settingsLoaded.load());
        main.setFavoriteName (3, "Deep Bass");
        main.drive.setPlainValue (0.75f);
        main.privateSetting.setPlainValue (0.5f);
    }
    const auto file = settingsFolder().getChildFile ("Chorus.settings");
    ASSERT_TRUE (file.existsAsFile());

    // A fresh shared state reads the file again.
    shared.reset();
    shared = getSharedData();
    ParameterProcessor main ("Chorus");
    main.setMainPlugin (true);
    processorStateSettle (main);
    EXPECT_EQ (main.getFavoriteName (3), "Deep Bass");
    // Slot 2 was not named and stays empty, so favourites keep their slot numbers and do not move
    // up.
    EXPECT_EQ (main.getFavoriteName (2), "");
    EXPECT_NEAR (main.drive.getPlainValue(), 0.75f, 1e-5f);
    EXPECT_NEAR (main.privateSetting.getPlainValue(), 0.5f, 1e-5f);
}

// A main processor loads its settings and then shuts down while a folder sits where the file
// should be. Neither step may remove the folder or what is in it.
TEST_F (ProcessorStateTest, AFolderNamedLikeTheSettingsFileIsNotDeleted)
{
    const auto clash = settingsFolder().getChildFile ("Delay.settings");
    // create() also makes missing parent folders, which turns "Delay.settings" into a directory.
    clash.getChildFile ("precious.txt").create();
    {
        ParameterProcessor main ("Delay");
        main.setMainPlugin (true);
        processorStateSettle (main);
    }
    EXPECT_TRUE (clash.getChildFile ("precious.txt").existsAsFile());
}

TEST (PresetNames, DisplayForm)
{
    struct Case { const char* raw; const char* display; };
    // Underscores become spaces, a run of spaces shrinks to one, and a word gets a capital.
    // "deepBass" is split where a capital follows a small letter, but "ABC" has no such place and
    // stays whole. Leading space is shortened and not removed, so two spaces before "lead" leave
    // one.
    const Case cases[] = {
        { "my_cool preset", "My Cool Preset" },
        { "deepBass", "Deep Bass" },
        { "Deep Bass", "Deep Bass" },
        { "  lead", " Lead" },
        { "pad__2", "Pad 2" },
        { "ABC", "ABC" },
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (formatPresetName (c.raw), juce::String (c.display)) << c.raw;

    // A path that starts at the root gets a drive letter; a relative path just has its separators
    // changed.
    EXPECT_EQ (toNativePath ("/Users/a/b.fx"), "C:\\Users\\a\\b.fx");
    EXPECT_EQ (toNativePath ("a/b"), "a\\b");
}

TEST_F (ProcessorStateTest, PresetsAreFoundByDisplayNameNewestFirstUserBeforeCommon)
{
    const auto now = juce::Time::getCurrentTime();
    writePreset ("FlowFilter!/User/Deep Bass.fx", "Deep Bass", 100.0f);
    // Two files carry the same preset name and differ by an hour. The newer one, in B, must win,
    // which the cutoff of 300 instead of 200 confirms after the load.
    writePreset ("Flow Filter!/A/Pad.fx", "Pad", 200.0f, now - juce::RelativeTime::hours (1));
    writePreset ("Flow Filter!/B/Pad.fx", "Pad", 300.0f, now);
    writePreset ("Flow Filter!/Core/Lead.fx", "Lead", 400.0f, now, true);

    const auto pad = PresetFiles::findPresetFile ("Flow Filter!", "pad");
    EXPECT_EQ (pad.getParentDirectory().getFileName(), "B");
    // No user preset has this name, so the search goes on to the common folder.
    EXPECT_TRUE (PresetFiles::findPresetFile ("Flow Filter!", "lead").isAChildOf (commonPresetsFolder()));
    // The name is matched as plain text. A wildcard or a path with dots finds nothing and gives an
    // empty File.
    EXPECT_EQ (PresetFiles::findPresetFile ("Flow Filter!", "*"), juce::File());
    EXPECT_EQ (PresetFiles::findPresetFile ("Flow Filter!", "../../user"), juce::File());

    ParameterProcessor processor;
    processor.loadPreset ("pad", false);
    processorStateSettle (processor);
    EXPECT_NEAR (processor.cutoff.getPlainValue(), 300.0f, 0.5f);
    EXPECT_EQ (processor.getPresetName(), "Pad");
}

// The file is checked right after loadPreset, without settling, so moving it aside must be
// finished by the time that call returns.
TEST_F (ProcessorStateTest, UnreadablePresetsAreMovedAsideNotDeleted)
{
    const auto file = userPresetsFolder().getChildFile ("Flow Filter!/User/Broken.fx");
    file.getParentDirectory().createDirectory();
    // The tag is not closed, so the text cannot be parsed as XML.
    file.replaceWithText ("<Preset name=\"Broken\"");

    ParameterProcessor processor;
    processor.loadPreset ("Broken", false);
    EXPECT_FALSE (file.existsAsFile());
    EXPECT_TRUE (file.getSiblingFile ("Broken.fx.unreadable").existsAsFile());
}

TEST_F (ProcessorStateTest, SavingMovesThePresetIntoItsPack)
{
    // Two earlier copies of the preset lie in another pack and directly in the product folder.
    // Saving "Lead 1" must leave a single file, in the User pack, so the list does not show the
    // name several times.
    writePreset ("Flow Filter!/Other/Lead 1.fx", "Lead 1", 1.0f);
    writePreset ("Flow Filter!/Lead 1.fx", "Lead 1", 1.0f);

    const auto dump = PresetFiles::getDesktopFolder().getChildFile ("vt_debug_recursive.txt");
    ParameterProcessor processor;
    // This save runs before the dump setting is turned on and shows that the default writes
    // nothing to the desktop.
    processor.meta.setProperty ("name", "Lead 0", nullptr);
    ASSERT_TRUE (processor.savePreset());
    EXPECT_FALSE (dump.exists()) << "the desktop dump is off unless asked for";
    shared->getSettings (MySharedData::productSettingsName).setProperty (PresetFiles::debugDumpKey, true, nullptr);

    processor.cutoff.setPlainValue (777.0f);
    processor.meta.setProperty ("name", "Lead 1", nullptr);
    // "owned" is set in the meta data but must not reach the file; the check on the saved tree
    // below confirms it.
    processor.meta.setProperty ("owned", true, nullptr);
    ASSERT_TRUE (processor.savePreset());

    const auto folder = userPresetsFolder().getChildFile ("Flow Filter!");
    EXPECT_FALSE (folder.getChildFile ("Other/Lead 1.fx").exists());
    EXPECT_FALSE (folder.getChildFile ("Lead 1.fx").exists());
    const auto saved = folder.getChildFile ("User/Lead 1.fx");
    ASSERT_TRUE (saved.existsAsFile());

    const auto tree = PresetFiles::readPresetFile (saved);
    EXPECT_EQ (tree["preset_name"].toString(), "Lead 1");
    EXPECT_EQ (tree["product_name"].toString(), "Flow Filter!");
    EXPECT_EQ (tree["product_version"].toString(), "9.37");
    EXPECT_FALSE (tree.hasProperty ("owned"));
    // The position matters here as well as the presence: the asset element has to be the first
    // child.
    EXPECT_EQ (tree.getChild (0).getType().toString(), "asset");
    EXPECT_TRUE (tree.getChildWithName ("FlowFilter").getChildWithName ("Cutoff").isValid());

    EXPECT_TRUE (dump.loadFileAsString().startsWith ("<Preset>\r\n  name [isObject: 0] = Lead 1")) << dump.loadFileAsString();
}

// The save succeeds and does not refuse the name. The test leaves open how the name is cleaned,
// and asks for exactly one preset file, inside the product's User pack.
TEST_F (ProcessorStateTest, PresetNamesCannotLeaveThePresetsFolder)
{
    ParameterProcessor processor;
    processor.meta.setProperty ("name", "../../../escape", nullptr);
    ASSERT_TRUE (processor.savePreset());
    EXPECT_FALSE (folders.userRoot().getChildFile ("escape.fx").exists());
    juce::Array<juce::File> found;
    userPresetsFolder().findChildFiles (found, juce::File::findFiles, true, "*.fx");
    // An ASSERT, because the next line reads the first element.
    ASSERT_EQ (found.size(), 1);
    EXPECT_TRUE (found[0].isAChildOf (userPresetsFolder().getChildFile ("Flow Filter!/User")));
}

TEST_F (ProcessorStateTest, StaffSavesIntoTheRecordsPack)
{
    // The stored identity is the ending of an email address, and the user's address below ends
    // with it, so this user counts as staff.
    shared->getSettings (MySharedData::productSettingsName).setProperty (MySharedData::staffIdentitiesKey, "@quillon.example", nullptr);
    shared->userData.setProperty ("email", "dev@quillon.example", nullptr);

    ParameterProcessor processor;
    processor.meta.setProperty ("name", "Saw", nullptr);
    processor.meta.setProperty ("pack", "Factory Leads", nullptr);
    ASSERT_TRUE (processor.savePreset());
    EXPECT_TRUE (userPresetsFolder().getChildFile ("Flow Filter!/Factory Leads/Saw.fx").existsAsFile());

    // With no pack in the meta data a staff save goes to Core, where an ordinary user's goes to
    // User.
    processor.meta.removeProperty ("pack", nullptr);
    processor.meta.setProperty ("name", "Square", nullptr);
    ASSERT_TRUE (processor.savePreset());
    EXPECT_TRUE (userPresetsFolder().getChildFile ("Flow Filter!/Core/Square.fx").existsAsFile());
}

TEST_F (ProcessorStateTest, SteppingSkipsPresetsWithoutFiles)
{
    writePreset ("Flow Filter!/User/A.fx", "A", 100.0f);
    writePreset ("Flow Filter!/User/B.fx", "B", 200.0f);

    ParameterProcessor processor;
    processor.setPresetNames ({ "A", "B", "C" });
    // Next from 1 is 2, which is C. Having no file, C is passed over and the index wraps to 0, so
    // A loads with its cutoff of 100.
    processor.currentPresetIndex = 1;
    processor.loadNextPreset(); // C has no file
    processorStateSettle (processor);
    EXPECT_EQ (processor.currentPresetIndex, 0);
    EXPECT_NEAR (processor.cutoff.getPlainValue(), 100.0f, 0.5f);

    ParameterProcessor unknown;
    unknown.setPresetNames ({ "A", "B", "C" });
    unknown.loadPreviousPreset();
    processorStateSettle (unknown);
    // Three names give 3 - 2 = 1. B has a file, so the search stops there.
    EXPECT_EQ (unknown.currentPresetIndex, 1) << "from an unknown position, previous starts at n - 2";
}

// Compares bytes and not single values, so the order of children and properties must also survive
// a load. Modulators are added because their links and depths have to be rebuilt before they can
// be saved again.
TEST_F (ProcessorStateTest, ASecondSaveIsIdenticalToTheFirst)
{
    ParameterProcessor source;
    source.cutoff.setPlainValue (2345.0f);
    source.outNode.volume.setPlainValue (-3.0f);
    auto lfo = source.getModulatorFor (AutoMod::lfoKind, &source.cutoff);
    lfo->setLinkDepth (0, 0.4f);
    source.addMetaMod()->addLink (&source.drive, -0.5f);
    const auto first = hostState (source);

    ParameterProcessor restored;
    restored.setStateInformation (first.getData(), (int) first.getSize());
    processorStateSettle (restored);
    const auto second = hostState (restored);
    EXPECT_EQ (first, second) << "every parameter, modulator, link and depth came back\n"
                              << juce::ValueTree::readFromData (first.getData(), first.getSize()).toXmlString()
                              << "\n----\n" << juce::ValueTree::readFromData (second.getData(), second.getSize()).toXmlString();
}

// Three bad inputs follow each other without a pause: half a valid block, arbitrary bytes and a
// null pointer with size 0. Afterwards the old cutoff must still be there, audio must still
// process and a save must give the original bytes.
TEST_F (ProcessorStateTest, BrokenHostStateLeavesTheProcessorWorking)
{
    ParameterProcessor processor;
    processor.cutoff.setPlainValue (440.0f);
    const auto good = hostState (processor);

    const juce::MemoryBlock truncated (good.getData(), good.getSize() / 2);
    const char garbage[] = "\x05\xff\xfe not a state at all";
    processor.setStateInformation (truncated.getData(), (int) truncated.getSize());
    // sizeof counts the closing zero byte of the literal, so that byte is part of the input.
    processor.setStateInformation (garbage, (int) sizeof (garbage));
    processor.setStateInformation (nullptr, 0);
    processorStateSettle (processor);

    EXPECT_NEAR (processor.cutoff.getPlainValue(), 440.0f, 0.5f);
    processor.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    EXPECT_EQ (hostState (processor), good) << "the state it reports is still the one it had";
}

TEST (PresetParsing, MalformedBytesNeverReachTheXmlReader)
{
    // Found by fuzzing: a preset that ends inside a multi-byte character made
    // the XML reader read past the end of its text.
    const unsigned char cutShort[] = { '<', 'P', 'r', 'e', 's', 'e', 't', '>', '<', 'a', ' ', 'n', 'u', 0x8e, 0xaf, 0x8b, 0xc1 };
    // The array has no closing zero byte, so a parser that ignores the given size would read
    // beyond it.
    EXPECT_FALSE (PresetFiles::parsePreset (cutShort, sizeof (cutShort)).isValid());
    EXPECT_FALSE (PresetFiles::parsePreset (nullptr, 0).isValid());
    EXPECT_FALSE (PresetFiles::parsePreset ("<Preset/>", 9).isValid()) << "a preset holds child elements";

    const char good[] = "<Preset name=\"A\"><asset/></Preset>";
    // One is subtracted to leave out the literal's closing zero byte and pass just the text.
    const auto tree = PresetFiles::parsePreset (good, sizeof (good) - 1);
    ASSERT_TRUE (tree.isValid());
    EXPECT_EQ (tree["name"].toString(), "A");
}

namespace
{
// Many parameters make many settings children, and a wide window for two
// load threads to meet in the one tree.
class ManyParameterProcessor : public kova::test::PassThroughProcessor
{
public:
    explicit ManyParameterProcessor (juce::String nameToUse) : name (std::move (nameToUse))
    {
        for (int i = 0; i < 60; ++i)
        {
            // The parameters are allocated one by one, so the pointers handed to addParam stay
            // valid when the vector grows.
            parameters.push_back (std::make_unique<MidiParam> ("P" + juce::String (i), juce::NormalisableRange<float> (0.0f, 1.0f)));
            addParam (parameters.back().get());
        }
        registerParameters();
        setMainPlugin (true);
    }

    // The load thread uses the parameters, which are destroyed right after this body, so it has to
    // be finished first.
    ~ManyParameterProcessor() override
    {
        waitForLoadToFinish (6000);
        shutDown();
    }

    const juce::String getName() const override { return name; }

    juce::String name;
    std::vector<std::unique_ptr<MidiParam>> parameters;
};
} // namespace

TEST_F (ProcessorStateTest, InstancesLoadingTheirSharedSettingsAtOnceKeepThemWhole)
{
    // Every instance of a product reads and writes one settings tree on its
    // own load thread; they must not tear it.
    for (int round = 0; round < 20; ++round)
    {
        // A new name in each round gives a new settings tree, so the instances also meet while it
        // is being filled for the first time.
        const juce::String name ("Shared Settings " + juce::String (round));
        std::vector<std::unique_ptr<ManyParameterProcessor>> instances;
        for (int i = 0; i < 8; ++i)
            instances.push_back (std::make_unique<ManyParameterProcessor> (name));
        // All eight loads are started before the first wait, so that they can overlap.
        for (auto& instance : instances)
            instance->loadSettingsAsync();
        for (auto& instance : instances)
            ASSERT_TRUE (instance->waitForLoadToFinish (3000));

        const auto tree = shared->getSettings (name);
        EXPECT_EQ (tree["pluginName"].toString(), name);
        std::map<juce::String, int> children;
        for (const auto& child : tree)
            ++children[child.getType().toString()];
        // 60 parameters and one further child make 61. A lost child lowers this number, while one
        // added twice shows up as a count of 2 in the loop below.
        EXPECT_EQ (children.size(), 61u) << "one child per parameter, and one of the processor's own";
        for (const auto& [type, count] : children)
            EXPECT_EQ (count, 1) << type;
    }
}

namespace
{
class CountingSettingsProcessor : public kova::test::PassThroughProcessor
{
public:
    ~CountingSettingsProcessor() override
    {
        waitForLoadToFinish (6000);
        shutDown();
    }

    const juce::String getName() const override { return "Counting Settings"; }
    // Counts the call and passes it on, so the real load still happens. The counter is atomic
    // because the load thread raises it while the test reads it.
    void loadSettings() override
    {
        ++loads;
        PassThroughProcessor::loadSettings();
    }

    std::atomic<int> loads { 0 };
};
} // namespace

TEST_F (ProcessorStateTest, BeingMarkedMainAgainLoadsTheSettingsOnce)
{
    // Two loads would replace the settings tree under each other.
    CountingSettingsProcessor processor;
    for (int i = 0; i < 3; ++i)
        processor.setMainPlugin (true);
    // Waits up to 5 seconds for the first load to begin, since asking for the main role does not
    // load at once on this thread.
    for (int waited = 0; processor.loads.load() == 0 && waited < 5000; waited += 10)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    ASSERT_TRUE (processor.waitForLoadToFinish (3000));
    // Gives a second load, had one been queued, another 50 ms to start and be counted.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (processor.loads.load(), 1);
}
