/*
 * Checks the message window that sizes itself to its text, appears on the desktop and later
 * deletes itself. Windows made directly are watched through a SafePointer, which turns null on
 * deletion; those made by a worker thread are found by counting the desktop's components before
 * and after. Showing and deleting both depend on the message loop, so the tests run it until the
 * expected state is reached.
 */
#include <gtest/gtest.h>

#include "framework/MidiLearner.h"
#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "ui/DisplayWindow.h"

#include <thread>

namespace
{
using kova::test::runMessageLoopUntil;

// Sees only windows that have been added to the desktop; one that is built but not yet shown is
// not counted.
int countDisplayWindows()
{
    int count = 0;
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (dynamic_cast<DisplayWindow*> (juce::Desktop::getInstance().getComponent (i)) != nullptr)
            ++count;
    return count;
}

bool displayWindowHasDisplay()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

TEST (DisplayWindow, SizeFollowsTheText)
{
    struct Case { const char* text; int width; };
    // The width is 15 px per character plus 80: 20 characters give 20 · 15 + 80 = 380, and an
    // empty text leaves the bare 80.
    for (const auto& c : { Case { "", 80 }, Case { "20 characters here!!", 380 }, Case { "Mapped Key: A", 13 * 15 + 80 } })
    {
        juce::Component::SafePointer<DisplayWindow> window (new DisplayWindow (c.text));
        EXPECT_EQ (window->getWidth(), c.width) << c.text;
        EXPECT_EQ (window->getHeight(), 60);
        delete window.getComponent();
    }
}

TEST (DisplayWindow, ShowsItsTextAndDeletesItself)
{
    juce::Component::SafePointer<DisplayWindow> window (new DisplayWindow ("Preset Saved"));
    EXPECT_EQ (window->getText(), "Preset Saved");

    // The text is drawn: bright pixels in the middle row that an empty
    // message does not have.
    auto brightInMiddleRow = [] (const juce::Image& image)
    {
        int bright = 0;
        for (int x = 1; x < image.getWidth() - 1; ++x) // inside the rim
            bright += image.getPixelAt (x, image.getHeight() / 2).getBrightness() > 0.6f ? 1 : 0;
        return bright;
    };
    std::unique_ptr<DisplayWindow> empty (new DisplayWindow (""));
    // An empty message would be only 80 px wide; equal sizes make the two middle rows comparable.
    empty->setSize (window->getWidth(), window->getHeight());
    EXPECT_GT (brightInMiddleRow (kova::test::snapshot (*window)), 5);
    EXPECT_EQ (brightInMiddleRow (kova::test::snapshot (*empty, "empty")), 0);
    // Must go before the message loop runs: the window would delete itself there and the
    // unique_ptr would delete it again.
    empty.reset();

    // Also stops when the window is already gone or no display exists, so the checks below report
    // the reason instead of a timeout.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return window == nullptr || window->isOnDesktop() || ! displayWindowHasDisplay(); }));
    ASSERT_NE (window.getComponent(), nullptr) << "shown before it fades";
    EXPECT_EQ (window->isOnDesktop(), displayWindowHasDisplay());

    EXPECT_TRUE (runMessageLoopUntil ([&] { return window == nullptr; }));
}

TEST (DisplayWindow, ShowMessageWindowFromAWorkerNeverBlocks)
{
    if (! displayWindowHasDisplay())
        GTEST_FAIL() << "no display: window tests run under xvfb-run";

    const int before = countDisplayWindows();
    // The message thread is busy joining: a call that waited for it would
    // never return.
    std::thread worker ([] { showMessageWindow ("from a worker"); });
    // No message is handled during the join, so the count below still has to be the old one.
    worker.join();
    EXPECT_EQ (countDisplayWindows(), before) << "nothing is built off the message thread";

    EXPECT_TRUE (runMessageLoopUntil ([&] { return countDisplayWindows() == before + 1; }));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return countDisplayWindows() == before; }));
}

TEST (DisplayWindow, LearnNotificationsFromOtherThreadsAreShownOnTheMessageThread)
{
    if (! displayWindowHasDisplay())
        GTEST_FAIL() << "no display: window tests run under xvfb-run";

    // With no handler installed, the notification is expected to arrive as a DisplayWindow.
    MidiLearner::setNotificationHandler (nullptr);
    const int before = countDisplayWindows();
    std::thread worker ([] { MidiLearner::showNotification ("from a worker"); });
    worker.join();
    EXPECT_EQ (countDisplayWindows(), before);

    EXPECT_TRUE (runMessageLoopUntil ([&] { return countDisplayWindows() == before + 1; }));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return countDisplayWindows() == before; }));
}
} // namespace
