/*
 * Checks a prepared axis map against a slow reference that recomputes each point from the
 * spectrum. The reference lays a triangle over the bins between a point's two neighbours, sums the
 * weighted magnitudes, and separately sums the real and imaginary parts for the phase. The first
 * test prepares a map once per layout, applies it to several spectra and requires exact equality,
 * so a change in rounding or summation order can fail it. The second checks that unusable layouts
 * and null pointers leave the output untouched.
 */
#include <gtest/gtest.h>

#include "framework/FFTProcessor.h"
#include "framework/SkewedAxisMap.h"
#include "services/KovaConstants.h"

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace
{
// The mapping worked out in full for every point, weights and all, as a
// straightforward reading of the axis would.
void skewedAxisDirect (const float* spectrum, int fftSize, float* destination, int numPoints, float sampleRate,
                       float* phaseOutput, bool logarithmic)
{
    // The spectrum is interleaved: bin k has its real part at 2k and its imaginary part at 2k + 1.
    // Only the first fftSize / 2 bins are read, so the bin at Nyquist itself is left out.
    const double nyquist = 0.5 * (double) sampleRate;
    const int usableBins = fftSize / 2;
    const auto frequencyAt = [numPoints] (int j)
    {
        return (double) spectrumFrequencyRange.convertFrom0to1 ((float) j / (float) numPoints);
    };
    const auto scale = [logarithmic] (double magnitude)
    {
        // The floor keeps log10 finite: a magnitude of 0 gives -10.
        return logarithmic ? (float) std::log10 (std::max (magnitude, 1.0e-10)) : (float) magnitude;
    };
    // Points that come before any bin is covered show silence: 0, or -10 on the logarithmic scale.
    float previous = scale (0.0), previousPhase = 0.0f;
    for (int j = 0; j < numPoints; ++j)
    {
        const double h = frequencyAt (j);
        double t = j > 0 ? frequencyAt (j - 1) : 0.0;
        double u = j < numPoints - 1 ? frequencyAt (j + 1) : 0.0;
        // The first point has no lower neighbour, so the upper gap is mirrored. This must come
        // before the last point's mirroring, which uses t: with a single point both edges collapse
        // onto h.
        if (j == 0)
            t = h - ((numPoints > 1 ? u : h) - h);
        if (j == numPoints - 1)
            u = h + (h - t);
        // At 48000 Hz and size 1024 bins lie 46.875 Hz apart, so neighbours at 100 and 400 Hz give
        // bins 3 to 8.
        const int k0 = (int) std::ceil (t / nyquist * usableBins);
        const int k1 = (int) std::floor (u / nyquist * usableBins);
        // Where points lie closer together than bins, none may fall between the neighbours; the
        // point then repeats the one before it instead of dropping to silence.
        if (nyquist <= 0.0 || k1 < k0)
        {
            destination[j] = previous;
            if (phaseOutput != nullptr)
                phaseOutput[j] = previousPhase;
            continue;
        }
        double magnitude = 0.0, re = 0.0, im = 0.0;
        for (int k = std::max (0, k0); k <= k1 && k < usableBins; ++k)
        {
            const double c = (double) k / usableBins * nyquist;
            double w;
            // The weight is 1 at h and falls to 0 at either neighbour: with t = 100, h = 200 and u
            // = 400, bins at 150 and 300 Hz both weigh 0.5.
            if (c <= h)
            {
                if (h - t <= 0.0)
                    continue;
                w = 1.0 - (h - c) / (h - t);
            }
            else
            {
                w = u - h <= 0.0 ? 0.0 : 1.0 - (c - h) / (u - h);
            }
            // Skipping matters beyond speed: 0 times an infinite or NaN bin would be NaN and spoil
            // the sum.
            if (w <= 0.0)
                continue;
            const double x = spectrum[2 * k], y = spectrum[2 * k + 1];
            magnitude += w * std::sqrt (x * x + y * y);
            re += w * x;
            im += w * y;
        }
        // Only NaN becomes 0; an infinite magnitude passes through. The phase isn't cleaned, so it
        // can stay NaN and carry into following points that have no bins.
        if (std::isnan (magnitude))
            magnitude = 0.0;
        destination[j] = previous = scale (magnitude);
        if (phaseOutput != nullptr)
            phaseOutput[j] = previousPhase = (float) std::atan2 (im, re);
    }
}
} // namespace

