#pragma once

#include "dsp/SectionCascade.h"

// Double-precision linear sections, each followed by a biased (so asymmetric) rational
// saturator with DC removal. The drive is shared out over the active sections.
class SaturatedStageSVF : public SectionCascade
{
public:
    SaturatedStageSVF();

    void prepare (const juce::dsp::ProcessSpec& processSpec) override;
    void reset() override;
    float processSample (float input) override;
    void setParameters (float newCutoff, float newResonance, float drive, float slope) override;
    void updateCoefficients() override;
    void computeTargets() override;
    void setMode (int newMode) override;
    float getMagnitudeForFrequency (float frequency, float rate) override;

    double sampleRate = 44100.0;
    float inverseSampleRate = 1.0f / 44100.0f;
    float cutoffLimit = 0.49f * 44100.0f;
    double s1[8] {}, s2[8] {};
    float driveScale = 1.0f;
    double driveGain = 1.0, outputGain = 1.0, bias = 0.05, biasOffset = sat (0.05f);
    double dc[8] {};

private:
    void updateMixGains() noexcept;

    // Per-section terms derived from g, R, A and the mode weights.
    double damping[8] {}, inverseDenominator[8] {};
    double lowpassGain[8] {}, bandpassGain[8] {}, highpassGain[8] {};
};
