/*
 * Sizes and clears an analysis frame's storage, and turns its 128 mel values into a cepstrum with
 * statistics and outlier flags through a 256-point transform.
 */
#include "framework/FftFrame.h"

#include "framework/FFTProcessor.h"

#include <algorithm>
#include <cmath>

void FftFrame::resize (int n)
{
    size = std::max (2, n);
    samples.assign ((size_t) (2 * size), 0.0f);
    spectrum.assign ((size_t) (2 * size), 0.0f);
    flux.assign ((size_t) (size / 2), 0.0f);
    bins.assign ((size_t) size, Bin {});
    reset();
}

// Bins, flux, mel values, cepstrum and statistics keep their old contents here, so the empty flag
// is what marks them as stale.
void FftFrame::reset()
{
    std::fill (samples.begin(), samples.end(), 0.0f);
    std::fill (spectrum.begin(), spectrum.end(), 0.0f);
    outliers.fill (false);
    empty = true;
}

void computeFrameFeatures (FftFrame& frame, FFTProcessor& cepstrumAnalyser, const float* melValues, float* work)
{
    constexpr int n = FftFrame::cepstrumSize;
    constexpr int half = FftFrame::numMelPoints;
    float* mirrored = work;
    float* transformed = work + n;

    for (int i = 0; i < half; ++i)
    {
        // Index 0 lands on 0 and 255, index 127 on 127 and 128: the 256 samples are symmetric
        // about 127.5.
        mirrored[i] = melValues[i];
        mirrored[n - 1 - i] = melValues[i];
    }

    cepstrumAnalyser.computeWindowedFft (mirrored, transformed, false);

    frame.cepstrum[0] = 0.0f;
    for (int i = 1; i < FftFrame::numCepstrum; ++i)
    {
        // That axis lies half a sample off the grid; turning bin i by -pi * i / 256 makes up for
        // it, and only the real part of the product is needed.
        const double angle = -juce::MathConstants<double>::pi * i / n;
        frame.cepstrum[(size_t) i] = (float) (transformed[2 * i] * std::cos (angle) - transformed[2 * i + 1] * std::sin (angle));
    }

    computeSpectralStatistics (frame.cepstrum.data(), FftFrame::numCepstrum, frame.cepstrumStatistics);
    const float centre = frame.cepstrumStatistics[FrameStatistics::sum] / (float) half;
    const float deviation = frame.cepstrumStatistics[FrameStatistics::deviation];
    // A zero deviation flags nothing and is never divided by.
    for (int i = 0; i < FftFrame::numCepstrum; ++i)
        frame.outliers[(size_t) i] = deviation > 0.0f && std::abs ((frame.cepstrum[(size_t) i] - centre) / deviation) >= 1.0f;
}
