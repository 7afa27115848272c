#pragma once

#include "dsp/WavetableGrid.h"

#include <array>
#include <atomic>

// Hands the table the synth should play from the message thread to the audio
// thread, which picks it up at its next block. Three slots passed between the
// two sides by one atomic exchange each: nobody waits or allocates, the newest
// offer wins, and a grid the audio thread gives up stays in a slot until the
// message thread overwrites it, so the audio thread never drops the last
// reference to a table.
class WavetableHandover
{
public:
    // Message thread (one producer).
    void offer (WavetableGrid::Ptr grid);

    // Audio thread (one consumer): when a grid was offered since the last
    // call, copies it into `current` and returns true.
    bool take (WavetableGrid::Ptr& current) noexcept;

private:
    static constexpr int fresh = 4;

    std::array<WavetableGrid::Ptr, 3> slots;
    int back = 0;  // the producer's slot
    int front = 2; // the consumer's slot
    std::atomic<int> middle { 1 }; // the slot between them, | fresh when it holds an untaken offer
};
