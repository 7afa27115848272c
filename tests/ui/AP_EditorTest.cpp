/*
 * Opens real editors around a small test panel and checks their layout, stored size and colours,
 * key and mouse handling, main menu and painting. The fixture supplies temporary data folders, the
 * shared data object and a pass-through processor, and most tests open an editor and then call its
 * layout directly. The shared data and the default look and feel outlive a single editor, so tests
 * that change them put the values back. Sizes build on a 640 x 400 panel, which gives a 648 x 429
 * layout.
 */
#include <gtest/gtest.h>

#include "services/MySharedData.h"
#include "support/ComponentTestSupport.h"
#include "support/ScopedSeedColour.h"
#include "support/Snapshot.h"
#include "support/TestEnvironment.h"
#include "support/TestProcessor.h"
#include "ui/AP_Editor.h"
#include "ui/QL_Button.h"
#include "ui/ModRow.h"
#include "ui/ColorShifter.h"
#include "ui/CustomMenuItem.h"
#include "ui/StyleSheet.h"

#include <atomic>
#include <thread>

using kova::test::runMessageLoopUntil;

namespace
{
// A processor's panel: a plain component of a fixed size that counts the
// keys that reach it.
struct Panel : juce::Component
{
    Panel (int width, int height, bool miniview = false)
    {
        setSize (width, height);
        // The panel announces through this property that it can be shown alone in a narrow window.
        // Without it the editor goes back to its full size.
        if (miniview)
            getProperties().set ("miniview", true);
    }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::darkslategrey); }
    // Accepts just one key, so a test can tell a key taken by the panel from one taken by the
    // editor around it.
    bool keyPressed (const juce::KeyPress& key) override { return key == consumed; }

    juce::KeyPress consumed { 'q' };
};

struct EditorFixture : ::testing::Test
{
    void SetUp() override
    {
        // Stops the set-up at once, so a run without a display fails with a clear message and not
        // somewhere inside a window call.
        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
            GTEST_FAIL() << "window tests need a display: run them under xvfb-run";
        // The shared data may carry a switch set by an earlier test, so debug mode is put into a
        // known state.
        shared->debugMode.store (false);
    }

    std::unique_ptr<AP_Editor> open (int width = 640, int height = 400, bool miniview = false)
    {
        return std::make_unique<AP_Editor> (new Panel (width, height, miniview), &processor);
    }

    juce::ValueTree settings() { return shared->getSettings (processor.getName()); }

    // Declared first, so the folders exist before the shared data is fetched and outlive the
    // members below.
    kova::test::ScopedDataFolders folders;
    std::shared_ptr<MySharedData> shared = getSharedData();
    kova::test::PassThroughProcessor processor;
};

// A processor made as a host of the given kind would make it.
std::unique_ptr<kova::test::PassThroughProcessor> madeBy (juce::AudioProcessor::WrapperType wrapper)
{
    // JUCE reads this type while a processor is being constructed. It is set just before and put
    // back to undefined right after, so processors made later are not affected.
    juce::AudioProcessor::setTypeOfNextNewPlugin (wrapper);
    auto processor = std::make_unique<kova::test::PassThroughProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    return processor;
}

// What a toggle's editorClick does, without a mouse.
void editorClick (juce::Button& button)
{
    // The state flips without a notification because `onClick` is called by hand below. Sending
    // one would run the click handler twice.
    if (button.getClickingTogglesState())
        button.setToggleState (! button.getToggleState(), juce::dontSendNotification);
    if (button.onClick)
        button.onClick();
}

TEST_F (EditorFixture, TheLayoutGrowsByTheTopBarAndTheStripsItShows)
{
    auto editor = open();
    auto& layout = editor->getLayout();
    EXPECT_EQ (layout.getBounds(), juce::Rectangle<int> (0, 0, 648, 429));
    // The panel has 4 pixels on its left, right and bottom and 25 above it: 4 + 640 + 4 = 648 and
    // 25 + 400 + 4 = 429.
    EXPECT_EQ (layout.getPanel()->getBounds(), juce::Rectangle<int> (4, 25, 640, 400));
    EXPECT_EQ (editor->getWidth(), 648);
    EXPECT_EQ (editor->getHeight(), 429 + 4) << "the editor ends 4 pixels below the layout";

    editorClick (layout.getFavouritesToggle());
    // The favourites strip adds 35 pixels and a gap of 2, so 429 becomes 466 and the panel moves
    // down by the same 37.
    EXPECT_EQ (layout.getHeight(), 466);
    EXPECT_EQ (layout.getPanel()->getY(), 25 + 35 + 2);

    editorClick (layout.getAutomationToggle());
    // The automation strip adds 154 pixels: 466 + 154 = 620.
    EXPECT_EQ (layout.getHeight(), 620);

    editorClick (layout.getFavouritesToggle());
    editorClick (layout.getAutomationToggle());
    EXPECT_EQ (layout.getHeight(), 429) << "both strips gone again";
}

