#include "dsp/SaturatedStageSVF.h"

SaturatedStageSVF::SaturatedStageSVF()
{
    useCascadeDescriptors();
    parameterInfo[2] = { "Drive", 0.0f, 100.0f, 25.0f, -1.0f, "%",
                         "Drive\nAdds analog-style saturation to each filter stage. Higher values deliver progressively warmer, grittier tone." };
    shelfParameterInfo[2] = { "Drive", 0.0f, 100.0f, 20.0f, -1.0f, "%", "Drive\nAdds analog-style saturation to the shelving filter." };
}

void SaturatedStageSVF::prepare (const juce::dsp::ProcessSpec& processSpec)
{
    sampleRate = processSpec.sampleRate;
    inverseSampleRate = (float) (1.0 / sampleRate);
    cutoffLimit = (float) (0.49 * sampleRate);
    setMode (mode);
    sectionTable.build();
    reset();
}

void SaturatedStageSVF::reset()
{
    std::fill (std::begin (s1), std::end (s1), 0.0);
    std::fill (std::begin (s2), std::end (s2), 0.0);
    std::fill (std::begin (dc), std::end (dc), 0.0);
}

float SaturatedStageSVF::processSample (float input)
{
    double x = input;

    for (int k = 0; k < activeSections; ++k)
    {
        const double hp = (x - s2[k] - damping[k] * s1[k]) * inverseDenominator[k];
        const double bp = g[k] * hp + s1[k];
        const double lp = g[k] * bp + s2[k];
        s1[k] = 2.0 * bp - s1[k];
        s2[k] = 2.0 * lp - s2[k];

        const double mix = m0 * x + lowpassGain[k] * lp + bandpassGain[k] * bp + highpassGain[k] * hp;

        // The bias makes the curve asymmetric; subtracting its rest value keeps silence silent.
        double u = sat ((float) (mix * driveGain + bias)) - biasOffset;
        dc[k] = dc[k] * 0.9995 + u * 0.0005;
        u -= dc[k];

        x = u * w[k] + (1.0 - w[k]) * x;
    }

    if (! std::isfinite (x))
    {
        reset();
        return 0.0f;
    }

    return (float) (x * outputGain);   // compensates the drive's level
}

void SaturatedStageSVF::setParameters (float newCutoff, float newResonance, float drive, float slope)
{
    driveGain = juce::jlimit (1.0, 20.0, 10.0 * (drive / 100.0) * driveScale + 1.0);
    outputGain = 1.0 / driveGain;
    // A small bias, growing with the drive: it tilts the curve without leaving its rising
    // part, so one driven section keeps the level the output gain restores (a bias of half
    // the drive gain sat past the curve's peak, inverting and dropping the signal).
    bias = 0.05 * driveGain;
    biasOffset = sat ((float) bias);
    applyParameters (newCutoff, newResonance, slope / 12.0f);
}

void SaturatedStageSVF::computeTargets()
{
    const auto layout = layoutSections();
    layout.decayIdleStates (s1, s2);
    driveScale = 1.0f / (float) juce::jmax (activeSections, 1);

    storeLayout (layout);
}

void SaturatedStageSVF::updateCoefficients()
{
    const float fc = juce::jlimit (20.0f, cutoffLimit, cutoff);
    const float gc = tanApprox (fc * inverseSampleRate);

    // 0..24 dB of peaking over the knob's range plus 3.0103 dB, shared out over the sections.
    const float factor = FilterModes::isShelfSet (mode)
                             ? 1.0f
                             : std::pow (10.0f, (resonance * 0.1f * 24.0f / 20.0f + 0.150515f) * inverseSections);
    for (int k = 0; k < 8; ++k)
    {
        g[k] = gc;
        R[k] = juce::jmax (1.0f / (2.0f * sectionQ (k, factor)), 0.01f);
    }

    updateMixGains();
}

void SaturatedStageSVF::updateMixGains() noexcept
{
    for (int k = 0; k < 8; ++k)
    {
        const double twoR = 2.0 * R[k];
        const double boost = A[k] - 1.0;
        damping[k] = twoR + g[k];
        inverseDenominator[k] = 1.0 / (1.0 + g[k] * damping[k]);
        lowpassGain[k] = m1 + boost * m4;
        bandpassGain[k] = (m2 + boost * m5) * twoR;
        highpassGain[k] = m3 + boost * m6;
    }
}

void SaturatedStageSVF::setMode (int newMode)
{
    applyFullModeTable (newMode);
    updateMixGains();
}

float SaturatedStageSVF::getMagnitudeForFrequency (float frequency, float rate)
{
    if (rate <= 0.0f)
        return 1.0f;

    // Each section is heard through its biased saturator: for small signals
    // a gain of driveGain times the curve's slope at the bias (below 1, as
    // the bias sits off the curve's centre); the output gain undoes the
    // drive once.
    const double h = 1.0e-3;
    const double slope = ((double) sat ((float) (bias + h)) - (double) sat ((float) (bias - h))) / (2.0 * h);
    double gain = outputGain;
    for (int k = 0; k < activeSections; ++k)
        if (w[k] >= 0.001f)
            gain *= std::pow (driveGain * slope, (double) w[k]);
    return (float) (SectionCascade::getMagnitudeForFrequency (frequency, rate) * gain);
}
