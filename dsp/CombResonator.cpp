/*
 * Runs a one-channel feedback comb. Each sample reads the delay line, passes a one-pole lowpass
 * and a DC-blocking highpass, is scaled by the feedback, joins the gained input and goes back into
 * the line, while a saturated copy is the output. setParameters derives the delay, feedback and
 * damping that processSample and getMagnitudeForFrequency both read, so the drawn curve follows
 * the sound. prepare has to run before it, because the pitch limits and delays depend on the
 * sample rate.
 */
#include "dsp/CombResonator.h"

#include <complex>

void prepareCombLoop (juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Lagrange3rd>& delayLine,
                      juce::dsp::IIR::Filter<float>& dcBlocker, const juce::dsp::ProcessSpec& processSpec, int maxDelaySamples)
{
    delayLine.prepare ({ processSpec.sampleRate, processSpec.maximumBlockSize, 1 });
    delayLine.setMaximumDelayInSamples (maxDelaySamples);
    delayLine.reset();

    dcBlocker.reset();
    dcBlocker.coefficients = juce::dsp::IIR::Coefficients<float>::makeHighPass (processSpec.sampleRate, 20.0f, 0.70710678f);
    // The filter sizes its state from the order of its coefficients, so this second reset sizes
    // and clears it for the new highpass before any sample runs.
    dcBlocker.reset();
}

// Evaluates the biquad at w radians per sample. JUCE stores b0, b1, b2, a1, a2 with a0 divided
// out, hence the bare 1.0 in the denominator; with no full set of five the blocker counts as
// unity.
std::complex<double> combBlockerResponse (const juce::dsp::IIR::Filter<float>& dcBlocker, double w)
{
    if (dcBlocker.coefficients == nullptr || dcBlocker.coefficients->coefficients.size() < 5)
        return 1.0;
    const auto z1 = std::polar (1.0, -w);
    const auto* c = dcBlocker.coefficients->coefficients.begin();
    return ((double) c[0] + (double) c[1] * z1 + (double) c[2] * z1 * z1) / (1.0 + (double) c[3] * z1 + (double) c[4] * z1 * z1);
}

bool retuneComb (float requestedPitch, double sampleRate, float& pitch, float& delaySamples)
{
    const float p = requestedPitch < 20.0f ? 20.0f : juce::jmin (requestedPitch, (float) (0.45 * sampleRate));
    const auto delay = (float) (sampleRate / p);
    // A jump is a change of roughly a semitone or more since the last call. At 44100 Hz, 440 to
    // 450 Hz moves the delay from 100.2 to 98 samples, ratio 0.98, and keeps the ringing; 440 to
    // 880 Hz gives 0.5 and is a jump. A delay of zero means no earlier pitch, which also avoids
    // the division.
    const bool jump = delaySamples > 0.0f && (delay / delaySamples > 1.06f || delay / delaySamples < 0.94f);

    pitch = p;
    delaySamples = delay;
    return jump;
}

CombResonator::CombResonator()
{
    parameterInfo[0] = { "Cutoff", 20.0f, 20000.0f, 440.0f, 2000.0f, "Hz", "Cutoff Frequency\nDetermines the fundamental pitch of the comb resonator." };
    parameterInfo[1] = { "Res", 0.1f, 20.0f, 1.0f, 2.0f, "",
                         "Resonance\nControls the feedback amount of the comb filter. Higher values create longer, more pronounced ringing." };
    parameterInfo[2] = { "Drive", 0.0f, 100.0f, 50.0f, -1.0f, "%", "Drive\nAdds saturation to the comb feedback path. Higher values warm up the resonance." };
    parameterInfo[3] = { "Brightness", 0.0f, 100.0f, 100.0f, -1.0f, "%",
                         "Brightness\nFilters the high-frequency content of the comb feedback. Lower values darken the resonance." };
    // Copies the entry filled above, so it has to come after it.
    shelfParameterInfo[0] = parameterInfo[0];
    shelfParameterInfo[1] = { "Boost", -24.0f, 24.0f, 0.0f, 0.0f, "dB", "Boost/Cut\nShelving boost or cut at the cutoff frequency." };
    shelfParameterInfo[2] = { "Shape", 0.0f, 100.0f, 50.0f, -1.0f, "%", "Shape\nAdjusts the contour of the shelving curve." };
    shelfParameterInfo[3] = { "Brightness", 0.0f, 100.0f, 100.0f, -1.0f, "%", "Brightness\nFilters the high-frequency content of the comb feedback." };
}

