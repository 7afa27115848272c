#include "dsp/LinearSVF.h"

void LinearSVF::prepare (const juce::dsp::ProcessSpec& processSpec)
{
    CleanSVF::prepare (processSpec);
    computeTargets();
    updateCoefficients();
}

float LinearSVF::getMagnitudeForFrequency (float frequency, float rate)
{
    if (rate <= 0.0f)
        return 1.0f;

    const float fc = juce::jlimit (20.0f, 0.499f * rate, cutoff);
    return stateVariableCascadeMagnitude (mode, g, R, A, w, frequency, rate, tanApprox (fc / rate));
}

void LinearSVF::setMode (int newMode)
{
    applyFullModeTable (newMode);
    computeTargets();
    // The bandpass gain is scaled by each section's damping here; without this a switch
    // to bandpass would stay silent until a knob moved.
    updateCoefficients();
}