TEST_F (EditorFixture, SmallPanelsGetTheLeastLayoutAndLimitsFollowTheLayout)
{
    struct Case { int width, height; bool miniview; int minW, minH, maxW, maxH; };
    // A 250 x 150 panel is made 300 x 200; the layout adds the bar and margins.
    const Case cases[] = {
        { 250, 150, false, 308, 229, 770, 572 },
        { 250, 150, true, 77, 57, 770, 572 },
        { 640, 400, false, 648, 429, 1620, 1072 },
    };
    for (const auto& c : cases)
    {
        auto editor = open (c.width, c.height, c.miniview);
        auto* constrainer = editor->getConstrainer();
        ASSERT_NE (constrainer, nullptr);
        EXPECT_EQ (constrainer->getMinimumWidth(), c.minW) << c.width << (c.miniview ? " miniview" : "");
        EXPECT_EQ (constrainer->getMinimumHeight(), c.minH);
        EXPECT_EQ (constrainer->getMaximumWidth(), c.maxW);
        EXPECT_EQ (constrainer->getMaximumHeight(), c.maxH);
        // The tolerance covers the cut to whole pixels: 77 / 57 is 1.351, while 308 / 229 is
        // 1.345.
        EXPECT_NEAR (constrainer->getFixedAspectRatio(), (double) c.minW / c.minH, 0.02);
    }
}

TEST_F (EditorFixture, AStoredWidthScalesTheLayoutAndTheLastClosedEditorDecidesIt)
{
    settings().setProperty ("width", 972, nullptr); // 1.5 x 648
    {
        auto editor = open();
        EXPECT_EQ (editor->getWidth(), 972);
        const auto scale = editor->getLayout().getTransform();
        EXPECT_FLOAT_EQ (scale.mat00, 1.5f);
        EXPECT_FLOAT_EQ (scale.mat11, 1.5f);
        // The 4 pixels below the layout are not scaled: 429 * 1.5 + 4 = 647.5, cut to 647.
        EXPECT_EQ (editor->getHeight(), (int) (429.0f * 1.5f + 4.0f));

        // The height of 600 does not fit the layout's proportions. The width decides, and the
        // stored height becomes 429 * 800 / 648 + 4, cut to 533.
        editor->setSize (800, 600);
    }
    // Read after the scope above has destroyed the editor, so this is what a closed editor leaves
    // behind.
    EXPECT_EQ ((int) settings()["width"], 800);
    EXPECT_EQ ((int) settings()["height"], (int) (429.0f * 800.0f / 648.0f + 4.0f));

    // Reopened, and after the settings went to their file and came back.
    {
        auto editor = open();
        EXPECT_EQ (editor->getWidth(), 800);
    }
    ASSERT_TRUE (shared->saveSettings (processor.getName(), settings()));
    // Emptying the tree in memory forces the next editor to get its width from the saved file.
    shared->ALLSettings.removeAllChildren (nullptr);
    {
        auto editor = open();
        EXPECT_EQ (editor->getWidth(), 800);
    }
}

TEST_F (EditorFixture, AWidthTallerThanEveryDisplayOpensAtNinetyFivePercentOfIt)
{
    double tallest = 0.0;
    for (const auto& display : juce::Desktop::getInstance().getDisplays().displays)
        tallest = juce::jmax (tallest, (double) display.totalArea.getHeight());
    // Twenty times the normal width asks for a layout 8580 pixels high, to exceed the tallest
    // display.
    settings().setProperty ("width", 648 * 20, nullptr);

    auto editor = open();
    // The limit applies to the layout. The extra 5 allow for the 4 pixels below it and one of
    // rounding.
    EXPECT_LE (editor->getHeight(), (int) (0.95 * tallest) + 5);
    // The width is compared with the limited layout height, not with the editor's height, which
    // includes the strip below the layout.
    EXPECT_NEAR ((double) editor->getWidth() / (double) (int) (0.95 * tallest), 648.0 / 429.0, 0.01);
}

