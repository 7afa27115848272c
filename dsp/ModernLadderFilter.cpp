/*
 * Computes one sample through the inherited ladder solver: it calls reset first if a state is not
 * finite, raises the output with the feedback amount, and returns silence for a non-finite result.
 */
#include "dsp/ModernLadderFilter.h"

void ModernLadderFilter::updateCoefficients()
{
    if (sampleRate <= 0.0)
        return;

    // At 48 kHz the cutoff stops at 23040 Hz.
    const double fc = cutoff < 20.0f ? 20.0 : juce::jmin ((double) cutoff, 0.48 * sampleRate);
    g = tanApprox ((float) (fc / sampleRate));
    effectiveResonance = resonance;
}

float ModernLadderFilter::processSample (float input)
{
    if (! (std::isfinite (z1) && std::isfinite (z2) && std::isfinite (z3) && std::isfinite (z4)))
        reset();

    // Level compensation for the resonance.
    const double out = ladderOutput (input, runLadder (input, 16, true)) * (1.0 + feedbackAmount());
    return std::isfinite (out) ? (float) out : 0.0f;
}

float ModernLadderFilter::getMagnitudeForFrequency (float frequency, float rate)
{
    return linearMagnitude (frequency, rate, true);
}
