#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

// The door through which a processor's own message-thread work (its timer's
// ticks, its asynchronous updates, the messages it posts) reaches it. The
// processor closes it when it begins to close, before any of its parts go:
// work that arrives later does nothing, and work already running is waited
// out by the close. A message a processor posts holds the gate by shared
// ownership, so it may outlive the processor and still find the gate shut.
// A WeakReference cannot do this: it reads as valid until the base
// destructor runs, while the host's thread is already tearing the rest down.
class MessageGate
{
public:
    // Runs fn unless the gate is closed; true when it ran. The same thread
    // may pass again from within fn (the lock is re-entrant).
    template <typename Fn>
    bool run (Fn&& fn)
    {
        const juce::ScopedLock lock (section);
        if (closed)
            return false;
        fn();
        return true;
    }

    // From here on nothing passes; returns once the work that passed last
    // has finished (unless it runs on this very thread, inside fn).
    void close()
    {
        const juce::ScopedLock lock (section);
        closed = true;
    }

    bool isClosed() const
    {
        const juce::ScopedLock lock (section);
        return closed;
    }

    // Posts fn to the message thread, to run there through this gate.
    static void post (const std::shared_ptr<MessageGate>& gate, std::function<void()> fn)
    {
        juce::MessageManager::callAsync ([gate, fn = std::move (fn)] { gate->run (fn); });
    }

private:
    juce::CriticalSection section;
    bool closed = false;
};
