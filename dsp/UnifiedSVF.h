#pragma once

#include "dsp/FilterTopology.h"

// One state-variable stage, or up to eight stages chained lowpass to lowpass inside a
// global feedback loop that is solved without a unit delay.
class UnifiedSVF : public FilterTopology
{
public:
    void prepare (const juce::dsp::ProcessSpec& processSpec) override;
    void reset() override;
    float processSample (float input) override;
    void setParameters (float newCutoff, float newResonance, float drive, float slope) override;
    void updateCoefficients() override;
    float getMagnitudeForFrequency (float frequency, float rate) override;

    double sampleRate = 44100.0;
    double s1[8] {}, s2[8] {};
    float cutoff = 1000.0f, resonance = 0.707f, driveGain = 1.0f, sections = 1.0f;
    double gain = 0.0;        // the stages' frequency coefficient
    double damping = 0.707;
    double feedback = 0.0;

private:
    int stageCount() const noexcept { return juce::jmax ((int) std::ceil (sections), 1); }
    // A stage's output in the current mode; the shelf and peak modes add to base.
    double stageOutput (double base, double lp, double bp, double hp) const noexcept;
    static double guardState (double state) noexcept;
};
