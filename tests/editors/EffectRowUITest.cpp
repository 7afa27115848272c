/*
 * Puts the rows of an effects chain on screen and checks that each follows its slot: the panel or
 * knobs it shows, its buttons, its layout and the plug-in window it opens. Effects are loaded and
 * unloaded through the chain, which finishes some of that work in messages, so tests run the
 * message loop until the effect reports its new state and only then call refreshFromEffect on the
 * row. The list of known plug-ins and the open plug-in windows are shared beyond a single row, so
 * they are cleaned up after use.
 */
#include "editors/EffectsRackTestSupport.h"

#include "editors/ControlsContainer.h"
#include "editors/EffectMenu.h"
#include "editors/EffectRowUI.h"
#include "editors/PluginWindow.h"
#include "framework/GainProcessor.h"
#include "framework/MidiParam.h"
#include "support/Snapshot.h"

using kova::test::runMessageLoop;
using kova::test::runMessageLoopUntil;

namespace
{
// A VST3 bundle keeps its binary two folders down: from Name.vst3/Contents/x86_64-linux the two
// steps up give Name.vst3, the path a format scans.
juce::File testBundle()
{
    return juce::File (KOVA_TEST_VST3_BINARY_DIR).getParentDirectory().getParentDirectory();
}

struct EffectRowUITest : kova::test::RackOnScreen
{
    void SetUp() override
    {
        RackOnScreen::SetUp();
        // Asks for the last slot before the controls are made, since the loop below expects a row
        // for each of the slots 0 to 3.
        chain->getSlot (3);
        controls = chain->createControls();
        for (int i = 0; i < 4; ++i)
        {
            // The first two controls are not effect rows (the second is the chain's
            // ControlsContainer), so slot 0 has its row at 2 and slot 3 at 5.
            rows[i] = dynamic_cast<EffectRowUI*> (controls->getUnchecked (2 + i));
            ASSERT_NE (rows[i], nullptr);
            window.addAndMakeVisible (rows[i]);
        }
    }

    void TearDown() override
    {
        // The order matters: windows onto plug-ins close first, then the rows go, and only then
        // does the base class take down the rack they are linked to.
        PluginWindow::closeAll();
        controls.reset();
        RackOnScreen::TearDown();
    }

    // Owns the rows. The window shows them without owning them, and the pointers in rows dangle
    // once this is reset.
    std::unique_ptr<juce::OwnedArray<juce::Component>> controls;
    EffectRowUI* rows[4] {};
    const juce::PluginDescription gain = builtIn ("Gain", GainProcessor::type);
};
} // namespace

TEST_F (EffectRowUITest, ABuiltInEffectsRowShowsItsOwnPanelUntilTheSlotEmpties)
{
    auto& row = *rows[1];
    row.refreshFromEffect();
    EXPECT_EQ (row.getName(), "Effect");
    EXPECT_EQ (row.getEffectPanel(), nullptr);
    EXPECT_FALSE (row.getSaveButton().isVisible());
    EXPECT_EQ (row.getTooltip(), "Effect Control\nAdd an effect here");
    // The count is shared by all rows, so the test compares differences, never absolute numbers.
    const int liveBefore = EffectRowUI::getNumLiveRows();

    load (1, builtIn ("Compressor", 40));
    row.refreshFromEffect();
    auto* panel = row.getEffectPanel();
    ASSERT_NE (panel, nullptr);
    EXPECT_EQ (row.getName(), "Compressor");
    EXPECT_EQ (EffectRowUI::getNumLiveRows(), liveBefore + 1);
    EXPECT_TRUE (row.getSaveButton().isVisible());
    EXPECT_TRUE (row.getBrowseButton().isVisible());
    EXPECT_TRUE (row.getLoadButton().getToggleState());
    EXPECT_TRUE (row.getMixKnob().isVisible());
    // The knob must hold this very parameter object of the slot's effect, not one of equal value.
    EXPECT_EQ (row.getMixKnob().getParameter(), &chain->getEffect (1)->mix);
    EXPECT_EQ (panel->getPosition(), juce::Point<int> (20, 22));
    EXPECT_EQ (panel->getWidth(), row.getWidth() - 40);
    // The buttons are 15 wide and placed from the right edge: load starts 17 from it, leaving a
    // gap of 2, and view starts at 17 + 15 = 32, directly to its left.
    EXPECT_EQ (row.getLoadButton().getBounds(), juce::Rectangle<int> (row.getWidth() - 17, 2, 15, 15));
    EXPECT_EQ (row.getViewButton().getBounds(), juce::Rectangle<int> (row.getWidth() - 32, 2, 15, 15));
    EXPECT_EQ (row.getMeter().getBounds(), juce::Rectangle<int> (row.getWidth() - 15, row.getHeight() - 50, 10, 40));
    kova::test::snapshot (row, "_compressor");

    // The load button of a loaded row unloads it: the panel and the live entry go.
    row.buttonClicked (&row.getLoadButton());
    // The click only starts the unloading; a refresh before it is done would still find the old
    // effect.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! chain->getEffect (1)->isLoaded(); }));
    row.refreshFromEffect();
    EXPECT_EQ (row.getEffectPanel(), nullptr);
    EXPECT_EQ (EffectRowUI::getNumLiveRows(), liveBefore);
    EXPECT_EQ (row.getName(), "Effect");
    EXPECT_FALSE (row.getLoadButton().getToggleState());
    EXPECT_FALSE (row.getSaveButton().isVisible());
}

