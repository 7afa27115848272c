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
    self.watchNewWindows();
    if (! self.isTimerRunning())
        self.startTimer (intervalMs);
}

void PointerPresence::remove (Client& client)
{
    auto& self = instance();
    self.clients.erase (std::remove (self.clients.begin(), self.clients.end(), &client), self.clients.end());
    if (! self.clients.empty())
        return;
    self.stopTimer();
    for (auto& window : self.watched)
        if (window != nullptr)
            window->removeMouseListener (&self);
    self.watched.clear();
    // A new client starts from the safe side.
    self.over = true;
    self.exitPending = false;
}

bool PointerPresence::isOverProgram()
{
    return instance().over;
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

void PointerPresence::look()
{
    watchNewWindows();
    if (! exitPending)
        return;
    exitPending = false;
    // An exit into another window of the program leaves a component under
    // the pointer; a drag keeps its component while it lasts.
    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    if (source.getComponentUnderMouse() == nullptr && ! source.isDragging())
        setOver (false);
}

void PointerPresence::watchNewWindows()
{
    watched.erase (std::remove_if (watched.begin(), watched.end(), [] (auto& w) { return w == nullptr; }), watched.end());
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
    {
        auto* window = desktop.getComponent (i);
        if (window == nullptr
            || std::any_of (watched.begin(), watched.end(), [window] (auto& w) { return w.getComponent() == window; }))
            continue;
        window->addMouseListener (this, true);
        watched.emplace_back (window);
    }
}

void PointerPresence::setOver (bool nowOver)
{
    if (nowOver)
        exitPending = false;
    if (over == nowOver)
        return;
    over = nowOver;
    // A client may remove itself (or another) while it is told.
    const auto told = clients;
    for (auto* client : told)
        if (std::find (clients.begin(), clients.end(), client) != clients.end())
            client->pointerPresenceChanged (over);
}
