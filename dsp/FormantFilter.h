#pragma once

#include "dsp/FilterTopology.h"

// Four parallel bandpasses at the formants of five vowel rows, blended by the vowel position
// (the Slope knob) and scaled by the Cutoff knob.
class FormantFilter : public FilterTopology
{
public:
    void prepare (const juce::dsp::ProcessSpec& processSpec) override;
    void reset() override;
    float processSample (float input) override;
    void setParameters (float newCutoff, float newResonance, float newDrive, float slope) override;
    void updateCoefficients() override;
    float getMagnitudeForFrequency (float frequency, float rate) override;

    double sampleRate = 44100.0;
    double s1[4] {}, s2[4] {};
    float g[4] {};
    float k[4] { 0.707f };
    float formantFrequency[4] { 700.0f, 1200.0f, 2600.0f, 3800.0f };
    float formantGain[4] { 1.0f, 0.8f, 0.6f, 0.4f };
    float cutoff = 1.0f, resonance = 0.707f, drive = 1.0f, vowelPosition = 0.0f, outputLevel = 1.0f;
};
