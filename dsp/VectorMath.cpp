#include "dsp/VectorMath.h"
#include "dsp/WideLanes.h"

#include <cstdint>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #define KOVA_VECTOR_MATH_SSE 1
#else
 #define KOVA_VECTOR_MATH_SSE 0
#endif

// Eight lanes where the processor has them (checked at run time), built for
// that instruction set alone: the same operations in the same order as the
// four-lane code, without fused multiply-adds, so the bits are the same.
#if KOVA_VECTOR_MATH_SSE && defined (__GNUC__) && defined (__x86_64__)
 #include <immintrin.h>
 #define KOVA_VECTOR_MATH_WIDE 1
 #define KOVA_VECTOR_MATH_WIDE_CODE __attribute__ ((target ("avx2")))
#else
 #define KOVA_VECTOR_MATH_WIDE 0
#endif

// Both functions reduce the argument to a small interval and evaluate a
// minimax polynomial there (the classic single-precision coefficients); the
// one-value and the four-value code below are the same steps written twice.
namespace
{
constexpr float smallestNormal = 1.17549435e-38f;
constexpr float denormalScale = 8388608.0f; // 2^23
constexpr float sqrtTwo = 1.41421356f;
constexpr float log2eMinusOne = 0.44269504088896340736f;
constexpr float logCoefficients[] = { 7.0376836292e-2f, -1.1514610310e-1f, 1.1676998740e-1f,
                                      -1.2420140846e-1f, 1.4249322787e-1f, -1.6668057665e-1f,
                                      2.0000714765e-1f, -2.4999993993e-1f, 3.3333331174e-1f };
constexpr float expCoefficients[] = { 1.535336188319500e-4f, 1.339887440266574e-3f, 9.618437357674640e-3f,
                                      5.550332471162809e-2f, 2.402264791363012e-1f, 6.931472028550421e-1f };
// Beyond these the result is +inf or 0 whatever the fraction.
constexpr float highestExponent = 128.0f;
constexpr float lowestExponent = -151.0f;

std::int32_t bitsOf (float x) noexcept
{
    std::int32_t bits;
    std::memcpy (&bits, &x, sizeof bits);
    return bits;
}

float floatOf (std::int32_t bits) noexcept
{
    float x;
    std::memcpy (&x, &bits, sizeof x);
    return x;
}

// 2^e for a normal exponent e.
float powerOfTwo (std::int32_t e) noexcept { return floatOf ((e + 127) << 23); }

// Round to nearest as the vector conversion does (the current rounding mode).
std::int32_t nearestInteger (float x) noexcept
{
#if KOVA_VECTOR_MATH_SSE
    return _mm_cvtss_si32 (_mm_set_ss (x));
#else
    return (std::int32_t) std::nearbyint (x);
#endif
}

#if KOVA_VECTOR_MATH_SSE
__m128 select (__m128 mask, __m128 a, __m128 b) noexcept
{
    return _mm_or_ps (_mm_and_ps (mask, a), _mm_andnot_ps (mask, b));
}

__m128i selectInt (__m128i mask, __m128i a, __m128i b) noexcept
{
    return _mm_or_si128 (_mm_and_si128 (mask, a), _mm_andnot_si128 (mask, b));
}

// The steps of log2Vector for a normal, positive x (an infinite one
// included), after the scaling of denormals; adjust is what that scaling
// adds to the exponent, absent for a normal x. Inlined into both array
// loops, so that its constants stay in registers.
#if defined (__GNUC__)
__attribute__ ((always_inline)) inline
#endif
__m128 log2OfNormal (__m128 scaled, const __m128* adjust) noexcept
{
    const __m128i bits = _mm_castps_si128 (scaled);
    __m128i exponent = _mm_sub_epi32 (_mm_srli_epi32 (bits, 23), _mm_set1_epi32 (127));
    __m128 m = _mm_castsi128_ps (_mm_or_si128 (_mm_and_si128 (bits, _mm_set1_epi32 (0x007fffff)), _mm_set1_epi32 (0x3f800000)));
    const __m128 big = _mm_cmpgt_ps (m, _mm_set1_ps (sqrtTwo));
    m = select (big, _mm_mul_ps (m, _mm_set1_ps (0.5f)), m);
    exponent = selectInt (_mm_castps_si128 (big), _mm_add_epi32 (exponent, _mm_set1_epi32 (1)), exponent);
    // A whole number plus +0 is itself: without a scaling nothing is added.
    const __m128 e = adjust != nullptr ? _mm_add_ps (_mm_cvtepi32_ps (exponent), *adjust) : _mm_cvtepi32_ps (exponent);

    const __m128 f = _mm_sub_ps (m, _mm_set1_ps (1.0f));
    const __m128 z = _mm_mul_ps (f, f);
    __m128 y = _mm_set1_ps (logCoefficients[0]);
    // Unrolled: the coefficients stay in registers across a whole array, and
    // one group's chain overlaps the next group's.
   #pragma GCC unroll 8
    for (int k = 1; k < 9; ++k)
        y = _mm_add_ps (_mm_mul_ps (y, f), _mm_set1_ps (logCoefficients[k]));
    y = _mm_mul_ps (_mm_mul_ps (y, f), z);
    y = _mm_sub_ps (y, _mm_mul_ps (_mm_set1_ps (0.5f), z));

    const __m128 l = _mm_set1_ps (log2eMinusOne);
    __m128 r = _mm_add_ps (_mm_mul_ps (y, l), _mm_mul_ps (f, l));
    r = _mm_add_ps (r, y);
    r = _mm_add_ps (r, f);
    r = _mm_add_ps (r, e);

    // +inf gives itself.
    const __m128 infinity = _mm_set1_ps (std::numeric_limits<float>::infinity());
    return select (_mm_cmpeq_ps (scaled, infinity), infinity, r);
}

__m128 log2Vector (__m128 x) noexcept
{
    const __m128 zero = _mm_setzero_ps();
    const __m128 tiny = _mm_cmplt_ps (x, _mm_set1_ps (smallestNormal));
    const __m128 scaled = select (tiny, _mm_mul_ps (x, _mm_set1_ps (denormalScale)), x);
    const __m128 adjust = _mm_and_ps (tiny, _mm_set1_ps (-23.0f));
    __m128 r = log2OfNormal (scaled, &adjust);

    // Zero gives -inf, anything below zero or NaN gives NaN.
    const __m128 infinity = _mm_set1_ps (std::numeric_limits<float>::infinity());
    r = select (_mm_cmpeq_ps (x, zero), _mm_sub_ps (zero, infinity), r);
    r = select (_mm_cmpnge_ps (x, zero), _mm_set1_ps (std::numeric_limits<float>::quiet_NaN()), r);
    return r;
}

__m128 exp2Vector (__m128 x) noexcept
{
    const __m128 clamped = _mm_min_ps (_mm_max_ps (x, _mm_set1_ps (lowestExponent)), _mm_set1_ps (highestExponent));
    const __m128i whole = _mm_cvtps_epi32 (clamped);
    const __m128 f = _mm_sub_ps (clamped, _mm_cvtepi32_ps (whole));

    __m128 p = _mm_set1_ps (expCoefficients[0]);
   #pragma GCC unroll 5
    for (int k = 1; k < 6; ++k)
        p = _mm_add_ps (_mm_mul_ps (p, f), _mm_set1_ps (expCoefficients[k]));
    p = _mm_add_ps (_mm_mul_ps (f, p), _mm_set1_ps (1.0f));

    // 2^whole in two normal factors, so that results below the normal
    // range round once, into the denormals.
    const __m128i half = _mm_srai_epi32 (whole, 1);
    const __m128i rest = _mm_sub_epi32 (whole, half);
    const __m128i bias = _mm_set1_epi32 (127);
    const __m128 first = _mm_castsi128_ps (_mm_slli_epi32 (_mm_add_epi32 (half, bias), 23));
    const __m128 second = _mm_castsi128_ps (_mm_slli_epi32 (_mm_add_epi32 (rest, bias), 23));
    const __m128 r = _mm_mul_ps (_mm_mul_ps (p, first), second);
    return select (_mm_cmpunord_ps (x, x), x, r);
}

#if KOVA_VECTOR_MATH_WIDE
// The eight-lane kernels: each lane does the same operations in the same
// order as the four-lane code (no fused multiply-adds: AVX2 alone does not
// have them), so the bits are the same; only the instruction count halves.
// Called only where the processor has AVX2.
//
// log2OfNormal on groups of eight lanes, less 23 where adjust holds -23 (a
// lane scaled out of the denormals) and as it is where adjust holds 0.
// Several groups go step by step side by side: the polynomial is one long
// chain of dependent steps, and independent chains next to each other keep
// the processor busy while each waits. Each lane has the bits it has alone.
template <int groups>
__attribute__ ((target ("avx2"), always_inline)) inline void log2OfNormalWide (const __m256* scaled, const __m256* adjust,
                                                                             __m256* result) noexcept
{
    __m256 f[groups], z[groups], y[groups], e[groups];
   #pragma GCC unroll 4
    for (int j = 0; j < groups; ++j)
    {
        const __m256i bits = _mm256_castps_si256 (scaled[j]);
        __m256i exponent = _mm256_sub_epi32 (_mm256_srli_epi32 (bits, 23), _mm256_set1_epi32 (127));
        __m256 m = _mm256_castsi256_ps (_mm256_or_si256 (_mm256_and_si256 (bits, _mm256_set1_epi32 (0x007fffff)), _mm256_set1_epi32 (0x3f800000)));
        const __m256 big = _mm256_cmp_ps (m, _mm256_set1_ps (sqrtTwo), _CMP_GT_OS);
        m = _mm256_blendv_ps (m, _mm256_mul_ps (m, _mm256_set1_ps (0.5f)), big);
        exponent = _mm256_blendv_epi8 (exponent, _mm256_add_epi32 (exponent, _mm256_set1_epi32 (1)), _mm256_castps_si256 (big));
        e[j] = _mm256_add_ps (_mm256_cvtepi32_ps (exponent), adjust[j]);
        f[j] = _mm256_sub_ps (m, _mm256_set1_ps (1.0f));
        z[j] = _mm256_mul_ps (f[j], f[j]);
        y[j] = _mm256_set1_ps (logCoefficients[0]);
    }
   #pragma GCC unroll 8
    for (int k = 1; k < 9; ++k)
    {
       #pragma GCC unroll 4
        for (int j = 0; j < groups; ++j)
            y[j] = _mm256_add_ps (_mm256_mul_ps (y[j], f[j]), _mm256_set1_ps (logCoefficients[k]));
    }
   #pragma GCC unroll 4
    for (int j = 0; j < groups; ++j)
    {
        __m256 v = _mm256_mul_ps (_mm256_mul_ps (y[j], f[j]), z[j]);
        v = _mm256_sub_ps (v, _mm256_mul_ps (_mm256_set1_ps (0.5f), z[j]));
        const __m256 l = _mm256_set1_ps (log2eMinusOne);
        __m256 r = _mm256_add_ps (_mm256_mul_ps (v, l), _mm256_mul_ps (f[j], l));
        r = _mm256_add_ps (r, v);
        r = _mm256_add_ps (r, f[j]);
        r = _mm256_add_ps (r, e[j]);
        const __m256 infinity = _mm256_set1_ps (std::numeric_limits<float>::infinity());
        result[j] = _mm256_blendv_ps (r, infinity, _mm256_cmp_ps (scaled[j], infinity, _CMP_EQ_OQ));
    }
}

__attribute__ ((target ("avx2"), always_inline)) inline __m256 log2OfNormalWide (__m256 scaled, __m256 adjust) noexcept
{
    __m256 r;
    log2OfNormalWide<1> (&scaled, &adjust, &r);
    return r;
}

// exp2 on groups of eight lanes, side by side for the same reason.
template <int groups>
__attribute__ ((target ("avx2"), always_inline)) inline void exp2Wide (const __m256* x, __m256* result) noexcept
{
    __m256 f[groups], p[groups];
    __m256i whole[groups];
   #pragma GCC unroll 4
    for (int j = 0; j < groups; ++j)
    {
        const __m256 clamped = _mm256_min_ps (_mm256_max_ps (x[j], _mm256_set1_ps (lowestExponent)), _mm256_set1_ps (highestExponent));
        whole[j] = _mm256_cvtps_epi32 (clamped);
        f[j] = _mm256_sub_ps (clamped, _mm256_cvtepi32_ps (whole[j]));
        p[j] = _mm256_set1_ps (expCoefficients[0]);
    }
   #pragma GCC unroll 5
    for (int k = 1; k < 6; ++k)
    {
       #pragma GCC unroll 4
        for (int j = 0; j < groups; ++j)
            p[j] = _mm256_add_ps (_mm256_mul_ps (p[j], f[j]), _mm256_set1_ps (expCoefficients[k]));
    }
   #pragma GCC unroll 4
    for (int j = 0; j < groups; ++j)
    {
        const __m256 q = _mm256_add_ps (_mm256_mul_ps (f[j], p[j]), _mm256_set1_ps (1.0f));
        const __m256i half = _mm256_srai_epi32 (whole[j], 1);
        const __m256i rest = _mm256_sub_epi32 (whole[j], half);
        const __m256i bias = _mm256_set1_epi32 (127);
        const __m256 first = _mm256_castsi256_ps (_mm256_slli_epi32 (_mm256_add_epi32 (half, bias), 23));
        const __m256 second = _mm256_castsi256_ps (_mm256_slli_epi32 (_mm256_add_epi32 (rest, bias), 23));
        const __m256 r = _mm256_mul_ps (_mm256_mul_ps (q, first), second);
        result[j] = _mm256_blendv_ps (r, x[j], _mm256_cmp_ps (x[j], x[j], _CMP_UNORD_Q));
    }
}

__attribute__ ((target ("avx2"), always_inline)) inline __m256 exp2Wide (__m256 x) noexcept
{
    __m256 r;
    exp2Wide<1> (&x, &r);
    return r;
}

// The array loops eight at a time (sixteen while they can); each returns
// how many it did.
__attribute__ ((target ("avx2"))) int levelsToDecibelsWide (const float* input, float* output, int count, float floorLevel,
                                                           float floorDecibels, float decibelsPerOctave) noexcept
{
    const __m256 lowest = _mm256_set1_ps (floorLevel), bottom = _mm256_set1_ps (floorDecibels), scale = _mm256_set1_ps (decibelsPerOctave);
    int i = 0;
    for (; i + 16 <= count; i += 16)
    {
        const __m256 x[2] = { _mm256_loadu_ps (input + i), _mm256_loadu_ps (input + i + 8) };
        const __m256 noAdjust[2] = { _mm256_setzero_ps(), _mm256_setzero_ps() };
        __m256 r[2];
        log2OfNormalWide<2> (x, noAdjust, r);
       #pragma GCC unroll 2
        for (int j = 0; j < 2; ++j)
            _mm256_storeu_ps (output + i + 8 * j, _mm256_blendv_ps (bottom, _mm256_mul_ps (scale, r[j]), _mm256_cmp_ps (x[j], lowest, _CMP_GT_OS)));
    }
    for (; i + 8 <= count; i += 8)
    {
        const __m256 x = _mm256_loadu_ps (input + i);
        const __m256 decibels = _mm256_mul_ps (scale, log2OfNormalWide (x, _mm256_setzero_ps()));
        _mm256_storeu_ps (output + i, _mm256_blendv_ps (bottom, decibels, _mm256_cmp_ps (x, lowest, _CMP_GT_OS)));
    }
    return i;
}

__attribute__ ((target ("avx2"))) int exp2Wide (const float* input, float* output, int count) noexcept
{
    int i = 0;
    for (; i + 16 <= count; i += 16)
    {
        const __m256 x[2] = { _mm256_loadu_ps (input + i), _mm256_loadu_ps (input + i + 8) };
        __m256 r[2];
        exp2Wide<2> (x, r);
        _mm256_storeu_ps (output + i, r[0]);
        _mm256_storeu_ps (output + i + 8, r[1]);
    }
    for (; i + 8 <= count; i += 8)
        _mm256_storeu_ps (output + i, exp2Wide (_mm256_loadu_ps (input + i)));
    return i;
}
#endif

// Sine and cosine of four angles: j, the octant count of |x| made even, picks
// the multiple of pi / 4 to take away (in three parts, so that the
// subtraction loses nothing); what is left lies within pi / 4 of zero. The
// quarter turn j / 2 swaps the polynomials (odd quarters) and sets the signs.
void sinCosVector (__m128 x, __m128& sine, __m128& cosine) noexcept
{
    const __m128 signBit = _mm_castsi128_ps (_mm_set1_epi32 ((int) 0x80000000u));
    const __m128 ax = _mm_andnot_ps (signBit, x);
    __m128i j = _mm_cvttps_epi32 (_mm_mul_ps (ax, _mm_set1_ps (1.27323954473516f)));
    j = _mm_and_si128 (_mm_add_epi32 (j, _mm_set1_epi32 (1)), _mm_set1_epi32 (~1));
    const __m128 y = _mm_cvtepi32_ps (j);
    __m128 r = _mm_sub_ps (ax, _mm_mul_ps (y, _mm_set1_ps (0.78515625f)));
    r = _mm_sub_ps (r, _mm_mul_ps (y, _mm_set1_ps (2.4187564849853515625e-4f)));
    r = _mm_sub_ps (r, _mm_mul_ps (y, _mm_set1_ps (3.77489497744594108e-8f)));

    const __m128 z = _mm_mul_ps (r, r);
    __m128 s = _mm_add_ps (_mm_mul_ps (_mm_set1_ps (-1.9515295891e-4f), z), _mm_set1_ps (8.3321608736e-3f));
    s = _mm_add_ps (_mm_mul_ps (s, z), _mm_set1_ps (-1.6666654611e-1f));
    s = _mm_add_ps (_mm_mul_ps (_mm_mul_ps (s, z), r), r);
    __m128 c = _mm_add_ps (_mm_mul_ps (_mm_set1_ps (2.443315711809948e-5f), z), _mm_set1_ps (-1.388731625493765e-3f));
    c = _mm_add_ps (_mm_mul_ps (c, z), _mm_set1_ps (4.166664568298827e-2f));
    c = _mm_mul_ps (_mm_mul_ps (c, z), z);
    c = _mm_add_ps (_mm_sub_ps (c, _mm_mul_ps (_mm_set1_ps (0.5f), z)), _mm_set1_ps (1.0f));

    const __m128 swapped = _mm_castsi128_ps (_mm_cmpeq_epi32 (_mm_and_si128 (j, _mm_set1_epi32 (2)), _mm_set1_epi32 (2)));
    const __m128 sineSign = _mm_xor_ps (_mm_castsi128_ps (_mm_slli_epi32 (_mm_and_si128 (j, _mm_set1_epi32 (4)), 29)),
                                        _mm_and_ps (x, signBit));
    const __m128 cosineSign = _mm_castsi128_ps (_mm_slli_epi32 (_mm_and_si128 (_mm_add_epi32 (j, _mm_set1_epi32 (2)),
                                                                              _mm_set1_epi32 (4)), 29));
    sine = _mm_xor_ps (select (swapped, c, s), sineSign);
    cosine = _mm_xor_ps (select (swapped, s, c), cosineSign);
}
#endif

#if KOVA_VECTOR_MATH_WIDE
KOVA_VECTOR_MATH_WIDE_CODE inline __m256 selectWide (__m256 mask, __m256 a, __m256 b) noexcept
{
    return _mm256_or_ps (_mm256_and_ps (mask, a), _mm256_andnot_ps (mask, b));
}

// log2Vector in eight lanes, step for step.
__attribute__ ((target ("avx2"), always_inline)) inline __m256 log2Wide (__m256 x) noexcept
{
    const __m256 zero = _mm256_setzero_ps();
    const __m256 infinity = _mm256_set1_ps (std::numeric_limits<float>::infinity());
    const __m256 tiny = _mm256_cmp_ps (x, _mm256_set1_ps (smallestNormal), _CMP_LT_OS);
    const __m256 scaled = selectWide (tiny, _mm256_mul_ps (x, _mm256_set1_ps (denormalScale)), x);
    const __m256 adjust = _mm256_and_ps (tiny, _mm256_set1_ps (-23.0f));

    __m256 r = log2OfNormalWide (scaled, adjust);

    r = selectWide (_mm256_cmp_ps (x, zero, _CMP_EQ_OQ), _mm256_sub_ps (zero, infinity), r);
    return selectWide (_mm256_cmp_ps (x, zero, _CMP_NGE_US), _mm256_set1_ps (std::numeric_limits<float>::quiet_NaN()), r);
}

// sinCosVector in eight lanes, step for step.
KOVA_VECTOR_MATH_WIDE_CODE inline void sinCosWide (__m256 x, __m256& sine, __m256& cosine) noexcept
{
    const __m256 signBit = _mm256_castsi256_ps (_mm256_set1_epi32 ((int) 0x80000000u));
    const __m256 ax = _mm256_andnot_ps (signBit, x);
    __m256i j = _mm256_cvttps_epi32 (_mm256_mul_ps (ax, _mm256_set1_ps (1.27323954473516f)));
    j = _mm256_and_si256 (_mm256_add_epi32 (j, _mm256_set1_epi32 (1)), _mm256_set1_epi32 (~1));
    const __m256 y = _mm256_cvtepi32_ps (j);
    __m256 r = _mm256_sub_ps (ax, _mm256_mul_ps (y, _mm256_set1_ps (0.78515625f)));
    r = _mm256_sub_ps (r, _mm256_mul_ps (y, _mm256_set1_ps (2.4187564849853515625e-4f)));
    r = _mm256_sub_ps (r, _mm256_mul_ps (y, _mm256_set1_ps (3.77489497744594108e-8f)));

    const __m256 z = _mm256_mul_ps (r, r);
    __m256 s = _mm256_add_ps (_mm256_mul_ps (_mm256_set1_ps (-1.9515295891e-4f), z), _mm256_set1_ps (8.3321608736e-3f));
    s = _mm256_add_ps (_mm256_mul_ps (s, z), _mm256_set1_ps (-1.6666654611e-1f));
    s = _mm256_add_ps (_mm256_mul_ps (_mm256_mul_ps (s, z), r), r);
    __m256 c = _mm256_add_ps (_mm256_mul_ps (_mm256_set1_ps (2.443315711809948e-5f), z), _mm256_set1_ps (-1.388731625493765e-3f));
    c = _mm256_add_ps (_mm256_mul_ps (c, z), _mm256_set1_ps (4.166664568298827e-2f));
    c = _mm256_mul_ps (_mm256_mul_ps (c, z), z);
    c = _mm256_add_ps (_mm256_sub_ps (c, _mm256_mul_ps (_mm256_set1_ps (0.5f), z)), _mm256_set1_ps (1.0f));

    const __m256 swapped = _mm256_castsi256_ps (_mm256_cmpeq_epi32 (_mm256_and_si256 (j, _mm256_set1_epi32 (2)), _mm256_set1_epi32 (2)));
    const __m256 sineSign = _mm256_xor_ps (_mm256_castsi256_ps (_mm256_slli_epi32 (_mm256_and_si256 (j, _mm256_set1_epi32 (4)), 29)),
                                           _mm256_and_ps (x, signBit));
    const __m256 cosineSign = _mm256_castsi256_ps (_mm256_slli_epi32 (_mm256_and_si256 (_mm256_add_epi32 (j, _mm256_set1_epi32 (2)),
                                                                                       _mm256_set1_epi32 (4)), 29));
    sine = _mm256_xor_ps (selectWide (swapped, c, s), sineSign);
    cosine = _mm256_xor_ps (selectWide (swapped, s, c), cosineSign);
}

// The whole groups of eight of an array; returns how many values it did.
KOVA_VECTOR_MATH_WIDE_CODE int log2Groups (const float* input, float* output, int count) noexcept
{
    int i = 0;
    for (; i + 8 <= count; i += 8)
        _mm256_storeu_ps (output + i, log2Wide (_mm256_loadu_ps (input + i)));
    return i;
}

KOVA_VECTOR_MATH_WIDE_CODE int sinCosGroups (const float* angles, float* sines, float* cosines, int count) noexcept
{
    int i = 0;
    for (; i + 8 <= count; i += 8)
    {
        __m256 s, c;
        sinCosWide (_mm256_loadu_ps (angles + i), s, c);
        _mm256_storeu_ps (sines + i, s);
        _mm256_storeu_ps (cosines + i, c);
    }
    return i;
}
#endif
} // namespace

