#pragma once

#include <juce_dsp/juce_dsp.h>

#include <memory>

// One harmonic generator of the overdrive: the block up-sampled 4x, every
// sample through the Chebyshev polynomial of its order (without the constant
// term of the even ones), then down-sampled back. A sine of amplitude 1 turns
// into its harmonic of that order (plus a constant for orders 2 and 4).
//
// Threads: rebuild runs from prepare, process on the audio thread; the lock
// keeps a rebuild from replacing the oversampler while a block uses it.
class HarmonicStage
{
public:
    static constexpr int channels = 2;

    // A new oversampler, sized for blocks of up to blockSize samples.
    void rebuild (int blockSize);
    void setOrder (int newOrder);
    int getOrder() const { return order; }
    int getPreparedBlockSize() const { return preparedBlockSize; }

    // In place, on the first two channels. Blocks longer than the prepared
    // size go through in prepared-size pieces: nothing allocates here.
    void process (juce::AudioBuffer<float>& block);

    // The order's polynomial at x: 2x², 4x³ - 3x, 8x⁴ - 8x², 16x⁵ - 20x³ + 5x.
    static float shape (float x, int order);

private:
    void processPiece (juce::AudioBuffer<float>& block, int start, int length);

    std::unique_ptr<juce::dsp::Oversampling<float>> oversampler;
    int order = 2;
    int preparedBlockSize = -1;
    juce::CriticalSection lock;
};
