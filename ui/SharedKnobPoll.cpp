/*
 * Keeps a list of clients and runs the timer only while it has entries: add starts it, and remove
 * stops it after the last one.
 */
#include "ui/SharedKnobPoll.h"

#include <algorithm>

SharedKnobPoll& SharedKnobPoll::instance()
{
    static SharedKnobPoll poll;
    return poll;
}

void SharedKnobPoll::add (Client& client)
{
    auto& poll = instance();
    // Adding a client twice leaves one entry, so it is still polled once per tick.
    if (! contains (client))
        poll.clients.push_back (&client);
    if (! poll.isTimerRunning())
        poll.startTimer (intervalMs);
}

void SharedKnobPoll::remove (Client& client)
{
    auto& poll = instance();
    poll.clients.erase (std::remove (poll.clients.begin(), poll.clients.end(), &client), poll.clients.end());
    if (poll.clients.empty())
        poll.stopTimer();
}

bool SharedKnobPoll::contains (const Client& client)
{
    const auto& clients = instance().clients;
    return std::find (clients.begin(), clients.end(), &client) != clients.end();
}

int SharedKnobPoll::size()
{
    return (int) instance().clients.size();
}

void SharedKnobPoll::timerCallback()
{
    // A client may leave (or another be deleted) during the round: each is
    // asked only while it is still listed.
    ticking = clients;
    // The walk is over the copy, as slowPoll may change the list itself and so invalidate its
    // iterators.
    for (auto* client : ticking)
        if (contains (*client))
            client->slowPoll();
}
