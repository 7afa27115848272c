#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/StrandedXEvents.h"
#include "support/ComponentTestSupport.h"
#include "support/PrivateXServer.h"

namespace
{
using kova::test::runMessageLoop;
using kova::test::runMessageLoopUntil;

struct CloseCountingWindow : juce::DocumentWindow
{
    CloseCountingWindow() : juce::DocumentWindow ("stranded close", juce::Colours::black, juce::DocumentWindow::closeButton)
    {
        setSize (240, 120);
        addToDesktop();
        setVisible (true);
    }
    void closeButtonPressed() override { ++presses; }
    int presses = 0;
};

// A press of the close button that reaches the program while its message
// thread waits for an answer of the X server (JUCE's tooltip and desktop
// timers ask where the mouse is several times a second) lands in Xlib's
// queue, where JUCE's loop does not look: it waited for the next X event.
// The check finds it there and has the loop read it.
TEST (StrandedXEvents, ACloseMessageQueuedByARoundTripIsStillAnswered)
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    ASSERT_NE (display, nullptr) << "JUCE has no X connection: run under xvfb-run";
    auto* sender = XOpenDisplay (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).toRawUTF8());
    ASSERT_NE (sender, nullptr);

    CloseCountingWindow window;
    ASSERT_TRUE (runMessageLoopUntil ([&] { return window.getPeer() != nullptr; }));
    runMessageLoop (200); // the window's own events (map, expose, focus) are read
    const auto handle = (Window) window.getPeer()->getNativeHandle();

    StrandedXEvents check;
    for (int round = 1; round <= 3; ++round)
    {
        kova::test::pressCloseButton (sender, handle);
        XSync (sender, False); // the server has passed the press on
        int queued = 0;
        {
            // A round trip on the program's connection reads the press into
            // Xlib's queue: its socket no longer shows anything.
            juce::XWindowSystemUtilities::ScopedXLock lock;
            auto* x = juce::X11Symbols::getInstance();
            x->xSync (display, False);
            queued = x->xEventsQueued (display, QueuedAlready);
        }
        ASSERT_GT (queued, 0) << "round " << round << ": the press is waiting in Xlib's queue";
        EXPECT_TRUE (runMessageLoopUntil ([&] { return window.presses == round; }, 5000))
            << "round " << round << ": the press was not answered";
    }
    EXPECT_EQ (window.presses, 3);
    XCloseDisplay (sender);
}
} // namespace
