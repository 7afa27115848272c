#include "dsp/CombResonator.h"

void prepareCombLoop (juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Lagrange3rd>& delayLine,
                      juce::dsp::IIR::Filter<float>& dcBlocker, const juce::dsp::ProcessSpec& processSpec, int maxDelaySamples)
{
    delayLine.prepare ({ processSpec.sampleRate, processSpec.maximumBlockSize, 1 });
    delayLine.setMaximumDelayInSamples (maxDelaySamples);
    delayLine.reset();

    dcBlocker.reset();
    dcBlocker.coefficients = juce::dsp::IIR::Coefficients<float>::makeHighPass (processSpec.sampleRate, 20.0f, 0.70710678f);
    dcBlocker.reset();
}

bool retuneComb (float requestedPitch, double sampleRate, float& pitch, float& delaySamples)
{
    const float p = requestedPitch < 20.0f ? 20.0f : juce::jmin (requestedPitch, (float) (0.45 * sampleRate));
    const auto delay = (float) (sampleRate / p);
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
    shelfParameterInfo[0] = parameterInfo[0];
    shelfParameterInfo[1] = { "Boost", -24.0f, 24.0f, 0.0f, 0.0f, "dB", "Boost/Cut\nShelving boost or cut at the cutoff frequency." };
    shelfParameterInfo[2] = { "Shape", 0.0f, 100.0f, 50.0f, -1.0f, "%", "Shape\nAdjusts the contour of the shelving curve." };
    shelfParameterInfo[3] = { "Brightness", 0.0f, 100.0f, 100.0f, -1.0f, "%", "Brightness\nFilters the high-frequency content of the comb feedback." };
}

void CombResonator::prepare (const juce::dsp::ProcessSpec& processSpec)
{
    sampleRate = processSpec.sampleRate;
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
    feedback = (juce::jlimit (0.1f, 20.0f, newResonance) - 0.1f) * 0.999f / 19.9f;
    inputGain = juce::jlimit (0.1f, 10.0f, drive);
    brightnessFrequency = juce::jlimit (20.0f, (float) (0.45 * sampleRate),
                                        20.0f * std::pow (1000.0f, juce::jlimit (0.0f, 10.0f, slope) / 10.0f));

    const auto w = (float) (juce::MathConstants<double>::twoPi * brightnessFrequency / sampleRate);
    dampingCoefficient = w / (w + 1.0f);
    delayCompensation = (1.0f - dampingCoefficient) / dampingCoefficient;
}

float CombResonator::processSample (float input)
{
    const float delayed = delayLine.popSample (0, juce::jmax (delaySamples - delayCompensation, 1.0f));
    dampingState += (delayed - dampingState) * dampingCoefficient;
    dampingState = dcBlocker.processSample (dampingState);

    const float x = std::isfinite (input) ? input : 0.0f;
    const float y = feedback * dampingState + inputGain * x;
    delayLine.pushSample (0, y);
    return sat (y);
}

float CombResonator::getMagnitudeForFrequency (float frequency, float rate)
{
    if (rate <= 0.0f)
        return 1.0f;

    const double w = juce::MathConstants<double>::twoPi * frequency / rate;
    const double r = dampingCoefficient;
    const double comb = std::sqrt (feedback * feedback + 1.0 - 2.0 * feedback * std::cos (delaySamples * w));
    const double damping = std::sqrt (juce::square (1.0 - r) + 1.0 - 2.0 * (1.0 - r) * std::cos (w));
    return (float) ((damping <= 1e-10 ? 1.0 : r / damping) * (comb <= 1e-10 ? 1.0 : 1.0 / comb));
}
