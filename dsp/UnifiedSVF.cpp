#include "dsp/UnifiedSVF.h"

#include <complex>

void UnifiedSVF::prepare (const juce::dsp::ProcessSpec& processSpec)
{
    sampleRate = processSpec.sampleRate;
    reset();
}

void UnifiedSVF::reset()
{
    std::fill (std::begin (s1), std::end (s1), 0.0);
    std::fill (std::begin (s2), std::end (s2), 0.0);
}

double UnifiedSVF::guardState (double state) noexcept
{
    if (! std::isfinite (state))
        return 0.0;

    if (std::abs (state) > 1e8)
        return 1e8 * sat ((float) (state / 1e8));

    return state;
}

double UnifiedSVF::stageOutput (double base, double lp, double bp, double hp) const noexcept
{
    switch (mode)
    {
        case FilterModes::highpass:  return hp;
        case FilterModes::bandpass:  return bp;
        case FilterModes::notch:     return hp + lp;
        case FilterModes::lowShelf:  return (driveGain - 1.0) * lp + base;
        case FilterModes::highShelf: return (driveGain - 1.0) * hp + base;
        case FilterModes::peak:      return (driveGain - 1.0) * bp + base;
        default:                     return lp;
    }
}

float UnifiedSVF::processSample (float input)
{
    const double x = input;
    const double gg = gain;
    const double g2 = gg * gg;
    const double d = damping;
    const double D = 1.0 + gg * d + g2;
    const double inverseD = 1.0 / D;
    // hp = x - d bp - lp with bp = g hp + s1 and lp = g bp + s2: the bandpass
    // state enters through the damping and through the lowpass, as the
    // denominator's g d + g^2 does. Without its g s1 share the sections drift
    // from their trapezoidal design, and the drawn curve with them.
    const double stateDamping = d + gg;
    const int n = stageCount();
    double result = 0.0;

    if (n < 2)
    {
        const double hp = (x - s2[0] - stateDamping * s1[0]) * inverseD;
        const double bp = gg * hp + s1[0];
        const double lp = gg * bp + s2[0];
        s1[0] = guardState (2.0 * bp - s1[0]);
        s2[0] = guardState ((2.0 * lp - s2[0]) * 0.999999);
        result = stageOutput (x, lp, bp, hp);
    }
    else
    {
        // Every stage's lowpass is G times its input plus a state term, so the last lowpass is
        // g^2 G^(n-1) hp(0) + L; solving the loop input0 = x - k lp(n-1) for hp(0) needs no delay.
        const double G = g2 * inverseD;
        double stateSum = 0.0;
        double gPower = 1.0;

        for (int i = 1; i < n; ++i)
        {
            stateSum = stateSum * G + (gg * s1[i - 1] + s2[i - 1] - s2[i] - stateDamping * s1[i]) * inverseD;
            gPower *= G;
        }

        const double L = gg * s1[n - 1] + s2[n - 1] + g2 * stateSum;
        double hp = (x - feedback * L - s2[0] - stateDamping * s1[0]) / (D + feedback * g2 * gPower);

        double outputs[9];
        outputs[0] = x;
        double previousLowpass = 0.0;

        for (int i = 0; i < n; ++i)
        {
            if (i > 0)
                hp = (previousLowpass - s2[i] - stateDamping * s1[i]) * inverseD;

            const double bp = gg * hp + s1[i];
            const double lp = gg * bp + s2[i];
            previousLowpass = lp;
            s1[i] = guardState (2.0 * bp - s1[i]);
            s2[i] = guardState ((2.0 * lp - s2[i]) * 0.999999);
            outputs[i + 1] = stageOutput (outputs[i], lp, bp, hp);
        }

        for (int i = n; i < 8; ++i)
            s1[i] = s2[i] = 0.0;

        const int i0 = juce::jmin ((int) sections, n);
        const int i1 = juce::jmin (i0 + 1, n);
        const double fraction = sections - (float) i0;
        result = (1.0 - fraction) * outputs[i0] + fraction * outputs[i1];
    }

    return std::isfinite (result) ? (float) result : 0.0f;
}

