#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <memory>

#include "dsp/PartitionedConvolver.h"

// A stereo convolver whose impulse response can change while audio runs.
// prepare and setImpulse run on any thread but the audio thread (they build
// the new convolver there, under a lock the audio thread never takes); the
// audio thread picks a finished convolver up through an atomic slot and
// crossfades to it over crossfadeSeconds, allocating nothing. Convolvers it is
// done with wait in a few slots until the next prepare or load frees them.
class ConvolutionEngine
{
public:
    static constexpr double crossfadeSeconds = 0.05;
    // Input beyond this magnitude (or not finite) is taken as silence: it is
    // no audio, and kept from the spectra it would leave ruined for seconds.
    static constexpr float inputLimit = 1.0e8f;

    ConvolutionEngine();
    ~ConvolutionEngine();

    // The latency follows the longest block: the next power of two, at least 16.
    void prepare (double sampleRate, int maxBlockSize, int numChannels);

    // impulse at impulseRate, one channel (for every channel) or one per
    // channel; it is resampled to the prepared rate (now, or at the next
    // prepare when none has been), otherwise used as given. An empty buffer
    // removes the impulse (silence out).
    void setImpulse (const juce::AudioBuffer<float>& impulse, double impulseRate);

    // Audio thread. Channels beyond the prepared ones are left untouched;
    // more samples than the prepared block are taken in pieces.
    void process (float* const* channels, int numChannels, int numSamples) noexcept;
    void process (juce::AudioBuffer<float>& buffer) noexcept;

    // Forgets the input heard so far at the start of the next block; the
    // impulse stays. Safe from any thread.
    void reset() noexcept { resetRequested.store (true); }

    int getLatency() const noexcept { return latency.load(); }
    double getSampleRate() const noexcept { return preparedRate; }
    // The length in samples of the impulse last set: at the prepared rate,
    // or its own before any prepare; 0 when none.
    int getImpulseLength() const;
    // True while a new impulse waits for the audio thread or fades in.
    bool isSwapping() const noexcept { return pending.load() != nullptr || fading.load(); }

private:
    std::unique_ptr<PartitionedConvolver> build();
    void collectRetired();
    void retire (PartitionedConvolver* convolver) noexcept;
    bool canRetire() const noexcept;
    void processPiece (float* const* channels, int numChannels, int numSamples) noexcept;

    // Loader side, under loaderLock.
    juce::CriticalSection loaderLock;
    juce::AudioBuffer<float> source;
    double sourceRate = 0.0;
    bool hasSource = false;
    double preparedRate = 0.0;
    int preparedBlock = 0;
    int preparedChannels = 2;
    int builtLength = 0;

    // Hand-over between the loader and the audio thread.
    std::atomic<PartitionedConvolver*> pending { nullptr };
    std::array<std::atomic<PartitionedConvolver*>, 4> retired {};
    std::atomic<bool> resetRequested { false };
    std::atomic<bool> fading { false };
    std::atomic<int> latency { 0 };

    // Audio side.
    PartitionedConvolver* active = nullptr;
    PartitionedConvolver* incoming = nullptr;
    juce::AudioBuffer<float> fadeBuffer;
    int fadeLength = 1;
    int fadePosition = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ConvolutionEngine)
};
