#pragma once

#include "ui/BeatTimer.h"

#include <vector>

// One slow timer for every knob that sits still: each knob looking out for
// modulation on a timer of its own woke the message thread dozens of times
// more per second than one shared tick does. Message thread only.
class SharedKnobPoll : private BeatTimer
{
public:
    struct Client
    {
        virtual ~Client() = default;
        virtual void slowPoll() = 0;
    };

    static constexpr int intervalMs = 125;

    static void add (Client& client);
    static void remove (Client& client);
    static bool contains (const Client& client);
    // How many clients are polled (for tests).
    static int size();

private:
    static SharedKnobPoll& instance();
    void timerCallback() override;

    std::vector<Client*> clients, ticking;
};
