#include "dsp/MultiPeakFilter.h"

#include <complex>

void MultiPeakFilter::prepare (const juce::dsp::ProcessSpec& processSpec)
{
    sampleRate = processSpec.sampleRate;
    // Parameter calls redesign only on a change, so a new rate must reach the sections here.
    updateCoefficients();
    reset();
}

void MultiPeakFilter::reset()
{
    std::fill (std::begin (s1), std::end (s1), 0.0);
    std::fill (std::begin (s2), std::end (s2), 0.0);
}

void MultiPeakFilter::setParameters (float newCutoff, float newResonance, float newDrive, float slope)
{
    // The section design is redone only when it would change.
    if (newCutoff != cutoff)
    {
        cutoff = newCutoff;
        updateCoefficients();
    }

    const float clampedResonance = juce::jlimit (0.1f, 20.0f, newResonance);
    if (clampedResonance != resonance)
    {
        resonance = clampedResonance;
        updateCoefficients();
    }

    drive = juce::jlimit (0.1f, 10.0f, newDrive);
    peakGain = std::pow (10.0f, (48.0f * juce::jlimit (0.0f, 10.0f, slope) / 10.0f - 24.0f) / 20.0f);
}

void MultiPeakFilter::updateCoefficients()
{
    if (sampleRate <= 0.0)
        return;

    const auto limit = (float) (0.48 * sampleRate);
    const float base = cutoff < 20.0f ? 20.0f : juce::jmin (cutoff, limit);

    for (int i = 0; i < 4; ++i)
    {
        g[i] = tanApprox (juce::jlimit (20.0f, limit, base * ratios[i]) / (float) sampleRate);
        k[i] = 1.0f / juce::jlimit (0.1f, 20.0f, resonance);
    }
}

float MultiPeakFilter::processSample (float input)
{
    const double u = sat (drive * input);
    double sum = 0.0;

    for (int i = 0; i < 4; ++i)
    {
        const auto out = stateVariableStep (u, g[i], k[i], s1[i], s2[i]);
        s1[i] *= (double) 0.999999f;
        s2[i] *= (double) 0.999999f;

        switch (mode)
        {
            case FilterModes::highpass: sum += out.hp; break;
            case FilterModes::bandpass:
            case FilterModes::peak:     sum += k[i] * out.bp; break;
            case FilterModes::notch:    sum += out.lp + out.hp; break;
            default:                    sum += out.lp; break;
        }
    }

    const double out = (mode == FilterModes::peak ? (peakGain - 1.0) * sum + input : sum / 4.0) * drive;
    return std::isfinite (out) ? (float) out : 0.0f;
}

float MultiPeakFilter::getMagnitudeForFrequency (float frequency, float rate)
{
    if (rate <= 0.0f)
        return 1.0f;

    // The sections run in parallel, so their responses add with their phases.
    using Complex = std::complex<double>;
    Complex sum;

    for (int i = 0; i < 4; ++i)
    {
        const double h = warpedRelativeFrequency (frequency, rate, juce::jlimit (20.0, 0.48 * rate, (double) cutoff * ratios[i]));
        if (h < 0.0)
            continue;

        const Complex D (1.0 - h * h, h * k[i]);
        if (std::abs (D) < 1e-10)
            continue;

        switch (mode)
        {
            case FilterModes::highpass: sum += -h * h / D; break;
            case FilterModes::bandpass:
            case FilterModes::peak:     sum += Complex (0.0, h * k[i]) / D; break;
            case FilterModes::notch:    sum += (1.0 - h * h) / D; break;
            default:                    sum += 1.0 / D; break;
        }
    }

    // The bands hear the input through the drive as well as the output: at a small level the
    // drive counts twice for them, once for the dry input of the peak mode.
    return (float) (mode == FilterModes::peak ? std::abs ((peakGain - 1.0) * drive * sum + 1.0) * drive
                                              : std::abs (sum) / 4.0 * drive * drive);
}
