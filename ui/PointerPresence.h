#pragma once

#include "ui/BeatTimer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

// Whether the mouse pointer is over a window of the program, told by the
// windows' own enter and exit events. What only matters while the pointer is
// over the program (JUCE's tooltip window and global mouse listeners, which
// keep asking the X server where the pointer is several times a second)
// goes while it is away and comes back on its first enter, which X always
// delivers before a press. The pointer counts as over the program until an
// exit shows it away. Message thread only.
class PointerPresence : private juce::MouseListener,
                        private BeatTimer
{
public:
    struct Client
    {
        virtual ~Client() = default;
        virtual void pointerPresenceChanged (bool overProgram) = 0;
    };

    // The client is told nothing at once: it asks isOverProgram.
    static void add (Client& client);
    static void remove (Client& client);
    static bool isOverProgram();

    // How often new windows are looked for and an exit is weighed.
    static constexpr int intervalMs = 100;

    // For tests: what the next look does at once (new windows, a pending exit).
    static void lookNow();
    static int numWatchedWindows();

private:
    static PointerPresence& instance();
    void timerCallback() override { look(); }
    void look();
    void watchNewWindows();
    void setOver (bool over);

    void mouseEnter (const juce::MouseEvent&) override { setOver (true); }
    void mouseMove (const juce::MouseEvent&) override { setOver (true); }
    void mouseDown (const juce::MouseEvent&) override { setOver (true); }
    void mouseExit (const juce::MouseEvent&) override { exitPending = true; }

    std::vector<Client*> clients;
    std::vector<juce::Component::SafePointer<juce::Component>> watched;
    bool over = true, exitPending = false;
};
