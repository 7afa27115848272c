#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// Delays a dry copy by the latency its wet path reports, so that a dry/wet
// blend lines up sample for sample instead of combing. A change of delay
// crossfades from the old read position to the new one over a short ramp
// rather than jumping. Sized once, off the audio thread; process() never
// allocates, and a delay beyond the size it was prepared for is held at
// that size.
class DryPathDelay
{
public:
    // Allocates: call before processing, never on the audio thread.
    void prepare (int numChannels, int longestDelay, int crossfadeSamples);
    void reset();

    // Delays the first numSamples of each prepared channel in place.
    void process (juce::AudioBuffer<float>& buffer, int numSamples, int delay);
    // process for a block whose delayed copy nobody reads: the history and
    // the delay's state move on exactly as there, the block is left alone.
    void record (const juce::AudioBuffer<float>& buffer, int numSamples, int delay);

    int getLongestDelay() const { return juce::jmax (0, ring.getNumSamples() - 1); }
    int getCurrentDelay() const { return currentDelay; }

private:
    // The delay a block runs at: a change starts a crossfade (none before
    // the first block). Returns it within the ring's size.
    void takeDelay (int delay);
    // Keeps the block's newest samples (as many as the ring holds) and moves
    // the write position on by the whole block.
    void keepLatest (const juce::AudioBuffer<float>& buffer, int numSamples);

    juce::AudioBuffer<float> ring;
    int writePosition = 0;
    int currentDelay = 0;
    int previousDelay = 0;
    int fadeLength = 1;
    int fadeRemaining = 0;
};
