#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <vector>

// Carries floats from the audio thread to one view. One producer, one
// consumer; a full queue drops values instead of making anyone wait.
class LockFreeQueue : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<LockFreeQueue>;

    LockFreeQueue();

    // Only while neither side is using the queue.
    void resize (int size);

    // Producer: offers the newest values that could ever fit and keeps as
    // many of them as there is free space for; returns how many it kept.
    // A queue found full is not tried again until the consumer read from
    // it (a view that is closed reads nothing for long).
    int write (const float* values, int numValues)
    {
        if (foundFull && reads.load (std::memory_order_acquire) == readsWhenFull)
            return 0;
        return writeWithRoom (values, numValues);
    }

    // Consumer: copies up to numValues ready values, oldest first.
    void read (float* destination, int numValues);

    // Consumer: reads everything ready into a ring starting at index, wrapping
    // at its end; when more is ready than the ring holds, the oldest go.
    // Returns how many values were written; the caller advances its index.
    int readIntoRing (juce::Array<float>& ring, int index);

    int getNumReady() const { return fifo != nullptr ? fifo->getNumReady() : 0; }
    int getTotalSize() const { return fifo != nullptr ? fifo->getTotalSize() : 0; }

private:
    int writeWithRoom (const float* values, int numValues);

    // Counted by the consumer; the producer's note of a full queue.
    std::atomic<juce::uint32> reads { 0 };
    juce::uint32 readsWhenFull = 0;
    bool foundFull = false;

    std::unique_ptr<juce::AbstractFifo> fifo;
    std::vector<float> buffer;
};