float VectorMath::log2 (float x) noexcept
{
    if (x == std::numeric_limits<float>::infinity())
        return x;
    if (x == 0.0f)
        return -std::numeric_limits<float>::infinity();
    if (! (x >= 0.0f))
        return std::numeric_limits<float>::quiet_NaN();

    const bool tiny = x < smallestNormal;
    const float scaled = tiny ? x * denormalScale : x;
    const float adjust = tiny ? -23.0f : 0.0f;
    const std::int32_t bits = bitsOf (scaled);
    std::int32_t exponent = ((std::int32_t) ((std::uint32_t) bits >> 23)) - 127;
    float m = floatOf ((bits & 0x007fffff) | 0x3f800000);
    if (m > sqrtTwo)
    {
        m = m * 0.5f;
        exponent = exponent + 1;
    }
    const float e = (float) exponent + adjust;

    const float f = m - 1.0f;
    const float z = f * f;
    float y = logCoefficients[0];
    for (int k = 1; k < 9; ++k)
        y = y * f + logCoefficients[k];
    y = (y * f) * z;
    y = y - 0.5f * z;

    float r = y * log2eMinusOne + f * log2eMinusOne;
    r = r + y;
    r = r + f;
    return r + e;
}

float VectorMath::exp2 (float x) noexcept
{
    if (x != x)
        return x;
    const float clamped = x < lowestExponent ? lowestExponent : (x > highestExponent ? highestExponent : x);
    const std::int32_t whole = nearestInteger (clamped);
    const float f = clamped - (float) whole;

    float p = expCoefficients[0];
    for (int k = 1; k < 6; ++k)
        p = p * f + expCoefficients[k];
    p = f * p + 1.0f;

    const std::int32_t half = whole >> 1;
    return (p * powerOfTwo (half)) * powerOfTwo (whole - half);
}

