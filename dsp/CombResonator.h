#pragma once

#include <complex>

#include "dsp/FilterTopology.h"

// Feedback comb tuned by the Cutoff knob, with a damped, DC-blocked loop. The mode is ignored.
class CombResonator : public FilterTopology
{
public:
    CombResonator();

    void prepare (const juce::dsp::ProcessSpec& processSpec) override;
    void reset() override;
    float processSample (float input) override;
    void setParameters (float newCutoff, float newResonance, float drive, float slope) override;
    void updateCoefficients() override {}
    float getMagnitudeForFrequency (float frequency, float rate) override;
    void setTargetPitch (float frequency) override;

    double sampleRate = 44100.0;
    int maxDelaySamples = 44100;
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Lagrange3rd> delayLine { 4 };
    juce::dsp::IIR::Filter<float> dcBlocker;
    float resonance = 0.707f, inputGain = 1.0f, pitch = 440.0f, delaySamples = 100.0f, feedback = 0.5f;
    float brightnessFrequency = 20000.0f, dampingCoefficient = 1.0f, delayCompensation = 0.0f, dampingState = 0.0f;
};

// The delay line and DC blocker the combs share: a one-second line and a 20 Hz highpass.
void prepareCombLoop (juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Lagrange3rd>& delayLine,
                      juce::dsp::IIR::Filter<float>& dcBlocker, const juce::dsp::ProcessSpec& processSpec, int maxDelaySamples);

// The DC blocker's complex response at w radians per sample (1 before preparation).
std::complex<double> combBlockerResponse (const juce::dsp::IIR::Filter<float>& dcBlocker, double w);

// The new delay for a pitch, held within [20 Hz, 0.45 x rate]; true when the jump is large
// enough (about a semitone) that the loop should restart from silence.
bool retuneComb (float requestedPitch, double sampleRate, float& pitch, float& delaySamples);
