#include <gtest/gtest.h>

#include "support/ComponentTestSupport.h"
#include "support/TestEnvironment.h"
#include "support/TestProcessor.h"
#include "ui/AP_Editor.h"
#include "ui/PointerPresence.h"

#include <memory>
#include <vector>

// What only matters while the pointer is active over the program goes while
// it is away or still, and comes back with its first enter or move.
namespace
{
using kova::test::runMessageLoopUntil;

struct PresenceLog : PointerPresence::Client
{
    PresenceLog() { PointerPresence::add (*this); }
    ~PresenceLog() override { PointerPresence::remove (*this); }
    void pointerPresenceChanged (bool active) override { told.push_back (active); }
    std::vector<bool> told;
};

// The pointer at a point of the window, as the window's X events deliver it
// (an enter and a leave are moves into and out of the window).
void pointerAt (juce::Component& window, juce::Point<int> at, bool pressed = false)
{
    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);
    const juce::ModifierKeys mods (pressed ? juce::ModifierKeys::leftButtonModifier : 0);
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at.toFloat(), mods,
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                            juce::Time::currentTimeMillis());
}

bool needsDisplay()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr;
}
} // namespace

TEST (PointerPresence, AwayAfterAnExitLeavesNoWindowUnderThePointerOrAQuietWhileAndBackOnTheNextMove)
{
    if (needsDisplay())
        GTEST_FAIL() << "window tests need a display: run them under xvfb-run";
    juce::Component window, inner;
    window.setBounds (100, 100, 300, 200);
    inner.setBounds (50, 50, 100, 100);
    window.addAndMakeVisible (inner);
    window.addToDesktop (0);
    window.setVisible (true);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return window.getPeer() != nullptr; }));

    PresenceLog log;
    EXPECT_TRUE (PointerPresence::isActive()) << "active until an exit or a quiet while shows otherwise";
    PointerPresence::lookNow();
    EXPECT_GE (PointerPresence::numWatchedWindows(), 1);

    // Moves inside the window, from child to child, keep it over.
    pointerAt (window, { 10, 10 });
    pointerAt (window, { 80, 80 });
    pointerAt (window, { 10, 10 });
    PointerPresence::lookNow();
    EXPECT_TRUE (PointerPresence::isActive());
    EXPECT_TRUE (log.told.empty());

    // Out of the window: away from the next look on, and told once.
    pointerAt (window, { -40, -40 });
    PointerPresence::lookNow();
    EXPECT_FALSE (PointerPresence::isActive());
    EXPECT_EQ (log.told, (std::vector<bool> { false }));
    PointerPresence::lookNow();
    EXPECT_EQ (log.told.size(), 1u) << "a second look tells nothing new";

    // The first enter brings it back at once, before any press.
    pointerAt (window, { 80, 80 });
    EXPECT_TRUE (PointerPresence::isActive());
    EXPECT_EQ (log.told, (std::vector<bool> { false, true }));

    // A drag that leaves the window keeps it over while it lasts.
    pointerAt (window, { 80, 80 }, true);
    pointerAt (window, { -40, -40 }, true);
    PointerPresence::lookNow();
    EXPECT_TRUE (PointerPresence::isActive());
    pointerAt (window, { -40, -40 });
    PointerPresence::lookNow();
    EXPECT_FALSE (PointerPresence::isActive()) << "released outside: away";
    pointerAt (window, { 10, 10 });
    EXPECT_TRUE (PointerPresence::isActive());

    // Still over the window for the quiet while: inactive, until it moves.
    PointerPresence::setQuietMs (0);
    PointerPresence::lookNow();
    EXPECT_FALSE (PointerPresence::isActive());
    pointerAt (window, { 11, 10 });
    EXPECT_TRUE (PointerPresence::isActive());
    PointerPresence::setQuietMs (PointerPresence::defaultQuietMs);
    PointerPresence::lookNow();
    EXPECT_TRUE (PointerPresence::isActive()) << "moved just now";
}

TEST (PointerPresence, TheEditorsTooltipWindowLivesOnlyWhileThePointerIsActiveOverTheProgram)
{
    if (needsDisplay())
        GTEST_FAIL() << "window tests need a display: run them under xvfb-run";
    kova::test::ScopedDataFolders folders;
    kova::test::PassThroughProcessor processor;
    auto panel = std::make_unique<juce::Component>();
    panel->setSize (400, 300);
    auto editor = std::make_unique<AP_Editor> (panel.release(), &processor);
    editor->addToDesktop (0);
    editor->setVisible (true);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return editor->getPeer() != nullptr; }));
    auto& layout = editor->getLayout();
    EXPECT_TRUE (layout.hasTooltipWindow());
    // A window put on screen is watched from the next look on.
    PointerPresence::lookNow();

    pointerAt (*editor, { 200, 150 });
    pointerAt (*editor, { -60, -60 });
    // The editor's own beat makes the look.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! layout.hasTooltipWindow(); }));
    EXPECT_FALSE (PointerPresence::isActive());

    pointerAt (*editor, { 200, 150 });
    EXPECT_TRUE (layout.hasTooltipWindow()) << "back with the first enter";

    // Still over the editor: gone after the quiet while, back with a move.
    PointerPresence::setQuietMs (0);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! layout.hasTooltipWindow(); }));
    pointerAt (*editor, { 201, 150 });
    EXPECT_TRUE (layout.hasTooltipWindow());
    PointerPresence::setQuietMs (PointerPresence::defaultQuietMs);
    editor.reset();
}
