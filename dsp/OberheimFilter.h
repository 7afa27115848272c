#pragma once

#include "dsp/FilterTopology.h"

// Up to eight saturating state-variable sections whose damping path runs through a tanh,
// solved per sample by a bracketed Newton iteration.
class OberheimFilter : public FilterTopology
{
public:
    void prepare (const juce::dsp::ProcessSpec& processSpec) override;
    void reset() override;
    float processSample (float input) override;
    void setParameters (float newCutoff, float newResonance, float drive, float slope) override;
    void updateCoefficients() override;
    float getMagnitudeForFrequency (float frequency, float rate) override;
    void setMode (int newMode) override;

    double sampleRate = 44100.0;
    double s1[8] {}, s2[8] {};
    float cutoff = 1000.0f, resonance = 0.707f, driveGain = 1.0f, sections = 1.0f, gainDb = 0.0f;
    float gain = 0.0f;        // the sections' frequency coefficient
    float k[8] { 0.707f };    // each section's full 1/Q
    float w[8] {};

private:
    int designedSections() const noexcept { return juce::jmin ((int) std::ceil (sections), 8); }
};
