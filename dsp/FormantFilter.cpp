/*
 * Sums four parallel state-variable bandpasses into a vowel-like sound. Parameter changes go
 * straight into updateCoefficients, which turns the vowel table into per-band tuning, damping and
 * gain. processSample runs the bands on those values and their running states, and
 * getMagnitudeForFrequency computes the same sum analytically for display.
 */
#include "dsp/FormantFilter.h"

#include <complex>

namespace
{
struct Vowel
{
    float frequency[4];
    float gain[4];
};

const Vowel vowels[5] = {
    { { 700.0f, 1200.0f, 2600.0f, 3800.0f }, { 1.0f, 0.8f, 0.6f, 0.4f } },
    { { 270.0f, 2300.0f, 3000.0f, 3800.0f }, { 1.0f, 0.9f, 0.5f, 0.3f } },
    { { 400.0f, 2000.0f, 2600.0f, 3800.0f }, { 1.0f, 0.8f, 0.6f, 0.4f } },
    { { 450.0f, 800.0f, 2600.0f, 3800.0f }, { 1.0f, 0.7f, 0.5f, 0.3f } },
    { { 300.0f, 870.0f, 2600.0f, 3800.0f }, { 1.0f, 0.7f, 0.5f, 0.3f } },
};

// Formants alternate in sign so that neighbouring bands do not sum into one broad hump.
constexpr double formantSign[4] { 1.0, -1.0, 1.0, -1.0 };
} // namespace

void FormantFilter::prepare (const juce::dsp::ProcessSpec& processSpec)
{
    sampleRate = processSpec.sampleRate;
    // Needs the new sampleRate, since the tuning in g depends on it.
    updateCoefficients();
    reset();
}

void FormantFilter::reset()
{
    std::fill (std::begin (s1), std::end (s1), 0.0);
    std::fill (std::begin (s2), std::end (s2), 0.0);
}

void FormantFilter::setParameters (float newCutoff, float newResonance, float newDrive, float slope)
{
    cutoff = newCutoff;
    resonance = newResonance;
    drive = newDrive;
    vowelPosition = slope;
    updateCoefficients();
}

void FormantFilter::updateCoefficients()
{
    // Position 1.5 blends rows 1 and 2 equally, so the first formant is (270 + 400) / 2 = 335 Hz
    // before scaling. At 4, next stays on row 4 and t is 0.
    const float v = juce::jlimit (0.0f, 4.0f, vowelPosition);
    const int row = (int) v;
    const int next = juce::jmin (row + 1, 4);
    const float t = v - (float) row;
    // A cutoff of 1000 Hz leaves the table as written; 2000 Hz doubles every formant.
    const float scale = juce::jlimit (0.1f, 4.0f, cutoff / 1000.0f);

    for (int j = 0; j < 4; ++j)
    {
        formantFrequency[j] = ((1.0f - t) * vowels[row].frequency[j] + t * vowels[next].frequency[j]) * scale;
        formantGain[j] = (1.0f - t) * vowels[row].gain[j] + t * vowels[next].gain[j];

        if (sampleRate > 0.0)
        {
            const auto limit = (float) (0.48 * sampleRate);
            g[j] = juce::jmin (tanApprox (juce::jlimit (20.0f, limit, formantFrequency[j]) / (float) sampleRate), 0.97f);
            // Damping is 1/Q; the fallback of 100 avoids dividing by zero and meets 1 / 0.01
            // without a jump.
            k[j] = resonance > 0.01f ? juce::jmax (1.0f / resonance, 0.01f) : 100.0f;
        }
    }

    // Drive is plain gain here: 0.5 gives 5, and anything from 1 up gives 10.
    outputLevel = juce::jlimit (0.0f, 10.0f, 10.0f * drive);
}

float FormantFilter::processSample (float input)
{
    const double x = input;
    double sum = 0.0;

    for (int j = 0; j < 4; ++j)
    {
        const auto out = stateVariableStep (x, g[j], k[j], s1[j], s2[j]);
        // The shared step has no leak, so this slowly drains the second integrator.
        s2[j] *= 0.999999;

        // Without this a single NaN would circulate in the state until reset.
        if (! std::isfinite (s1[j])) s1[j] = 0.0;
        if (! std::isfinite (s2[j])) s2[j] = 0.0;

        // Multiplying by k gives each band unit gain at its centre, whatever the resonance.
        sum += formantSign[j] * k[j] * formantGain[j] * out.bp;
    }

    const double out = sum * outputLevel * 0.25;
    return std::isfinite (out) ? (float) out : 0.0f;
}

float FormantFilter::getMagnitudeForFrequency (float frequency, float rate)
{
    if (rate <= 0.0f)
        return 1.0f;

    // The bands run in parallel, so their responses add with their phases.
    using Complex = std::complex<double>;
    Complex sum;

    for (int j = 0; j < 4; ++j)
    {
        const double h = warpedRelativeFrequency (frequency, rate, juce::jlimit (20.0, 0.48 * rate, (double) formantFrequency[j]));
        if (h < 0.0)
            continue;

        const Complex D (1.0 - h * h, k[j] * h);
        if (std::abs (D) < 1e-10)
            continue;

        // At the centre h = 1 and D = i k, so the term is just the signed formant gain.
        sum += formantSign[j] * formantGain[j] * Complex (0.0, k[j] * h) / D;
    }

    return (float) (std::abs (sum) * outputLevel * 0.25);
}
