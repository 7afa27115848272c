/*
 * A two-integrator lowpass whose feedback is solved linearly first, then applied through a
 * saturator. Setting the parameters derives the drive scaling and the coefficients that each
 * sample reads. Preparing stores the rate and clears the integrators but does not recompute the
 * coefficients, so that has to follow a change of rate.
 */
#include "dsp/Korg35Filter.h"

void Korg35Filter::prepare (const juce::dsp::ProcessSpec& processSpec)
{
    sampleRate = processSpec.sampleRate;
    reset();
}

void Korg35Filter::reset()
{
    s1 = s2 = 0.0;
}

void Korg35Filter::setParameters (float newCutoff, float newResonance, float drive, float slope)
{
    juce::ignoreUnused (slope);
    cutoff = newCutoff;
    resonance = newResonance;
    // Drive 1 gives 4. The floor keeps the later divisions by this gain finite.
    driveGain = juce::jlimit (0.1f, 20.0f, 3.5f * drive + 0.5f);
    driveNormaliser = 1.0 / sat (driveGain);
    updateCoefficients();
}

void Korg35Filter::updateCoefficients()
{
    if (sampleRate <= 0.0)
        return;

    gain = tanApprox ((float) (clampedCutoff (sampleRate) / sampleRate));
    // Resonance 0.707 gives 1.414; the cap is reached at 0.99.
    feedback = juce::jlimit (0.0, 1.98, 2.0 * resonance);
}

float Korg35Filter::processSample (float input)
{
    if (! std::isfinite (s1) || ! std::isfinite (s2) || std::abs (s1) > 50.0 || std::abs (s2) > 50.0)
        reset();

    // The prototype is 1 / ((1 + K) s^2 + s + 1): the feedback K takes away from the input
    // what the second derivative (the highpass node) asks for. Solved without delay, then the
    // stage input is saturated around its drive-normalised level.
    const double g = gain;
    const double K = feedback;
    const double d = driveGain * (double) input;
    // The integrators' own equation with d - K * highpass as its input, solved for highpass.
    const double highpass = (d - (1.0 + g) * s1 - s2) / (1.0 + K + g + g * g);
    const double stageInput = d - K * highpass;
    const double shaped = sat ((float) (stageInput * driveNormaliser)) / driveNormaliser;

    // K is gone from the divisor because shaped already contains the feedback.
    const double hp = (shaped - (1.0 + g) * s1 - s2) / (1.0 + g + g * g);
    const double bp = g * hp + s1;
    const double lp = g * bp + s2;
    // Trapezoidal integrator update: twice the output minus the old state.
    s1 = 2.0 * bp - s1;
    s2 = 2.0 * lp - s2;

    const double out = lp / driveGain;
    return std::isfinite (out) ? (float) out : 0.0f;
}

float Korg35Filter::getMagnitudeForFrequency (float frequency, float rate)
{
    const double W = warpedRelativeFrequency (frequency, rate, clampedCutoff (rate));
    if (W < 0.0)
        return 1.0f;

    // Drive is left out. With K = 1 and W = 1 this is 1 + 1, a magnitude of 0.707.
    const double denominator = juce::square (1.0 - (1.0 + feedback) * W * W) + W * W;
    return denominator < 1e-10 ? 1.0f : (float) (1.0 / std::sqrt (denominator));
}
