/*
 * Convolves audio with an impulse response that can be replaced during playback. Loader calls keep
 * a copy of the impulse, resample it, build a convolver and leave it in the pending slot. The
 * audio call takes it from there as incoming, runs it beside active during a linear fade, then
 * promotes it and parks the old one in a retired slot. The loader later deletes what is parked, so
 * the audio call neither builds nor frees convolvers. Until prepare has set a block size, audio
 * passes through unchanged.
 */
#include "dsp/ConvolutionEngine.h"

#include "dsp/ImpulseConditioner.h"

#include <cmath>

ConvolutionEngine::ConvolutionEngine() = default;

ConvolutionEngine::~ConvolutionEngine()
{
    delete pending.exchange (nullptr);
    delete incoming;
    delete active;
    collectRetired();
}

void ConvolutionEngine::prepare (double sampleRate, int maxBlockSize, int numChannels)
{
    const juce::ScopedLock lock (loaderLock);
    preparedRate = sampleRate > 0.0 && std::isfinite (sampleRate) ? sampleRate : 44100.0;
    // Rounded up, then clamped: a block of 100 gives 128, and one of 5 gives 8, raised to 16.
    preparedBlock = juce::jlimit (16, PartitionedConvolver::maxPartition, juce::nextPowerOfTwo (juce::jmax (1, maxBlockSize)));
    preparedChannels = juce::jlimit (1, 2, numChannels);
    latency.store (preparedBlock);

    // Audio is stopped while a processor is prepared: the convolvers change
    // hands directly, and everything of the old size goes.
    delete pending.exchange (nullptr);
    delete incoming;
    incoming = nullptr;
    delete active;
    // Built from the kept source, so the impulse survives a change of rate or block size. The
    // rate, block and channel count must be set before this.
    active = hasSource ? build().release() : nullptr;
    fading.store (false);
    resetRequested.store (false);
    collectRetired();

    fadeBuffer.setSize (preparedChannels, preparedBlock);
    // At 48000 Hz the 0.05 s fade lasts 2400 samples; the minimum of 1 keeps the later division by
    // it valid.
    fadeLength = juce::jmax (1, juce::roundToInt (preparedRate * crossfadeSeconds));
    fadePosition = 0;
}

void ConvolutionEngine::setImpulse (const juce::AudioBuffer<float>& impulse, double impulseRate)
{
    const juce::ScopedLock lock (loaderLock);
    collectRetired();
    source.makeCopyOf (impulse);
    ImpulseConditioner::sanitise (source);
    sourceRate = impulseRate;
    hasSource = impulse.getNumChannels() > 0 && impulse.getNumSamples() > 0;
    // The source is kept, and the next prepare builds from it.
    if (preparedBlock == 0)
        return;

    auto* made = hasSource ? build().release() : nullptr;
    if (made == nullptr)
    {
        // No impulse: an empty convolver of the latency's length fades the
        // old one out like any other swap.
        juce::AudioBuffer<float> silence (1, 1);
        silence.clear();
        made = new PartitionedConvolver (silence, preparedChannels, preparedBlock);
    }
    // Whatever comes back was never taken by the audio thread, so it can be deleted here; only the
    // latest load is heard.
    delete pending.exchange (made);
}

// Callers hold loaderLock, since this reads the source and writes builtLength.
std::unique_ptr<PartitionedConvolver> ConvolutionEngine::build()
{
    auto atRate = ImpulseConditioner::resample (source, sourceRate, preparedRate);
    builtLength = atRate.getNumSamples();
    return std::make_unique<PartitionedConvolver> (atRate, preparedChannels, preparedBlock);
}

int ConvolutionEngine::getImpulseLength() const
{
    const juce::ScopedLock lock (loaderLock);
    if (! hasSource)
        return 0;
    return preparedBlock > 0 ? builtLength : source.getNumSamples();
}

void ConvolutionEngine::collectRetired()
{
    for (auto& slot : retired)
        delete slot.exchange (nullptr);
}

// Only the audio thread fills these slots and the loader only empties them, so a slot found free
// here is still free when the fade ends.
bool ConvolutionEngine::canRetire() const noexcept
{
    for (const auto& slot : retired)
        if (slot.load() == nullptr)
            return true;
    return false;
}

