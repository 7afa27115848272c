#pragma once

#include "dsp/SectionCascade.h"

// Double-precision cascade whose bandpass integrator is solved through a tanh by Newton
// iteration. Each object scales its sections' cutoffs by its own random component
// tolerances, so left and right never sound identical.
class SaturatedSVF : public SectionCascade
{
public:
    SaturatedSVF();
    explicit SaturatedSVF (juce::int64 toleranceSeed);

    void prepare (const juce::dsp::ProcessSpec& processSpec) override;
    void reset() override;
    float processSample (float input) override;
    void setParameters (float newCutoff, float newResonance, float drive, float slope) override;
    void updateCoefficients() override;
    void computeTargets() override;
    void setMode (int newMode) override;

    double sampleRate = 44100.0;
    double s1[8] {}, s2[8] {};
    double driveGain = 1.0, inverseDriveGain = 1.0;
    float tolerance[8] {};
    float aTargets[8] { 1.0f };
    float weightTargets[8] {};

private:
    void initialise (juce::Random& random);
};