TEST_F (EditorFixture, ANarrowWindowShowsAMiniviewPanelAloneOrSnapsBack)
{
    {
        auto editor = open (640, 400, true);
        // 320 is narrower than the 648 of the layout, so the panel drops the bar and margins and
        // fills the whole window.
        editor->setSize (320, 215);
        EXPECT_TRUE (editor->getLayout().isMiniview());
        EXPECT_EQ (editor->getContent()->getBounds(), juce::Rectangle<int> (0, 0, 320, 215));

        // Back at the layout's own size, the bar and margins return and the panel is at its usual
        // place again.
        editor->setSize (648, 429);
        EXPECT_FALSE (editor->getLayout().isMiniview());
        EXPECT_EQ (editor->getContent()->getBounds(), juce::Rectangle<int> (4, 25, 640, 400));
    }
    {
        auto editor = open (640, 400, false);
        editor->setSize (320, 215);
        EXPECT_EQ (editor->getWidth(), 648) << "without miniview the layout's size comes back";
        EXPECT_EQ (editor->getHeight(), 429);
    }
}

TEST_F (EditorFixture, LiveModeHoldsThePowerOnOnlyWhileTheMouseIsDown)
{
    auto editor = open();
    auto* panel = editor->getContent();
    // Power starts off, so a value of 1 further down can come only from the press.
    processor.enabledParam.setValueNormalised (0.0f, true);

    // Live off: presses change nothing.
    processor.liveParam.setValueNormalised (0.0f, true);
    // A drag that starts and ends at the same point is a plain click.
    kova::test::dragOn (*panel, { 10, 10 }, { 10, 10 });
    EXPECT_EQ (processor.enabledParam.getPlainValue(), 0.0f);

    processor.liveParam.setValueNormalised (1.0f, true);
    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    // The press is built by hand and passed straight to the editor, so the power can be checked
    // between button down and button up. `dragOn` goes through the whole click and shows only the
    // end state.
    const juce::MouseEvent press (source, { 10, 10 }, juce::ModifierKeys::leftButtonModifier, 1.0f, 0.0f, 0.0f,
                                  0.0f, 0.0f, panel, panel, now, { 10, 10 }, now, 1, false);
    // The event was made in the panel's coordinates and is converted to the editor's, as a
    // listener would do.
    editor->mouseDown (press.getEventRelativeTo (editor.get()));
    EXPECT_EQ (processor.enabledParam.getPlainValue(), 1.0f);
    editor->mouseUp (press.getEventRelativeTo (editor.get()));
    EXPECT_EQ (processor.enabledParam.getPlainValue(), 0.0f);

    // A press on a nested child reaches the editor too.
    kova::test::dragOn (*panel, { 10, 10 }, { 10, 10 });
    EXPECT_EQ (processor.enabledParam.getPlainValue(), 0.0f) << "released at the end of the click";
    processor.liveParam.setValueNormalised (0.0f, true);
}