void VectorMath::log2 (const float* input, float* output, int count) noexcept
{
    int i = 0;
#if KOVA_VECTOR_MATH_WIDE
    if (WideLanes::available())
        i = log2Groups (input, output, count);
#endif
#if KOVA_VECTOR_MATH_SSE
    for (; i + 4 <= count; i += 4)
        _mm_storeu_ps (output + i, log2Vector (_mm_loadu_ps (input + i)));
#endif
    for (; i < count; ++i)
        output[i] = log2 (input[i]);
}

void VectorMath::levelsToDecibels (const float* input, float* output, int count, float floorLevel,
                                   float floorDecibels, float decibelsPerOctave) noexcept
{
    int i = 0;
#if KOVA_VECTOR_MATH_WIDE
    if (VectorMath::hasAvx2())
        i = levelsToDecibelsWide (input, output, count, floorLevel, floorDecibels, decibelsPerOctave);
#endif
#if KOVA_VECTOR_MATH_SSE
    // Above the floor a level is normal and positive: the denormal scaling
    // and the special values below zero are not needed; the floor's lanes
    // are replaced.
    const __m128 lowest = _mm_set1_ps (floorLevel), bottom = _mm_set1_ps (floorDecibels), scale = _mm_set1_ps (decibelsPerOctave);
    for (; i + 4 <= count; i += 4)
    {
        const __m128 x = _mm_loadu_ps (input + i);
        const __m128 decibels = _mm_mul_ps (scale, log2OfNormal (x, nullptr));
        _mm_storeu_ps (output + i, select (_mm_cmpgt_ps (x, lowest), decibels, bottom));
    }
#endif
    for (; i < count; ++i)
        output[i] = input[i] > floorLevel ? decibelsPerOctave * log2 (input[i]) : floorDecibels;
}

