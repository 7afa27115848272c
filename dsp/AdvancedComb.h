#pragma once

#include "dsp/FilterTopology.h"

// Feedback comb tuned in semitones by the Tuning knob, its loop running through a
// state-variable section whose mode shapes the metallic ring.
class AdvancedComb : public FilterTopology
{
public:
    AdvancedComb();

    void prepare (const juce::dsp::ProcessSpec& processSpec) override;
    void reset() override;
    float processSample (float input) override;
    void setParameters (float cutoff, float resonance, float drive, float slope) override;
    void updateCoefficients() override {}
    float getMagnitudeForFrequency (float frequency, float rate) override;
    void setTargetPitch (float frequency) override;
    void setMode (int newMode) override;

    // The loop section's damping in the shelf-set modes, where the third knob is the boost.
    static constexpr float shelfDamping = 1.4142135f;

    double sampleRate = 44100.0;
    int maxDelaySamples = 44100;
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Lagrange3rd> delayLine { 4 };
    juce::dsp::IIR::Filter<float> dcBlocker;
    float inputGain = 1.0f, pitch = 440.0f, delaySamples = 100.0f, feedbackTarget = 0.5f, feedback = 0.5f;
    double s1 = 0.0, s2 = 0.0;
    float gain = 0.0f;   // the loop section's frequency coefficient
    float k = 0.707f;    // the loop section's damping, 1/Q
    float delayCompensation = 0.0f;
};