void ConvolutionEngine::retire (PartitionedConvolver* convolver) noexcept
{
    if (convolver == nullptr)
        return;
    for (auto& slot : retired)
    {
        // The exchange succeeds only on an empty slot, so a convolver still waiting for deletion
        // is never overwritten and leaked.
        PartitionedConvolver* expected = nullptr;
        if (slot.compare_exchange_strong (expected, convolver))
            return;
    }
    jassertfalse; // canRetire was asked first
}

void ConvolutionEngine::process (juce::AudioBuffer<float>& buffer) noexcept
{
    process (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), buffer.getNumSamples());
}

void ConvolutionEngine::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    numChannels = juce::jmin (numChannels, preparedChannels);
    if (preparedBlock == 0 || numChannels <= 0 || numSamples <= 0)
        return;

    for (int c = 0; c < numChannels; ++c)
    {
        float* samples = channels[c];
        // Written as a negated comparison because NaN fails every comparison and so is zeroed too.
        for (int i = 0; i < numSamples; ++i)
            if (! (std::abs (samples[i]) <= inputLimit))
                samples[i] = 0.0f;
    }

    if (resetRequested.exchange (false))
    {
        if (active != nullptr)
            active->reset();
        if (incoming != nullptr)
            incoming->reset();
    }

    // A new convolver is taken only when the last swap has finished and the
    // one it replaces has a place to wait in.
    if (incoming == nullptr && canRetire())
        if (auto* next = pending.exchange (nullptr))
        {
            incoming = next;
            // The negative start holds the fade back while the new convolver's output is still on
            // its way.
            fadePosition = -next->getLatency();
            fading.store (true);
        }

    float* pieces[2] {};
    // With a prepared block of 512, a call of 1200 samples runs as 512, 512 and 176, so each piece
    // fits fadeBuffer.
    for (int done = 0; done < numSamples; done += preparedBlock)
    {
        for (int c = 0; c < numChannels; ++c)
            pieces[c] = channels[c] + done;
        processPiece (pieces, numChannels, juce::jmin (preparedBlock, numSamples - done));
    }
}

void ConvolutionEngine::processPiece (float* const* channels, int numChannels, int numSamples) noexcept
{
    if (incoming == nullptr)
    {
        if (active != nullptr)
            active->process (channels, channels, numChannels, numSamples);
        else
            for (int c = 0; c < numChannels; ++c)
                juce::FloatVectorOperations::clear (channels[c], numSamples);
        return;
    }

    // The input is copied first because active overwrites the channels in place, and both
    // convolvers need the same input.
    for (int c = 0; c < numChannels; ++c)
        fadeBuffer.copyFrom (c, 0, channels[c], numSamples);
    incoming->process (fadeBuffer.getArrayOfWritePointers(), fadeBuffer.getArrayOfWritePointers(), numChannels, numSamples);
    if (active != nullptr)
        active->process (channels, channels, numChannels, numSamples);
    else
        for (int c = 0; c < numChannels; ++c)
            juce::FloatVectorOperations::clear (channels[c], numSamples);

    // Equal-power would bulge where the two are alike (the same room
    // reloaded); a linear fade keeps their sum flat. The fade begins once the
    // new convolver's first output (one latency late) has arrived.
    const float step = 1.0f / (float) fadeLength;
    // For a latency of 512 and a fade of 2400, the first full piece spans -512 to 0 and leaves the
    // old output alone; the next ramps from 0 to about 0.213.
    const float start = juce::jlimit (0.0f, 1.0f, (float) fadePosition * step);
    const float end = juce::jlimit (0.0f, 1.0f, (float) (fadePosition + numSamples) * step);
    if (end > 0.0f)
        for (int c = 0; c < numChannels; ++c)
        {
            juce::AudioBuffer<float> view (&channels[c], 1, numSamples);
            view.applyGainRamp (0, 0, numSamples, 1.0f - start, 1.0f - end);
            view.addFromWithRamp (0, 0, fadeBuffer.getReadPointer (c), numSamples, start, end);
        }

    fadePosition += numSamples;
    // Checked once per piece: from 2048, a piece of 512 reaches 2560, and its clamped ramp arrives
    // at 1 on the piece's end.
    if (fadePosition >= fadeLength)
    {
        retire (active);
        active = incoming;
        incoming = nullptr;
        fading.store (false);
    }
}