void UnifiedSVF::setParameters (float newCutoff, float newResonance, float drive, float slope)
{
    cutoff = newCutoff;

    if (FilterModes::isShelfSet (mode))
    {
        // The boost arrives on the resonance knob and sets the shelf gain; the third knob
        // then shapes the damping.
        driveGain = juce::jlimit (0.1f, 20.0f, ((newResonance * 48.0f) / 10.0f - 24.0f) * 3.5f + 0.5f);
        resonance = drive;
    }
    else
    {
        resonance = newResonance;
        driveGain = juce::jlimit (0.1f, 20.0f, drive * 3.5f + 0.5f);
    }

    sections = juce::jlimit (1.0f, 8.0f, slope);
    updateCoefficients();
}

void UnifiedSVF::updateCoefficients()
{
    if (sampleRate <= 0.0)
        return;

    const double fc = cutoff < 20.0f ? 20.0 : juce::jmin ((double) cutoff, 0.48 * sampleRate);
    gain = juce::jmin ((double) tanApprox ((float) (fc / sampleRate)), 0.97);

    const double r = resonance > 0.01f ? 1.0 / (2.0 * resonance) : 1.0;
    const double rLimited = juce::jmax (r, 0.05);
    const int n = stageCount();
    const double cascade = n > 1 ? 1.0 / std::sqrt (std::pow (2.0, 1.0 / n) - 1.0) : 1.0;

    // Chained stages need more damping to keep the corner; resonance takes that back.
    damping = juce::jmax (0.05, rLimited * (1.0 + (cascade - 1.0) / (1.0 + juce::square (resonance / 0.707))));
    feedback = juce::jmin (1.0 - 1.0 / (1.0 + (double) driveGain * driveGain), 0.995);
}

float UnifiedSVF::getMagnitudeForFrequency (float frequency, float rate)
{
    if (rate <= 0.0f || gain <= 0.0)
        return 1.0f;

    // The stages as processing chains them, for small signals: each stage's
    // lowpass feeds the next, the last lowpass is fed back to the first
    // stage's input (with more than one stage), and each stage's output
    // builds on the one before in the shelf and peak modes.
    using Complex = std::complex<double>;
    const double W = std::tan (juce::MathConstants<double>::pi * juce::jmin ((double) frequency, 0.499 * rate) / rate) / gain;
    const Complex D (1.0 - W * W, damping * W);
    if (std::norm (D) < 1e-20)
        return 1.0f;

    const int n = stageCount();
    const Complex stage = 1.0 / D;
    Complex input = 1.0;
    if (n > 1)
        input = 1.0 / (1.0 + feedback * std::pow (stage, n));

    Complex outputs[9];
    outputs[0] = 1.0;
    for (int i = 0; i < n && i < 8; ++i)
    {
        const Complex lp = input * stage, bp = Complex (0.0, W) * input * stage, hp = -W * W * input * stage;
        switch (mode)
        {
            case FilterModes::highpass:  outputs[i + 1] = hp; break;
            case FilterModes::bandpass:  outputs[i + 1] = bp; break;
            case FilterModes::notch:     outputs[i + 1] = hp + lp; break;
            case FilterModes::lowShelf:  outputs[i + 1] = (driveGain - 1.0) * lp + outputs[i]; break;
            case FilterModes::highShelf: outputs[i + 1] = (driveGain - 1.0) * hp + outputs[i]; break;
            case FilterModes::peak:      outputs[i + 1] = (driveGain - 1.0) * bp + outputs[i]; break;
            default:                     outputs[i + 1] = lp; break;
        }
        input = lp;
    }

    const int i0 = juce::jmin ((int) sections, n);
    const int i1 = juce::jmin (i0 + 1, n);
    const double fraction = sections - (float) i0;
    const double result = std::abs ((1.0 - fraction) * outputs[i0] + fraction * outputs[i1]);
    return std::isfinite (result) ? (float) result : 0.0f;
}
