#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// A two-channel overlap-add accumulator for the tails of abandoned sounds: a
// player that jumps away hands the rest of what it was playing over as a
// fading copy, and each block pass mixes in whatever has piled up at the
// current position. Audio thread only; allocates only in setGrainLength.
class GrainBuffer
{
public:
    GrainBuffer();

    // Every tail lasts this many samples; the accumulator holds ten of them.
    // Zeroes the accumulator and restarts its position.
    void setGrainLength (int samples);
    int getGrainLength() const { return grainLength; }

    // Adds the source from startPos on, read at `speed` with a linear fade
    // from `gain` to 0, starting at the next block pass. The source has at
    // most two channels.
    void addGrain (double startPos, const juce::AudioBuffer<float>& source, float gain, float speed);

    // Mixes the accumulated tails into the block (its first two channels)
    // and clears what it read.
    void process (juce::AudioBuffer<float>& block);
    void process (float* const* channels, int numChannels, int startSample, int numSamples);

    const juce::AudioBuffer<float>& getAccumulator() const { return buffer; }
    int getWritePosition() const { return writePos; }

private:
    juce::AudioBuffer<float> buffer;
    int writePos = 0;
    int grainLength = 2000;
};