TEST_F (EffectRowUITest, ReplacingTheEffectDropsThePanelMadeForTheOldOne)
{
    auto& row = *rows[0];
    load (0, builtIn ("Delay", 4));
    row.refreshFromEffect();
    ASSERT_NE (row.getEffectPanel(), nullptr);
    // Kept only to compare addresses. The object is gone after the next load, so it must not be
    // followed.
    const auto* delay = chain->getEffect (0)->getInstance();

    // The chain deletes the old processor: the row lets its panel go first.
    load (0, builtIn ("Chorus", 15));
    EXPECT_NE (chain->getEffect (0)->getInstance(), delay);
    row.refreshFromEffect();
    ASSERT_NE (row.getEffectPanel(), nullptr);
    EXPECT_EQ (row.getName(), "Chorus");
    // The picture is not used: the painting itself is the check, as it runs through whichever
    // panel the row now holds.
    kova::test::render (row);
}

TEST_F (EffectRowUITest, AnExternalPlugInsRowShowsKnobsOnItsParametersAndOpensItsWindow)
{
    juce::OwnedArray<juce::PluginDescription> found;
    juce::VST3PluginFormat format;
    format.findAllTypesForFile (found, testBundle().getFullPathName());
    ASSERT_EQ (found.size(), 1);
    // The effect menu can offer the plug-in only once the shared list knows it; the last line of
    // the test takes it out again.
    shared->knownPluginList.addType (*found[0]);

    // From the menu, as a user would pick it.
    const int id = kova::test::menuItemId (EffectMenu::build(), found[0]->name);
    // JUCE reserves item id 0 for "nothing chosen", so a real entry has another id.
    ASSERT_NE (id, 0);
    EffectMenu::effectMenuResult (id, chain->getSlot (2).get());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return chain->getEffect (2)->isLoaded(); }));
    auto* plugin = chain->getPlugin (2);
    ASSERT_NE (plugin, nullptr);
    EXPECT_FALSE (chain->getEffect (2)->isNative());
    const int n = plugin->getParameters().size();
    ASSERT_EQ (n, 4); // its three and the bypass the host adds

    // 300 × 200: H = 100, columns = min (n / 2 + 1, 270 / 75) = 3, all four shown.
    auto& row = *rows[2];
    row.setSize (300, 200);
    row.refreshFromEffect();
    EXPECT_EQ (row.getEffectPanel(), nullptr);
    ASSERT_GE (row.getNumKnobs(), 4);
    const juce::Rectangle<int> places[] = { { 25, 35, 70, 60 }, { 100, 35, 70, 60 }, { 175, 35, 70, 60 }, { 25, 120, 70, 60 } };
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (row.getKnob (i)->getBounds(), places[i]) << i;
        EXPECT_TRUE (row.getKnob (i)->isVisible()) << i;
        EXPECT_EQ (row.getKnob (i)->getParameter(), chain->getEffect (2)->getExistingParam (i)) << i;
    }
    EXPECT_EQ (row.getKnob (0)->getName(), "Gain");

    // The view button shows the plug-in's own window, once.
    row.buttonClicked (&row.getViewButton());
    row.buttonClicked (&row.getViewButton());
    int windows = 0;
    // Counts only windows of this plug-in, so the second click must not have opened another one
    // for it.
    for (auto* window : PluginWindow::getOpenWindows())
        windows += window->getProcessor() == plugin ? 1 : 0;
    EXPECT_EQ (windows, 1);

    // Its state restores with the session: a fresh chain loads it with the value.
    chain->getEffect (2)->getExistingParam (0)->setValueNormalised (0.8f, true);
    runMessageLoop (30);
    juce::ValueTree session ("session");
    chain->saveChain (session);

    // A separate owner with a chain of its own, so the value 0.8 can reach it only through the
    // session tree.
    kova::test::PassThroughProcessor restoredOwner;
    auto& restored = restoredOwner.createEffectsHost ("FXHost", "Synth Effects", 4);
    restored.loadChain (session);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return restored.getPlugin (2) != nullptr; }));
    runMessageLoop (30);
    // Checked on both sides: the plug-in's own parameter and the one the chain keeps for it must
    // agree.
    EXPECT_NEAR (restored.getPlugin (2)->getParameters()[0]->getValue(), 0.8f, 1.0e-4f);
    EXPECT_NEAR (restored.getEffect (2)->getExistingParam (0)->getValue(), 0.8f, 1.0e-4f);

    // Unloading closes its window.
    chain->getSlot (2)->clear();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! chain->getEffect (2)->isLoaded(); }));
    // Clearing the slot has to close the window as well, since it shows an editor of the processor
    // that goes away.
    EXPECT_TRUE (PluginWindow::getOpenWindows().isEmpty());
    shared->knownPluginList.removeType (*found[0]);
}

