#pragma once

#include "dsp/FilterTopology.h"

// Four-pole transistor ladder with saturating feedback solved per sample by a bracketed
// Newton iteration; the Slope knob blends continuously between one and four poles.
class LadderFilter : public FilterTopology
{
public:
    LadderFilter();

    void prepare (const juce::dsp::ProcessSpec& processSpec) override;
    void reset() override;
    float processSample (float input) override;
    void setParameters (float newCutoff, float newResonance, float drive, float slope) override;
    void updateCoefficients() override;
    float getMagnitudeForFrequency (float frequency, float rate) override;
    void setMode (int newMode) override;

    double poleWeights[5] {};
    double sampleRate = 44100.0;
    float cutoff = 1000.0f, resonance = 0.707f, driveGain = 1.0f, poles = 1.0f, shelfGain = 1.0f;
    double z1 = 0, z2 = 0, z3 = 0, z4 = 0;
    float g = 0.0f, effectiveResonance = 0.707f;
    juce::uint32 noiseSeed = 987654321u;

protected:
    // What the two ladders share; the refined one overrides the numbers that differ.
    virtual double feedbackScale() const noexcept       { return 3.75; }
    virtual float maximumDriveBoost() const noexcept    { return 9.0f; }
    virtual double noiseDivisor() const noexcept        { return 2147483648.0; }

    double nextNoise() noexcept;
    double feedbackAmount() const noexcept;

    struct Stages
    {
        double v, y1, y2, y3, y4;
    };

    // Drives the input, solves the loop for the fourth stage with the given iteration rule and
    // runs the four stages.
    Stages runLadder (double x, int maximumIterations, bool stopWhenConverged);

    // The response from the stage outputs: the shelf blend, or the candidates for 0..4 poles.
    double shelfOutput (double x, const Stages& st) const noexcept;
    void poleCandidates (double x, const Stages& st, double candidates[5]) const noexcept;
    double ladderOutput (double x, const Stages& st) const noexcept;

    // The linearised response; `compensate` adds the refined ladder's level compensation and shelf limit.
    float linearMagnitude (float frequency, float rate, bool compensate) const;
};
