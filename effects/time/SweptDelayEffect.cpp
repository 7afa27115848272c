/*
 * Each block runs the nested LFO first, lets its first channel sweep the delay line into the work
 * buffer, and leaves the output to the subclass's mixWet. Until sweepWith has supplied both
 * parameters, or while disabled, the buffer passes through untouched.
 */
#include "effects/time/SweptDelayEffect.h"

#include "effects/time/TimeEffectSetup.h"

SweptDelayEffect::SweptDelayEffect (double seconds, bool antiAliasReaders)
    : ringSeconds (seconds), antiAlias (antiAliasReaders)
{
    wet.clear();
}

void SweptDelayEffect::sweepWith (const MidiParam& depth, const MidiParam& delayMs)
{
    depthParam = &depth;
    delayParam = &delayMs;
}

void SweptDelayEffect::prepareInternal (double sampleRate, int blockSize)
{
    rate = sampleRate;
    wet.setSize (2, blockSize, false, true, false);
    wet.clear();
    line.prepare (blockSize, (int) (ringSeconds * sampleRate), antiAlias);
    lfo.prepareToPlay (sampleRate, blockSize);
}

void SweptDelayEffect::setPlayHead (juce::AudioPlayHead* head)
{
    InternalPlugin::setPlayHead (head);
    lfo.setPlayHead (head);
}

void SweptDelayEffect::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    if (enabledParam.getPlainValue() == 0.0f || depthParam == nullptr || delayParam == nullptr)
        return;

    // The frame has already replaced any sample that is not finite.
    const int n = buffer.getNumSamples();
    // Sweep in samples: depth 0.5 with 20 ms at 48000 Hz gives 480.
    const float amount = depthParam->getValue() * delayParam->getPlainValue() * (float) rate / 1000.0f;
    // Keeps the memory allocated in prepareInternal for blocks no longer than the prepared size.
    wet.setSize (2, n, false, false, true);
    const float* wave[2] = {};
    timefx::runLfo (lfo, n, midi, wave);
    line.process (buffer, wave[0], amount, wet);
    mixWet (buffer, wet);
}
