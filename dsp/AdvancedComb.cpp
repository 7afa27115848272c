#include "dsp/AdvancedComb.h"

#include <complex>

#include "dsp/CombResonator.h"

AdvancedComb::AdvancedComb()
{
    parameterInfo[1] = { "Tone", 0.0f, 100.0f, 66.0f, -1.0f, "%",
                         "Tone\nControls the tonal character of the comb filter. Higher values brighten the metallic resonance." };
    parameterInfo[2] = { "Shape", 0.01f, 10.0f, 1.0f, 2.0f, "",
                         "Shape\nAdjusts the feedback structure of the comb. Higher values create more complex, ring-modulated textures." };
    parameterInfo[3] = { "Tuning", 0.0f, 10.0f, 1.0f, -1.0f, "",
                         "Tuning\nFine-tunes the pitch of the comb resonators. Useful for dialing in specific harmonic relationships." };
    shelfParameterInfo[1] = { "Tone", 0.0f, 100.0f, 66.0f, -1.0f, "%", "Tone\nControls the tonal character of the comb filter in shelf mode." };
    shelfParameterInfo[2] = { "Boost", -24.0f, 24.0f, 0.0f, 0.0f, "dB", "Boost/Cut\nShelving boost or cut at the cutoff frequency." };
    shelfParameterInfo[3] = { "Tuning", 0.0f, 10.0f, 1.0f, -1.0f, "", "Tuning\nFine-tunes the pitch of the comb resonators." };
}

void AdvancedComb::prepare (const juce::dsp::ProcessSpec& processSpec)
{
    sampleRate = processSpec.sampleRate;
    maxDelaySamples = (int) sampleRate;
    prepareCombLoop (delayLine, dcBlocker, processSpec, maxDelaySamples);
    s1 = s2 = 0.0;
}

void AdvancedComb::reset()
{
    delayLine.reset();
    dcBlocker.reset();
    s1 = s2 = 0.0;
}

void AdvancedComb::setMode (int newMode)
{
    applyBasicModeTable (newMode);
}

void AdvancedComb::setTargetPitch (float frequency)
{
    if (retuneComb (frequency, sampleRate, pitch, delaySamples))
    {
        // The DC blocker sits in the loop too: clearing it makes the restart silent.
        delayLine.reset();
        dcBlocker.reset();
        s1 = s2 = 0.0;
    }
}

void AdvancedComb::setParameters (float cutoff, float resonance, float drive, float slope)
{
    const double fc = cutoff < 20.0f ? 20.0 : juce::jmin ((double) cutoff, 0.48 * sampleRate);
    gain = tanApprox ((float) (fc / sampleRate));

    const bool shelfSet = FilterModes::isShelfSet (mode);
    if (shelfSet)
    {
        // The third knob is the boost here, so the damping cannot come from it: a fixed,
        // Butterworth damping keeps the loop filter (and its delay and gain limit) defined.
        A[0] = drive > -100.0f ? std::pow (10.0f, 0.05f * drive) : 0.0f;
        k = shelfDamping;
    }
    else
    {
        k = 1.0f / juce::jmax (drive, 0.01f);   // the Shape knob is the section Q
    }

    delayCompensation = (float) (2.0 * k / (juce::MathConstants<double>::twoPi * fc / sampleRate));
    feedbackTarget = std::pow (juce::jlimit (0.0f, 100.0f, resonance) / 100.0f, 3.0f) * 0.99f;

    const float note = 24.0f + 84.0f * juce::jlimit (0.0f, 10.0f, slope) / 10.0f;
    setTargetPitch (440.0f * std::exp2 ((note - 69.0f) / 12.0f));

    const float loopGain = (shelfSet && A[0] > 1.0f) ? (A[0] - 1.0f) / k + 1.0f : juce::jmax (1.0f / k, 1.0f);
    feedback = juce::jmin (0.99f / loopGain, feedbackTarget);
}

float AdvancedComb::processSample (float input)
{
    const double a = delayLine.popSample (0, juce::jmax (delaySamples - delayCompensation, 3.0f));
    const auto [lp, bp, hp] = stateVariableStep (a, gain, k, s1, s2);
    s1 *= 0.9999;
    s2 *= 0.9999;

    for (auto* state : { &s1, &s2 })
        if (! std::isfinite (*state) || std::abs (*state) > 10.0)
            *state = 0.0;

    const double boost = A[0] - 1.0;
    const double mix = m1 * lp + m0 * a + m2 * bp + m3 * hp + boost * (m4 * lp + m5 * bp + m6 * hp);

    float y = dcBlocker.processSample ((float) juce::jlimit (-2.0, 2.0, mix));
    if (! std::isfinite (y))
        y = 0.0f;

    const float x = std::isfinite (input) ? input : 0.0f;
    delayLine.pushSample (0, sat (x + feedback * y));
    return y;
}

float AdvancedComb::getMagnitudeForFrequency (float frequency, float rate)
{
    if (rate <= 0.0f)
        return 1.0f;

    // The loop as processing runs it: the delayed signal through the section's
    // mix and the DC blocker is the output, and is fed back into the delay
    // with the input (the saturator is transparent for small signals).
    using Complex = std::complex<double>;
    const double w = juce::MathConstants<double>::twoPi * frequency / rate;
    const double W = gain > 0.0f ? std::tan (juce::MathConstants<double>::pi * frequency / rate) / gain : 0.0;
    const Complex D (1.0 - W * W, W * k);
    if (std::norm (D) < 1e-20)
        return 1.0f;

    // The section's own bandpass, with its 1/k at the centre, as the mix adds
    // it and as the loop-gain limit counts it; not one scaled to unity.
    const double b = A[0] - 1.0;
    const Complex section = (m1 + b * m4) / D + m0 + (m2 + b * m5) * Complex (0.0, W) / D + (m3 + b * m6) * (-W * W) / D;
    const Complex blocker = combBlockerResponse (dcBlocker, w);
    const double delay = juce::jmax ((double) delaySamples - (double) delayCompensation, 3.0);
    const Complex path = section * blocker * std::polar (1.0, -w * delay);
    const Complex loop = 1.0 - (double) feedback * path; // the loop-limited feedback processing uses
    const double result = std::abs (loop) <= 1e-10 ? std::abs (path) : std::abs (path) / std::abs (loop);
    return std::isfinite (result) ? (float) result : 1.0f;
}
