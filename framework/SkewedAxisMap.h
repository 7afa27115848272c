#pragma once

#include <vector>

// The weights that map a spectrum's bins onto points of the spectrum axis
// (a triangle around each point's frequency, reaching its neighbours'),
// worked out once per size, point count and rate: a view reads spectra many
// times a second on the same axis, and the axis conversion costs a power per
// point. Applying the map gives the same values, to the bit, as working the
// weights out on every read.
class SkewedAxisMap
{
public:
    // Not for the audio thread: it allocates when the layout changes.
    void prepare (int fftSize, int numPoints, float sampleRate);
    bool matches (int fftSize, int numPoints, float sampleRate) const;

    // spectrum: fftSize / 2 complex bins at least (interleaved). A point is
    // the weighted sum of its bins' magnitudes (log10 of it, at least 1e-10,
    // when asked); a point with no bin under it repeats the one below. The
    // phase of each point's weighted complex sum goes to phaseOutput when
    // given.
    void apply (const float* spectrum, float* destination, float* phaseOutput, bool logarithmic);

private:
    struct Point
    {
        int first = 0;      // into the weights
        int count = 0;
        bool carries = false; // no bin under it
    };
    struct Weight
    {
        int bin;
        double weight;
    };

    int preparedSize = 0, preparedPoints = 0;
    float preparedRate = 0.0f;
    int usedBins = 0; // one past the highest bin any point reads
    std::vector<Point> points;
    std::vector<Weight> weights;
    std::vector<double> magnitudes;
};
