#pragma once

#include "dsp/MorphCascade.h"

// A cascade whose response blends continuously between lowpass, bandpass and highpass (or
// the shelves and the peak) by its Morph knob.
class MorphFilter : public MorphCascade
{
public:
    MorphFilter();

    void prepare (const juce::dsp::ProcessSpec& processSpec) override;
    void reset() override;
    float processSample (float input) override;
    void setParameters (float newCutoff, float newResonance, float drive, float slope) override;
    void updateCoefficients() override;
    void computeTargets() override;
    float getMagnitudeForFrequency (float frequency, float rate) override;

    float sampleRate = 44100.0f, inverseSampleRate = 1.0f / 44100.0f, cutoffLimit = 0.49f * 44100.0f;
    float s1[8] {}, s2[8] {};
    float lowpassMix[8] {}, bandpassPreWeight[8] {}, bandpassMix[8] {}, highpassMix[8] {};
};
