/*
 * Runs a two-pole filter whose feedback is adjusted on each sample, then mixes its lowpass,
 * bandpass and highpass outputs by the weights setMode chose. The feedback is turned into a plain
 * factor before the solve, so the two integrators have a closed-form answer and need no iteration.
 * prepare stores the rate but does not recompute the coefficients, so setParameters or
 * updateCoefficients has to follow it.
 */
#include "dsp/SallenKeyFilter.h"

#include <complex>

SallenKeyFilter::SallenKeyFilter()
{
    parameterInfo[2] = { "Drive", 0.0f, 100.0f, 0.0f, -1.0f, "%",
                         "Drive\nAdds saturation and harmonic distortion to the filter output. Higher values increase warmth and grit." };
    parameterInfo[3] = { "Saturation", 0.0f, 100.0f, 50.0f, -1.0f, "%",
                         "Saturation\nControls the intensity of the input waveshaper. Higher values produce more aggressive harmonic content." };
    shelfParameterInfo[1] = { "Boost", -24.0f, 24.0f, 0.0f, 0.0f, "dB", "Boost/Cut\nShelving boost or cut at the cutoff frequency." };
    shelfParameterInfo[2] = { "Shape", 0.0f, 100.0f, 0.0f, -1.0f, "%",
                              "Shape\nAdjusts the contour of the shelving curve. Higher values create a steeper transition." };
    shelfParameterInfo[3] = { "Saturation", 0.0f, 100.0f, 50.0f, -1.0f, "%",
                              "Saturation\nControls the intensity of the input waveshaper for the shelving filter." };
}

void SallenKeyFilter::prepare (const juce::dsp::ProcessSpec& processSpec)
{
    sampleRate = processSpec.sampleRate;
    setMode (filterMode);
    reset();
}

void SallenKeyFilter::reset()
{
    s1 = s2 = 0.0;   // the envelope carries on
}

void SallenKeyFilter::setMode (int newMode)
{
    filterMode = newMode;
    // All weights are cleared first because each case sets only its own.
    inputMix = lowpassMix = bandpassMix = highpassMix = lowShelfMix = peakMix = highShelfMix = 0;

    switch (newMode)
    {
        case FilterModes::highpass:  highpassMix = 1; break;
        case FilterModes::bandpass:  bandpassMix = 1; break;
        case FilterModes::notch:
        case FilterModes::lpNotchHp: lowpassMix = highpassMix = 1; break;
        case FilterModes::lowShelf:  inputMix = lowShelfMix = 1; break;
        case FilterModes::highShelf: inputMix = highShelfMix = 1; break;
        case FilterModes::peak:      inputMix = peakMix = 1; break;
        case FilterModes::lpBpHp:    lowpassMix = 0.5; bandpassMix = 1; highpassMix = 0.5; break;
        default:                     lowpassMix = 1; break;
    }
}

void SallenKeyFilter::setParameters (float newCutoff, float newResonance, float drive, float slope)
{
    cutoff = newCutoff;
    resonance = newResonance;
    // Here the slope argument sets the gain into the input waveshaper: 0 gives 1, 50 gives 5.5 and
    // 100 gives 10.
    saturationGain = 1.0f + 9.0f * slope / 100.0f;
    driveGain = juce::jlimit (0.1f, 20.0f, 1.0f + 9.0f * drive / 100.0f);
    updateCoefficients();
}

void SallenKeyFilter::updateCoefficients()
{
    if (sampleRate <= 0.0)
        return;

    gain = tanApprox ((float) (clampedCutoff (sampleRate) / sampleRate));
    // The damping 3 - K equals 1/Q: a resonance of 0.707 gives a feedback of about 1.586. The
    // upper limit is reached at a resonance of 20 and keeps the damping at 0.05 or more.
    feedback = juce::jlimit (0.0, 2.95, 3.0 - 1.0 / juce::jmax ((double) resonance, 0.5));
}

float SallenKeyFilter::processSample (float input)
{
    const double s = sat (saturationGain * input);

    if (! std::isfinite (s1) || ! std::isfinite (s2) || std::abs (s1) > 50.0 || std::abs (s2) > 50.0)
        reset();

    const double level = std::abs (s);
    // Rises in about 20 samples and falls in about 1000, whatever the sample rate.
    envelope += (level - envelope) * (level > envelope ? 0.05 : 0.001);

    const double g = gain;
    double Kf = juce::jmin (feedback, 2.98) + 0.5 * driveGain * envelope * juce::jmin (5.0 * envelope, 1.0);
    const double loop = Kf * s2;
    // Replaces the saturated feedback by an equivalent factor, judged from the stored state s2, so
    // the equations below stay linear. The test avoids dividing zero by zero.
    if (loop != 0.0)
        Kf *= sat ((float) loop) / loop;
    // Keeps the denominator of y at 0.1 or more: with Kf at this bound, (3 - Kf) * g + 1 + g * g
    // comes to exactly 0.1.
    Kf = juce::jmin (Kf, (g * g + 0.9) / g + 3.0);

    // y solves both trapezoidal integrators at once and z follows from it. The state updates must
    // use the same Kf, or they no longer match this solution.
    const double y = (g * g * s + g * s1 + (2.0 * g + 1.0) * s2) / ((3.0 - Kf) * g + 1.0 + g * g);
    const double z = ((Kf + g) * y + g * s + s1) / (2.0 * g + 1.0);

    // Above a resonance of 2 the states leak slightly; at 10 the factor is 0.9988.
    const double damping = 1.0 - juce::jmax ((double) resonance - 2.0, 0.0) * 0.00015;
    s1 = (2.0 * (z - Kf * y) - s1) * damping;
    s2 = (2.0 * y - s2) * damping;

    const double b = (z - y) * (3.0 - Kf);
    // Defined as the remainder, so the three outputs add up to s and the notch mix is s without
    // the bandpass.
    const double h = s - b - y;
    // At a drive gain of 1 this is zero, and the shelf and peak modes pass s unchanged.
    const double a = driveGain - 1.0;
    const double out = (lowpassMix + a * lowShelfMix) * y + inputMix * s + (bandpassMix + a * peakMix) * b
                     + (highpassMix + a * highShelfMix) * h;

    return std::isfinite (out) ? (float) out : 0.0f;
}

float SallenKeyFilter::getMagnitudeForFrequency (float frequency, float rate)
{
    const double W = warpedRelativeFrequency (frequency, rate, clampedCutoff (rate));
    if (W < 0.0)
        return 1.0f;

    // Uses the resting feedback, without the envelope's share or the loop's saturation. At W = 1
    // the lowpass is 1/d, so it equals the resonance within the feedback's limits.
    const double d = 3.0 - feedback;
    const std::complex<double> D (1.0 - W * W, d * W);
    if (std::norm (D) < 1e-10)
        return 1.0f;

    // The outputs as processing mixes them (as signals, with their phases),
    // all heard through the input waveshaper, whose small-signal gain is
    // saturationGain (the saturator's slope at 0 is 1).
    const auto lowpass = 1.0 / D;
    const auto bandpass = std::complex<double> (0.0, d * W) / D;
    const auto highpass = -W * W / D;
    const double a = driveGain - 1.0;
    const auto mixed = (lowpassMix + a * lowShelfMix) * lowpass + inputMix + (bandpassMix + a * peakMix) * bandpass
                     + (highpassMix + a * highShelfMix) * highpass;
    const double result = saturationGain * std::abs (mixed);
    return std::isfinite (result) ? (float) result : 1.0f;
}
