#include "effects/time/VarispeedPlayer.h"

#include <cmath>

namespace
{
bool outOfRange (float v) { return ! (v >= -100.0f && v <= 100.0f); }
} // namespace

VarispeedPlayer::VarispeedPlayer()
{
    // A pass-through first-order design; retuning rewrites it in place.
    design = new juce::dsp::IIR::Coefficients<float> (1.0f, 0.0f, 1.0f, 0.0f);
}

void VarispeedPlayer::prepare (double rate, int)
{
    fraction = 0.0f;
    if (rate == 0.0)
        return;
    sampleRate = (float) rate;
    setSpeed (1.0f);
    reset();
}

void VarispeedPlayer::setSpeed (float speed)
{
    if (speed == speedFactor)
        return;
    speedFactor = speed;
    if (sampleRate <= 0.0f)
        return;
    const float cutoff = sampleRate * (speed > 1.0f ? 0.5f / speed : 0.5f * speed);
    // At (or past) half the rate the design has no finite form: pass everything.
    if (cutoff >= 0.4999f * sampleRate || cutoff <= 0.0f)
        *design = std::array<float, 4> { 1.0f, 0.0f, 1.0f, 0.0f };
    else
        *design = juce::dsp::IIR::ArrayCoefficients<float>::makeFirstOrderLowPass (sampleRate, cutoff);
    const auto* c = design->getRawCoefficients();
    for (auto& f : filters)
    {
        f.b0 = c[0];
        f.b1 = c[1];
        f.a1 = c[2];
    }
}

void VarispeedPlayer::reset()
{
    fraction = 0.0f;
    for (auto& p : pairs)
        p = {};
    for (auto& f : filters)
        f.state = 0.0f;
}

float VarispeedPlayer::filtered (int channel, float value)
{
    if (! antiAliasEnabled)
        return value;
    value = filters[channel].process (value);
    filters[channel].snapToZero();
    return value;
}

void VarispeedPlayer::feed (const juce::AudioBuffer<float>& source, int channels, int index)
{
    for (int c = 0; c < channels; ++c)
    {
        pairs[c].previous = pairs[c].current;
        pairs[c].current = filtered (c, source.getSample (c, index));
    }
}

double VarispeedPlayer::process (const juce::AudioBuffer<float>& source, juce::AudioBuffer<float>& output,
                                 const float* speeds, int numSpeeds, double start)
{
    const int length = source.getNumSamples();
    const int channels = juce::jmin (2, source.getNumChannels(), output.getNumChannels());
    const int n = juce::jmin (numSpeeds, output.getNumSamples());
    int shared = (numSpeeds <= 0 || speeds[0] >= 0.0f) ? (int) std::ceil (start) : (int) std::floor (start);
    double p = start;
    float last = 0.0f;

    for (int i = 0; i < n; ++i)
    {
        const float s = speeds[i];
        last = s;
        if (std::abs (speedFactor - s) >= 0.005f && std::abs (s) >= 0.01f)
            setSpeed (std::abs (s));
        const bool forwards = s >= 0.0f;
        fraction = (float) (p - std::floor (p));
        if (! forwards)
            fraction = 1.0f - fraction;
        const bool fast = speedFactor > 1.0001f;
        const int step = forwards ? 1 : -1;
        int after = shared;

        for (int c = 0; c < channels; ++c)
        {
            const float* in = source.getReadPointer (c);
            auto& pair = pairs[c];
            int index = shared;
            if (fast)
            {
                const int target = forwards ? (int) std::ceil (p) + 1 : (int) std::floor (p) - 1;
                while (index != target && index >= 0 && index < length)
                {
                    pair.previous = pair.current;
                    pair.current = filtered (c, in[index]);
                    index += step;
                }
            }
            else
            {
                index = forwards ? (int) std::ceil (p) : (int) std::floor (p);
                const int other = forwards ? (int) std::floor (p) : (int) std::ceil (p);
                if (index < 0 || index >= length || other < 0 || other >= length)
                {
                    after = index;
                    continue;
                }
                pair.previous = in[other];
                pair.current = in[index];
            }

            float v = pair.previous + (pair.current - pair.previous) * fraction;
            if (outOfRange (v))
                v = 0.0f;
            if (! fast && antiAliasEnabled)
            {
                v = filtered (c, v);
                if (outOfRange (v))
                {
                    for (auto& f : filters)
                        f.state = 0.0f;
                    v = 0.0f;
                }
                pair.previous = pair.current;
                pair.current = v;
            }
            output.addSample (c, i, v);
            after = index;
        }
        shared = after;
        p += s;
    }

    // Fast reading leaves the filters level with where the position ended.
    if (speedFactor > 1.0001f && last != 0.0f)
    {
        const bool forwards = last >= 0.0f;
        int target = forwards ? (int) std::floor (p) : (int) std::ceil (p);
        if (p == std::floor (p))
            target = (int) p - 1;
        const int step = forwards ? 1 : -1;
        for (int index = shared; forwards ? index <= target : index >= target; index += step)
            if (index >= 0 && index < length)
                feed (source, channels, index);
    }
    return p;
}
