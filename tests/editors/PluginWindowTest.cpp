/*
 * Opens real windows for plug-in editors and checks their look, their number and above all their
 * lifetime. Windows are opened directly for a processor or through an effect slot, and the open
 * ones are then looked up in the list that PluginWindow keeps. Closing is tried from several
 * sides: the close button, a call for one processor, a change of a slot's effect and the
 * destruction of a whole main processor. That list is shared by the tests, so each must leave it
 * empty. The last test covers the separate window that lists the known plug-ins.
 */
#include <gtest/gtest.h>

#include "editors/PluginListWindow.h"
#include "editors/PluginWindow.h"
#include "editors/PluginWindowTestProcessor.h"
#include "framework/BuiltInEffectCreator.h"
#include "framework/EffectsHost.h"
#include "framework/InternalPlugin.h"
#include "framework/PluginReferencer.h"
#include "services/KovaConstants.h"
#include "services/MySharedData.h"
#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "support/TestEnvironment.h"
#include "app/PluginFactory.h"

namespace
{
// Windows need an X display: under xvfb-run there is one; without it the
// tests fail and say why rather than pass having tested nothing.
bool pluginWindowHasDisplay()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

// An external plug-in whose editor is 600 x 400.
struct ExternalProcessor : kova::test::EditorSizeProcessor
{
    explicit ExternalProcessor (bool withEditor = true)
        : kova::test::EditorSizeProcessor ("Outside Gain", 600, 400, withEditor) {}
};

// Counts windows of either editor kind. The processor is only compared by address and not used, so
// a test may still ask about one that has since been replaced.
int windowsOf (const juce::AudioProcessor* processor)
{
    int count = 0;
    for (auto* window : PluginWindow::getOpenWindows())
        count += window->getProcessor() == processor ? 1 : 0;
    return count;
}

// The window's place among the desktop's windows, frontmost last; -1 when it is not there.
int desktopIndex (const juce::Component* window)
{
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (juce::Desktop::getInstance().getComponent (i) == window)
            return i;
    return -1;
}

// Two built-in effects loaded into the first two slots of a main processor's chain.
struct MainWithTwoEffects
{
    MainWithTwoEffects()
    {
        synth.reset (dynamic_cast<InternalPlugin*> (createPluginFilter()));
        auto* chain = synth->getEffectsHost();
        first = chain->getSlot (0);
        second = chain->getSlot (1);
        first->getEffect().setPlugin (createBuiltInEffect (4));   // Delay
        second->getEffect().setPlugin (createBuiltInEffect (40)); // Compressor
    }

    // Declared before the slot references, so it is destroyed after they have been released.
    std::unique_ptr<InternalPlugin> synth;
    PluginReferencer::Ptr first, second;
};

// Declared after the processors a test makes: their windows go first.
struct ClosedAtEnd
{
    // Locals are destroyed in reverse order, so this closes windows before the processors declared
    // above it go, even when a failed ASSERT leaves the test early.
    ~ClosedAtEnd() { PluginWindow::closeAll(); }
};

// TearDown runs after the locals of the test body are gone. A window still listed then was closed
// neither by the test nor by the end of its processor.
struct PluginWindowTest : ::testing::Test
{
    // A fatal failure in SetUp makes gtest skip the test body, so no window is attempted without a
    // display.
    void SetUp() override { ASSERT_TRUE (pluginWindowHasDisplay()) << "plug-in windows need a display: run under xvfb-run"; }
    // Every test closes its windows while their processors still exist.
    void TearDown() override { EXPECT_TRUE (PluginWindow::getOpenWindows().isEmpty()); }

