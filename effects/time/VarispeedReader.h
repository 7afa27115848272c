#pragma once

#include <juce_dsp/juce_dsp.h>

// Reads one or two channels of a table (a delay ring) at a fractional
// position that moves by a given speed per output sample, with linear
// interpolation. Above speed 1 every table sample it passes goes through a
// low-pass tuned to the speed, so reading fast does not fold the top of the
// spectrum back down. The filters run as if the table were sampled at
// 48 kHz. Two channels read together share the position and its steps and
// each gives what a reader of its own would. Audio thread only; allocates
// nothing after construction.
class VarispeedReader
{
public:
    static constexpr int maxChannels = 2;

    VarispeedReader();

    // Forgets the position and settles the filters on `value`.
    void reset (float value);

    // One output value per speed, read from `start` on; with wrap the position
    // runs modulo the table length, without it indices are clamped to the
    // table. Returns the sum of the speeds: how far the read position moved.
    double process (float* output, const float* table, int tableLength, double start,
                    const float* speeds, int numSpeeds, bool wrap);
    // The same for numChannels (1 or 2) tables of one length read side by
    // side, each into its own output.
    double process (float* const* outputs, const float* const* tables, int numChannels, int tableLength,
                    double start, const float* speeds, int numSpeeds, bool wrap);

    // A sweep: the read position follows target i = from + i - amount +
    // wave[i] × amount, so each speed is (float) (target i − target i−1),
    // from `previous` for the first. Reads two channels as process does with
    // those speeds, working each out as it goes instead of from an array.
    // Returns the last target.
    struct Sweep
    {
        double from = 0.0, amount = 0.0, previous = 0.0;
        const float* wave = nullptr;
    };
    double processSweep (float* const* outputs, const float* const* tables, int tableLength, double start,
                         Sweep sweep, int numSpeeds, bool wrap);

    bool antiAliasEnabled = true;

    // The speed the filters are tuned for and their cutoff in Hz (at 48 kHz).
    double getDesignSpeed() const { return designSpeed; }
    float getCutoff() const { return filters[0][0].cutoff; }

    static constexpr double filterRate = 48000.0;

private:
    // A topology-preserving state-variable low-pass (Q 1/sqrt 2) that the
    // reader's loop inlines: the same operations, in the same order and
    // precision, as juce::dsp::StateVariableTPTFilter's low-pass output.
    struct Lowpass
    {
        void setCutoff (float hz);
        float process (float x) noexcept
        {
            const float yHP = h * (x - s1 * (g + r2) - s2);
            const float yBP = yHP * g + s1;
            s1 = yHP * g + yBP;
            const float yLP = yBP * g + s2;
            s2 = yBP * g + yLP;
            return yLP;
        }
        void snapToZero() noexcept;

        float cutoff = 1000.0f, g = 0.0f, r2 = 0.0f, h = 0.0f, s1 = 0.0f, s2 = 0.0f;
    };

    template <int channels>
    struct ScalarLanes;
    struct PairLanes;
    // The reading loop, for one kind of lanes (see the source).
    struct GivenSpeeds;
    struct SweepSpeeds;
    template <typename Lanes, typename Speeds>
    double run (float* const* outputs, const float* const* tables, int length, double start,
                Speeds& speeds, int numSpeeds, bool wrap);

    // Whether a speed moved far enough from the last design to retune the
    // filters for it; retune does, and answers whether their coefficients moved.
    bool needsRetune (double speed) const
    {
        const double x = juce::jmax (0.001, speed);
        return ! (std::abs (designSpeed - x) < juce::jmin (0.05 * (designSpeed + x) * 0.5, 0.01));
    }
    __attribute__ ((noinline)) bool retune (double speed);

    double designSpeed = 0.0;
    int readIndex = 0;
    bool forward = true;
    Lowpass filters[maxChannels][2];
    // g, g + r2 and h, four of each, for the readers that filter in SSE lanes.
    alignas (16) float laneCoefficients[12] {};
};