void VectorMath::exp2 (const float* input, float* output, int count) noexcept
{
    int i = 0;
#if KOVA_VECTOR_MATH_WIDE
    if (VectorMath::hasAvx2())
        i = exp2Wide (input, output, count);
#endif
#if KOVA_VECTOR_MATH_SSE
    for (; i + 4 <= count; i += 4)
        _mm_storeu_ps (output + i, exp2Vector (_mm_loadu_ps (input + i)));
#endif
    for (; i < count; ++i)
        output[i] = exp2 (input[i]);
}

void VectorMath::sinCos (const float* angles, float* sines, float* cosines, int count) noexcept
{
    int i = 0;
#if KOVA_VECTOR_MATH_WIDE
    if (WideLanes::available())
        i = sinCosGroups (angles, sines, cosines, count);
#endif
#if KOVA_VECTOR_MATH_SSE
    for (; i + 4 <= count; i += 4)
    {
        __m128 s, c;
        sinCosVector (_mm_loadu_ps (angles + i), s, c);
        _mm_storeu_ps (sines + i, s);
        _mm_storeu_ps (cosines + i, c);
    }
#endif
    for (; i < count; ++i)
        sinCos (angles[i], sines[i], cosines[i]);
}

void VectorMath::sinCos (float angle, float& sine, float& cosine) noexcept
{
#if KOVA_VECTOR_MATH_SSE
    // The same steps as four at a time, in one lane.
    __m128 s, c;
    sinCosVector (_mm_set_ss (angle), s, c);
    sine = _mm_cvtss_f32 (s);
    cosine = _mm_cvtss_f32 (c);
#else
    sine = std::sin (angle);
    cosine = std::cos (angle);
#endif
}

bool VectorMath::hasAvx2() noexcept
{
    return WideLanes::available();
}
