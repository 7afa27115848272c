#pragma once

#include <juce_dsp/juce_dsp.h>

// Plays every channel (up to two) of a buffer at a fractional position that
// moves by a per-sample speed, with linear interpolation, adding into an
// output buffer. Above speed 1 the passed source samples go through a
// first-order low-pass tuned to the speed. Audio thread only; allocates
// nothing after construction.
class VarispeedPlayer
{
public:
    VarispeedPlayer();

    void prepare (double sampleRate, int blockSize);
    // Tunes the low-passes for reading at `speed`; 1 passes everything.
    void setSpeed (float speed);
    void reset();

    // Adds one value per speed into each output channel, reading from
    // `start`; returns the final read position.
    double process (const juce::AudioBuffer<float>& source, juce::AudioBuffer<float>& output,
                    const float* speeds, int numSpeeds, double start);

    float getSpeedFactor() const { return speedFactor; }
    bool antiAliasEnabled = true;
    // A block read at exactly the recorded speed with the filters passing
    // everything goes as one run instead of sample by sample (the same
    // bits); tests turn it off to compare with the step-by-step reading.
    bool steadyRunsEnabled = true;

private:
    struct Pair { float previous = 0.0f, current = 0.0f; };

    template <int channels>
    double run (const juce::AudioBuffer<float>& source, juce::AudioBuffer<float>& output,
                const float* speeds, int numSpeeds, double start);
    // The run at speed 1; false (nothing done) when the block is not one.
    template <int channels>
    bool runAtSpeedOne (const juce::AudioBuffer<float>& source, juce::AudioBuffer<float>& output,
                        const float* speeds, int numSpeeds, double start, double& end);
    float filtered (int channel, float value);
    void feed (const juce::AudioBuffer<float>& source, int channels, int index);

    // A first-order section as juce::dsp::IIR::Filter runs it sample by
    // sample (transposed direct form II, the same operations), inlined.
    struct FirstOrder
    {
        float process (float x) noexcept
        {
            const float output = (b0 * x) + state;
            state = (b1 * x) - (a1 * output);
            return output;
        }
        void snapToZero() noexcept
        {
            if (! (state < -1.0e-8f || state > 1.0e-8f))
                state = 0.0f;
        }

        float b0 = 1.0f, b1 = 0.0f, a1 = 0.0f, state = 0.0f;
    };

    float speedFactor = 1.0f;
    float sampleRate = 0.0f;
    float fraction = 0.0f;
    Pair pairs[2];
    // The design the sections copy their coefficients from, normalised as JUCE does.
    juce::dsp::IIR::Coefficients<float>::Ptr design;
    FirstOrder filters[2];
};
