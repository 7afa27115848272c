/*
 * Reduces one array of floats to a fixed record of sums, extremes, levels, centroids and spreads.
 * The work takes three passes, because the spreads need the centroids of the first pass and the
 * band figures need the spread of the second. Positions are in array indices, not in Hz. Sums run
 * in double and are narrowed to float only when stored.
 */
#include "framework/FrameStatistics.h"

#include <algorithm>
#include <cmath>

namespace
{
// Compensated summation: the frame arrays hold thousands of values of very
// different sizes.
struct KahanSum
{
    double total = 0.0, compensation = 0.0;

    // compensation holds the rounding error of the last addition and is taken off the next value.
    // It must be computed before total is overwritten, and a build that reorders floating-point
    // arithmetic would cancel it to zero.
    void add (double value)
    {
        const double y = value - compensation;
        const double t = total + y;
        compensation = (t - total) - y;
        total = t;
    }
};

// With 512 values, a root energy of 256 gives 2 * 256 / 512 = 1, so 0 dB. Silence returns the
// floor before the logarithm of zero is reached.
float frameStatisticsLevelDb (double rootOfEnergy, int numValues)
{
    if (rootOfEnergy <= 0.0 || numValues <= 0)
        return FrameStatistics::floorDb;
    return std::max (FrameStatistics::floorDb, (float) (20.0 * std::log10 (2.0 * rootOfEnergy / numValues)));
}
} // namespace

void FrameStatistics::reset()
{
    // Goes first, since the lines below overwrite single items; slots without a name in the enum
    // stay 0.
    values.fill (0.0f);
    // Index 0 is a valid result, so -1 stands for not measured.
    values[largestIndex] = -1.0f;
    values[smallestIndex] = -1.0f;
    values[level] = floorDb;
    values[positiveLevel] = floorDb;
    values[centroid] = -1.0f;
    values[spread] = -1.0f;
    values[energyCentroid] = -1.0f;
    values[energySpread] = -1.0f;
    values[flatness] = floorDb;
}

void computeSpectralStatistics (const float* values, int n, FrameStatistics& record)
{
    // Reset comes before the check, so null or empty input leaves the unmeasured values rather
    // than those of an earlier call.
    record.reset();
    if (values == nullptr || n <= 0)
        return;

    KahanSum sum, squares;
    double positiveSquares = 0.0, absoluteSum = 0.0, weightedIndex = 0.0, energyWeightedIndex = 0.0, logSquares = 0.0;
    bool anyZeroSquare = false;
    int largestAt = 0, smallestAt = 0;

    for (int i = 0; i < n; ++i)
    {
        const double v = values[i];
        const double square = v * v;
        sum.add (v);
        squares.add (square);
        if (v > 0.0)
            positiveSquares += square;
        absoluteSum += std::abs (v);
        weightedIndex += std::abs (v) * i;
        energyWeightedIndex += square * i;
        // The logarithm of zero is avoided; a single zero makes the geometric mean zero, and the
        // flatness then stays at its floor.
        if (square > 0.0)
            logSquares += std::log (square);
        else
            anyZeroSquare = true;
        // The strict comparison keeps the first of equal values.
        if (values[i] > values[largestAt])
            largestAt = i;
        if (values[i] < values[smallestAt])
            smallestAt = i;
    }

    const double energy = squares.total;
    const double mean = sum.total / n;
    // For 1 and 3 this is (10 - 16 / 2) / 2 = 1. Rounding can push a constant array slightly below
    // zero, which would make the square root NaN, hence the clamp.
    const double variance = std::max (0.0, (squares.total - sum.total * sum.total / n) / n);
    const double deviation = std::sqrt (variance);

    record[FrameStatistics::sum] = (float) sum.total;
    record[FrameStatistics::largest] = values[largestAt];
    record[FrameStatistics::smallest] = values[smallestAt];
    record[FrameStatistics::largestIndex] = (float) largestAt;
    record[FrameStatistics::smallestIndex] = (float) smallestAt;
    record[FrameStatistics::rootEnergy] = (float) std::sqrt (energy);
    record[FrameStatistics::level] = frameStatisticsLevelDb (std::sqrt (energy), n);
    record[FrameStatistics::positiveLevel] = frameStatisticsLevelDb (std::sqrt (positiveSquares), n);
    record[FrameStatistics::energy] = (float) energy;
    record[FrameStatistics::variance] = (float) variance;
    record[FrameStatistics::deviation] = (float) deviation;

    // Weights are absolute values, so the negative entries of a change array do not cancel. For 0,
    // 1, 1, 0 the centroid is 3 / 2 = 1.5, the spread 0.5, and the band covers indices 1 and 2
    // with a sum of 2.
    const double centroid = absoluteSum > 0.0 ? weightedIndex / absoluteSum : 0.0;
    const double energyCentroid = energy > 0.0 ? energyWeightedIndex / energy : 0.0;
    double spread = 0.0, energySpread = 0.0, bandSum = 0.0, bandEnergy = 0.0, absoluteDeviation = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double v = values[i];
        spread += std::abs ((centroid - i) * v);
        energySpread += std::abs (v * v * (energyCentroid - i));
        absoluteDeviation += std::abs (v - mean);
    }
    spread = absoluteSum > 0.0 ? spread / absoluteSum : 0.0;
    energySpread = energy > 0.0 ? energySpread / energy : 0.0;
    for (int i = 0; i < n; ++i)
        if (std::abs (i - centroid) <= spread)
        {
            bandSum += values[i];
            bandEnergy += (double) values[i] * values[i];
        }

    record[FrameStatistics::centroid] = (float) centroid;
    record[FrameStatistics::spread] = (float) spread;
    record[FrameStatistics::bandSum] = (float) bandSum;
    record[FrameStatistics::energyCentroid] = (float) energyCentroid;
    record[FrameStatistics::energySpread] = (float) energySpread;
    record[FrameStatistics::bandEnergy] = (float) bandEnergy;

    if (spread > 0.0 && energy > 0.0 && ! anyZeroSquare)
    {
        // Geometric over arithmetic mean of the squares, in the log domain.
        const double ratioDb = 20.0 * (logSquares / n - std::log (energy / n)) / std::log (10.0);
        // Equal magnitudes give 0 dB; the values 1 and 2 have squares with means 2 and 2.5, about
        // -1.9 dB.
        record[FrameStatistics::flatness] = std::max (FrameStatistics::floorDb, (float) ratioDb);
    }

    // Expressed in standard deviations, so scaling the input leaves it unchanged; a constant array
    // gives 0 instead of dividing by zero.
    record[FrameStatistics::meanAbsoluteDeviation] = deviation > 0.0 ? (float) (absoluteDeviation / deviation / n) : 0.0f;
}
