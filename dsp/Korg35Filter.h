#pragma once

#include "dsp/FilterTopology.h"

// Two-pole lowpass with clamped feedback and a saturated, drive-normalised stage input.
// A lowpass in every mode; the Slope knob is not used.
class Korg35Filter : public FilterTopology
{
public:
    void prepare (const juce::dsp::ProcessSpec& processSpec) override;
    void reset() override;
    float processSample (float input) override;
    void setParameters (float newCutoff, float newResonance, float drive, float slope) override;
    void updateCoefficients() override;
    float getMagnitudeForFrequency (float frequency, float rate) override;

    double sampleRate = 44100.0;
    double s1 = 0.0, s2 = 0.0;
    double feedback = 0.0;   // K
    float cutoff = 1000.0f, resonance = 0.707f, driveGain = 1.0f;
    double driveNormaliser = 1.3214286;
    float gain = 0.0f;

private:
    double clampedCutoff (double rate) const noexcept { return cutoff < 20.0f ? 20.0 : juce::jmin ((double) cutoff, 0.48 * rate); }
};
