/*
 * Pairs a JUCE AbstractFifo, which hands out index ranges, with a float buffer that holds the
 * values. The producer copies into at most two ranges and remembers when it got no room at all.
 * The consumer counts its reads, and a changed count is what makes the producer try a full queue
 * again.
 */
#include "framework/LockFreeQueue.h"

#include <algorithm>

LockFreeQueue::LockFreeQueue()
    : fifo (std::make_unique<juce::AbstractFifo> (1000)),
      buffer (1000, 0.0f)
{
}

void LockFreeQueue::resize (int size)
{
    // AbstractFifo keeps one slot free, so a queue of size 1 accepts nothing.
    size = std::max (size, 1);
    fifo->setTotalSize (size);
    fifo->reset();
    foundFull = false;
    if ((int) buffer.size() < size)
        buffer.resize ((size_t) size);
    std::fill (buffer.begin(), buffer.begin() + size, 0.0f);
}

int LockFreeQueue::writeWithRoom (const float* values, int numValues)
{
    if (fifo == nullptr || values == nullptr || numValues <= 0)
        return 0;

    const int offered = std::min (numValues, fifo->getTotalSize() - 1);
    // Skips the oldest values: of 1200 offered to a queue of 1000, the last 999 are tried and the
    // first 201 passed over.
    values += numValues - offered;

    // Read before the room is: a read from here on makes room seen next time.
    const auto readsBefore = reads.load (std::memory_order_acquire);
    // The scope commits the write when it ends, after the copies, so the consumer never sees slots
    // that are not filled yet.
    const auto scope = fifo->write (offered);
    foundFull = scope.blockSize1 + scope.blockSize2 == 0;
    readsWhenFull = readsBefore;
    if (scope.blockSize1 > 0)
        std::copy (values, values + scope.blockSize1, buffer.data() + scope.startIndex1);
    if (scope.blockSize2 > 0)
        std::copy (values + scope.blockSize1, values + scope.blockSize1 + scope.blockSize2,
                   buffer.data() + scope.startIndex2);
    return scope.blockSize1 + scope.blockSize2;
}

// If fewer values are ready than asked for, the rest of destination keeps its old contents.
void LockFreeQueue::read (float* destination, int numValues)
{
    if (fifo == nullptr || destination == nullptr || numValues <= 0)
        return;

    {
        const auto scope = fifo->read (numValues);
        if (scope.blockSize1 > 0)
            std::copy (buffer.data() + scope.startIndex1, buffer.data() + scope.startIndex1 + scope.blockSize1, destination);
        if (scope.blockSize2 > 0)
            std::copy (buffer.data() + scope.startIndex2, buffer.data() + scope.startIndex2 + scope.blockSize2,
                       destination + scope.blockSize1);
    }
    // Counted once the room is given back (as the scope ends).
    reads.fetch_add (1, std::memory_order_release);
}

int LockFreeQueue::readIntoRing (juce::Array<float>& ring, int index)
{
    const int ringSize = ring.size();
    if (fifo == nullptr || index < 0 || ringSize == 0 || index >= ringSize)
        return 0;

    int ready = fifo->getNumReady();
    if (ready > ringSize)
    {
        fifo->finishedRead (ready - ringSize);
        reads.fetch_add (1, std::memory_order_release);
        ready = ringSize;
    }
    if (ready <= 0)
        return 0;

    // With a ring of 8, index 6 and 5 values ready, two go to slots 6 and 7 and three to slots 0
    // to 2.
    const int untilEnd = std::min (ready, ringSize - index);
    read (ring.getRawDataPointer() + index, untilEnd);
    if (ready > untilEnd)
        read (ring.getRawDataPointer(), ready - untilEnd);
    return ready;
}
