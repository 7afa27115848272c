/*
 * Checks Xlib's queue on a timer and wakes JUCE's message loop with an empty client message when
 * events wait there. The timer starts only where an X display is open; on other platforms check
 * just returns false.
 */
#include "app/StrandedXEvents.h"

#include <juce_gui_basics/juce_gui_basics.h>

#if JUCE_LINUX || JUCE_BSD
namespace juce
{
// The hidden window of JUCE's message loop: events sent to it are read and
// dropped, which is all the wake-up needs.
extern ::Window juce_messageWindowHandle;
}
#endif

StrandedXEvents::StrandedXEvents()
{
#if JUCE_LINUX || JUCE_BSD
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = system != nullptr ? system->getDisplay() : nullptr;
    if (display == nullptr)
        return;
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        // Fetched once and kept, because interning an atom is a round trip to the server.
        wakeAtom = juce::X11Symbols::getInstance()->xInternAtom (display, "KOVA_WAKE", False);
    }
    startTimer (intervalMs);
#endif
}

StrandedXEvents::~StrandedXEvents()
{
    stopTimer();
}

bool StrandedXEvents::check()
{
#if JUCE_LINUX || JUCE_BSD
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = system != nullptr ? system->getDisplay() : nullptr;
    if (display == nullptr || juce::juce_messageWindowHandle == 0)
        return false;

    auto* x = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    // QueuedAlready counts what Xlib has already read, without touching the connection.
    if (x->xEventsQueued (display, QueuedAlready) == 0)
        return false;

    XEvent wake {};
    wake.xclient.type = ClientMessage;
    wake.xclient.window = juce::juce_messageWindowHandle;
    wake.xclient.message_type = (Atom) wakeAtom;
    wake.xclient.format = 32;
    x->xSendEvent (display, juce::juce_messageWindowHandle, False, NoEventMask, &wake);
    // Xlib buffers the request, so without this it could sit unsent on an idle display.
    x->xFlush (display);
    return true;
#else
    return false;
#endif
}