TEST_F (EditorFixture, PlainLettersStayInTheEditorAndShortcutsPass)
{
    auto editor = open();
    // A consumed key goes no further, while an unconsumed one is left for the host. So a bare
    // letter is held back, but Ctrl+A, the space bar and F1 come out as false.
    struct Case { juce::KeyPress key; bool consumed; };
    const Case cases[] = {
        { juce::KeyPress ('a'), true },
        { juce::KeyPress ('a', juce::ModifierKeys::ctrlModifier, 0), false },
        { juce::KeyPress (juce::KeyPress::spaceKey), false },
        { juce::KeyPress ('q'), true }, // the panel's own
        { juce::KeyPress (juce::KeyPress::F1Key), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (editor->keyPressed (c.key), c.consumed) << c.key.getTextDescription();
}

TEST_F (EditorFixture, PaintingRaisesTheSwitchesAndANewParentClearsOne)
{
    shared->editorPainting.store (false);
    auto editor = open();
    kova::test::render (*editor);
    EXPECT_TRUE (shared->editorHasPainted.load());
    EXPECT_TRUE (shared->editorPainting.load());

    // Gaining a parent clears the switch for current painting but leaves the one that records that
    // the editor has painted at all.
    juce::Component parent;
    parent.addAndMakeVisible (*editor);
    EXPECT_FALSE (shared->editorPainting.load());
    EXPECT_TRUE (shared->editorHasPainted.load());
    // `parent` is declared after the editor and destroyed before it, so the editor is detached
    // while both still exist.
    parent.removeChildComponent (editor.get());
}

TEST_F (EditorFixture, TheMainInstanceRestoresItsSeedAndEffectsOnlyStoreTheirs)
{
    auto* sheet = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    ASSERT_NE (sheet, nullptr);
    // The style sheet is the default look and feel for the whole process, so its seed is
    // remembered here and set again at the end.
    const auto before = sheet->getPalette().seed;
    const juce::Colour stored (0xff336699);

    settings().setProperty ("UISeedColor", stored.toString(), nullptr);
    {
        auto effectEditor = open();
        EXPECT_EQ (sheet->getPalette().seed, before) << "not the main instance: not restored";
    }
    EXPECT_EQ (settings()["UISeedColor"].toString(), before.toString()) << "but stored when it closes";

    // Closing the effect's editor has just replaced the stored colour with the current seed, so it
    // has to be written again.
    settings().setProperty ("UISeedColor", stored.toString(), nullptr);
    // Set before the editor opens, because the stored seed is expected to be in place as soon as
    // it has been built.
    processor.setMainPlugin (true);
    {
        auto editor = open();
        EXPECT_EQ (sheet->getPalette().seed, stored);
        // Every child takes its colours from the new seed.
        auto& power = *editor->getLayout().getPowerButton();
        kova::test::render (*editor);
        EXPECT_EQ (power.findColour (10021), stored);
    }
    EXPECT_EQ (settings()["UISeedColor"].toString(), stored.toString());
    EXPECT_TRUE (settings().hasProperty ("contrast"));
    EXPECT_TRUE (settings().hasProperty ("sat"));
    processor.setMainPlugin (false);
    sheet->setSeedColour (before);
}

//==============================================================================
std::vector<int> topLevelIds (const juce::PopupMenu& menu)
{
    std::vector<int> ids;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        ids.push_back (it.getItem().subMenu != nullptr ? -1 : it.getItem().itemID);
    return ids;
}

// The pointer refers to an item inside `menu`, so the menu must stay alive while the result is
// used. Submenus are not searched.
const juce::PopupMenu::Item* findAdmin (const juce::PopupMenu& menu)
{
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().text == "Admin")
            return &it.getItem();
    return nullptr;
}

TEST_F (EditorFixture, TheMainMenuOffersAudioSettingsOnlyStandaloneAndAdminOnlyToStaff)
{
    shared->userData.setProperty ("email", "dev@quillon.example", nullptr);

    struct Case { juce::AudioProcessor::WrapperType wrapper; std::vector<int> ids; };
    const Case cases[] = {
        { juce::AudioProcessor::wrapperType_VST3, { 1, 3, 4 } },
        { juce::AudioProcessor::wrapperType_Standalone, { 1, 2, 3, 4 } },
        { juce::AudioProcessor::wrapperType_Undefined, { 1, 2, 3, 4 } },
    };
    for (const auto& c : cases)
    {
        auto made = madeBy (c.wrapper);
        // The editor is declared after its processor and is therefore destroyed first, while the
        // processor it refers to still exists.
        AP_Editor editor (new Panel (640, 400), made.get());
        EXPECT_EQ (topLevelIds (editor.getLayout().buildMainMenu()), c.ids) << (int) c.wrapper;
    }

    auto editor = open();
    auto& layout = editor->getLayout();

    // The user items show their icon and text.
    const auto userMenu = layout.buildMainMenu();
    juce::PopupMenu::MenuItemIterator first (userMenu);
    ASSERT_TRUE (first.next());
    auto* account = dynamic_cast<CustomMenuItem*> (first.getItem().customComponent.get());
    ASSERT_NE (account, nullptr);
    EXPECT_EQ (account->getText(), "My Account");

    // The entry holds only the ending of the user's address, and that is enough for the Admin
    // submenu to appear in the next menu built.
    shared->getSettings (MySharedData::productSettingsName).setProperty (MySharedData::staffIdentitiesKey, "@quillon.example", nullptr);
    const auto staffMenu = layout.buildMainMenu();
    const auto* admin = findAdmin (staffMenu);
    ASSERT_NE (admin, nullptr);
    ASSERT_NE (admin->subMenu, nullptr);
    std::vector<int> adminIds;
    for (juce::PopupMenu::MenuItemIterator it (*admin->subMenu); it.next();)
        adminIds.push_back (it.getItem().itemID);
    EXPECT_EQ (adminIds, (std::vector<int> { 6, 7, 8, 9, 10, 11, 12, 13 }));

    // The submenu goes as soon as the entry is removed, because `buildMainMenu` decides anew on
    // each call. Both values are shared data, so they are taken out again for later tests.
    shared->getSettings (MySharedData::productSettingsName).removeProperty (MySharedData::staffIdentitiesKey, nullptr);
    EXPECT_EQ (findAdmin (layout.buildMainMenu()), nullptr);
    shared->userData.removeProperty ("email", nullptr);
}

TEST_F (EditorFixture, MenuResultsReachTheirActions)
{
    auto inHost = madeBy (juce::AudioProcessor::wrapperType_VST3);
    auto editor = std::make_unique<AP_Editor> (new Panel (640, 400), inHost.get());
    auto& layout = editor->getLayout();

    layout.handleMenuResult (AP_Layout::mixModsItem);
    EXPECT_TRUE (layout.getAutomationToggle().getToggleState());
    // Only the automation strip is open here: 429 + 154 = 583.
    EXPECT_EQ (layout.getHeight(), 583);

    layout.handleMenuResult (AP_Layout::coloursItem);
    ColorShifter* shifter = nullptr;
    // The layout has no getter for the colour panel, so it is found by type among the children.
    for (auto* child : layout.getChildren())
        if (auto* found = dynamic_cast<ColorShifter*> (child))
            shifter = found;
    ASSERT_NE (shifter, nullptr);
    // 150 pixels wide and centred: 648 / 2 - 75 puts its left edge at 249.
    EXPECT_EQ (shifter->getBounds(), juce::Rectangle<int> (648 / 2 - 75, 0, 150, 150));
    // Destroying a component also removes it from its parent, so the layout does not keep a
    // pointer to the panel.
    delete shifter;

    // Switches flip each time; "No Graph Painting" is ticked while on.
    struct Flip { int id; std::atomic<bool>& flag; };
    const Flip flips[] = { { AP_Layout::showDebugItem, shared->debugMode },
                           { AP_Layout::noGraphPaintingItem, shared->noGraphPainting },
                           { AP_Layout::noAudioProcessingItem, shared->noAudioProcessing } };
    for (const auto& f : flips)
    {
        const bool before = f.flag.load();
        layout.handleMenuResult (f.id);
        EXPECT_NE (f.flag.load(), before) << f.id;
        // The second call checks that the item is a toggle and also leaves the shared switch as it
        // was found.
        layout.handleMenuResult (f.id);
        EXPECT_EQ (f.flag.load(), before) << f.id;
    }

    // Inside a host there is no audio settings page to open.
    const int windowsBefore = juce::Desktop::getInstance().getNumComponents();
    layout.handleMenuResult (AP_Layout::audioSettingsItem);
    layout.showAudioSettings();
    // A settings window would raise the number of components on the desktop, so an equal count
    // means nothing was opened.
    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), windowsBefore);

    // Dismissed menus and unknown ids do nothing.
    layout.handleMenuResult (0);
    layout.handleMenuResult (99);
    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), windowsBefore);
}

