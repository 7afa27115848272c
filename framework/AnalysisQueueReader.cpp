/*
 * Keeps a circular history as long as the request, lets the queue overwrite its oldest part, then
 * unrolls it.
 */
#include "framework/AnalysisQueueReader.h"

#include <algorithm>

void AnalysisQueueReader::readLatest (float* destination, int numSamples)
{
    if (destination == nullptr || numSamples <= 0)
        return;

    if (ring.size() != numSamples)
    {
        ring.resize (numSamples);
        std::fill (ring.begin(), ring.end(), 0.0f);
        position = 0;
    }

    // readIntoRing drops the oldest waiting samples when more are ready than fit.
    const int read = queue.readIntoRing (ring, position);
    position = (position + read) % numSamples;

    // position now marks the oldest sample: with numSamples 8 and position 3, entries 3 to 7 go
    // out before 0 to 2.
    const float* data = ring.getRawDataPointer();
    const int untilEnd = numSamples - position;
    std::copy (data + position, data + numSamples, destination);
    std::copy (data, data + position, destination + untilEnd);
}
