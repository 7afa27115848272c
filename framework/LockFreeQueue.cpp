#include "framework/LockFreeQueue.h"

#include <algorithm>

LockFreeQueue::LockFreeQueue()
    : fifo (std::make_unique<juce::AbstractFifo> (1000)),
      buffer (1000, 0.0f)
{
}

void LockFreeQueue::resize (int size)
{
    size = std::max (size, 1);
    fifo->setTotalSize (size);
    fifo->reset();
    if ((int) buffer.size() < size)
        buffer.resize ((size_t) size);
    std::fill (buffer.begin(), buffer.begin() + size, 0.0f);
}

void LockFreeQueue::write (const float* values, int numValues)
{
    if (fifo == nullptr || values == nullptr || numValues <= 0)
        return;

    const int offered = std::min (numValues, fifo->getTotalSize() - 1);
    values += numValues - offered;

    const auto scope = fifo->write (offered);
    if (scope.blockSize1 > 0)
        std::copy (values, values + scope.blockSize1, buffer.data() + scope.startIndex1);
    if (scope.blockSize2 > 0)
        std::copy (values + scope.blockSize1, values + scope.blockSize1 + scope.blockSize2,
                   buffer.data() + scope.startIndex2);
}

void LockFreeQueue::read (float* destination, int numValues)
{
    if (fifo == nullptr || destination == nullptr || numValues <= 0)
        return;

    const auto scope = fifo->read (numValues);
    if (scope.blockSize1 > 0)
        std::copy (buffer.data() + scope.startIndex1, buffer.data() + scope.startIndex1 + scope.blockSize1, destination);
    if (scope.blockSize2 > 0)
        std::copy (buffer.data() + scope.startIndex2, buffer.data() + scope.startIndex2 + scope.blockSize2,
                   destination + scope.blockSize1);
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
        ready = ringSize;
    }
    if (ready <= 0)
        return 0;

    const int untilEnd = std::min (ready, ringSize - index);
    read (ring.getRawDataPointer() + index, untilEnd);
    if (ready > untilEnd)
        read (ring.getRawDataPointer(), ready - untilEnd);
    return ready;
}