// Main menu › Colors in a real window: a drag on the panel's own slider
// recolours the frame and leaves the panel open; a click elsewhere in the
// frame closes it.
TEST_F (EditorFixture, TheColourPanelStaysOpenWhileItsSliderIsDraggedAndClosesOnAClickOutside)
{
    kova::test::ScopedSeedColour seed;
    auto editor = open();
    // Puts the editor in a window of its own. `getPeer` would return null otherwise, and the focus
    // and mouse steps below need the peer.
    editor->addToDesktop (0);
    editor->setVisible (true);
    auto& layout = editor->getLayout();
    // Searches again on each call, because the panel may delete itself at any time while messages
    // are handled.
    const auto findShifter = [&]() -> ColorShifter*
    {
        for (auto* child : layout.getChildren())
            if (auto* found = dynamic_cast<ColorShifter*> (child))
                return found;
        return nullptr;
    };

    // Another test process's window may take the X focus at any moment (and
    // so, rightly, close the panel): an attempt counts only while this
    // window held it throughout.
    bool held = false;
    for (int attempt = 0; attempt < 5 && ! held; ++attempt)
    {
        // Waits up to five seconds until both the window and something inside the layout have the
        // keyboard focus, asking for it again on each check.
        ASSERT_TRUE (kova::test::runMessageLoopUntil ([&]
        {
            layout.grabKeyboardFocus();
            return editor->getPeer()->isFocused() && layout.hasKeyboardFocus (true);
        }, 5000));
        layout.handleMenuResult (AP_Layout::coloursItem);
        // A safe pointer turns null when the panel is deleted, so the checks after the drag can
        // tell whether it is still there.
        juce::Component::SafePointer<ColorShifter> shifter (findShifter());
        ASSERT_NE (shifter.getComponent(), nullptr);
        ASSERT_TRUE (shifter->hasKeyboardFocus (true));
        const auto colourBefore = juce::LookAndFeel::getDefaultLookAndFeel().findColour (10000);

        auto* hue = dynamic_cast<juce::Slider*> (shifter->getChildComponent (0));
        ASSERT_NE (hue, nullptr);
        // Turns a fraction of the slider's width into a point in editor coordinates, 7 pixels
        // below the slider's top.
        const auto at = [&] (float x) { return editor->getLocalPoint (hue, juce::Point<int> ((int) (x * (float) hue->getWidth()), 7)); };
        const double hueBefore = hue->getValue();
        // The drag runs towards the far end from the current hue. A hue of 0.2 is dragged from 0.1
        // to 0.9 of the width, so the value has to change a lot.
        const auto from = at (hueBefore < 0.5 ? 0.1f : 0.9f), to = at (hueBefore < 0.5 ? 0.9f : 0.1f);
        // A slow drag, the way a window manager's pointer grab makes it: the
        // window loses the focus at the press and gets it back just after
        // the release. The panel checks the focus several times meanwhile.
        auto* peer = editor->getPeer();
        const juce::ModifierKeys down (juce::ModifierKeys::leftButtonModifier);
        // Hands mouse events directly to the window's peer, so the real pointer is not involved.
        auto send = [&] (juce::Point<int> point, juce::ModifierKeys mods)
        {
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, point.toFloat(), mods,
                                    juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                    juce::Time::currentTimeMillis());
        };
        send (from, {});
        send (from, down);
        peer->handleFocusLoss();
        // Eight steps of 40 ms keep the button down for about a third of a second without focus,
        // enough for the panel's repeated focus checks to run.
        for (int step = 1; step <= 8; ++step)
        {
            kova::test::runMessageLoop (40);
            send (from + (to - from) * step / 8, down);
        }
        send (to, {});
        kova::test::runMessageLoop (30);
        peer->handleFocusGain();
        bool windowKeptFocus = true;
        // Watches for another 350 ms, so that a panel which closes with a delay is caught and a
        // real loss of focus is noticed.
        const auto until = juce::Time::getMillisecondCounter() + 350;
        while (juce::Time::getMillisecondCounter() < until)
        {
            kova::test::runMessageLoop (10);
            windowKeptFocus = windowKeptFocus && editor->getPeer()->isFocused();
        }
        if (! windowKeptFocus)
        {
            // This attempt does not count. The panel may already be gone, in which case the
            // pointer is null and the delete does nothing; otherwise it is removed so the next
            // attempt starts without one.
            delete shifter.getComponent();
            continue;
        }
        ASSERT_NE (shifter.getComponent(), nullptr) << "the panel closed itself while its slider was used";
        // The pointer crossed 0.8 of the slider's width, so 0.3 leaves room for the track being
        // shorter than the component.
        EXPECT_GT (std::abs (hue->getValue() - hueBefore), 0.3);
        EXPECT_NE (juce::LookAndFeel::getDefaultLookAndFeel().findColour (10000), colourBefore);
        held = true;
    }
    ASSERT_TRUE (held) << "the window never kept the focus for a third of a second";

    // A click on the frame outside the panel.
    const auto outside = editor->getLocalPoint (&layout, juce::Point<int> (20, layout.getHeight() - 20));
    ASSERT_TRUE (kova::test::runMessageLoopUntil ([&]
    {
        // The click is repeated only while the panel is still there, until it has gone or five
        // seconds have passed.
        if (findShifter() != nullptr)
            kova::test::pointerDrag (*editor, outside, outside);
        return findShifter() == nullptr;
    }, 5000));
}