TEST (SkewedAxisMap, AKeptMapGivesTheDirectMappingToTheBitOnEveryLayout)
{
    std::mt19937 engine (3);
    std::uniform_real_distribution<float> value (-100.0f, 100.0f);
    for (const float rate : { 44100.0f, 48000.0f, 96000.0f })
        for (const int size : { 16, 1024, 8192 })
            for (const int points : { 1, 2, 32, 128, 512 })
            {
                SkewedAxisMap map;
                map.prepare (size, points, rate);
                ASSERT_TRUE (map.matches (size, points, rate));
                EXPECT_FALSE (map.matches (size, points, rate * 2.0f));
                for (int read = 0; read < 2; ++read)
                {
                    std::vector<float> spectrum ((size_t) (2 * size));
                    for (auto& v : spectrum)
                        v = value (engine);
                    if (read == 1)
                    {
                        // A broken bin (NaN) and an infinite one: the points over
                        // them read as 0, the rest as before.
                        spectrum[(size_t) size / 4] = std::numeric_limits<float>::quiet_NaN();
                        // For size 16 the two bad values land at indices 4 and 10, the real parts
                        // of bins 2 and 5.
                        spectrum[(size_t) size / 2 + 2] = std::numeric_limits<float>::infinity();
                    }
                    for (const bool logarithmic : { false, true })
                    {
                        std::vector<float> expected ((size_t) points), expectedPhase ((size_t) points);
                        // A linear result is never negative, so a point left unwritten shows up as
                        // -1.
                        std::vector<float> result ((size_t) points, -1.0f), phase ((size_t) points, -1.0f);
                        skewedAxisDirect (spectrum.data(), size, expected.data(), points, rate, expectedPhase.data(), logarithmic);
                        map.apply (spectrum.data(), result.data(), phase.data(), logarithmic);
                        for (int j = 0; j < points; ++j)
                        {
                            EXPECT_EQ (result[(size_t) j], expected[(size_t) j]) << size << " " << points << " " << j;
                            // NaN never compares equal, even to itself, so those phases are left
                            // out.
                            if (! std::isnan (expectedPhase[(size_t) j]))
                            {
                                EXPECT_EQ (phase[(size_t) j], expectedPhase[(size_t) j]) << size << " " << points << " " << j;
                            }
                        }
                        // The one-off form is the same map.
                        std::vector<float> once ((size_t) points);
                        mapBinsToSkewedAxis (spectrum.data(), size, once.data(), points, rate, nullptr, logarithmic);
                        for (int j = 0; j < points; ++j)
                        {
                            EXPECT_EQ (once[(size_t) j], expected[(size_t) j]);
                        }
                    }
                }
            }
}

TEST (SkewedAxisMap, AnEmptyOrBrokenLayoutWritesNothing)
{
    std::vector<float> spectrum (64, 1.0f), out (8, 5.0f);
    // A size of 1 leaves no usable bins (1 / 2 is 0); the others have no points or a negative
    // count.
    for (const auto& layout : { std::pair { 1, 8 }, std::pair { 64, 0 }, std::pair { 64, -3 } })
    {
        SkewedAxisMap map;
        map.prepare (layout.first, layout.second, 48000.0f);
        map.apply (spectrum.data(), out.data(), nullptr, true);
        for (float v : out)
            EXPECT_EQ (v, 5.0f);
    }
    SkewedAxisMap map;
    map.prepare (32, 8, 48000.0f);
    map.apply (nullptr, out.data(), nullptr, true);
    map.apply (spectrum.data(), nullptr, nullptr, true);
    for (float v : out)
        EXPECT_EQ (v, 5.0f);
}
