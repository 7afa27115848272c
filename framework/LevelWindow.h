#pragma once

#include <vector>

// RMS and peak over a sliding window of the most recent samples. The peak
// comes from a monotonic index queue, so each sample enters and leaves it once.
class LevelWindow
{
public:
    // Holds no storage (and reads 0) until a length is set.
    LevelWindow();

    // Clears the window when the length changes; allocates only when it grows.
    void setLength (int lengthInSamples);
    int getLength() const { return length; }
    // True when setLength with this length would not allocate.
    bool canHoldWithoutAllocating (int lengthInSamples) const { return (size_t) (2 * lengthInSamples) <= samples.size(); }

    void pushSample (float sample);
    void pushBlock (const float* samples, int count);

    float getPeak() const;
    float getRms() const { return (float) rms; }

private:
    void push (float sample);
    void updateRms();

    std::vector<float> samples;
    std::vector<double> squares;
    std::vector<int> peakQueue;
    int peakFront = 0, peakBack = 0;
    int writePosition = 0;
    int length = 0;
    double sumOfSquares = 0.0;
    int peakIndex = 0;
    double rms = 0.0;
};

// Limits each element's change from the one before it (state carries the last
// value across blocks) to maxStep.
void slewLimit (float* values, int count, float maxStep, float& state);
