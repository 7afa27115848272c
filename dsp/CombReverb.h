#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// The algorithmic stereo reverb of juce::Reverb (eight parallel damped combs
// and four serial all-passes per channel, the right side's delays 23 samples
// longer), with its tunings, gains, 10 ms smoothing and float operations in
// the same order, so that it gives the same output bits. It runs differently:
// the sixteen combs go four at a time side by side, and the all-passes and
// the sums run a block at a time over stretches in which no delay line wraps
// (a step over a line's end going into a copy of its first slots kept after
// it), instead of every filter stepping once per sample with a modulo per step.
class CombReverb
{
public:
    using Parameters = juce::Reverb::Parameters;

    CombReverb();

    const Parameters& getParameters() const noexcept { return parameters; }
    // Takes effect from the next sample: gains, damping and room size glide
    // over 10 ms; the freeze switch acts at once.
    void setParameters (const Parameters& newParameters);
    // Sizes the delay lines for the rate and empties them (allocates when a
    // size changes: not on the audio thread).
    void setSampleRate (double sampleRate);
    void reset() noexcept;

    void processStereo (float* left, float* right, int numSamples) noexcept;
    // The same from one pair of blocks into another (or the same) pair.
    void processStereo (const float* inLeft, const float* inRight, float* left, float* right, int numSamples) noexcept;

    static constexpr int numCombs = 8, numAllPasses = 4;

    // Where the processor has AVX, the combs run eight to a register (the
    // same bits); tests turn it off to check the four-wide run too.
    bool wideRegistersEnabled = true;
    static bool hasWideRegisters() noexcept;

private:
    struct DelayLine
    {
        std::vector<float> buffer;
        int size = 0, index = 0;

        // `mirrored`: the buffer holds a copy of the line's first slots
        // after its last one, for steps over its end.
        void setSize (int newSize, bool mirrored = false);
        void clear() noexcept;
        // The copy of the first slots after a write to them, and those
        // slots after a write past the end (lines of at least `mirror`).
        void copyFrontToMirror() noexcept;
        void copyMirrorToFront() noexcept;
        // Samples from the index to the line's end.
        int room() const noexcept { return size - index; }
        void advance (int count) noexcept
        {
            index += count;
            if (index >= size)
                index -= size;
        }
    };

    // What the smoothed values give for each sample of a stretch, or their
    // settled values when none moves.
    struct Ramps;

    static constexpr int stretch = 256;
    // The first slots of every line kept twice, after its last one: as many
    // as the all-passes' wide steps take at once (the combs' take four).
    static constexpr int mirror = 8;
    // The all-passes run in one pass (runAllPassesAndMix) where the processor
    // has AVX and all are at least this long (from about 25 kHz): the pass
    // goes in pieces between any line's end and the next, which shorter
    // lines make too short to gain from.
    static constexpr int shortestAllPassInOnePass = 128;
    bool allPassesInOnePass = false;

    void updateDamping() noexcept;
    void fillRamps (Ramps& ramps, int count) noexcept;
    void runCombs (const float* input, float* sumL, float* sumR, int count, const Ramps& ramps) noexcept;
    static void runAllPass (DelayLine& line, float* samples, int count) noexcept;
    // The four all-passes of both channels in series and the steady mix in
    // one pass over the stretch, eight samples to a register from the first
    // all-pass to the output (where allPassesInOnePass).
    void runAllPassesAndMix (const float* sumL, const float* sumR, const float* inL, const float* inR, float* left,
                             float* right, int count, const Ramps& ramps) noexcept;

    Parameters parameters;
    float gain = 0.0f;
    DelayLine combLines[2][numCombs];
    DelayLine allPassLines[2][numAllPasses];
    // Each comb's low-pass state: the left combs, then the right ones.
    float combLast[2 * numCombs] {};
    juce::SmoothedValue<float> damping, feedback, dryGain, wetGain1, wetGain2;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CombReverb)
};
