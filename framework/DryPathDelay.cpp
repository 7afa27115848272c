/*
 * Delays audio in place through a ring buffer that holds the recent input of each prepared
 * channel. prepare() sizes the ring, then each block goes through either process() or record();
 * both settle the delay with takeDelay() first and move the same write position and fade counter,
 * so a caller can switch between them from block to block. fadeRemaining is -1 before the first
 * block, 0 when steady and positive during a crossfade.
 */
#include "framework/DryPathDelay.h"

#include <algorithm>

void DryPathDelay::prepare (int numChannels, int longestDelay, int crossfadeSamples)
{
    const int channels = juce::jmax (0, numChannels);
    // The extra sample is needed because a sample is written before the delayed one is read: with
    // a longest delay of 3, the ring holds the new sample and the three before it. A longest delay
    // of 0 leaves no ring, and blocks then pass untouched.
    const int length = longestDelay > 0 ? longestDelay + 1 : 0;
    if (ring.getNumChannels() != channels || ring.getNumSamples() != length)
        ring.setSize (channels, length);
    fadeLength = juce::jmax (1, crossfadeSamples);
    reset();
}

void DryPathDelay::reset()
{
    ring.clear();
    writePosition = 0;
    currentDelay = previousDelay = 0;
    fadeRemaining = -1; // the first block takes its delay at once: nothing was heard yet
}

void DryPathDelay::takeDelay (int delay)
{
    // Both callers return early on an empty ring, which keeps the upper limit here from going
    // below zero.
    delay = juce::jlimit (0, ring.getNumSamples() - 1, delay);
    if (fadeRemaining < 0)
    {
        currentDelay = previousDelay = delay;
        fadeRemaining = 0;
    }
    else if (delay != currentDelay)
    {
        // A change mid-fade starts a new fade from where the ear is now: the
        // old position is the one heard most.
        previousDelay = fadeRemaining > fadeLength / 2 ? previousDelay : currentDelay;
        currentDelay = delay;
        fadeRemaining = fadeLength;
    }
}

void DryPathDelay::keepLatest (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    // A block longer than the ring leaves just its last ring-length samples.
    const int length = ring.getNumSamples();
    const int channels = juce::jmin (buffer.getNumChannels(), ring.getNumChannels());
    const int kept = juce::jmin (numSamples, length);
    // The start is chosen so that the copy ends where the write position will stand. With a ring
    // of 4, position 1 and 6 samples, the last 4 are kept from slot (1 + 6 - 4) % 4 = 3: one goes
    // to slot 3 and three wrap to slots 0 to 2.
    const int at = (writePosition + numSamples - kept) % length;
    const int first = juce::jmin (kept, length - at);
    for (int c = 0; c < channels; ++c)
    {
        const float* data = buffer.getReadPointer (c, numSamples - kept);
        float* history = ring.getWritePointer (c);
        std::copy (data, data + first, history + at);
        std::copy (data + first, data + kept, history);
    }
    writePosition = (writePosition + numSamples) % length;
}

void DryPathDelay::record (const juce::AudioBuffer<float>& buffer, int numSamples, int delay)
{
    numSamples = juce::jmin (numSamples, buffer.getNumSamples());
    if (ring.getNumSamples() == 0 || numSamples <= 0)
        return;
    takeDelay (delay);
    keepLatest (buffer, numSamples);
    fadeRemaining = juce::jmax (0, fadeRemaining - numSamples);
}

void DryPathDelay::process (juce::AudioBuffer<float>& buffer, int numSamples, int delay)
{
    const int length = ring.getNumSamples();
    if (length == 0 || numSamples <= 0)
        return;

    takeDelay (delay);
    const int channels = juce::jmin (buffer.getNumChannels(), ring.getNumChannels());
    numSamples = juce::jmin (numSamples, buffer.getNumSamples());

    if (currentDelay == 0 && fadeRemaining == 0)
    {
        // No delay and no fade: the block passes as it is, and the ring only
        // needs its latest samples for a delay asked for later.
        keepLatest (buffer, numSamples);
        return;
    }
    for (int c = 0; c < channels; ++c)
    {
        float* data = buffer.getWritePointer (c);
        float* history = ring.getWritePointer (c);
        // Each channel starts from the shared position and fade and works on local copies; the
        // members move on once after the loop, so the channels stay in step.
        int write = writePosition;
        int fade = fadeRemaining;
        for (int i = 0; i < numSamples; ++i)
        {
            // The input must reach the ring before the output overwrites it below, and a delay of
            // 0 during a fade reads this very sample.
            history[write] = data[i];
            const int read = write >= currentDelay ? write - currentDelay : write - currentDelay + length;
            float y = history[read];
            if (fade > 0)
            {
                const int old = write >= previousDelay ? write - previousDelay : write - previousDelay + length;
                // With a fade of 4 samples the old position's share runs 1, 0.75, 0.5, 0.25, and
                // after that only the new position is heard.
                const float oldShare = (float) fade / (float) fadeLength;
                y += oldShare * (history[old] - y);
                --fade;
            }
            data[i] = y;
            if (++write == length)
                write = 0;
        }
    }
    writePosition = (writePosition + numSamples) % length;
    fadeRemaining = juce::jmax (0, fadeRemaining - numSamples);
}
