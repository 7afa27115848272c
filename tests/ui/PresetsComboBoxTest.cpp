/*
 * Tests a box that lists presets by pack, loads the chosen one and shows its name, with two cases
 * at the end for another maker's plug-in and for an empty slot. The fixture writes preset files,
 * gives the processor an incomplete name list, then puts the box on a window and refreshes it.
 * Tests read the result through getMenu and getShownText and choose through handleMenuResult,
 * where an id is the place in the processor's name list plus one. Loads and notifications reach
 * the shown text through the message loop, so tests run it before they look. Flags on the shared
 * data are put back afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <thread>

#include "framework/PluginReferencer.h"
#include "services/KovaConstants.h"
#include "services/MySharedData.h"
#include "support/ComponentTestSupport.h"
#include "support/FakePluginFormat.h"
#include "support/Snapshot.h"
#include "support/TestEnvironment.h"
#include "support/TestProcessor.h"
#include "ui/PresetsComboBox.h"
#include "ui/StyleSheet.h"

using kova::test::runMessageLoopUntil;

namespace
{
bool presetsComboBoxHasDisplay()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

struct PresetsComboBoxRow
{
    juce::String text;
    int id;
    bool ticked;
};

// The menu as pack label -> rows.
std::map<juce::String, std::vector<PresetsComboBoxRow>> packsOf (const juce::PopupMenu& menu)
{
    // Each top-level item makes an entry, even one without a submenu, so the size of the map also
    // gives away stray items. Items with the same label share one entry.
    std::map<juce::String, std::vector<PresetsComboBoxRow>> packs;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& pack = it.getItem();
        auto& rows = packs[pack.text];
        if (pack.subMenu != nullptr)
            for (juce::PopupMenu::MenuItemIterator row (*pack.subMenu); row.next();)
                rows.push_back ({ row.getItem().text, row.getItem().itemID, row.getItem().isTicked });
    }
    return packs;
}

// Rows come out by pack label, then in menu order, since the map sorts its keys.
std::vector<juce::String> tickedRows (const juce::PopupMenu& menu)
{
    std::vector<juce::String> ticked;
    for (const auto& [pack, rows] : packsOf (menu))
        for (const auto& row : rows)
            if (row.ticked)
                ticked.push_back (row.text);
    return ticked;
}

// A processor with presets in three packs and one outside any pack, and a
// box for it on a window, where it refreshes.
struct PresetBox : ::testing::Test
{
    // When this fails for want of a display, googletest skips the test body but still calls
    // TearDown, which must therefore cope with a box that was never made.
    void SetUp() override
    {
        if (! presetsComboBoxHasDisplay())
            GTEST_FAIL() << "no display: window tests run under xvfb-run";

        writePreset (userPresetsFolder(), "Bass", "Deep");
        writePreset (userPresetsFolder(), "Bass", "Sub");
        writePreset (userPresetsFolder(), "Leads", "Saw");
        writePreset (commonPresetsFolder(), "Core", "Init");
        writePreset (userPresetsFolder(), {}, "Loose");
        // The index knows all but one; the box finds the last in its pack.
        processor.setPresetNames ({ "Deep", "Init", "Loose", "Saw" });

        shared->editorPainting = true;
        window.setLookAndFeel (&sheet);
        window.setSize (300, 100);
        window.addToDesktop (0);
        box = std::make_unique<PresetsComboBox> (&processor);
        box->setBounds (10, 10, 200, 24);
        window.addAndMakeVisible (*box);
        box->refreshPresetMenu();
    }

    void TearDown() override
    {
        // The box goes first, while its window and processor are still there. The window then lets
        // go of the sheet before either of them is destroyed.
        box.reset();
        window.removeFromDesktop();
        window.setLookAndFeel (nullptr);
        shared->editorPainting = paintingBefore;
        shared->debugMode = false;
    }

    // The pack is a folder below PassThrough: "Bass" and "Deep" give PassThrough/Bass/Deep.fx,
    // while an empty pack puts the file directly in PassThrough. The version written here is the
    // one that the debug text shows later.
    static void writePreset (const juce::File& root, const juce::String& pack, const juce::String& name)
    {
        juce::ValueTree preset ("Preset");
        preset.setProperty ("name", name, nullptr);
        preset.setProperty ("product_version", "9.37", nullptr);
        juce::ValueTree session ("PassThrough");
        session.setProperty ("loaded_preset", name, nullptr);
        preset.appendChild (session, nullptr);
        auto folder = root.getChildFile ("PassThrough");
        if (pack.isNotEmpty())
            folder = folder.getChildFile (pack);
        folder.createDirectory();
        folder.getChildFile (name + ".fx").replaceWithText (preset.toXmlString());
    }

    // Ids start at 1 because 0 means a dismissed menu. With Deep, Init, Loose, Saw and Sub listed,
    // "Saw" is 3 + 1 = 4. A name that is not listed gives -1 + 1 = 0 and so would count as
    // dismissed.
    int idOf (const juce::String& name) const { return processor.getPresetNames().indexOf (name) + 1; }

    // Waits twice, because the processor can finish loading before the box has heard of it. The
    // text must be the bare name, so this suits only an unmodified preset outside debug mode.
    void choose (const juce::String& name)
    {
        box->handleMenuResult (idOf (name));
        ASSERT_TRUE (processor.waitForLoadToFinish (3000));
        ASSERT_TRUE (runMessageLoopUntil ([&] { return box->getShownText() == name; })) << box->getShownText();
    }

    kova::test::ScopedDataFolders folders;
    std::shared_ptr<MySharedData> shared = getSharedData();
    // Read from the member above, so it has to stay declared after it. It keeps the value from
    // before SetUp turns the flag on.
    bool paintingBefore = shared->editorPainting.load();
    kova::test::PassThroughProcessor processor;
    StyleSheet sheet;
    juce::Component window;
    std::unique_ptr<PresetsComboBox> box;
};

TEST_F (PresetBox, ListsPresetsByPackAndAddsFilesTheIndexMissed)
{
    // "Sub" was left out of the names given to the processor, so it can only have come from the
    // refresh in SetUp.
    EXPECT_EQ (processor.getPresetNames(), juce::StringArray ({ "Deep", "Init", "Loose", "Saw", "Sub" }));

    const auto packs = packsOf (box->getMenu());
    std::map<juce::String, std::vector<juce::String>> names;
    for (const auto& [pack, rows] : packs)
        for (const auto& row : rows)
        {
            names[pack].push_back (row.text);
            EXPECT_EQ (row.id, idOf (row.text)) << "ids index the sorted name list";
            EXPECT_FALSE (row.ticked);
        }

    const std::map<juce::String, std::vector<juce::String>> expected {
        { "Bass", { "Deep", "Sub" } }, { "Core", { "Init" } }, { "Leads", { "Saw" } }, { "No Pack", { "Loose" } }
    };
    for (const auto& [pack, list] : expected)
    {
        // The order inside a pack is left open, so the rows are sorted before comparing. A missing
        // pack gives an empty list here and fails, and the size check below catches one too many.
        auto got = names[pack];
        std::sort (got.begin(), got.end());
        EXPECT_EQ (got, list) << pack;
    }
    EXPECT_EQ (packs.size(), expected.size());
}

TEST_F (PresetBox, AFileTheIndexMissedTakesItsPlaceWithoutMovingTheOthersIds)
{
    // Sorted first and listed last (outside any pack): every name before it moves up one.
    writePreset (userPresetsFolder(), {}, "Acid");
    // The id is worked out before the box knows of "Acid", so "Saw" is chosen as 4. Once the new
    // name is sorted in at the front, "Saw" becomes 5, and both the rows and the tick must have
    // followed.
    choose ("Saw");
    EXPECT_EQ (processor.getPresetNames(), juce::StringArray ({ "Acid", "Deep", "Init", "Loose", "Saw", "Sub" }));

    std::set<int> ids;
    for (const auto& [pack, rows] : packsOf (box->getMenu()))
        for (const auto& row : rows)
        {
            EXPECT_EQ (row.id, idOf (row.text)) << row.text << " in " << pack;
            EXPECT_EQ (row.ticked, row.text == "Saw") << row.text;
            ids.insert (row.id);
        }
    EXPECT_EQ (ids.size(), 6u) << "one id for each preset";

    // "Deep" has moved from id 1 to id 2. An id left over from before would now load "Acid".
    choose ("Deep");
    EXPECT_EQ (processor.getPresetName(), "Deep");
}

TEST_F (PresetBox, AChoiceLoadsThePresetAndStepsAreFollowed)
{
    choose ("Saw");
    EXPECT_EQ (processor.getPresetName(), "Saw");
    EXPECT_EQ (tickedRows (box->getMenu()), std::vector<juce::String> { "Saw" });

    // Steps follow the sorted name list across packs: from "Saw" the next is "Sub", and two steps
    // back pass "Saw" again and end at "Loose". The second step back is asked for without waiting
    // for the first, and both must count.
    processor.loadNextPreset();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return box->getShownText() == "Sub"; })) << box->getShownText();
    EXPECT_EQ (tickedRows (box->getMenu()), std::vector<juce::String> { "Sub" });

    processor.loadPreviousPreset();
    processor.loadPreviousPreset();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return box->getShownText() == "Loose"; })) << box->getShownText();

    box->handleMenuResult (0); // dismissed
    ASSERT_TRUE (processor.waitForLoadToFinish (3000));
    EXPECT_EQ (processor.getPresetName(), "Loose");
}

TEST_F (PresetBox, AModifiedPresetIsMarkedAndNothingIsTicked)
{
    choose ("Deep");
    ASSERT_FALSE (tickedRows (box->getMenu()).empty());
    kova::test::snapshot (*box);

    // An extra property makes the state differ from the loaded preset, which the box shows with a
    // star on each side of the name. Taking it out again makes the preset count as unmodified.
    processor.state.setProperty ("touched", true, nullptr);
    box->refreshPresetMenu();
    EXPECT_EQ (box->getShownText(), "*Deep*");
    EXPECT_TRUE (tickedRows (box->getMenu()).empty());

    processor.state.removeProperty ("touched", nullptr);
    shared->debugMode = true;
    // A refresh that finds the preset lock busy (a load or scan still
    // finishing on a loaded machine) leaves the rest to the next refresh.
    EXPECT_TRUE (runMessageLoopUntil ([&]
    {
        box->refreshPresetMenu();
        return box->getShownText() == "Deep - 9.37";
    })) << box->getShownText();
    EXPECT_FALSE (box->getMenu().getNumItems() == 0) << "the menu was built";
    // With debugMode on, no row is ticked even though the preset is unmodified.
    EXPECT_TRUE (tickedRows (box->getMenu()).empty());
}

TEST_F (PresetBox, ABusyPresetLockLeavesTheMenuEmptyUntilTheNextRefresh)
{
    std::atomic<bool> held { false }, release { false };
    // The lock has to be held by another thread: a JUCE CriticalSection lets its owner enter
    // again, so holding it here would not stop the refresh.
    std::thread holder ([&]
    {
        const juce::ScopedLock lock (processor.presetLock);
        held = true;
        while (! release)
            juce::Thread::sleep (1);
    });
    while (! held)
        juce::Thread::yield();
    // This must return without waiting for the lock, since the holder is released only afterwards
    // and a blocking refresh would hang the test. The packs listed by SetUp are not kept either,
    // so the menu is empty rather than out of date.
    box->refreshPresetMenu();
    EXPECT_EQ (box->getMenu().getNumItems(), 0);
    release = true;
    holder.join();

    box->refreshPresetMenu();
    // One item for each of Bass, Core, Leads and No Pack.
    EXPECT_EQ (box->getMenu().getNumItems(), 4);
}

TEST_F (PresetBox, ProcessorNotificationsFromAnyThreadReachOnlyALiveBox)
{
    processor.meta.setProperty ("name", "Renamed", nullptr);
    // Calls the listener method directly, as a host's thread might. The new text is looked for
    // only while the message loop runs, because the change is not expected to show before that.
    std::thread other ([&] { box->audioProcessorChanged (&processor, {}); });
    other.join();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return box->getShownText() == "Renamed"; }));

    for (int i = 0; i < 5; ++i)
    {
        // Each of these boxes is destroyed before the loop runs again, so anything it posted
        // arrives after its end. Nothing is compared afterwards; getting through the final loop
        // run is the test.
        auto late = std::make_unique<PresetsComboBox> (&processor);
        window.addAndMakeVisible (*late);
        std::thread poster ([&] { late->audioProcessorChanged (&processor, {}); });
        poster.join();
        late.reset();
    }
    kova::test::runMessageLoop (50);
}

// The "No Pack" entry appears only beside real packs. With "Loose" as the only file left there are
// no items at all, and the four from before are gone.
TEST_F (PresetBox, PresetsOutsideAnyPackGiveNoMenu)
{
    userPresetsFolder().getChildFile ("PassThrough").deleteRecursively();
    commonPresetsFolder().getChildFile ("PassThrough").deleteRecursively();
    writePreset (userPresetsFolder(), {}, "Loose");
    box->refreshPresetMenu();
    EXPECT_EQ (box->getMenu().getNumItems(), 0);
}

// The height is capped at half the width and otherwise kept: 100 by 80 becomes 100 by 50, while
// 100 by 30 is left alone.
TEST_F (PresetBox, KeepsToHalfItsWidth)
{
    box->setSize (100, 80);
    EXPECT_EQ (box->getHeight(), 50);
    box->setSize (100, 30);
    EXPECT_EQ (box->getHeight(), 30);
}

//==============================================================================
// A plug-in of another maker: programs instead of presets.
struct ProgramInstance : kova::test::FakeInstance
{
    // Reports two programs, the first without a name, to bring out the label used for unnamed
    // ones. It starts on the second, so that choosing the first is a visible change.
    ProgramInstance() : FakeInstance (juce::PluginDescription()) {}
    int getNumPrograms() override { return 2; }
    int getCurrentProgram() override { return current; }
    void setCurrentProgram (int index) override { current = index; }
    const juce::String getProgramName (int index) override { return index == 1 ? "Bass" : ""; }
    int current = 1;
};

TEST (PresetsComboBox, AnotherMakersPluginOffersItsPrograms)
{
    if (! presetsComboBoxHasDisplay())
        GTEST_FAIL() << "no display: window tests run under xvfb-run";
    auto shared = getSharedData();
    const bool before = shared->editorPainting.exchange (true);

    ProgramInstance plugin;
    juce::Component window;
    window.setSize (300, 100);
    window.addToDesktop (0);
    PresetsComboBox box (&plugin);
    box.setBounds (0, 0, 200, 24);
    window.addAndMakeVisible (box);
    box.refreshPresetMenu();

    EXPECT_EQ (box.getShownText(), "Bass");
    std::vector<PresetsComboBoxRow> rows;
    // Programs sit directly in the menu with no packs around them, so packsOf would not give their
    // ids and ticks.
    for (juce::PopupMenu::MenuItemIterator it (box.getMenu()); it.next();)
        rows.push_back ({ it.getItem().text, it.getItem().itemID, it.getItem().isTicked });
    ASSERT_EQ (rows.size(), 2u);
    EXPECT_EQ (rows[0].text, "program");
    EXPECT_EQ (rows[1].text, "Bass");
    EXPECT_FALSE (rows[0].ticked);
    EXPECT_TRUE (rows[1].ticked);

    // The id is again one more than the index, so 1 selects program 0.
    box.handleMenuResult (1);
    EXPECT_EQ (plugin.current, 0);
    shared->editorPainting = before;
}

TEST (PresetsComboBox, ASlotBoxShowsThePlaceholderAndChoosesNothing)
{
    StyleSheet sheet;
    juce::Component parent;
    parent.setLookAndFeel (&sheet);
    PluginReferencer::Ptr slot (new PluginReferencer (nullptr, 0));
    {
        // The inner scope ends the box before the reference count is read and before the parent
        // drops its style sheet.
        PresetsComboBox box (slot);
        parent.addAndMakeVisible (box);
        box.setBounds (0, 0, 120, 24);
        EXPECT_TRUE (box.getShownText().isEmpty());
        EXPECT_EQ (box.getMenu().getNumItems(), 0);
        box.handleMenuResult (1); // no plug-in in the slot: nothing but a repaint

        const auto image = kova::test::snapshot (box);
        // Takes one pixel near the left edge as the background and counts those that differ in the
        // middle 60 by 12 area. More than 10 of the 720 are enough, so the test does not depend on
        // the exact shape of the letters.
        const auto background = image.getPixelAt (2, 12);
        int text = 0;
        for (int x = 30; x < 90; ++x)
            for (int y = 6; y < 18; ++y)
                text += image.getPixelAt (x, y) != background ? 1 : 0;
        EXPECT_GT (text, 10) << "\" presets \" is drawn";
    }
    // Only the test's own pointer is left, so the box has given back any reference it took to the
    // slot.
    EXPECT_EQ (slot->getReferenceCount(), 1);
    parent.setLookAndFeel (nullptr);
}
} // namespace
