#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

// Holds a blocking web stream to a total deadline. JUCE's stream only knows a
// connection time-out, and a server that trickles its answer keeps it busy
// for as long as it likes; one watcher thread for the whole module cancels
// every registered stream whose time is up, which makes its connect or read
// return within about a second.
//
// Lives on the stack around the transfer: once it is destroyed the stream is
// never touched again.
class TransferDeadline
{
public:
    TransferDeadline (juce::WebInputStream& stream, int totalMs);
    ~TransferDeadline();

    // True once the deadline cancelled the stream.
    bool hasExpired() const noexcept { return expired.load(); }

private:
    std::atomic<bool> expired { false };
    int id = 0;

    JUCE_DECLARE_NON_COPYABLE (TransferDeadline)
};
