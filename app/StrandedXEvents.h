#pragma once

#include "ui/BeatTimer.h"

// Hands on X events that would otherwise wait unseen. JUCE reads the X
// connection only when its socket turns readable, but any round trip to the
// server on the message thread (JUCE's tooltip and desktop timers ask where
// the mouse is several times a second) moves the events that arrived
// meanwhile into Xlib's queue, where the socket no longer shows them: on an
// idle display such an event, a press of the close button among them, waited
// until some other event came in. On every beat this looks into that queue
// (no round trip) and, when it holds events, sends the program an empty
// message of its own, which makes JUCE read them all. Message thread only;
// does nothing without an X display.
class StrandedXEvents : private BeatTimer
{
public:
    StrandedXEvents();
    ~StrandedXEvents() override;

    // Looks now; true when it found events waiting and woke the loop.
    bool check();

    static constexpr int intervalMs = 33;

private:
    void timerCallback() override { check(); }

    unsigned long wakeAtom = 0;
};
