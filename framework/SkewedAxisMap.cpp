/*
 * Resamples an interleaved complex spectrum onto the points of a display axis, in two stages.
 * prepare() lays out a run of bin and weight pairs for the points in one flat list, and apply()
 * works from that layout alone, so it needs a prepare() for the same size first; matches() tells
 * whether the layout still fits. apply() keeps its bin magnitudes in a member buffer, so one
 * object cannot serve two threads at once.
 */
#include "framework/SkewedAxisMap.h"

#include "services/KovaConstants.h"

#include <algorithm>
#include <cmath>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

bool SkewedAxisMap::matches (int fftSize, int numPoints, float sampleRate) const
{
    return fftSize == preparedSize && numPoints == preparedPoints && sampleRate == preparedRate;
}

void SkewedAxisMap::prepare (int fftSize, int numPoints, float sampleRate)
{
    preparedSize = fftSize;
    preparedPoints = numPoints;
    preparedRate = sampleRate;
    points.assign ((size_t) std::max (0, numPoints), Point {});
    weights.clear();
    usedBins = 0;
    if (numPoints <= 0 || fftSize < 2)
        return;

    const double nyquist = 0.5 * (double) sampleRate;
    const int usableBins = fftSize / 2;
    const auto frequencyAt = [numPoints] (int j)
    {
        return (double) spectrumFrequencyRange.convertFrom0to1 ((float) j / (float) numPoints);
    };

    // The three frequencies slide along with j, so that each point's frequency is converted only
    // once although three triangles use it.
    double below = 0.0, here = frequencyAt (0), above = numPoints > 1 ? frequencyAt (1) : 0.0;
    for (int j = 0; j < numPoints; ++j)
    {
        const double h = here;
        double t = j > 0 ? below : 0.0;
        double u = j < numPoints - 1 ? above : 0.0;
        below = here;
        here = above;
        above = j + 2 < numPoints ? frequencyAt (j + 2) : 0.0;
        // The first point has no left neighbour, so its triangle mirrors the right side: a point
        // at 20 with a neighbour at 21 starts at 19. The last point mirrors its left side in the
        // same way.
        if (j == 0)
            t = h - ((numPoints > 1 ? u : h) - h);
        if (j == numPoints - 1)
            u = h + (h - t);

        auto& point = points[(size_t) j];
        point.first = (int) weights.size();
        // Rounded inward to the bins between t and u. With a size of 2048 at a rate of 48000 the
        // bins lie 23.4375 apart: 100 to 120 spans 4.27 to 5.12 and holds bin 5, while 120 to 130
        // spans 5.12 to 5.55 and holds none, so that point carries.
        const int k0 = (int) std::ceil (t / nyquist * usableBins);
        const int k1 = (int) std::floor (u / nyquist * usableBins);
        if (nyquist <= 0.0 || k1 < k0)
        {
            point.carries = true;
            continue;
        }

        // The bin at Nyquist is left out, as only fftSize / 2 bins are promised. A point that
        // finds bins only from there on ends with a count of 0 but does not carry: it reads as
        // magnitude 0.
        for (int k = std::max (0, k0); k <= k1 && k < usableBins; ++k)
        {
            const double c = (double) k / usableBins * nyquist;
            double w;
            if (c <= h)
            {
                if (h - t <= 0.0)
                    continue;
                w = 1.0 - (h - c) / (h - t);
            }
            else
            {
                // The weight falls from 1 at the point to 0 at its neighbour, so two neighbours
                // share a bin: between points at 110 and 120, a bin at 117.19 gives 0.28 to the
                // first and 0.72 to the second.
                w = u - h <= 0.0 ? 0.0 : 1.0 - (c - h) / (u - h);
            }
            if (w <= 0.0)
                continue;
            weights.push_back ({ k, w });
            usedBins = std::max (usedBins, k + 1);
        }
        point.count = (int) weights.size() - point.first;
    }
    // Sized here so that apply() need not allocate.
    magnitudes.assign ((size_t) usedBins, 0.0);
}

void SkewedAxisMap::apply (const float* spectrum, float* destination, float* phaseOutput, bool logarithmic)
{
    if (spectrum == nullptr || destination == nullptr || preparedPoints <= 0 || preparedSize < 2)
        return;

    // Every bin's magnitude once, in double as the sum takes it; a bin
    // under two points is not measured twice.
    int k = 0;
   #if defined (__SSE2__)
    for (; k + 2 <= usedBins; k += 2)
    {
        const __m128d x = _mm_setr_pd ((double) spectrum[2 * k], (double) spectrum[2 * k + 2]);
        const __m128d y = _mm_setr_pd ((double) spectrum[2 * k + 1], (double) spectrum[2 * k + 3]);
        _mm_storeu_pd (magnitudes.data() + k, _mm_sqrt_pd (_mm_add_pd (_mm_mul_pd (x, x), _mm_mul_pd (y, y))));
    }
   #endif
    for (; k < usedBins; ++k)
    {
        const double x = spectrum[2 * k], y = spectrum[2 * k + 1];
        magnitudes[(size_t) k] = std::sqrt (x * x + y * y);
    }

    // Below the first point there is nothing: magnitude 0, which on the log
    // scale is the floor (a plain 0 there would read as a magnitude of 1).
    const auto scale = [logarithmic] (double magnitude)
    {
        return logarithmic ? (float) std::log10 (std::max (magnitude, 1.0e-10)) : (float) magnitude;
    };
    float previous = scale (0.0), previousPhase = 0.0f;
    for (int j = 0; j < preparedPoints; ++j)
    {
        const auto& point = points[(size_t) j];
        if (point.carries)
        {
            destination[j] = previous;
            if (phaseOutput != nullptr)
                phaseOutput[j] = previousPhase;
            continue;
        }

        const Weight* weight = weights.data() + point.first;
        double magnitude = 0.0;
        for (int i = 0; i < point.count; ++i)
            magnitude += weight[i].weight * magnitudes[(size_t) weight[i].bin];
        // std::max in scale() would let a NaN through, and the points that carry would then repeat
        // it.
        if (std::isnan (magnitude))
            magnitude = 0.0;
        const float value = scale (magnitude);
        destination[j] = value;
        previous = value;

        if (phaseOutput != nullptr)
        {
            // The phase needs the complex sum, in which opposed bins cancel; the magnitude above
            // adds lengths, which do not.
            double re = 0.0, im = 0.0;
            for (int i = 0; i < point.count; ++i)
            {
                const int bin = weight[i].bin;
                re += weight[i].weight * (double) spectrum[2 * bin];
                im += weight[i].weight * (double) spectrum[2 * bin + 1];
            }
            previousPhase = (float) std::atan2 (im, re);
            phaseOutput[j] = previousPhase;
        }
    }
}
