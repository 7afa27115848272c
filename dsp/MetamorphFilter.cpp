/*
 * Passes the sample through an optional saturating drive and then a chain of morphing
 * state-variable sections, each feeding the next. setParameters derives the blend from the cutoff
 * and sets the mode weights before updateOnCadence, since processSample reads those weights
 * directly. The states s1 and s2 persist between samples until prepare or reset clears them.
 */
#include "dsp/MetamorphFilter.h"

#include "services/KovaConstants.h"

float MetamorphFilter::morphForCutoff (float hz)
{
    static const auto melTable = []
    {
        std::array<float, 256> table {};
        for (size_t i = 0; i < table.size(); ++i)
            table[i] = spectrumFrequencyRange.convertTo0to1 (20.0f + 19980.0f * (float) i / 255.0f);
        return table;
    }();

    // The table is spaced evenly in Hz, so u is a fractional index: 20 Hz gives 0 and 20 kHz gives
    // 255, where the jmin keeps the upper neighbour inside the table.
    const float u = juce::jlimit (0.0f, 1.0f, (hz - 20.0f) / 19980.0f) * 255.0f;
    const int i = (int) u;
    const float position = melTable[(size_t) i] + (melTable[(size_t) juce::jmin (i + 1, 255)] - melTable[(size_t) i]) * (u - (float) i);
    return juce::jlimit (0.0f, 1.0f, 2.0f * (position - 0.25f));
}

void MetamorphFilter::prepare (const juce::dsp::ProcessSpec& processSpec)
{
    sampleRate = processSpec.sampleRate;
    setMode (mode);
    sectionTable.build();
    reset();
}

void MetamorphFilter::reset()
{
    std::fill (std::begin (s1), std::end (s1), 0.0);
    std::fill (std::begin (s2), std::end (s2), 0.0);
}

void MetamorphFilter::setParameters (float newCutoff, float newResonance, float drive, float slope)
{
    cutoff = newCutoff;
    resonance = newResonance;
    morph = morphForCutoff (newCutoff);
    sections = slope / 12.0f;

    if (FilterModes::isShelfSet (mode))
    {
        // The second knob is a gain in dB here and the third sets the damping, so the drive stage
        // is off.
        driveAmount = 0.0f;
        gainDb = newResonance;
        resonance = drive * 10.0f;
    }
    else
    {
        gainDb = drive / 100.0f;
        driveAmount = juce::jlimit (0.0f, 1.0f, drive / 100.0f);
        driveScale = 3.0f * driveAmount + 1.0f;
        // Dividing by the curve's value at driveScale brings an input of 1 back to 1; half drive
        // gives a scale of 2.5.
        driveNormaliser = 1.0f / sat (driveScale);
    }

    applyMorphWeights (*this, morph);
    updateOnCadence();
}

void MetamorphFilter::computeTargets()
{
    const auto layout = layoutSections();
    layout.decayIdleStates (s1, s2);
    storeLayout (layout);
}

void MetamorphFilter::updateCoefficients()
{
    if (sampleRate <= 0.0)
        return;

    const auto limit = (float) (0.49 * sampleRate);
    updateSections (tanApprox ((cutoff < 20.0f ? 20.0f : juce::jmin (cutoff, limit)) / (float) sampleRate));
}

float MetamorphFilter::processSample (float input)
{
    double x = input;

    if (! FilterModes::isShelfSet (mode) && driveAmount > 0.001f)
        x += (sat ((float) (driveScale * x)) * driveNormaliser - x) * driveAmount;

    for (int k = 0; k < activeSections; ++k)
    {
        const double hp = (x - s2[k] - damped[k] * s1[k]) * inverseDenominator[k];
        const double bp = g[k] * hp + s1[k];
        const double lp = g[k] * bp + s2[k];
        s1[k] = 2.0 * bp - s1[k];
        s2[k] = (2.0 * lp - s2[k]) * 0.999999;

        // The bandpass is left unnormalised: its level rises with the resonance.
        const double a = A[k] - 1.0;
        const double out = (m1 + a * m4) * lp + m0 * x + (m2 + a * m5) * bp + (m3 + a * m6) * hp;
        x = out * w[k] + (1.0 - w[k]) * x;
    }

    if (! std::isfinite (x))
    {
        // A NaN left in s1 or s2 would feed the following samples, so the states are cleared as
        // well as the output.
        reset();
        return 0.0f;
    }

    return (float) x;
}

float MetamorphFilter::getMagnitudeForFrequency (float frequency, float rate)
{
    // The drive stage is not modelled.
    return sectionMagnitude (frequency, rate, [this] (int k, double h)
    {
        const double a = A[k] - 1.0;
        // Lowpass, bandpass and highpass contribute 1, jh and -h * h over D; a pure bandpass at h
        // = 1 therefore reaches 1 / (2R).
        return std::complex<double> ((m1 + a * m4) - (m3 + a * m6) * h * h, (m2 + a * m5) * h);
    });
}
