/*
 * Shapes samples at four times the block's rate, so that harmonics too high for the block's own
 * rate are filtered out on the way down instead of folding back. Until rebuild has run, process
 * leaves the block untouched. All three share one lock, so order and oversampler stay fixed during
 * a block.
 */
#include "effects/time/HarmonicStage.h"

void HarmonicStage::rebuild (int blockSize)
{
    const juce::ScopedLock guard (lock);
    // The 2 counts doublings, so the factor is 4; the last two arguments choose the higher-quality
    // filters and leave the latency unrounded.
    oversampler = std::make_unique<juce::dsp::Oversampling<float>> (
        (size_t) channels, 2, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
    preparedBlockSize = juce::jmax (1, blockSize);
    oversampler->initProcessing ((size_t) preparedBlockSize);
}

void HarmonicStage::setOrder (int newOrder)
{
    const juce::ScopedLock guard (lock);
    order = newOrder;
    if (oversampler != nullptr)
        oversampler->reset();
}

// At order 3, 0.5 = cos 60° gives 0.5 * (1 - 3) = -1 = cos 180°, three times the angle.
float HarmonicStage::shape (float x, int polynomialOrder)
{
    const float x2 = x * x;
    switch (polynomialOrder)
    {
        case 2: return 2.0f * x2;
        case 3: return x * (4.0f * x2 - 3.0f);
        case 4: return x2 * (8.0f * x2 - 8.0f);
        case 5: return x * (x2 * (16.0f * x2 - 20.0f) + 5.0f);
        default: return x;
    }
}

void HarmonicStage::process (juce::AudioBuffer<float>& block)
{
    const juce::ScopedLock guard (lock);
    if (oversampler == nullptr || order < 2 || order > 5 || block.getNumChannels() < channels)
        return;
    // Shorter blocks fit the prepared oversampler as they are; initialising
    // it again here would allocate on the audio thread.
    for (int start = 0; start < block.getNumSamples(); start += preparedBlockSize)
        processPiece (block, start, juce::jmin (preparedBlockSize, block.getNumSamples() - start));
}

void HarmonicStage::processPiece (juce::AudioBuffer<float>& block, int start, int length)
{
    juce::dsp::AudioBlock<float> piece (block.getArrayOfWritePointers(), (size_t) channels, (size_t) start, (size_t) length);
    auto up = oversampler->processSamplesUp (piece);
    for (size_t c = 0; c < up.getNumChannels(); ++c)
    {
        float* x = up.getChannelPointer (c);
        for (size_t i = 0; i < up.getNumSamples(); ++i)
            x[i] = shape (x[i], order);
    }
    oversampler->processSamplesDown (piece);
}
