#pragma once

#include "dsp/FilterTopology.h"

// Up to eight identical second-order sections with the standard cookbook designs.
//
// Knobs: in the cut modes Q, a post gain of 0..24 dB (negative gains pass unchanged) and
// the slope (12 dB per section); in the shelf-set modes the boost in dB, Q and the slope.
class BiquadFilter : public FilterTopology
{
public:
    BiquadFilter();

    void prepare (const juce::dsp::ProcessSpec& processSpec) override;
    void reset() override;
    float processSample (float input) override;
    void setParameters (float newCutoff, float newResonance, float drive, float slope) override;
    void updateCoefficients() override;
    float getMagnitudeForFrequency (float frequency, float rate) override;

    double sampleRate = 44100.0;
    juce::dsp::IIR::Filter<double> sections[8];
    float cutoff = 1000.0f, Q = 0.707f;
    float gainAmount = 0.0f;   // 0..1 of the knob's gain range
    float stages = 1.0f;
    bool needsUpdate = true;

private:
    // One section's design for the current settings, post gain included.
    template <typename Sample>
    std::array<Sample, 6> design (double rate) const;
    double postGainFactor() const noexcept;
    int designMode() const noexcept;

    // Updated in place, so a new design never allocates on the audio thread.
    juce::dsp::IIR::Coefficients<double>::Ptr coefficients;
};
