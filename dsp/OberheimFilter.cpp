#include "dsp/OberheimFilter.h"

#include <complex>

void OberheimFilter::prepare (const juce::dsp::ProcessSpec& processSpec)
{
    sampleRate = processSpec.sampleRate;
    reset();
}

void OberheimFilter::reset()
{
    std::fill (std::begin (s1), std::end (s1), 0.0);
    std::fill (std::begin (s2), std::end (s2), 0.0);
}

void OberheimFilter::setMode (int newMode)
{
    applyFullModeTable (newMode);

    if (newMode == FilterModes::peak)
    {
        // Lowpass minus twice the bandpass plus highpass: a resonant peak without a gain term.
        m0 = m5 = 0;
        m1 = 1; m2 = -2; m3 = 1;
    }
}

void OberheimFilter::setParameters (float newCutoff, float newResonance, float drive, float slope)
{
    cutoff = newCutoff;
    resonance = newResonance;
    gainDb = newResonance;
    driveGain = juce::jlimit (1.0f, 20.0f, 1.0f + 9.0f * drive / 100.0f);
    sections = juce::jlimit (1.0f, 8.0f, slope / 12.0f);
    updateCoefficients();
}

void OberheimFilter::updateCoefficients()
{
    if (sampleRate <= 0.0)
        return;

    const double fc = cutoff < 20.0f ? 20.0 : juce::jmin ((double) cutoff, 0.48 * sampleRate);
    gain = juce::jmin (tanApprox ((float) (fc / sampleRate)), 0.97f);

    // The total resonance, shared evenly over the sections through the shape table.
    const float totalQ = std::pow (10.0f, 0.12f * juce::jlimit (0.0f, 10.0f, resonance)) / 0.70710677f;
    const int row = juce::jlimit (0, 7, (int) sections - 1);
    const float position = (totalQ - 0.1f) / 19.9f;
    const int column = position < 0.0f ? 0 : juce::jlimit (0, 255, (int) (juce::jmin (position, 1.0f) * 255.0f + 0.5f));
    const float share = getShapeTable()[(size_t) row][(size_t) column];

    const int designed = designedSections();
    const float sectionGain = std::pow (10.0f, gainDb / (sections * 20.0f));

    for (int i = 0; i < 8; ++i)
    {
        const float angle = (float) (2 * i + 1) * juce::MathConstants<float>::pi / (float) (4 * designed);
        const float v = angle * angle;
        const float cosine = 1.0f - v / 2.0f + v * v / 24.0f - v * v * v / 720.0f;

        A[i] = sectionGain;
        k[i] = juce::jmax (2.0f * cosine / share, 0.04f);
        w[i] = juce::jlimit (0.0f, 1.0f, sections - (float) i);
    }
}

float OberheimFilter::processSample (float input)
{
    double c = input;
    const double g = gain;
    const double g2 = g * g;
    const double driveMakeUp = 1.0 + 0.15 * (driveGain - 1.0);

    for (int i = 0; i < 8; ++i)
    {
        const double damping = k[i];
        double h = 0.75 * sat ((float) (driveGain * c));
        // sat tends to 0 for huge arguments but overflows to NaN on its way
        // there; a NaN here would stay in the states for good.
        if (! std::isfinite (h))
            h = 0.0;
        const double m = g * s1[i] + s2[i];
        const double estimate = (h - m) / (1.0 + g * damping + g2);

        double lo = estimate - 2.0, hi = estimate + 2.0, u = estimate;

        for (int iteration = 0; iteration < 4; ++iteration)
        {
            const double T = std::tanh (damping * (g * u + s1[i]));
            const double F = (1.0 + g2) * u - h + m + T;
            (F > 0.0 ? hi : lo) = u;

            double slope = (1.0 - T * T) * damping * g + 1.0 + g2;
            if (std::abs (slope) < 1e-6)
                slope = slope < 0.0 ? -1e-6 : 1e-6;

            // The bound just moved to u, so a converged step (too small to
            // change u) leaves u on it: only a step beyond the bracket bisects,
            // or a settled solve would be thrown to the middle of the bracket.
            u -= juce::jlimit (-0.25, 0.25, F / slope);
            if (u < lo || u > hi)
                u = 0.5 * (lo + hi);
        }

        if (! std::isfinite (u))
            u = estimate;

        const double bp = g * u + s1[i];
        const double lp = g * bp + s2[i];
        s1[i] = (2.0 * bp - s1[i]) * 0.999999;
        s2[i] = (2.0 * lp - s2[i]) * 0.999999;
        if (! std::isfinite (s1[i]) || ! std::isfinite (s2[i]))
            s1[i] = s2[i] = 0.0;

        const double a = A[i] - 1.0;
        const double mix = (m1 + a * m4) * lp + m0 * c + (m2 + a * m5) * bp + (m3 + a * m6) * u;
        c = driveMakeUp * mix * w[i] + (1.0 - w[i]) * c;
    }

    return std::isfinite (c) ? (float) c : 0.0f;
}

float OberheimFilter::getMagnitudeForFrequency (float frequency, float rate)
{
    if (rate <= 0.0f || gain <= 0.0f)
        return 1.0f;

    // Each section as processing runs it, for small signals: its input
    // through the drive stage (0.75 x driveGain), the section's outputs mixed
    // with its dry input, the drive's make-up gain, and the section's weight.
    using Complex = std::complex<double>;
    const double W = std::tan (juce::MathConstants<double>::pi * juce::jmin ((double) frequency, 0.499 * rate) / rate) / gain;
    const double inputGain = 0.75 * driveGain;
    const double driveMakeUp = 1.0 + 0.15 * (driveGain - 1.0);
    Complex total = 1.0;

    for (int i = 0; i < 8; ++i)
    {
        if (w[i] <= 0.0f)
            continue;
        const Complex D (1.0 - W * W, k[i] * W);
        if (std::norm (D) < 1e-20)
            return 1.0f;
        const double a = A[i] - 1.0;
        const Complex lowpass = 1.0 / D, bandpass = Complex (0.0, W) / D, highpass = -W * W / D;
        const Complex section = driveMakeUp * (inputGain * ((m1 + a * m4) * lowpass + (m2 + a * m5) * bandpass + (m3 + a * m6) * highpass) + m0);
        total *= (double) w[i] * section + (1.0 - (double) w[i]);
    }

    const double magnitude = std::abs (total);
    return std::isfinite (magnitude) ? (float) magnitude : 0.0f;
}
