/*
 * Turns an array of angles into sines and, when asked, cosines. Both public functions forward to
 * trigArrays, whose template flag decides at compile time whether cosines are written. With SSE2
 * the array is worked front to back in groups of eight where available, then in fours, and a last
 * short group goes through a padded buffer. One running index is handed from stage to stage, so
 * each value is done once. Without SSE2 a plain loop calls the standard library instead.
 */
#include "dsp/VectorTrig.h"
#include "dsp/WideLanes.h"

#include <algorithm>
#include <cmath>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

// Eight lanes where the processor has them (checked at run time), built for
// that instruction set alone: the same operations in the same order as the
// four-lane kernel, without fused multiply-adds, so the bits are the same.
#if defined (__SSE2__) && defined (__GNUC__) && defined (__x86_64__)
 #include <immintrin.h>
 #define KOVA_VECTOR_TRIG_WIDE 1
 #define KOVA_VECTOR_TRIG_WIDE_CODE __attribute__ ((target ("avx2")))
#else
 #define KOVA_VECTOR_TRIG_WIDE 0
#endif

namespace
{
#if defined (__SSE2__)
// Reduction by the nearest multiple of pi / 2 in three parts (the first two
// exact in float), then the minimax polynomials on [-pi / 4, pi / 4].
inline void trigKernel (__m128 x, __m128& sine, __m128& cosine) noexcept
{
    // Multiplying by 2 / pi and rounding to the nearest integer gives the number of quarter turns.
    // For x = 2 that is 1.273, so quadrant 1, and the remainder r below is 2 - 1.5708 = 0.4292.
    const __m128i quadrant = _mm_cvtps_epi32 (_mm_mul_ps (x, _mm_set1_ps (0.636619772367581343f)));
    const __m128 q = _mm_cvtepi32_ps (quadrant);
    // The three constants add up to pi / 2 and are subtracted largest first. One rounded float for
    // pi / 2 would leave an error that grows with q, and merging the steps would bring it back.
    __m128 r = _mm_sub_ps (x, _mm_mul_ps (q, _mm_set1_ps (1.5703125f)));
    r = _mm_sub_ps (r, _mm_mul_ps (q, _mm_set1_ps (4.837512969970703125e-4f)));
    r = _mm_sub_ps (r, _mm_mul_ps (q, _mm_set1_ps (7.54978995489188216e-8f)));
    const __m128 r2 = _mm_mul_ps (r, r);

    // Builds r + r^3 * p(r^2) by Horner's rule. Adding the bare r last keeps small angles
    // accurate, as the correction is tiny beside it.
    __m128 s = _mm_add_ps (_mm_mul_ps (_mm_set1_ps (-1.9515295891e-4f), r2), _mm_set1_ps (8.3321608736e-3f));
    s = _mm_add_ps (_mm_mul_ps (s, r2), _mm_set1_ps (-1.6666654611e-1f));
    s = _mm_add_ps (_mm_mul_ps (_mm_mul_ps (s, r2), r), r);

    // The same scheme for 1 - r^2 / 2 + r^4 * p(r^2), with the 1 added last.
    __m128 c = _mm_add_ps (_mm_mul_ps (_mm_set1_ps (2.443315711809948e-5f), r2), _mm_set1_ps (-1.388731625493765e-3f));
    c = _mm_add_ps (_mm_mul_ps (c, r2), _mm_set1_ps (4.166664568298827e-2f));
    c = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (_mm_mul_ps (c, r2), r2), _mm_mul_ps (_mm_set1_ps (0.5f), r2)), _mm_set1_ps (1.0f));

    // Quadrant 1 and 3 swap the two; the sine is negative in 2 and 3, the
    // cosine in 1 and 2.
    const __m128 swap = _mm_castsi128_ps (_mm_cmpeq_epi32 (_mm_and_si128 (quadrant, _mm_set1_epi32 (1)), _mm_set1_epi32 (1)));
    // Bit 1 of the quadrant is set for 2 and 3; shifted left by 30 it lands on the float's sign
    // bit, so the xor below negates those lanes. Two's complement makes this work for negative
    // quadrants too: -1 has the low bits of 3.
    const __m128 sineSign = _mm_castsi128_ps (_mm_slli_epi32 (_mm_and_si128 (quadrant, _mm_set1_epi32 (2)), 30));
    // Adding 1 first moves quadrants 1 and 2 onto 2 and 3, so the same bit test picks the lanes
    // where the cosine is negative.
    const __m128 cosineSign = _mm_castsi128_ps (_mm_slli_epi32 (_mm_and_si128 (_mm_add_epi32 (quadrant, _mm_set1_epi32 (1)),
                                                                              _mm_set1_epi32 (2)), 30));
    // The and / andnot pair selects per lane without branching. For x = 2 the lane is swapped, so
    // the sine is cos (0.4292) = 0.909 and the cosine is -sin (0.4292) = -0.416.
    sine = _mm_xor_ps (_mm_or_ps (_mm_and_ps (swap, c), _mm_andnot_ps (swap, s)), sineSign);
    cosine = _mm_xor_ps (_mm_or_ps (_mm_and_ps (swap, s), _mm_andnot_ps (swap, c)), cosineSign);
}