TEST_F (EffectRowUITest, TheAutomationButtonWidensAndNarrowsTheRowAndKeysUnload)
{
    load (0, gain);
    auto& row = *rows[0];
    row.refreshFromEffect();
    const int width = row.getWidth();
    // Set without notification and then clicked by hand, so the row's handler runs exactly once
    // and already sees the new state.
    row.getAutomationButton().setToggleState (true, juce::dontSendNotification);
    row.buttonClicked (&row.getAutomationButton());
    EXPECT_EQ (row.getWidth(), width + 250);
    row.getAutomationButton().setToggleState (false, juce::dontSendNotification);
    row.buttonClicked (&row.getAutomationButton());
    EXPECT_EQ (row.getWidth(), width);

    // Save and browse do nothing for an empty slot; Delete on the row unloads it.
    EXPECT_TRUE (row.keyPressed (juce::KeyPress (juce::KeyPress::deleteKey), &row));
    // Delete is accepted at once, but the slot empties later, so the empty-slot clicks below have
    // to wait for it.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! chain->getEffect (0)->isLoaded(); }));
    row.buttonClicked (&row.getSaveButton());
    row.buttonClicked (&row.getBrowseButton());
    // False leaves the key to the parent components.
    EXPECT_FALSE (row.keyPressed (juce::KeyPress ('a'), &row));
}

TEST_F (EffectRowUITest, TheChainsControlsRowNamesNoControlsAndShowsOnlyItsFrame)
{
    auto* container = dynamic_cast<ControlsContainer*> (controls->getUnchecked (1));
    ASSERT_NE (container, nullptr);
    EXPECT_EQ (container->getNumListButtons(), 0);
    // With no buttons in the list even index 0 is out of range; it and a negative index are
    // refused and leave nothing shown.
    EXPECT_FALSE (container->showControl (0));
    EXPECT_FALSE (container->showControl (-3));
    EXPECT_EQ (container->getShownControl(), nullptr);
    EXPECT_EQ (container->getName(), "Control");
    EXPECT_EQ (container->getTooltip(), "Dynamic Control\n select a control to view");
    EXPECT_TRUE (container->getResizer().isVisible());
    EXPECT_FALSE (container->getCloseButton().isVisible());
    // The container and the rows link to the chain itself, not to a single slot.
    EXPECT_EQ (container->getLinkedObject(), chain);
    EXPECT_EQ (rows[0]->getLinkedObject(), chain);
}
