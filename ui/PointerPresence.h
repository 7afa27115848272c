#pragma once

#include "ui/BeatTimer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

// Whether the mouse pointer is over a window of the program and has moved
// lately, told by the windows' own mouse events, and every press in any
// window of the program. JUCE's tooltip window and its global mouse
// listeners ask the X server where the pointer is several times a second;
// what needs them lives only while the pointer is active over the program:
// they go once it has left every window, or sat still a while, and come back
// with its first move or enter, which X delivers before a press. The pointer
// counts as active until an exit or a quiet while shows otherwise. Presses
// reach their listeners through the windows themselves, with no desktop-wide
// listener. Message thread only.
class PointerPresence : private juce::MouseListener,
                        private BeatTimer
{
public:
    struct Client
    {
        virtual ~Client() = default;
        virtual void pointerPresenceChanged (bool active) = 0;
    };

    // The client is told nothing at once: it asks isActive.
    static void add (Client& client);
    static void remove (Client& client);
    static bool isActive();

    // Hears every press in any window of the program, after the pressed
    // component itself.
    static void addPressListener (juce::MouseListener& listener);
    static void removePressListener (juce::MouseListener& listener);

    // How often new windows are looked for and an exit or quiet is weighed.
    static constexpr int intervalMs = 100;
    // A pointer still this long over the program counts as quiet.
    static constexpr int defaultQuietMs = 3000;
    static void setQuietMs (int milliseconds);

    // For tests: what the next look does, at once.
    static void lookNow();
    static int numWatchedWindows();

private:
    static PointerPresence& instance();
    void timerCallback() override { look(); }
    void look();
    void watchNewWindows();
    void startWatching();
    void stopWhenUnused();
    void setActive (bool active);
    void moved();

    void mouseEnter (const juce::MouseEvent&) override { moved(); }
    void mouseMove (const juce::MouseEvent&) override { moved(); }
    void mouseDrag (const juce::MouseEvent&) override { moved(); }
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override { moved(); }
    void mouseDown (const juce::MouseEvent& press) override;
    void mouseExit (const juce::MouseEvent&) override { exitPending = true; }

    std::vector<Client*> clients;
    std::vector<juce::MouseListener*> pressListeners;
    std::vector<juce::Component::SafePointer<juce::Component>> watched;
    bool active = true, exitPending = false;
    juce::uint32 lastMove = juce::Time::getMillisecondCounter();
    int quietMs = defaultQuietMs;
};
