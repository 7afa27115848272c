/*
 * Runs a chain of single-precision state-variable sections whose mix weights are worked out ahead
 * of the sample loop. setParameters sets the mode weights before updateOnCadence, because
 * computeTargets bakes them into the per-section mixes. updateCoefficients completes the bandpass
 * mix, which needs the damping, so it has to follow computeTargets when weights or gains change.
 */
#include "dsp/MorphFilter.h"

MorphFilter::MorphFilter()
{
    useCascadeDescriptors();
    parameterInfo[2] = { "Morph", 0.0f, 100.0f, 0.0f, -1.0f, "%",
                         "Morph\nBlends between filter modes. Low values lean toward LP, middle toward BP, high values toward HP." };
    shelfParameterInfo[2] = { "Morph", 0.0f, 100.0f, 0.0f, -1.0f, "%",
                              "Morph\nBlends between shelving modes. Low values lean toward LS, middle toward Peak, high values toward HS." };
    shelfParameterInfo[3] = { "Slope", 12.0f, 96.0f, 12.0f, -1.0f, "dB", "Slope\nControls the steepness of the shelving filter roll-off." };
}

void MorphFilter::prepare (const juce::dsp::ProcessSpec& processSpec)
{
    sampleRate = (float) processSpec.sampleRate;
    // updateCoefficients uses these cached values instead of the rate, so they have to change with
    // it.
    inverseSampleRate = 1.0f / sampleRate;
    cutoffLimit = 0.49f * sampleRate;
    setMode (mode);
    sectionTable.build();
    reset();
}

void MorphFilter::reset()
{
    std::fill (std::begin (s1), std::end (s1), 0.0f);
    std::fill (std::begin (s2), std::end (s2), 0.0f);
}

void MorphFilter::setParameters (float newCutoff, float newResonance, float drive, float slope)
{
    morph = drive * 0.01f;
    cutoff = newCutoff;

    if (FilterModes::isShelfSet (mode))
    {
        gainDb = newResonance;
        resonance = drive * 10.0f;
    }
    else
    {
        resonance = newResonance;
        gainDb = 0.0;
    }

    sections = slope * 0.0833333f;
    applyMorphWeights (*this, morph);
    updateOnCadence();
}

void MorphFilter::computeTargets()
{
    const auto layout = layoutSections();
    layout.decayIdleStates (s1, s2);
    storeLayout (layout);

    for (int k = 0; k < 8; ++k)
    {
        // The gain enters as A - 1, so 0 dB adds nothing: a gain of 2 with m4 = 0.5 and m1 = 0
        // gives a lowpass mix of 0.5.
        const double boost = A[k] - 1.0;
        lowpassMix[k] = (float) (m1 + boost * m4);
        highpassMix[k] = (float) (m3 + boost * m6);
        bandpassPreWeight[k] = (float) (m2 + boost * m5);
    }
}

void MorphFilter::updateCoefficients()
{
    updateSections (tanApprox ((cutoff < 20.0f ? 20.0f : juce::jmin (cutoff, cutoffLimit)) * inverseSampleRate));

    // The factor 2R cancels the bandpass's peak of 1 / (2R), so its level at the cutoff does not
    // rise with the resonance.
    for (int k = 0; k < 8; ++k)
        bandpassMix[k] = 2.0f * R[k] * bandpassPreWeight[k];
}

float MorphFilter::processSample (float input)
{
    // A NaN or infinity must not get into s1 and s2, which would carry it into later samples.
    float x = std::isfinite (input) ? input : 0.0f;
    const auto dry = (float) m0;

    for (int k = 0; k < activeSections; ++k)
    {
        const float hp = (x - s2[k] - damped[k] * s1[k]) * inverseDenominator[k];
        const float bp = g[k] * hp + s1[k];
        const float lp = g[k] * bp + s2[k];
        s1[k] = 2.0f * bp - s1[k];
        s2[k] = (2.0f * lp - s2[k]) * 0.999999f;

        const float out = lowpassMix[k] * lp + dry * x + bandpassMix[k] * bp + highpassMix[k] * hp;
        x += (out - x) * w[k];
    }

    return x;
}

float MorphFilter::getMagnitudeForFrequency (float frequency, float rate)
{
    return sectionMagnitude (frequency, rate, [this] (int k, double h)
    {
        // bandpassMix already holds the 2R, and sectionMagnitude adds m0 itself, so neither
        // appears here.
        return std::complex<double> (lowpassMix[k] - highpassMix[k] * h * h, bandpassMix[k] * h);
    });
}