TEST_F (EditorFixture, TheStaffSwitchIsTickedAfterItWasChosen)
{
    auto editor = open();
    auto& layout = editor->getLayout();
    shared->userData.setProperty ("email", "dev@quillon.example", nullptr);
    shared->getSettings (MySharedData::productSettingsName).setProperty (MySharedData::staffIdentitiesKey, "@quillon.example", nullptr);

    const auto ticked = [&]
    {
        // The menu is built anew for each question, since its ticks show the switches as they were
        // when it was built. It stays in a local because `admin` points into it.
        const auto menu = layout.buildMainMenu();
        const auto* admin = findAdmin (menu);
        for (juce::PopupMenu::MenuItemIterator it (*admin->subMenu); it.next();)
            if (it.getItem().itemID == AP_Layout::noGraphPaintingItem)
                return it.getItem().isTicked;
        return false;
    };
    EXPECT_FALSE (ticked());
    // Chosen twice in this test, so the shared switch ends up off again.
    layout.handleMenuResult (AP_Layout::noGraphPaintingItem);
    EXPECT_TRUE (ticked());
    layout.handleMenuResult (AP_Layout::noGraphPaintingItem);
    EXPECT_FALSE (ticked());

    shared->getSettings (MySharedData::productSettingsName).removeProperty (MySharedData::staffIdentitiesKey, nullptr);
    shared->userData.removeProperty ("email", nullptr);
}

