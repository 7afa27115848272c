#pragma once

#include <juce_dsp/juce_dsp.h>

// Reads one channel of a table (a delay ring) at a fractional position that
// moves by a given speed per output sample, with linear interpolation. Above
// speed 1 every table sample it passes goes through a low-pass tuned to the
// speed, so reading fast does not fold the top of the spectrum back down.
// The filters run as if the table were sampled at 48 kHz. Audio thread only;
// allocates nothing after construction.
class VarispeedReader
{
public:
    VarispeedReader();

    // Forgets the position and settles the filters on `value`.
    void reset (float value);

    // One output value per speed, read from `start` on; with wrap the position
    // runs modulo the table length, without it indices are clamped to the
    // table. Returns the sum of the speeds: how far the read position moved.
    double process (float* output, const float* table, int tableLength, double start,
                    const float* speeds, int numSpeeds, bool wrap);

    bool antiAliasEnabled = true;

    // The speed the filters are tuned for and their cutoff in Hz (at 48 kHz).
    double getDesignSpeed() const { return designSpeed; }
    float getCutoff() const { return filters[0].getCutoffFrequency(); }

    static constexpr double filterRate = 48000.0;

private:
    struct Entry { int index = 0; float value = 0.0f; };

    void tune (double speed);
    float filter (float value);
    void advanceTo (int target, const float* table, int length, bool wrap, bool forward);

    double designSpeed = 0.0;
    int readIndex = 0;
    bool forward = true;
    Entry a, b;
    juce::dsp::StateVariableTPTFilter<float> filters[2];
};
