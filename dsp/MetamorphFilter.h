#pragma once

#include "dsp/MorphCascade.h"

// A morphing cascade whose blend follows the cutoff's position on the mel axis (lowpass
// low down, highpass high up), with a drive stage in front.
class MetamorphFilter : public MorphCascade
{
public:
    void prepare (const juce::dsp::ProcessSpec& processSpec) override;
    void reset() override;
    float processSample (float input) override;
    void setParameters (float newCutoff, float newResonance, float drive, float slope) override;
    void updateCoefficients() override;
    void computeTargets() override;
    float getMagnitudeForFrequency (float frequency, float rate) override;

    // The blend for a cutoff: 0 up to the mel quarter point, 1 from the three-quarter point.
    static float morphForCutoff (float hz);

    double sampleRate = 44100.0;
    double s1[8] {}, s2[8] {};
    float driveAmount = 0.0f, driveScale = 1.0f, driveNormaliser = 1.0f;
};