TEST_F (EditorFixture, HiddenPresetControlsLeaveOnlyTheSwitchesAutomationAndMenu)
{
    auto editor = open();
    auto& layout = editor->getLayout();
    layout.setPresetControlsVisible (false);
    // Called directly so that the positions and visibility checked below are up to date without
    // waiting for a size change.
    layout.resized();
    for (auto* child : layout.getChildren())
    {
        // The panel and the modulation row are not part of the top bar, and hidden children have
        // nothing to prove.
        if (child == layout.getPanel() || child == (juce::Component*) layout.getModRow() || ! child->isVisible())
            continue;
        const bool allowed = child == (juce::Component*) layout.getPowerButton() || child == (juce::Component*) layout.getLiveButton()
                          || child == &layout.getAutomationToggle() || child == &layout.getMenuButton();
        EXPECT_TRUE (allowed) << child->getName() << " " << child->getComponentID();
    }

    layout.setPresetControlsVisible (true);
    layout.resized();
    EXPECT_TRUE (layout.getSaveButton().isVisible());
    // In the 648-pixel layout the button ends at 324 - 50 = 274, and the menu button starts at
    // 623.
    EXPECT_EQ (layout.getPreviousButton().getRight(), layout.getWidth() / 2 - 50);
    EXPECT_EQ (layout.getMenuButton().getX(), layout.getWidth() - 25);
}

TEST_F (EditorFixture, TheFrameStateFollowsPowerAndLive)
{
    auto editor = open();
    auto& layout = editor->getLayout();
    processor.enabledParam.setValueNormalised (1.0f, true);
    processor.liveParam.setValueNormalised (0.0f, true);
    // The timer callback is run by hand, so each state can be checked tick by tick without waiting
    // for a real timer.
    layout.timerCallback();
    EXPECT_EQ (layout.getFrameState(), 0);

    processor.enabledParam.setValueNormalised (0.0f, true);
    layout.timerCallback();
    EXPECT_EQ (layout.getFrameState(), 1);

    // Power off while live: the state alternates on every tick.
    processor.liveParam.setValueNormalised (1.0f, true);
    // The state was 1 from the tick before, so the first live tick gives 2 and the next one gives
    // 1 again.
    layout.timerCallback();
    EXPECT_EQ (layout.getFrameState(), 2);
    layout.timerCallback();
    EXPECT_EQ (layout.getFrameState(), 1);

    // Off dims everything below the top bar.
    processor.liveParam.setValueNormalised (0.0f, true);
    // Live is switched off first, so the two pictures differ only in the power setting. The pixel
    // compared lies inside the panel, below the 25-pixel bar.
    const auto dimmed = kova::test::render (layout);
    processor.enabledParam.setValueNormalised (1.0f, true);
    const auto normal = kova::test::render (layout);
    EXPECT_NE (dimmed.getPixelAt (300, 200), normal.getPixelAt (300, 200));
}

