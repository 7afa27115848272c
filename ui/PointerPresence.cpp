/*
 * Keeps one shared flag saying whether the pointer is active, fed by mouse events from the
 * top-level windows the desktop lists. Moves, drags, wheel turns and presses switch it on at once;
 * an exit is merely noted, and the periodic look() weighs it together with the time since the last
 * move. Registering a client or press listener starts the timer and attaches to the windows, and
 * once both lists are empty everything is detached and the flag goes back to active.
 */
#include "ui/PointerPresence.h"

#include <algorithm>

PointerPresence& PointerPresence::instance()
{
    static PointerPresence presence;
    return presence;
}

void PointerPresence::add (Client& client)
{
    auto& self = instance();
    if (std::find (self.clients.begin(), self.clients.end(), &client) == self.clients.end())
        self.clients.push_back (&client);
    self.startWatching();
}

void PointerPresence::remove (Client& client)
{
    auto& self = instance();
    self.clients.erase (std::remove (self.clients.begin(), self.clients.end(), &client), self.clients.end());
    self.stopWhenUnused();
}

void PointerPresence::addPressListener (juce::MouseListener& listener)
{
    auto& self = instance();
    if (std::find (self.pressListeners.begin(), self.pressListeners.end(), &listener) == self.pressListeners.end())
        self.pressListeners.push_back (&listener);
    self.startWatching();
}

void PointerPresence::removePressListener (juce::MouseListener& listener)
{
    auto& self = instance();
    auto& list = self.pressListeners;
    list.erase (std::remove (list.begin(), list.end(), &listener), list.end());
    self.stopWhenUnused();
}

void PointerPresence::startWatching()
{
    watchNewWindows();
    if (! isTimerRunning())
        startTimer (intervalMs);
}

void PointerPresence::stopWhenUnused()
{
    if (! clients.empty() || ! pressListeners.empty())
        return;
    stopTimer();
    for (auto& window : watched)
        if (window != nullptr)
            window->removeMouseListener (this);
    // The list must be emptied too: watchNewWindows() skips a window it still finds here, so a
    // leftover entry would stay without a listener after the next start.
    watched.clear();
    // A new client starts from the safe side.
    active = true;
    exitPending = false;
    lastMove = juce::Time::getMillisecondCounter();
}

bool PointerPresence::isActive()
{
    return instance().active;
}

void PointerPresence::setQuietMs (int milliseconds)
{
    instance().quietMs = juce::jmax (0, milliseconds);
}

void PointerPresence::lookNow()
{
    instance().look();
}

int PointerPresence::numWatchedWindows()
{
    auto& self = instance();
    return (int) std::count_if (self.watched.begin(), self.watched.end(), [] (auto& w) { return w != nullptr; });
}

void PointerPresence::mouseDown (const juce::MouseEvent& press)
{
    // Clients hear that the pointer is back before the press goes out, so what they set up in
    // response is there when the listeners run.
    moved();
    // A listener may remove itself (or another) while it hears the press.
    const auto hearing = pressListeners;
    for (auto* listener : hearing)
        if (std::find (pressListeners.begin(), pressListeners.end(), listener) != pressListeners.end())
            listener->mouseDown (press);
}

void PointerPresence::moved()
{
    lastMove = juce::Time::getMillisecondCounter();
    exitPending = false;
    setActive (true);
}

void PointerPresence::look()
{
    watchNewWindows();
    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    // Nothing is decided while a button is held; a noted exit waits for a look after the drag.
    if (source.isDragging())
        return;
    if (exitPending)
    {
        exitPending = false;
        // An exit into another window of the program leaves a component
        // under the pointer.
        if (source.getComponentUnderMouse() == nullptr)
        {
            setActive (false);
            return;
        }
    }
    // Unsigned subtraction stays right when the millisecond counter wraps. With the default 3000,
    // a move at 10000 still counts at 12900 and turns quiet at 13000.
    if (juce::Time::getMillisecondCounter() - lastMove >= (juce::uint32) quietMs)
        setActive (false);
}

void PointerPresence::watchNewWindows()
{
    // Safe pointers of deleted windows have become null and are dropped first.
    watched.erase (std::remove_if (watched.begin(), watched.end(), [] (auto& w) { return w == nullptr; }), watched.end());
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
    {
        auto* window = desktop.getComponent (i);
        if (window == nullptr
            || std::any_of (watched.begin(), watched.end(), [window] (auto& w) { return w.getComponent() == window; }))
            continue;
        // The true also delivers events from components nested in the window.
        window->addMouseListener (this, true);
        watched.emplace_back (window);
    }
}

void PointerPresence::setActive (bool nowActive)
{
    if (active == nowActive)
        return;
    active = nowActive;
    // A client may remove itself (or another) while it is told.
    const auto told = clients;
    for (auto* client : told)
        if (std::find (clients.begin(), clients.end(), client) != clients.end())
            client->pointerPresenceChanged (active);
}
