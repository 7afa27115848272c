/*
 * Sets two blend gains that sum to 1: pCutoff at pBottom gives cutoffBlend 1, at pTop 0.
 */
#include "dsp/SkewedMirror.h"

void SkewedMirror::updateCoefficients()
{
    if (sampleRate <= 0.0)
        return;

    const auto layout = updateSections (false);

    outputScale = 1.0f;
    cutoffBlend = (layout.pTop - layout.pCutoff) / (layout.pTop - layout.pBottom);
    mirrorBlend = 1.0f - cutoffBlend;
    dryLevel = juce::jmax (in1, in2);
}
