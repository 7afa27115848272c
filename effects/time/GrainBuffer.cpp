/*
 * Tails are summed into a ring ahead of writePos, and each block pass adds them to the output.
 * addGrain leaves writePos where it is and process moves it on, so tails added between two passes
 * start together at the next one. Nothing here locks, so the calls must not overlap.
 */
#include "effects/time/GrainBuffer.h"

#include <cmath>

GrainBuffer::GrainBuffer()
    : buffer (2, 10 * 2000)
{
    buffer.clear();
}

void GrainBuffer::setGrainLength (int samples)
{
    grainLength = juce::jmax (1, samples);
    const int length = 10 * grainLength;
    // setSize is told not to zero new space and is skipped when the size already fits, so the
    // clear below has to wipe old tails in both cases.
    if (buffer.getNumSamples() != length || buffer.getNumChannels() != 2)
        buffer.setSize (2, length, false, false, false);
    buffer.clear();
    // A shorter accumulator would leave the position past its end and mute
    // every pass; nothing in flight survives the clear anyway.
    writePos = 0;
}

void GrainBuffer::addGrain (double startPos, const juce::AudioBuffer<float>& source, float gain, float speed)
{
    const int sourceLength = source.getNumSamples();
    if (startPos < 0.0 || startPos >= (double) sourceLength || gain < 0.0001f || std::abs (speed) < 0.001f)
        return;

    // Near the source's end the fade is shortened to the samples left: start 9000 in a source of
    // 10000 with a grain length of 2000 gives n = 1000.
    float n = (float) grainLength;
    if (startPos + (double) n >= (double) sourceLength)
        n = (float) ((double) sourceLength - startPos);
    // Also keeps n - 1, the divisor of the fade, well above zero.
    if (n < 50.0f)
        return;

    const int length = buffer.getNumSamples();
    const int channels = juce::jmin (2, source.getNumChannels());
    float p = (float) startPos;
    for (int i = 0; (float) i < n; ++i)
    {
        // Keeps the upper neighbour inside the source; a negative speed ends at the front instead.
        if (p < 0.0f || p + 1.0f > (float) (sourceLength - 1))
            break;
        const float envelope = gain * (1.0f - (float) i / (n - 1.0f));
        const int lo = (int) std::floor (p);
        const int hi = (int) std::ceil (p);
        const float fraction = p - std::trunc (p);
        const int index = (writePos + length + i) % length;
        for (int c = 0; c < channels; ++c)
        {
            const float* in = source.getReadPointer (c);
            const float v = lo == hi ? in[lo] : in[lo] + (in[hi] - in[lo]) * fraction;
            buffer.addSample (c, index, v * envelope);
        }
        p += speed;
    }
}

void GrainBuffer::process (juce::AudioBuffer<float>& block)
{
    process (block.getArrayOfWritePointers(), block.getNumChannels(), 0, block.getNumSamples());
}

void GrainBuffer::process (float* const* channels, int numChannels, int startSample, int numSamples)
{
    const int length = buffer.getNumSamples();
    if (writePos >= length)
        return;
    const int used = juce::jmin (2, numChannels);
    // In runs up to the end of the ring: each cell is added and then emptied.
    for (int done = 0; done < numSamples;)
    {
        // With 20000 cells, writePos 19900 and a 512-sample block, the runs are 100 and 412,
        // leaving writePos at 412.
        const int run = juce::jmin (numSamples - done, length - writePos);
        for (int c = 0; c < used; ++c)
        {
            float* cells = buffer.getWritePointer (c, writePos);
            juce::FloatVectorOperations::add (channels[c] + startSample + done, cells, run);
            juce::FloatVectorOperations::clear (cells, run);
        }
        writePos = (writePos + run) % length;
        done += run;
    }
}
