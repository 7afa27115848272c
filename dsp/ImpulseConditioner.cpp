/*
 * Four independent steps that share no state and work on whole buffers. Trimming and resampling
 * return a new buffer, while levelling and limiting edit the caller's in place. Trimming and
 * levelling measure all channels together, so the channels stay aligned in time and keep their
 * relative loudness.
 */
#include "dsp/ImpulseConditioner.h"

#include <algorithm>
#include <cmath>

juce::AudioBuffer<float> ImpulseConditioner::trimSilence (const juce::AudioBuffer<float>& impulse)
{
    const int channels = juce::jmax (1, impulse.getNumChannels());
    const int length = impulse.getNumSamples();
    // Both start at impossible positions, so last stays -1 when nothing reaches the threshold, and
    // also when there are no channels or samples. NaN fails the comparison and counts as silence.
    // For 0, 0, 0.5, 0.2, 0 the span is 2 to 3, two samples long.
    int first = length, last = -1;
    for (int c = 0; c < impulse.getNumChannels(); ++c)
    {
        const float* samples = impulse.getReadPointer (c);
        for (int i = 0; i < length; ++i)
            if (std::abs (samples[i]) >= silenceThreshold)
            {
                first = std::min (first, i);
                last = std::max (last, i);
            }
    }

    if (last < 0)
    {
        juce::AudioBuffer<float> silence (channels, 1);
        silence.clear();
        return silence;
    }

    juce::AudioBuffer<float> trimmed (channels, last - first + 1);
    for (int c = 0; c < impulse.getNumChannels(); ++c)
        trimmed.copyFrom (c, 0, impulse, c, first, trimmed.getNumSamples());
    return trimmed;
}

void ImpulseConditioner::normalise (juce::AudioBuffer<float>& impulse)
{
    double loudest = 0.0;
    for (int c = 0; c < impulse.getNumChannels(); ++c)
    {
        double energy = 0.0;
        const float* samples = impulse.getReadPointer (c);
        for (int i = 0; i < impulse.getNumSamples(); ++i)
            energy += (double) samples[i] * samples[i];
        loudest = std::max (loudest, energy);
    }

    // This is an energy, so 1e-8 means a root sum of squares of 1e-4. Stopping here keeps the gain
    // at or below 1250 and avoids a division by zero.
    if (loudest < 1.0e-8)
        return;
    // One gain for all channels: a loudest energy of 4 has the root 2 and gives 0.0625.
    impulse.applyGain ((float) (0.125 / std::sqrt (loudest)));
}

juce::AudioBuffer<float> ImpulseConditioner::resample (const juce::AudioBuffer<float>& impulse, double fromRate, double toRate)
{
    // The negated comparisons turn away NaN rates as well as zero and negative ones.
    if (! (fromRate > 0.0) || ! (toRate > 0.0) || fromRate == toRate || impulse.getNumSamples() == 0)
        return impulse;

    // Input samples per output sample: 96000 to 48000 gives 2, so 1000 samples become 500.
    const double ratio = fromRate / toRate;
    const int length = juce::jmax (1, juce::roundToInt (impulse.getNumSamples() / ratio));
    juce::AudioBuffer<float> result (impulse.getNumChannels(), length);

    // The interpolator delays what it writes by its base latency (in input
    // samples): that much more is made and its start dropped, and the source
    // gets a tail of silence so the end of the impulse comes out too.
    const int skip = juce::roundToInt (juce::WindowedSincInterpolator::getBaseLatency() / ratio);
    const int tail = (int) std::ceil (2.0 * juce::WindowedSincInterpolator::getBaseLatency()) + 2;
    juce::AudioBuffer<float> padded (impulse.getNumChannels(), impulse.getNumSamples() + tail);
    juce::AudioBuffer<float> made (impulse.getNumChannels(), length + skip);
    padded.clear();
    for (int c = 0; c < impulse.getNumChannels(); ++c)
    {
        padded.copyFrom (c, 0, impulse, c, 0, impulse.getNumSamples());
        // A new interpolator for each channel, so no history from the previous channel leaks into
        // this one.
        juce::WindowedSincInterpolator interpolator;
        interpolator.process (ratio, padded.getReadPointer (c), made.getWritePointer (c), made.getNumSamples(),
                              padded.getNumSamples(), 0);
        result.copyFrom (c, 0, made, c, skip, length);
    }
    // Energy per second is kept: a denser impulse sums more samples.
    result.applyGain ((float) ratio);
    return result;
}

void ImpulseConditioner::sanitise (juce::AudioBuffer<float>& impulse, float limit)
{
    for (int c = 0; c < impulse.getNumChannels(); ++c)
    {
        float* samples = impulse.getWritePointer (c);
        // Finiteness is tested first because limiting alone would not turn NaN into a number.
        for (int i = 0; i < impulse.getNumSamples(); ++i)
            samples[i] = std::isfinite (samples[i]) ? juce::jlimit (-limit, limit, samples[i]) : 0.0f;
    }
}