void CombResonator::prepare (const juce::dsp::ProcessSpec& processSpec)
{
    sampleRate = processSpec.sampleRate;
    // One second of room; the lowest pitch, 20 Hz, needs a twentieth of that.
    maxDelaySamples = (int) sampleRate;
    prepareCombLoop (delayLine, dcBlocker, processSpec, maxDelaySamples);
    dampingState = 0.0f;
}

void CombResonator::reset()
{
    delayLine.reset();
    dcBlocker.reset();
    dampingState = 0.0f;
}

void CombResonator::setTargetPitch (float frequency)
{
    if (retuneComb (frequency, sampleRate, pitch, delaySamples))
    {
        // The DC blocker sits in the loop too: clearing it makes the restart silent.
        delayLine.reset();
        dcBlocker.reset();
        dampingState = 0.0f;
    }
}

void CombResonator::setParameters (float newCutoff, float newResonance, float drive, float slope)
{
    setTargetPitch (newCutoff);
    resonance = newResonance;
    // Maps 0.1..20 to 0..0.999, staying below one so the ringing dies away.
    feedback = (juce::jlimit (0.1f, 20.0f, newResonance) - 0.1f) * 0.999f / 19.9f;
    inputGain = juce::jlimit (0.1f, 10.0f, drive);
    brightnessFrequency = juce::jlimit (20.0f, (float) (0.45 * sampleRate),
                                        20.0f * std::pow (1000.0f, juce::jlimit (0.0f, 10.0f, slope) / 10.0f));

    const auto w = (float) (juce::MathConstants<double>::twoPi * brightnessFrequency / sampleRate);
    dampingCoefficient = w / (w + 1.0f);
    // Equals 1 / w, the one-pole's low-frequency delay in samples. A slope of 5 gives about 632
    // Hz, so at 44100 Hz some 11 samples are taken off the line to hold the pitch.
    delayCompensation = (1.0f - dampingCoefficient) / dampingCoefficient;
}

float CombResonator::processSample (float input)
{
    // The read comes before this sample's push, so one sample is the shortest delay available.
    // Dark settings reach that floor: a slope of 0 asks for about 351 samples of compensation,
    // more than the 100.2 of 440 Hz.
    const float delayed = delayLine.popSample (0, juce::jmax (delaySamples - delayCompensation, 1.0f));
    dampingState += (delayed - dampingState) * dampingCoefficient;
    dampingState = dcBlocker.processSample (dampingState);

    // A NaN or infinity let in here would keep circulating in the loop.
    const float x = std::isfinite (input) ? input : 0.0f;
    const float y = feedback * dampingState + inputGain * x;
    // The line stores y before saturation, so sat shapes only the output.
    delayLine.pushSample (0, y);
    return sat (y);
}

float CombResonator::getMagnitudeForFrequency (float frequency, float rate)
{
    if (rate <= 0.0f)
        return 1.0f;

    // The loop as processing runs it: the input through its gain, plus the
    // delayed output through the damping one-pole and the DC blocker, fed
    // back (the output saturator is transparent for small signals).
    using Complex = std::complex<double>;
    const double w = juce::MathConstants<double>::twoPi * frequency / rate;
    const auto z1 = std::polar (1.0, -w);
    const double r = dampingCoefficient;
    const Complex damping = r / (1.0 - (1.0 - r) * z1);
    const Complex blocker = combBlockerResponse (dcBlocker, w);
    // Same floor as in processSample, so the peaks stay where the loop rings.
    const double delay = juce::jmax ((double) delaySamples - (double) delayCompensation, 1.0);
    const Complex loop = 1.0 - (double) feedback * damping * blocker * std::polar (1.0, -w * delay);
    const double result = std::abs (loop) <= 1e-10 ? 1.0 : (double) inputGain / std::abs (loop);
    return std::isfinite (result) ? (float) result : 1.0f;
}