    kova::test::ScopedDataFolders folders;
};

TEST_F (PluginWindowTest, AnEditorOf600By400GetsACentredAlwaysOnTopWindowOf610By410)
{
    ExternalProcessor processor;
    auto* window = PluginWindow::openFor (&processor);
    ASSERT_NE (window, nullptr);

    // The window is 10 larger than the editor in both directions: 600 + 10 and 400 + 10.
    EXPECT_EQ (window->getWidth(), 610);
    EXPECT_EQ (window->getHeight(), 410);
    EXPECT_EQ (window->getTitleBarHeight(), 15);
    EXPECT_EQ (window->getName(), "Outside Gain");
    EXPECT_TRUE (window->isAlwaysOnTop());
    EXPECT_TRUE (window->isVisible());
    EXPECT_GE (desktopIndex (window), 0);
    EXPECT_EQ (window->getBackgroundColour(), juce::Colour (0xff000000));
    EXPECT_NE (window->getMinimiseButton(), nullptr);
    EXPECT_NE (window->getCloseButton(), nullptr);
    EXPECT_EQ (window->getMaximiseButton(), nullptr);

    // The user area leaves out panels and docks, so it is the space that the window is centred in.
    // Halving whole pixels can round either way, hence the tolerance of 1.
    const auto area = juce::Desktop::getInstance().getDisplays().getDisplayForRect (window->getBounds())->userArea;
    EXPECT_NEAR (window->getBounds().getCentreX(), area.getCentreX(), 1);
    EXPECT_NEAR (window->getBounds().getCentreY(), area.getCentreY(), 1);

    // The external plug-in's editor is its active one, shown as the content.
    auto* editor = processor.getActiveEditor();
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (window->getContentComponent(), editor);
    EXPECT_EQ (editor->getName(), "Outside Gain");
    kova::test::snapshot (*window);

    // This destroys the window and its editor, so both pointers are stale afterwards; only the
    // processor and the list of open windows are asked from here on.
    window->closeButtonPressed();
    EXPECT_EQ (processor.getActiveEditor(), nullptr) << "the processor heard that its editor went";
    EXPECT_TRUE (PluginWindow::getOpenWindows().isEmpty());
}

TEST_F (PluginWindowTest, OpeningTwiceGivesOneWindowBroughtToTheFront)
{
    ExternalProcessor processor, other;
    ClosedAtEnd closed;
    // The order matters: the other window is opened in between, so it lies above the first one
    // until the third call. Without that, the check on who is in front would pass even if nothing
    // had been raised.
    auto* first = PluginWindow::openFor (&processor);
    auto* between = PluginWindow::openFor (&other);
    auto* again = PluginWindow::openFor (&processor);
    EXPECT_EQ (again, first);
    EXPECT_NE (between, first);
    EXPECT_EQ (PluginWindow::getOpenWindows().size(), 2);
    EXPECT_EQ (windowsOf (&processor), 1);

    // Brought to the front: it stands above the window opened after it.
    EXPECT_GT (desktopIndex (first), desktopIndex (between))
        << "the first window is in front again";

    // A null processor opens nothing.
    EXPECT_EQ (PluginWindow::openFor (nullptr), nullptr);
    EXPECT_EQ (PluginWindow::getOpenWindows().size(), 2);
}

TEST_F (PluginWindowTest, AProcessorWithoutAnEditorGetsTheGenericOne)
{
    ExternalProcessor processor (false);
    ClosedAtEnd closed;
    auto* window = PluginWindow::openFor (&processor);
    ASSERT_NE (window, nullptr);
    // With no editor of its own to show, the window falls back on JUCE's generic one, while its
    // title is still the processor's name.
    EXPECT_NE (dynamic_cast<juce::GenericAudioProcessorEditor*> (window->getContentComponent()), nullptr);
    EXPECT_EQ (window->getName(), "Outside Gain");

    // Asked for the generic kind, a processor with an editor of its own gets it too, in a window of its own.
    ExternalProcessor withEditor;
    // The first guard is declared before this processor and so would run only after the processor
    // had gone. A second guard, declared after it, closes its windows in time.
    ClosedAtEnd closedToo;
    // Windows are told apart by processor and by editor kind together, so these two calls give two
    // windows, where repeating the same kind would give one.
    auto* own = PluginWindow::openFor (&withEditor, PluginWindow::ownEditor);
    auto* generic = PluginWindow::openFor (&withEditor, PluginWindow::genericEditor);
    EXPECT_NE (own, generic);
    EXPECT_NE (dynamic_cast<juce::GenericAudioProcessorEditor*> (generic->getContentComponent()), nullptr);
    EXPECT_EQ (windowsOf (&withEditor), 2);
    // Closes both kinds at once for this processor.
    PluginWindow::closeAllFor (&withEditor);
    EXPECT_EQ (windowsOf (&withEditor), 0);
    EXPECT_EQ (windowsOf (&processor), 1) << "another processor's window stays";
}

TEST_F (PluginWindowTest, ABuiltInEffectsWindowHoldsAFrameOfItsOwnThatGoesWithIt)
{
    MainWithTwoEffects main;
    auto* delay = main.first->getEffect().getBuiltIn();
    ASSERT_NE (delay, nullptr);

    main.first->openPluginWindow();
    ASSERT_EQ (windowsOf (delay), 1);
    auto* window = PluginWindow::getOpenWindows().getFirst();
    // A SafePointer turns null when its component is deleted, so the check after closing can tell
    // that the frame is gone without touching freed memory.
    juce::Component::SafePointer<juce::Component> frame (window->getContentComponent());
    ASSERT_NE (frame.getComponent(), nullptr);
    EXPECT_NE (dynamic_cast<juce::AudioProcessorEditor*> (frame.getComponent()), nullptr);
    EXPECT_EQ (delay->getActiveEditor(), nullptr) << "made for the window, not the processor's active editor";
    EXPECT_EQ (window->getName(), delay->getName());
    kova::test::snapshot (*window);

    window->closeButtonPressed();
    EXPECT_EQ (frame.getComponent(), nullptr) << "the frame went with its window";
    EXPECT_TRUE (main.first->isLoaded()) << "and nothing else";
    // The same address as before shows that the slot kept its effect and did not load it anew.
    EXPECT_EQ (main.first->getEffect().getBuiltIn(), delay);

    // An empty slot opens nothing.
    auto empty = main.synth->getEffectsHost()->getSlot (2);
    empty->openPluginWindow();
    EXPECT_TRUE (PluginWindow::getOpenWindows().isEmpty());
}

TEST_F (PluginWindowTest, ReplacingOrUnloadingASlotsEffectClosesItsWindowAndNoOther)
{
    MainWithTwoEffects main;
    // Fetched while the effects are loaded. After the replacement below, the delay's pointer
    // serves only as an address to look for among the windows.
    auto* delay = main.first->getEffect().getBuiltIn();
    auto* compressor = main.second->getEffect().getBuiltIn();
    main.first->openPluginWindow();
    main.second->openPluginWindow();
    ASSERT_EQ (windowsOf (delay), 1);
    ASSERT_EQ (windowsOf (compressor), 1);

    main.first->getEffect().setPlugin (createBuiltInEffect (42)); // replaced by a graphic equaliser
    EXPECT_EQ (windowsOf (delay), 0);
    EXPECT_EQ (windowsOf (compressor), 1);
    // One window in total also shows that the new effect did not get a window by being loaded.
    EXPECT_EQ (PluginWindow::getOpenWindows().size(), 1);

    main.second->getEffect().unloadPlugin();
    EXPECT_TRUE (PluginWindow::getOpenWindows().isEmpty());
}

TEST_F (PluginWindowTest, DestroyingAMainProcessorClosesItsOwnWindowsOnly)
{
    auto a = std::make_unique<MainWithTwoEffects>();
    auto b = std::make_unique<MainWithTwoEffects>();
    ExternalProcessor outside;
    // Declared last, so it closes the outside processor's window, the one still open at the end of
    // the test. The windows of the two main processors must go by themselves.
    ClosedAtEnd closed;

    for (auto* main : { a.get(), b.get() })
    {
        main->first->openPluginWindow();
        main->second->openPluginWindow();
        PluginWindow::openFor (main->synth.get()); // the synth's own editor in a window
    }
    PluginWindow::openFor (&outside);
    // Each of the two main processors has three windows, two for effects and one for its own
    // editor, and the outside one makes seven. Destroying the first leaves 7 - 3 = 4, destroying
    // the second leaves 1.
    ASSERT_EQ (PluginWindow::getOpenWindows().size(), 7);
    // The windows are asked about by processor after the first instance goes, because a total of
    // four alone would not tell whose windows had stayed.
    auto* bSynth = b->synth.get();
    auto* bDelay = b->first->getEffect().getBuiltIn();
    auto* bCompressor = b->second->getEffect().getBuiltIn();

    // No window is closed by hand here: destroying the processor, with the effects in its chain,
    // has to take its three windows along.
    a.reset();
    EXPECT_EQ (PluginWindow::getOpenWindows().size(), 4) << "the other instance's three and the outside one stay";
    EXPECT_EQ (windowsOf (bSynth), 1);
    EXPECT_EQ (windowsOf (bDelay), 1);
    EXPECT_EQ (windowsOf (bCompressor), 1);
    EXPECT_EQ (windowsOf (&outside), 1);

    b.reset();
    EXPECT_EQ (PluginWindow::getOpenWindows().size(), 1);
    EXPECT_EQ (windowsOf (&outside), 1);
}
// "Manage Plugins" opens the list of known plug-ins in a window of its own,
// a new one each time; the shared state reaches it through what the program
// registered at start.
TEST_F (PluginWindowTest, ManagePluginsOpensANewListWindowEachTime)
{
    auto shared = getSharedData();
    // Searches JUCE's own list of top-level windows, because the command returns only whether it
    // was handled and not the window it opened.
    auto listWindows = []
    {
        juce::Array<PluginListWindow*> found;
        for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
            if (auto* window = dynamic_cast<PluginListWindow*> (juce::TopLevelWindow::getTopLevelWindow (i)))
                found.add (window);
        return found;
    };
    // No list window may be left over from before, or the count of two below would not stand for
    // the two commands.
    ASSERT_TRUE (listWindows().isEmpty());
    EXPECT_TRUE (shared->perform (juce::ApplicationCommandTarget::InvocationInfo (MySharedData::managePluginsCommand)));
    EXPECT_TRUE (shared->perform (juce::ApplicationCommandTarget::InvocationInfo (MySharedData::managePluginsCommand)));
    const auto windows = listWindows();
    ASSERT_EQ (windows.size(), 2);

    auto* window = windows.getFirst();
    EXPECT_EQ (window->getName(), "Available Plugins");
    EXPECT_EQ (window->getTitleBarHeight(), 20);
    EXPECT_TRUE (window->isAlwaysOnTop());
    EXPECT_NE (window->getCloseButton(), nullptr);
    EXPECT_EQ (window->getMinimiseButton(), nullptr);
    EXPECT_EQ (window->getMaximiseButton(), nullptr);
    auto* list = dynamic_cast<juce::PluginListComponent*> (window->getContentComponent());
    ASSERT_NE (list, nullptr);
    EXPECT_TRUE (window->getBackgroundColour().isOpaque());
    EXPECT_TRUE (settingsFolder().isDirectory()) << "the crash record's folder exists for the scanner to write in";
    kova::test::snapshot (*window);

    // The loop runs over the array collected earlier, a copy of the pointers, so the windows can
    // delete themselves without disturbing it. Each pointer is used once and not again.
    for (auto* w : windows)
        w->closeButtonPressed(); // each deletes itself
    EXPECT_TRUE (listWindows().isEmpty());
}
} // namespace
