#pragma once

#include <juce_core/juce_core.h>

#include "framework/LockFreeQueue.h"

// The reading side of one analyser queue: gathers the newest samples into a
// ring so a spectrum always sees the latest stretch of audio in time order,
// however irregularly the view polls.
class AnalysisQueueReader
{
public:
    explicit AnalysisQueueReader (LockFreeQueue& queueToRead) : queue (queueToRead) {}

    // Fills destination with the numSamples newest samples, oldest first.
    // Samples read by earlier calls fill in for what has not arrived yet.
    void readLatest (float* destination, int numSamples);

private:
    LockFreeQueue& queue;
    juce::Array<float> ring;
    int position = 0;
};
