#pragma once

#include <juce_core/juce_core.h>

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
    // many of them as there is free space for.
    void write (const float* values, int numValues);

    // Consumer: copies up to numValues ready values, oldest first.
    void read (float* destination, int numValues);

    // Consumer: reads everything ready into a ring starting at index, wrapping
    // at its end; when more is ready than the ring holds, the oldest go.
    // Returns how many values were written; the caller advances its index.
    int readIntoRing (juce::Array<float>& ring, int index);

    int getNumReady() const { return fifo != nullptr ? fifo->getNumReady() : 0; }
    int getTotalSize() const { return fifo != nullptr ? fifo->getTotalSize() : 0; }

private:
    std::unique_ptr<juce::AbstractFifo> fifo;
    std::vector<float> buffer;
};