TEST_F (EditorFixture, NarrowWindowsGetNoDarkenedGlowEdges)
{
    struct Case { int width; bool darkEdges; };
    for (const auto& c : { Case { 400, false }, Case { 900, true } })
    {
        auto editor = open (c.width, 300);
        // The glow image is made during painting, so the layout must be rendered before the image
        // is read.
        kova::test::render (editor->getLayout());
        const auto& glow = editor->getLayout().getGlowImage();
        ASSERT_TRUE (glow.isValid());
        // The opacity of the corner pixel stands for the darkened edge: nearly clear in the narrow
        // window, clearly visible in the wide one.
        const float corner = glow.getPixelAt (0, 0).getFloatAlpha();
        if (c.darkEdges)
            EXPECT_GT (corner, 0.1f) << c.width;
        else
            EXPECT_LT (corner, 0.05f) << c.width;
    }
}

// The glow and grain are kept as one picture between repaints; a stale glow
// (a move, a resize, a new colour) must reach the screen, not the old copy.
TEST_F (EditorFixture, TheBackdropFollowsTheGlowWhenItGoesStale)
{
    auto editor = open (900, 300);
    auto& layout = editor->getLayout();
    // The first rendering fills the kept picture. Without it, the second one would have no old
    // copy that could wrongly be reused.
    kova::test::render (layout);
    layout.setColour (10000, juce::Colours::red); // the frame's background colour
    layout.markGlowStale();
    const auto after = kova::test::render (layout);

    // In the frame's corners the picture is the background with the glow's
    // corner laid over it (the grain is too faint to count).
    const auto& glow = layout.getGlowImage();
    const auto expected = juce::Colours::red.overlaidWith (glow.getPixelAt (0, 0));
    // Top left and bottom left, one pixel in from the edge, where the panel does not cover the
    // frame.
    for (const auto& corner : { juce::Point<int> (1, 1), juce::Point<int> (1, after.getHeight() - 2) })
    {
        const auto seen = after.getPixelAt (corner.x, corner.y);
        EXPECT_NEAR (seen.getRed(), expected.getRed(), 6) << corner.toString();
        EXPECT_NEAR (seen.getGreen(), expected.getGreen(), 6) << corner.toString();
        EXPECT_NEAR (seen.getBlue(), expected.getBlue(), 6) << corner.toString();
    }
}

// The processor keeps playing on its own thread while editors come and go.
TEST_F (EditorFixture, OpeningAndClosingWhilePlayingIsSafe)
{
    // Must come before the thread starts, since the thread calls `processBlock` straight away with
    // blocks of 256 samples.
    processor.prepareToPlay (48000.0, 256);
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        while (! stop.load())
        {
            buffer.clear();
            processor.processBlock (buffer, midi);
            blocks.fetch_add (1);
            std::this_thread::yield();
        }
    });

    for (int round = 0; round < 5; ++round)
    {
        // Taken before the editor is created, so the wait below asks for at least three more
        // blocks finished since then.
        const int before = blocks.load();
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        kova::test::render (*editor);
        // Deliberately not fatal: leaving the test early would destroy a running std::thread,
        // which ends the whole process.
        EXPECT_TRUE (runMessageLoopUntil ([&] { return blocks.load() > before + 2; }));
    }
    stop.store (true);
    // The thread uses the processor and local variables by reference, so it has to finish before
    // the resources are released and the test returns.
    audio.join();
    processor.releaseResources();
}

TEST_F (EditorFixture, SnapshotsAtTwoZooms)
{
    for (const int width : { 648, 972 })
    {
        // The width is stored before opening, so the editor comes up at zoom 1.0 or 1.5. The
        // snapshots are named after these percentages.
        settings().setProperty ("width", width, nullptr);
        auto editor = open();
        ASSERT_EQ (editor->getWidth(), width);
        kova::test::snapshot (*editor, width == 648 ? "100" : "150");
    }
}
} // namespace
