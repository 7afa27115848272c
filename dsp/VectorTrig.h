#pragma once

// Sine and cosine over whole arrays, four floats at a time, for per-bin
// phase turns in the frequency-domain effects. Within 2 units in the last
// place of the standard library's float functions for |x| up to a few
// thousand radians (the error grows slowly beyond, with the reduction by
// pi / 2); for a turn of a bin that is far below -120 dB. Not for
// non-finite or huge (> 1e7) angles: they give finite garbage between -1
// and 1. The vector and the one-value paths do the same operations in the
// same order, so a result never depends on its place in the array.
// Input and output may be the same array.
namespace VectorTrig
{
void sinCos (const float* angles, float* sines, float* cosines, int count) noexcept;
void sin (const float* angles, float* sines, int count) noexcept;
} // namespace VectorTrig
