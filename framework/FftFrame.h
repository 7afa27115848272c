#pragma once

#include "framework/FrameStatistics.h"

#include <array>
#include <vector>

class FFTProcessor;

// One analysis frame of the bar history (also the vocoder's spectrum store):
// the frame's samples, its full complex spectrum, per-bin values and their
// change against the previous frame, mel-spaced log magnitudes and the
// cepstrum of those, each with its statistics.
class FftFrame
{
public:
    static constexpr int numMelPoints = 128;
    static constexpr int numCepstrum = 64;
    static constexpr int cepstrumSize = 256;
    static constexpr int workSize = 3 * cepstrumSize; // mirrored values, then the transform

    struct Bin
    {
        float magnitude = 0.0f;
        float phase = 0.0f;
        float magnitudeChange = 0.0f;
        float phaseAdvance = 0.0f;
        float phaseDeviation = 0.0f;
    };

    explicit FftFrame (int size = 1024) { resize (size); }

    // Gives every array its size for an FFT of size n, and resets.
    void resize (int n);
    // Zeroes samples and spectrum, clears the outlier flags, marks it empty.
    void reset();

    int getSize() const { return size; }

    std::vector<float> samples;          // 2N: N mono samples, then N zeros
    float position = 0.0f;               // start, as a fraction of the bar ring
    float width = 0.0f;                  // N / ring length
    bool empty = true;
    std::vector<float> spectrum;         // N complex values, interleaved
    FrameStatistics spectrumStatistics;
    std::vector<float> flux;             // N / 2 magnitude changes
    FrameStatistics fluxStatistics;
    std::vector<Bin> bins;               // N
    std::array<float, numMelPoints> mel {};
    FrameStatistics melStatistics;
    std::array<float, numMelPoints> melChange {};
    FrameStatistics melChangeStatistics;
    std::array<float, numMelPoints> melPhases {};
    std::array<float, numCepstrum> cepstrum {};   // coefficient 0 stays 0
    FrameStatistics cepstrumStatistics;
    std::array<bool, numCepstrum> outliers {};

private:
    int size = 0;
};

// The cepstrum of a frame's mel values: the values mirrored into 256
// samples, through the analyser's 256-point transform, read as a type-II
// cosine transform (coefficients 1..63), with statistics and outlier flags.
// work holds at least workSize floats.
void computeFrameFeatures (FftFrame& frame, FFTProcessor& cepstrumAnalyser, const float* melValues, float* work);
