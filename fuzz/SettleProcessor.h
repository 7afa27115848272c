#pragma once

#include "framework/InternalPlugin.h"

namespace juce
{
// JUCE's own dispatch step (its plug-in wrappers declare it the same way).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

// Runs the posted messages (a restore's start of its load job, a chain
// slot's load) and waits for the workers, until nothing is posted and the
// processor is idle. False when that took more than 20 s.
inline bool settleProcessor (InternalPlugin& processor)
{
    const auto limit = juce::Time::getMillisecondCounter() + 20000;
    for (;;)
    {
        bool dispatched = false;
        while (juce::dispatchNextMessageOnSystemQueue (true))
            dispatched = true;
        if (! dispatched && ! processor.isLoading())
            return true;
        if (juce::Time::getMillisecondCounter() > limit)
            return false;
        juce::Thread::yield();
    }
}