#if KOVA_VECTOR_TRIG_WIDE
// trigKernel in eight lanes, step for step, over the whole groups of eight
// of an array; returns how many values it did.
template <bool withCosine>
KOVA_VECTOR_TRIG_WIDE_CODE int trigGroups (const float* angles, float* sines, float* cosines, int count) noexcept
{
    int i = 0;
    for (; i + 8 <= count; i += 8)
    {
        // The whole group is loaded before anything is stored, which is what lets an output be the
        // input array.
        const __m256 x = _mm256_loadu_ps (angles + i);
        const __m256i quadrant = _mm256_cvtps_epi32 (_mm256_mul_ps (x, _mm256_set1_ps (0.636619772367581343f)));
        const __m256 q = _mm256_cvtepi32_ps (quadrant);
        __m256 r = _mm256_sub_ps (x, _mm256_mul_ps (q, _mm256_set1_ps (1.5703125f)));
        r = _mm256_sub_ps (r, _mm256_mul_ps (q, _mm256_set1_ps (4.837512969970703125e-4f)));
        r = _mm256_sub_ps (r, _mm256_mul_ps (q, _mm256_set1_ps (7.54978995489188216e-8f)));
        const __m256 r2 = _mm256_mul_ps (r, r);

        __m256 s = _mm256_add_ps (_mm256_mul_ps (_mm256_set1_ps (-1.9515295891e-4f), r2), _mm256_set1_ps (8.3321608736e-3f));
        s = _mm256_add_ps (_mm256_mul_ps (s, r2), _mm256_set1_ps (-1.6666654611e-1f));
        s = _mm256_add_ps (_mm256_mul_ps (_mm256_mul_ps (s, r2), r), r);

        __m256 c = _mm256_add_ps (_mm256_mul_ps (_mm256_set1_ps (2.443315711809948e-5f), r2), _mm256_set1_ps (-1.388731625493765e-3f));
        c = _mm256_add_ps (_mm256_mul_ps (c, r2), _mm256_set1_ps (4.166664568298827e-2f));
        c = _mm256_add_ps (_mm256_sub_ps (_mm256_mul_ps (_mm256_mul_ps (c, r2), r2), _mm256_mul_ps (_mm256_set1_ps (0.5f), r2)),
                           _mm256_set1_ps (1.0f));

        const __m256 swap = _mm256_castsi256_ps (_mm256_cmpeq_epi32 (_mm256_and_si256 (quadrant, _mm256_set1_epi32 (1)),
                                                                     _mm256_set1_epi32 (1)));
        const __m256 sineSign = _mm256_castsi256_ps (_mm256_slli_epi32 (_mm256_and_si256 (quadrant, _mm256_set1_epi32 (2)), 30));
        _mm256_storeu_ps (sines + i, _mm256_xor_ps (_mm256_or_ps (_mm256_and_ps (swap, c), _mm256_andnot_ps (swap, s)), sineSign));
        // Without cosines the pointer is null, so this store must stay compiled out.
        if constexpr (withCosine)
        {
            const __m256 cosineSign = _mm256_castsi256_ps (_mm256_slli_epi32 (
                _mm256_and_si256 (_mm256_add_epi32 (quadrant, _mm256_set1_epi32 (1)), _mm256_set1_epi32 (2)), 30));
            _mm256_storeu_ps (cosines + i, _mm256_xor_ps (_mm256_or_ps (_mm256_and_ps (swap, s), _mm256_andnot_ps (swap, c)),
                                                          cosineSign));
        }
    }
    // A multiple of eight, and 0 for arrays shorter than eight; the caller carries on from this
    // index.
    return i;
}
#endif

template <bool withCosine>
void trigArrays (const float* angles, float* sines, float* cosines, int count) noexcept
{
    int i = 0;
   #if KOVA_VECTOR_TRIG_WIDE
    // For 15 values the wide pass does 8, the loop below does 4, and the last 3 go through the
    // padded buffer.
    if (WideLanes::available())
        i = trigGroups<withCosine> (angles, sines, cosines, count);
   #endif
    for (; i + 4 <= count; i += 4)
    {
        __m128 s, c;
        trigKernel (_mm_loadu_ps (angles + i), s, c);
        _mm_storeu_ps (sines + i, s);
        if constexpr (withCosine)
            _mm_storeu_ps (cosines + i, c);
    }
    if (i == count)
        return;
    // The last few through the same four lanes.
    alignas (16) float in[4] = {}, outSine[4], outCosine[4];
    // Only the remaining values are copied in and out; the spare lanes hold zeros, so nothing past
    // the end of the arrays is read or written.
    std::copy (angles + i, angles + count, in);
    __m128 s, c;
    trigKernel (_mm_load_ps (in), s, c);
    _mm_store_ps (outSine, s);
    _mm_store_ps (outCosine, c);
    std::copy (outSine, outSine + (count - i), sines + i);
    if constexpr (withCosine)
        std::copy (outCosine, outCosine + (count - i), cosines + i);
}
#else
template <bool withCosine>
void trigArrays (const float* angles, float* sines, float* cosines, int count) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        // The angle is copied first because writing the sine may overwrite it when the arrays are
        // the same.
        const float x = angles[i];
        sines[i] = std::sin (x);
        if constexpr (withCosine)
            cosines[i] = std::cos (x);
    }
}
#endif
} // namespace

void VectorTrig::sinCos (const float* angles, float* sines, float* cosines, int count) noexcept
{
    // The two outputs must not be the same array, since each group's cosines are stored after its
    // sines.
    trigArrays<true> (angles, sines, cosines, count);
}

void VectorTrig::sin (const float* angles, float* sines, int count) noexcept
{
    trigArrays<false> (angles, sines, nullptr, count);
}
