/*
 * Holds four filters that hear the same driven input; setParameters refreshes their coefficients,
 * and s1 and s2 carry their states from one sample to the next.
 */
#pragma once

#include "dsp/FilterTopology.h"

// Four parallel state-variable sections at 1, 1.25, 1.5 and 2 times the cutoff: a chord of
// resonances.
class MultiPeakFilter : public FilterTopology
{
public:
    void prepare (const juce::dsp::ProcessSpec& processSpec) override;
    void reset() override;
    float processSample (float input) override;
    void setParameters (float newCutoff, float newResonance, float newDrive, float slope) override;
    void updateCoefficients() override;
    float getMagnitudeForFrequency (float frequency, float rate) override;

    static constexpr float ratios[4] { 1.0f, 1.25f, 1.5f, 2.0f };

    double sampleRate = 44100.0;
    double s1[4] {}, s2[4] {};
    float g[4] {};
    float k[4] { 0.707f };
    // peakGain is a linear factor: slope 0 to 10 spans -24 to 24 dB, so 5 gives 1.
    float cutoff = 1000.0f, resonance = 0.707f, drive = 1.0f, peakGain = 1.0f;
};
