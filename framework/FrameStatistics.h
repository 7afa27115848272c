#pragma once

#include <array>
#include <cstddef>

// Summary figures of one array of an analysis frame (a spectrum, its change,
// the mel values, the cepstrum). A new record holds the values of "nothing
// measured yet".
struct FrameStatistics
{
    enum Item
    {
        sum = 0,
        largest = 1,
        smallest = 2,
        largestIndex = 3,
        smallestIndex = 4,
        rootEnergy = 6,
        level = 7,
        positiveLevel = 8,
        energy = 9,
        variance = 10,
        deviation = 11,
        centroid = 12,
        spread = 13,
        bandSum = 14,
        energyCentroid = 15,
        energySpread = 16,
        bandEnergy = 17,
        flatness = 18,
        meanAbsoluteDeviation = 22,
        numItems = 23
    };

    static constexpr float floorDb = -100.0f;

    FrameStatistics() { reset(); }
    void reset();

    float operator[] (int item) const { return values[(std::size_t) item]; }
    float& operator[] (int item)      { return values[(std::size_t) item]; }

    std::array<float, numItems> values {};
};

// Fills every item of the record from the first numValues of values.
void computeSpectralStatistics (const float* values, int numValues, FrameStatistics& record);
