#pragma once

// Base-2 logarithm and power over whole arrays, four floats at a time, for
// the per-sample level and gain conversions of the dynamics effects. Both are
// within a few units in the last place of the standard library's float
// functions over the whole float range, and keep their special values:
// log2 (0) = -inf, log2 (+inf) = +inf, log2 of a negative number or NaN =
// NaN; exp2 overflows to +inf, underflows through the denormals to 0 and
// passes NaN on. A denormal input counts as such unless the CPU is set to
// treat denormals as zero, as on the audio thread, where it reads as 0.
// The vector and the one-value paths do the same operations in the same
// order, so an element's result never depends on its place in the array.
// Input and output may be the same array.
class VectorMath
{
public:
    static void log2 (const float* input, float* output, int count) noexcept;
    static void exp2 (const float* input, float* output, int count) noexcept;

    // Levels to decibels, the way a detector reads them: a level above
    // floorLevel (a normal number) gives decibelsPerOctave x log2 (level),
    // with the bits of that product of log2 above; any other level (zero,
    // denormal, negative, NaN) gives floorDecibels.
    static void levelsToDecibels (const float* input, float* output, int count, float floorLevel,
                                  float floorDecibels, float decibelsPerOctave) noexcept;

    // True where the processor runs AVX2 (asked once): the array functions
    // then work eight at a time, with the same bits.
    static bool hasAvx2() noexcept;

    static float log2 (float x) noexcept;
    static float exp2 (float x) noexcept;

    // Sine and cosine of whole arrays of angles (radians), four at a time:
    // the angle is reduced to within a quarter turn of the nearest multiple
    // of pi / 2 and two minimax polynomials finish it. Within two float
    // steps of 1 (absolute) of the exact values for angles within a turn,
    // three up to 2^13 pi in size; NaN and infinite angles give NaN. Either
    // output may be the input array.
    static void sinCos (const float* angles, float* sines, float* cosines, int count) noexcept;
    static void sinCos (float angle, float& sine, float& cosine) noexcept;
};
