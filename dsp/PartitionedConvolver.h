#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <memory>
#include <vector>

// Convolution of up to two channels with an impulse response, by
// non-uniformly partitioned overlap-save in the frequency domain: the head of
// the impulse in partitions of the latency's size, each later stretch in
// partitions a fixed factor longer, so long impulses cost a handful of
// spectral products per sample rather than hundreds.
//
// Everything is sized by the constructor, which runs off the audio thread;
// process and reset allocate nothing and take no lock. The output is the
// exact convolution delayed by getLatency() samples, whatever block sizes the
// caller hands in.
class PartitionedConvolver
{
public:
    // Longest partition, in samples: beyond it the transforms cost more than
    // the fewer spectral products save (measured at 48 kHz on 2 to 6 s).
    static constexpr int maxPartition = 16384;
    // Each stage's partitions are this many times longer than the last's.
    static constexpr int growth = 4;

    // impulse: one channel (used for every channel) or one per channel.
    // latency: a power of two from 16 to maxPartition, the head's partition.
    PartitionedConvolver (const juce::AudioBuffer<float>& impulse, int numChannels, int latency);
    ~PartitionedConvolver();

    int getLatency() const noexcept          { return blockSize; }
    int getNumChannels() const noexcept      { return numChannels; }
    int getImpulseLength() const noexcept    { return impulseLength; }
    int getNumStages() const noexcept        { return (int) stages.size(); }

    // Forgets all input so far; the impulse stays.
    void reset() noexcept;

    // In place or not; channels beyond getNumChannels() are left untouched.
    void process (const float* const* input, float* const* output, int channels, int numSamples) noexcept;

private:
    struct Stage;

    void processChunk() noexcept;

    int numChannels = 0;
    int blockSize = 0;
    int impulseLength = 0;
    int fifoPosition = 0;
    std::vector<std::unique_ptr<Stage>> stages;
    juce::AudioBuffer<float> inputFifo, outputFifo;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PartitionedConvolver)
};
