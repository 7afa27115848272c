#include "dsp/FourierTransform.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>

#if defined (__SSE2__)
 #include <xmmintrin.h>
#endif

// The radix-4 passes' butterflies also go eight at a time where the
// processor has the lanes (checked at run time), built for that instruction
// set alone: the same operations in the same order as four at a time,
// without fused multiply-adds, so the bits are the same.
#if defined (__SSE2__) && defined (__GNUC__) && defined (__x86_64__)
 #include "dsp/WideLanes.h"
 #include <immintrin.h>
 #define KOVA_FOURIER_WIDE 1
 #define KOVA_FOURIER_WIDE_CODE __attribute__ ((target ("avx2")))
#else
 #define KOVA_FOURIER_WIDE 0
#endif

namespace
{
constexpr double fourierTransformPi = 3.14159265358979323846;

// Cleared by tests only, to hold the transforms to the four-lane road.
std::atomic<bool> wideLanesAllowed { true };

#if defined (__SSE2__)
// Four complex values from p on, split into real and imaginary lanes; with
// reversed, the last of them in lane 0.
template <bool reversed>
inline void loadComplex (const float* p, __m128& re, __m128& im) noexcept
{
    const __m128 lo = _mm_loadu_ps (p), hi = _mm_loadu_ps (p + 4);
    re = _mm_shuffle_ps (lo, hi, _MM_SHUFFLE (2, 0, 2, 0));
    im = _mm_shuffle_ps (lo, hi, _MM_SHUFFLE (3, 1, 3, 1));
    if constexpr (reversed)
    {
        re = _mm_shuffle_ps (re, re, _MM_SHUFFLE (0, 1, 2, 3));
        im = _mm_shuffle_ps (im, im, _MM_SHUFFLE (0, 1, 2, 3));
    }
}

// Four radix-4 butterflies side by side: points 0..3 of each in r[] and
// i[], turned by c1 over span h and by c2 over span 2h, results in place.
struct FourierLanes
{
    FourierLanes (__m128 a0r, __m128 a0i, __m128 a1r, __m128 a1i, __m128 a2r, __m128 a2i, __m128 a3r, __m128 a3i)
        : r { a0r, a1r, a2r, a3r }, i { a0i, a1i, a2i, a3i } {}
    __m128 r[4], i[4];
};

template <bool inverse>
inline void radix4Butterfly (FourierLanes& a, __m128 c1r, __m128 c1i, __m128 c2r, __m128 c2i) noexcept
{
    const __m128 sign = _mm_set1_ps (-0.0f);
    const __m128 m1r = _mm_sub_ps (_mm_mul_ps (a.r[1], c1r), _mm_mul_ps (a.i[1], c1i));
    const __m128 m1i = _mm_add_ps (_mm_mul_ps (a.r[1], c1i), _mm_mul_ps (a.i[1], c1r));
    const __m128 m3r = _mm_sub_ps (_mm_mul_ps (a.r[3], c1r), _mm_mul_ps (a.i[3], c1i));
    const __m128 m3i = _mm_add_ps (_mm_mul_ps (a.r[3], c1i), _mm_mul_ps (a.i[3], c1r));
    const __m128 b0r = _mm_add_ps (a.r[0], m1r), b0i = _mm_add_ps (a.i[0], m1i);
    const __m128 b1r = _mm_sub_ps (a.r[0], m1r), b1i = _mm_sub_ps (a.i[0], m1i);
    const __m128 b2r = _mm_add_ps (a.r[2], m3r), b2i = _mm_add_ps (a.i[2], m3i);
    const __m128 b3r = _mm_sub_ps (a.r[2], m3r), b3i = _mm_sub_ps (a.i[2], m3i);

    const __m128 ur = _mm_sub_ps (_mm_mul_ps (b2r, c2r), _mm_mul_ps (b2i, c2i));
    const __m128 ui = _mm_add_ps (_mm_mul_ps (b2r, c2i), _mm_mul_ps (b2i, c2r));
    const __m128 vr0 = _mm_sub_ps (_mm_mul_ps (b3r, c2r), _mm_mul_ps (b3i, c2i));
    const __m128 vi0 = _mm_add_ps (_mm_mul_ps (b3r, c2i), _mm_mul_ps (b3i, c2r));
    const __m128 vr = inverse ? _mm_xor_ps (vi0, sign) : vi0;
    const __m128 vi = inverse ? vr0 : _mm_xor_ps (vr0, sign);

    a.r[0] = _mm_add_ps (b0r, ur);
    a.i[0] = _mm_add_ps (b0i, ui);
    a.r[2] = _mm_sub_ps (b0r, ur);
    a.i[2] = _mm_sub_ps (b0i, ui);
    a.r[1] = _mm_add_ps (b1r, vr);
    a.i[1] = _mm_add_ps (b1i, vi);
    a.r[3] = _mm_sub_ps (b1r, vr);
    a.i[3] = _mm_sub_ps (b1i, vi);
}

template <bool reversed>
inline void storeComplex (float* p, __m128 re, __m128 im) noexcept
{
    if constexpr (reversed)
    {
        re = _mm_shuffle_ps (re, re, _MM_SHUFFLE (0, 1, 2, 3));
        im = _mm_shuffle_ps (im, im, _MM_SHUFFLE (0, 1, 2, 3));
    }
    _mm_storeu_ps (p, _mm_unpacklo_ps (re, im));
    _mm_storeu_ps (p + 4, _mm_unpackhi_ps (re, im));
}
#endif

#if KOVA_FOURIER_WIDE
// Eight complex values from p on, split into real and imaginary lanes (the
// shuffle leaves them in the order 0 1 4 5 2 3 6 7, the permute restores it).
KOVA_FOURIER_WIDE_CODE inline void loadSplitWide (const float* p, __m256& re, __m256& im) noexcept
{
    const __m256 lo = _mm256_loadu_ps (p), hi = _mm256_loadu_ps (p + 8);
    re = _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (_mm256_shuffle_ps (lo, hi, _MM_SHUFFLE (2, 0, 2, 0))),
                                                  _MM_SHUFFLE (3, 1, 2, 0)));
    im = _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (_mm256_shuffle_ps (lo, hi, _MM_SHUFFLE (3, 1, 3, 1))),
                                                  _MM_SHUFFLE (3, 1, 2, 0)));
}

KOVA_FOURIER_WIDE_CODE inline void storeJoinedWide (float* p, __m256 re, __m256 im) noexcept
{
    const __m256 first = _mm256_unpacklo_ps (re, im), second = _mm256_unpackhi_ps (re, im);
    _mm256_storeu_ps (p, _mm256_permute2f128_ps (first, second, 0x20));
    _mm256_storeu_ps (p + 8, _mm256_permute2f128_ps (first, second, 0x31));
}

// The butterflies j = 0 .. h - 1 of one group of a radix-4 pass, in whole
// groups of eight, radix4Butterfly's steps in eight lanes; returns the first
// j it left.
template <bool inverse>
KOVA_FOURIER_WIDE_CODE int radix4ButterfliesWide (float* p0, float* p1, float* p2, float* p3, const float* t1r,
                                                  const float* t1i, const float* t2r, const float* t2i, int h) noexcept
{
    const __m256 sign = _mm256_set1_ps (-0.0f);
    int j = 0;
    for (; j + 8 <= h; j += 8)
    {
        const __m256 c1r = _mm256_loadu_ps (t1r + j), c2r = _mm256_loadu_ps (t2r + j);
        const __m256 c1i = inverse ? _mm256_xor_ps (_mm256_loadu_ps (t1i + j), sign) : _mm256_loadu_ps (t1i + j);
        const __m256 c2i = inverse ? _mm256_xor_ps (_mm256_loadu_ps (t2i + j), sign) : _mm256_loadu_ps (t2i + j);
        __m256 a0r, a0i, a1r, a1i, a2r, a2i, a3r, a3i;
        loadSplitWide (p0 + 2 * j, a0r, a0i);
        loadSplitWide (p1 + 2 * j, a1r, a1i);
        loadSplitWide (p2 + 2 * j, a2r, a2i);
        loadSplitWide (p3 + 2 * j, a3r, a3i);

        const __m256 m1r = _mm256_sub_ps (_mm256_mul_ps (a1r, c1r), _mm256_mul_ps (a1i, c1i));
        const __m256 m1i = _mm256_add_ps (_mm256_mul_ps (a1r, c1i), _mm256_mul_ps (a1i, c1r));
        const __m256 m3r = _mm256_sub_ps (_mm256_mul_ps (a3r, c1r), _mm256_mul_ps (a3i, c1i));
        const __m256 m3i = _mm256_add_ps (_mm256_mul_ps (a3r, c1i), _mm256_mul_ps (a3i, c1r));
        const __m256 b0r = _mm256_add_ps (a0r, m1r), b0i = _mm256_add_ps (a0i, m1i);
        const __m256 b1r = _mm256_sub_ps (a0r, m1r), b1i = _mm256_sub_ps (a0i, m1i);
        const __m256 b2r = _mm256_add_ps (a2r, m3r), b2i = _mm256_add_ps (a2i, m3i);
        const __m256 b3r = _mm256_sub_ps (a2r, m3r), b3i = _mm256_sub_ps (a2i, m3i);

        const __m256 ur = _mm256_sub_ps (_mm256_mul_ps (b2r, c2r), _mm256_mul_ps (b2i, c2i));
        const __m256 ui = _mm256_add_ps (_mm256_mul_ps (b2r, c2i), _mm256_mul_ps (b2i, c2r));
        const __m256 vr0 = _mm256_sub_ps (_mm256_mul_ps (b3r, c2r), _mm256_mul_ps (b3i, c2i));
        const __m256 vi0 = _mm256_add_ps (_mm256_mul_ps (b3r, c2i), _mm256_mul_ps (b3i, c2r));
        const __m256 vr = inverse ? _mm256_xor_ps (vi0, sign) : vi0;
        const __m256 vi = inverse ? vr0 : _mm256_xor_ps (vr0, sign);

        storeJoinedWide (p0 + 2 * j, _mm256_add_ps (b0r, ur), _mm256_add_ps (b0i, ui));
        storeJoinedWide (p2 + 2 * j, _mm256_sub_ps (b0r, ur), _mm256_sub_ps (b0i, ui));
        storeJoinedWide (p1 + 2 * j, _mm256_add_ps (b1r, vr), _mm256_add_ps (b1i, vi));
        storeJoinedWide (p3 + 2 * j, _mm256_sub_ps (b1r, vr), _mm256_sub_ps (b1i, vi));
    }
    return j;
}

// radix4Butterfly's steps in eight lanes.
template <bool inverse>
KOVA_FOURIER_WIDE_CODE inline void radix4ButterflyWide (__m256* r, __m256* i, __m256 c1r, __m256 c1i, __m256 c2r, __m256 c2i) noexcept
{
    const __m256 sign = _mm256_set1_ps (-0.0f);
    const __m256 m1r = _mm256_sub_ps (_mm256_mul_ps (r[1], c1r), _mm256_mul_ps (i[1], c1i));
    const __m256 m1i = _mm256_add_ps (_mm256_mul_ps (r[1], c1i), _mm256_mul_ps (i[1], c1r));
    const __m256 m3r = _mm256_sub_ps (_mm256_mul_ps (r[3], c1r), _mm256_mul_ps (i[3], c1i));
    const __m256 m3i = _mm256_add_ps (_mm256_mul_ps (r[3], c1i), _mm256_mul_ps (i[3], c1r));
    const __m256 b0r = _mm256_add_ps (r[0], m1r), b0i = _mm256_add_ps (i[0], m1i);
    const __m256 b1r = _mm256_sub_ps (r[0], m1r), b1i = _mm256_sub_ps (i[0], m1i);
    const __m256 b2r = _mm256_add_ps (r[2], m3r), b2i = _mm256_add_ps (i[2], m3i);
    const __m256 b3r = _mm256_sub_ps (r[2], m3r), b3i = _mm256_sub_ps (i[2], m3i);

    const __m256 ur = _mm256_sub_ps (_mm256_mul_ps (b2r, c2r), _mm256_mul_ps (b2i, c2i));
    const __m256 ui = _mm256_add_ps (_mm256_mul_ps (b2r, c2i), _mm256_mul_ps (b2i, c2r));
    const __m256 vr0 = _mm256_sub_ps (_mm256_mul_ps (b3r, c2r), _mm256_mul_ps (b3i, c2i));
    const __m256 vi0 = _mm256_add_ps (_mm256_mul_ps (b3r, c2i), _mm256_mul_ps (b3i, c2r));
    const __m256 vr = inverse ? _mm256_xor_ps (vi0, sign) : vi0;
    const __m256 vi = inverse ? vr0 : _mm256_xor_ps (vr0, sign);

    r[0] = _mm256_add_ps (b0r, ur);
    i[0] = _mm256_add_ps (b0i, ui);
    r[2] = _mm256_sub_ps (b0r, ur);
    i[2] = _mm256_sub_ps (b0i, ui);
    r[1] = _mm256_add_ps (b1r, vr);
    i[1] = _mm256_add_ps (b1i, vi);
    r[3] = _mm256_sub_ps (b1r, vr);
    i[3] = _mm256_sub_ps (b1i, vi);
}

// Four floats from a in the low half and four from b in the high one; and back.
KOVA_FOURIER_WIDE_CODE inline __m256 loadHalvesWide (const float* a, const float* b) noexcept
{
    return _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_loadu_ps (a)), _mm_loadu_ps (b), 1);
}

KOVA_FOURIER_WIDE_CODE inline void storeHalvesWide (float* a, float* b, __m256 v) noexcept
{
    _mm_storeu_ps (a, _mm256_castps256_ps128 (v));
    _mm_storeu_ps (b, _mm256_extractf128_ps (v, 1));
}

// Points j, j + 1 of from's in the order given (each an 8-byte word, its
// bits unchanged) in the low half, points k, k + 1 in the high one.
KOVA_FOURIER_WIDE_CODE inline __m256 gatheredPairsWide (const float* from, const int* order, int j, int k) noexcept
{
    const auto point = [from, order] (int m) { return reinterpret_cast<const double*> (from + 2 * order[m]); };
    const __m128d low = _mm_loadh_pd (_mm_load_sd (point (j)), point (j + 1));
    const __m128d high = _mm_loadh_pd (_mm_load_sd (point (k)), point (k + 1));
    return _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_castpd_ps (low)), _mm_castpd_ps (high), 1);
}

// Four rows of four transposed within each half of the lanes.
KOVA_FOURIER_WIDE_CODE inline void transposeHalvesWide (__m256& a, __m256& b, __m256& c, __m256& d) noexcept
{
    const __m256 t0 = _mm256_unpacklo_ps (a, b), t1 = _mm256_unpacklo_ps (c, d);
    const __m256 t2 = _mm256_unpackhi_ps (a, b), t3 = _mm256_unpackhi_ps (c, d);
    a = _mm256_castpd_ps (_mm256_unpacklo_pd (_mm256_castps_pd (t0), _mm256_castps_pd (t1)));
    b = _mm256_castpd_ps (_mm256_unpackhi_pd (_mm256_castps_pd (t0), _mm256_castps_pd (t1)));
    c = _mm256_castpd_ps (_mm256_unpacklo_pd (_mm256_castps_pd (t2), _mm256_castps_pd (t3)));
    d = _mm256_castpd_ps (_mm256_unpackhi_pd (_mm256_castps_pd (t2), _mm256_castps_pd (t3)));
}

// The pass of span 1 as firstPass does it, two of its runs of sixteen
// points side by side (n a multiple of 32), one in each half of the lanes.
//
// With from, the points come from there in the order of the reordering
// (point j of the pass is from's point order[j]), each moved whole, and
// the pass's results go to x: the reordering and the pass in one sweep.
//
// With quarter (the span-4 pass's twiddles: e^(-i pi j / 4) and
// e^(-i pi j / 8), four each), that pass follows on each run of sixteen
// points before it is stored, as quarterPassWide does it: its split lanes
// are the span-1 pass's turned the other way.
template <bool inverse>
KOVA_FOURIER_WIDE_CODE void firstPassWide (float* x, int n, float w1r, float w1i, float w2r, float w2i,
                                           const float* from = nullptr, const int* order = nullptr,
                                           const float* const* quarter = nullptr) noexcept
{
    const __m256 c1r = _mm256_set1_ps (w1r), c1i = _mm256_set1_ps (inverse ? -w1i : w1i);
    const __m256 c2r = _mm256_set1_ps (w2r), c2i = _mm256_set1_ps (inverse ? -w2i : w2i);
    for (int s = 0; s < n; s += 32)
    {
        float* p = x + 2 * s;
        float* q = p + 32;
        __m256 r[4], i[4];
        if (from != nullptr)
        {
            r[0] = gatheredPairsWide (from, order, s, s + 16);
            i[0] = gatheredPairsWide (from, order, s + 4, s + 20);
            r[1] = gatheredPairsWide (from, order, s + 8, s + 24);
            i[1] = gatheredPairsWide (from, order, s + 12, s + 28);
            r[2] = gatheredPairsWide (from, order, s + 2, s + 18);
            i[2] = gatheredPairsWide (from, order, s + 6, s + 22);
            r[3] = gatheredPairsWide (from, order, s + 10, s + 26);
            i[3] = gatheredPairsWide (from, order, s + 14, s + 30);
        }
        else
        {
            r[0] = loadHalvesWide (p, q);
            i[0] = loadHalvesWide (p + 8, q + 8);
            r[1] = loadHalvesWide (p + 16, q + 16);
            i[1] = loadHalvesWide (p + 24, q + 24);
            r[2] = loadHalvesWide (p + 4, q + 4);
            i[2] = loadHalvesWide (p + 12, q + 12);
            r[3] = loadHalvesWide (p + 20, q + 20);
            i[3] = loadHalvesWide (p + 28, q + 28);
        }
        transposeHalvesWide (r[0], i[0], r[1], i[1]);
        transposeHalvesWide (r[2], i[2], r[3], i[3]);
        radix4ButterflyWide<inverse> (r, i, c1r, c1i, c2r, c2i);
        if (quarter != nullptr)
        {
            transposeHalvesWide (r[0], r[1], r[2], r[3]);
            transposeHalvesWide (i[0], i[1], i[2], i[3]);
            const __m256 sign = _mm256_set1_ps (-0.0f);
            const __m256 q1r = _mm256_broadcast_ps (reinterpret_cast<const __m128*> (quarter[0]));
            const __m256 q1i = _mm256_broadcast_ps (reinterpret_cast<const __m128*> (quarter[1]));
            const __m256 q2r = _mm256_broadcast_ps (reinterpret_cast<const __m128*> (quarter[2]));
            const __m256 q2i = _mm256_broadcast_ps (reinterpret_cast<const __m128*> (quarter[3]));
            radix4ButterflyWide<inverse> (r, i, q1r, inverse ? _mm256_xor_ps (q1i, sign) : q1i,
                                          q2r, inverse ? _mm256_xor_ps (q2i, sign) : q2i);
            for (int k = 0; k < 4; ++k)
            {
                const __m256 first = _mm256_unpacklo_ps (r[k], i[k]), second = _mm256_unpackhi_ps (r[k], i[k]);
                _mm256_storeu_ps (p + 8 * k, _mm256_permute2f128_ps (first, second, 0x20));
                _mm256_storeu_ps (q + 8 * k, _mm256_permute2f128_ps (first, second, 0x31));
            }
            continue;
        }
        transposeHalvesWide (r[0], i[0], r[1], i[1]);
        transposeHalvesWide (r[2], i[2], r[3], i[3]);
        storeHalvesWide (p, q, r[0]);
        storeHalvesWide (p + 4, q + 4, r[2]);
        storeHalvesWide (p + 8, q + 8, i[0]);
        storeHalvesWide (p + 12, q + 12, i[2]);
        storeHalvesWide (p + 16, q + 16, r[1]);
        storeHalvesWide (p + 20, q + 20, r[3]);
        storeHalvesWide (p + 24, q + 24, i[1]);
        storeHalvesWide (p + 28, q + 28, i[3]);
    }
}

// A pass of span 4 (its butterflies four to a group of sixteen points),
// two groups side by side (n a multiple of 32), one in each half of the
// lanes, with the four-lane steps.
template <bool inverse>
KOVA_FOURIER_WIDE_CODE void quarterPassWide (float* x, int n, const float* t1r, const float* t1i, const float* t2r,
                                             const float* t2i) noexcept
{
    const __m256 sign = _mm256_set1_ps (-0.0f);
    const __m256 c1r = _mm256_broadcast_ps (reinterpret_cast<const __m128*> (t1r));
    const __m256 c2r = _mm256_broadcast_ps (reinterpret_cast<const __m128*> (t2r));
    __m256 c1i = _mm256_broadcast_ps (reinterpret_cast<const __m128*> (t1i));
    __m256 c2i = _mm256_broadcast_ps (reinterpret_cast<const __m128*> (t2i));
    if constexpr (inverse)
    {
        c1i = _mm256_xor_ps (c1i, sign);
        c2i = _mm256_xor_ps (c2i, sign);
    }
    for (int s = 0; s < n; s += 32)
    {
        float* p = x + 2 * s;
        float* q = p + 32;
        __m256 r[4], i[4];
        for (int k = 0; k < 4; ++k)
        {
            const __m256 lo = loadHalvesWide (p + 8 * k, q + 8 * k), hi = loadHalvesWide (p + 8 * k + 4, q + 8 * k + 4);
            r[k] = _mm256_shuffle_ps (lo, hi, _MM_SHUFFLE (2, 0, 2, 0));
            i[k] = _mm256_shuffle_ps (lo, hi, _MM_SHUFFLE (3, 1, 3, 1));
        }
        radix4ButterflyWide<inverse> (r, i, c1r, c1i, c2r, c2i);
        for (int k = 0; k < 4; ++k)
        {
            const __m256 first = _mm256_unpacklo_ps (r[k], i[k]), second = _mm256_unpackhi_ps (r[k], i[k]);
            _mm256_storeu_ps (p + 8 * k, _mm256_permute2f128_ps (first, second, 0x20));
            _mm256_storeu_ps (q + 8 * k, _mm256_permute2f128_ps (first, second, 0x31));
        }
    }
}

KOVA_FOURIER_WIDE_CODE inline __m256 reversedWide (__m256 x) noexcept
{
    return _mm256_permutevar8x32_ps (x, _mm256_setr_epi32 (7, 6, 5, 4, 3, 2, 1, 0));
}

// Bins k .. k + 7 split into lanes, and the conjugates of bins q .. q - 7
// (the last first) beside them.
KOVA_FOURIER_WIDE_CODE inline void loadBinsAndPartnersWide (const float* d, int k, int q, __m256& re, __m256& im,
                                                            __m256& partnerRe, __m256& partnerIm) noexcept
{
    loadSplitWide (d + 2 * k, re, im);
    loadSplitWide (d + 2 * (q - 7), partnerRe, partnerIm);
    partnerRe = reversedWide (partnerRe);
    partnerIm = _mm256_xor_ps (reversedWide (partnerIm), _mm256_set1_ps (-0.0f));
}

// The real forward transform's pass over bins k and m - k, eight k and their
// eight partners at a time while the two runs stay apart, with the four-lane
// steps in eight lanes; starts at bin 1 and returns the first k it left.
KOVA_FOURIER_WIDE_CODE int realForwardPassWide (float* d, int m, const float* twiddleRe, const float* twiddleIm) noexcept
{
    const __m256 half = _mm256_set1_ps (0.5f), minusHalf = _mm256_set1_ps (-0.5f), sign = _mm256_set1_ps (-0.0f);
    int k = 1;
    for (; 2 * k + 14 < m; k += 8)
    {
        const int q = m - k;
        __m256 zr, zi, cr, ci;
        loadBinsAndPartnersWide (d, k, q, zr, zi, cr, ci);
        const __m256 er = _mm256_mul_ps (half, _mm256_add_ps (zr, cr)), ei = _mm256_mul_ps (half, _mm256_add_ps (zi, ci));
        const __m256 orr = _mm256_mul_ps (half, _mm256_sub_ps (zi, ci)), oi = _mm256_mul_ps (minusHalf, _mm256_sub_ps (zr, cr));
        const __m256 wr = _mm256_loadu_ps (twiddleRe + k), wi = _mm256_loadu_ps (twiddleIm + k);
        const __m256 tr = _mm256_sub_ps (_mm256_mul_ps (wr, orr), _mm256_mul_ps (wi, oi));
        const __m256 ti = _mm256_add_ps (_mm256_mul_ps (wr, oi), _mm256_mul_ps (wi, orr));
        storeJoinedWide (d + 2 * k, _mm256_add_ps (er, tr), _mm256_add_ps (ei, ti));
        storeJoinedWide (d + 2 * (q - 7), reversedWide (_mm256_sub_ps (er, tr)),
                         reversedWide (_mm256_xor_ps (_mm256_sub_ps (ei, ti), sign)));
    }
    return k;
}

// The real inverse transform's first pass the same way.
KOVA_FOURIER_WIDE_CODE int realInversePassWide (float* d, int m, const float* twiddleRe, const float* twiddleIm,
                                                float halfScaled) noexcept
{
    const __m256 scale = _mm256_set1_ps (halfScaled), sign = _mm256_set1_ps (-0.0f);
    int k = 1;
    for (; 2 * k + 14 < m; k += 8)
    {
        const int q = m - k;
        __m256 xr, xi, cr, ci;
        loadBinsAndPartnersWide (d, k, q, xr, xi, cr, ci);
        const __m256 er = _mm256_mul_ps (scale, _mm256_add_ps (xr, cr)), ei = _mm256_mul_ps (scale, _mm256_add_ps (xi, ci));
        const __m256 fr = _mm256_mul_ps (scale, _mm256_sub_ps (xr, cr)), fi = _mm256_mul_ps (scale, _mm256_sub_ps (xi, ci));
        const __m256 wr = _mm256_loadu_ps (twiddleRe + k);
        const __m256 wi = _mm256_xor_ps (_mm256_loadu_ps (twiddleIm + k), sign);
        const __m256 orr = _mm256_sub_ps (_mm256_mul_ps (fr, wr), _mm256_mul_ps (fi, wi));
        const __m256 oi = _mm256_add_ps (_mm256_mul_ps (fr, wi), _mm256_mul_ps (fi, wr));
        storeJoinedWide (d + 2 * k, _mm256_sub_ps (er, oi), _mm256_add_ps (ei, orr));
        storeJoinedWide (d + 2 * (q - 7), reversedWide (_mm256_add_ps (er, oi)),
                         reversedWide (_mm256_add_ps (_mm256_xor_ps (ei, sign), orr)));
    }
    return k;
}
#endif
} // namespace

void FourierTransform::allowWideLanes (bool allowed) noexcept
{
    wideLanesAllowed.store (allowed, std::memory_order_relaxed);
}

std::shared_ptr<const FourierTransform> FourierTransform::shared (int transformOrder)
{
    static std::mutex cacheLock;
    static std::array<std::weak_ptr<const FourierTransform>, maxOrder + 1> cache;

    const auto index = (size_t) std::clamp (transformOrder, 0, maxOrder);
    const std::lock_guard<std::mutex> lock (cacheLock);
    auto transform = cache[index].lock();
    if (transform == nullptr)
    {
        transform = std::make_shared<const FourierTransform> ((int) index);
        cache[index] = transform;
    }
    return transform;
}

FourierTransform::FourierTransform (int transformOrder)
    : order (std::clamp (transformOrder, 0, maxOrder)),
      size (1 << order)
{
    reversed.resize ((size_t) size);
    for (int i = 0; i < size; ++i)
    {
        int r = 0;
        for (int bit = 0; bit < order; ++bit)
            r |= ((i >> bit) & 1) << (order - 1 - bit);
        reversed[(size_t) i] = r;
        if (i < r)
            swaps.push_back ({ i, r });
    }

    // An odd number of radix-2 stages starts with one on its own; the rest
    // go two at a time.
    leadingRadix2 = (order % 2) == 1;
    int offset = 0;
    for (int h = leadingRadix2 ? 2 : 1; 4 * h <= size; h *= 4)
    {
        passes.push_back ({ h, offset });
        for (int j = 0; j < h; ++j)
        {
            const double a1 = -fourierTransformPi * j / h, a2 = -fourierTransformPi * j / (2.0 * h);
            w1re.push_back ((float) std::cos (a1));
            w1im.push_back ((float) std::sin (a1));
            w2re.push_back ((float) std::cos (a2));
            w2im.push_back ((float) std::sin (a2));
        }
        offset += h;
    }

    if (order >= 1)
    {
        half.emplace_back (order - 1);
        const int quarter = size / 4;
        for (int k = 0; k <= quarter; ++k)
        {
            const double a = -2.0 * fourierTransformPi * k / size;
            realTwiddleRe.push_back ((float) std::cos (a));
            realTwiddleIm.push_back ((float) std::sin (a));
        }
    }
}

void FourierTransform::permute (const std::complex<float>* input, std::complex<float>* output) const noexcept
{
    // A point moved as one 8-byte word (its two floats' bits unchanged),
    // not as two floats each.
    constexpr auto pointBytes = sizeof (std::complex<float>);
    static_assert (pointBytes == sizeof (std::uint64_t));
    auto* to = reinterpret_cast<unsigned char*> (output);
    if (input == output)
    {
        // The pairs listed once: no test per index.
        for (const auto& pair : swaps)
        {
            std::uint64_t first, second;
            std::memcpy (&first, to + pointBytes * (size_t) pair.first, pointBytes);
            std::memcpy (&second, to + pointBytes * (size_t) pair.second, pointBytes);
            std::memcpy (to + pointBytes * (size_t) pair.first, &second, pointBytes);
            std::memcpy (to + pointBytes * (size_t) pair.second, &first, pointBytes);
        }
        return;
    }
    const auto* from = reinterpret_cast<const unsigned char*> (input);
    for (int i = 0; i < size; ++i)
        std::memcpy (to + pointBytes * (size_t) i, from + pointBytes * (size_t) reversed[(size_t) i], pointBytes);
}

template <bool inverse>
void FourierTransform::transform (float* x, int passesDone) const noexcept
{
    const int n = size;
   #if KOVA_FOURIER_WIDE
    const bool wide = WideLanes::available() && wideLanesAllowed.load (std::memory_order_relaxed);
   #endif
    if (leadingRadix2 && passesDone == 0)
        for (int k = 0; k < n; k += 2)
        {
            float* a = x + 2 * k;
            const float ar = a[0], ai = a[1], br = a[2], bi = a[3];
            a[0] = ar + br;
            a[1] = ai + bi;
            a[2] = ar - br;
            a[3] = ai - bi;
        }

    for (size_t passIndex = (size_t) std::max (0, passesDone); passIndex < passes.size(); ++passIndex)
    {
        const auto& pass = passes[passIndex];
        const int h = pass.quarter;
       #if KOVA_FOURIER_WIDE
        if (wide && h == 1 && n >= 32)
        {
            firstPassWide<inverse> (x, n, w1re[0], w1im[0], w2re[0], w2im[0]);
            continue;
        }
       #endif
       #if defined (__SSE2__)
        if (h == 1 && n >= 16)
        {
            firstPass<inverse> (x);
            continue;
        }
       #endif
        const float* __restrict t1r = w1re.data() + pass.twiddleOffset;
        const float* __restrict t1i = w1im.data() + pass.twiddleOffset;
        const float* __restrict t2r = w2re.data() + pass.twiddleOffset;
        const float* __restrict t2i = w2im.data() + pass.twiddleOffset;
       #if KOVA_FOURIER_WIDE
        if (wide && h == 4 && n >= 32)
        {
            quarterPassWide<inverse> (x, n, t1r, t1i, t2r, t2i);
            continue;
        }
       #endif
        for (int s = 0; s < n; s += 4 * h)
        {
            float* __restrict p0 = x + 2 * s;
            float* __restrict p1 = p0 + 2 * h;
            float* __restrict p2 = p1 + 2 * h;
            float* __restrict p3 = p2 + 2 * h;
            int j = 0;
           #if KOVA_FOURIER_WIDE
            if (wide)
                j = radix4ButterfliesWide<inverse> (p0, p1, p2, p3, t1r, t1i, t2r, t2i, h);
           #endif
           #if defined (__SSE2__)
            // Four butterflies at a time, split into real and imaginary
            // lanes: the same operations in the same order as below, so
            // the results are the same to the bit.
            for (; j + 4 <= h; j += 4)
            {
                const auto load = [] (const float* p, __m128& re, __m128& im)
                {
                    const __m128 lo = _mm_loadu_ps (p), hi = _mm_loadu_ps (p + 4);
                    re = _mm_shuffle_ps (lo, hi, _MM_SHUFFLE (2, 0, 2, 0));
                    im = _mm_shuffle_ps (lo, hi, _MM_SHUFFLE (3, 1, 3, 1));
                };
                const auto store = [] (float* p, __m128 re, __m128 im)
                {
                    _mm_storeu_ps (p, _mm_unpacklo_ps (re, im));
                    _mm_storeu_ps (p + 4, _mm_unpackhi_ps (re, im));
                };
                const __m128 sign = _mm_set1_ps (-0.0f);
                const __m128 c1r = _mm_loadu_ps (t1r + j), c2r = _mm_loadu_ps (t2r + j);
                const __m128 c1i = inverse ? _mm_xor_ps (_mm_loadu_ps (t1i + j), sign) : _mm_loadu_ps (t1i + j);
                const __m128 c2i = inverse ? _mm_xor_ps (_mm_loadu_ps (t2i + j), sign) : _mm_loadu_ps (t2i + j);
                __m128 a0r, a0i, a1r, a1i, a2r, a2i, a3r, a3i;
                load (p0 + 2 * j, a0r, a0i);
                load (p1 + 2 * j, a1r, a1i);
                load (p2 + 2 * j, a2r, a2i);
                load (p3 + 2 * j, a3r, a3i);

                FourierLanes a { a0r, a0i, a1r, a1i, a2r, a2i, a3r, a3i };
                radix4Butterfly<inverse> (a, c1r, c1i, c2r, c2i);
                store (p0 + 2 * j, a.r[0], a.i[0]);
                store (p1 + 2 * j, a.r[1], a.i[1]);
                store (p2 + 2 * j, a.r[2], a.i[2]);
                store (p3 + 2 * j, a.r[3], a.i[3]);
            }
           #endif
            for (; j < h; ++j)
            {
                const float c1r = t1r[j], c1i = inverse ? -t1i[j] : t1i[j];
                const float c2r = t2r[j], c2i = inverse ? -t2i[j] : t2i[j];
                const float a0r = p0[2 * j], a0i = p0[2 * j + 1];
                const float a1r = p1[2 * j], a1i = p1[2 * j + 1];
                const float a2r = p2[2 * j], a2i = p2[2 * j + 1];
                const float a3r = p3[2 * j], a3i = p3[2 * j + 1];

                // Span h: (0, 1) and (2, 3), both turned by c1.
                const float m1r = a1r * c1r - a1i * c1i, m1i = a1r * c1i + a1i * c1r;
                const float m3r = a3r * c1r - a3i * c1i, m3i = a3r * c1i + a3i * c1r;
                const float b0r = a0r + m1r, b0i = a0i + m1i, b1r = a0r - m1r, b1i = a0i - m1i;
                const float b2r = a2r + m3r, b2i = a2i + m3i, b3r = a2r - m3r, b3i = a2i - m3i;

                // Span 2h: (0, 2) turned by c2 and (1, 3) by c2 times -i (forward) or +i.
                const float ur = b2r * c2r - b2i * c2i, ui = b2r * c2i + b2i * c2r;
                const float vr0 = b3r * c2r - b3i * c2i, vi0 = b3r * c2i + b3i * c2r;
                const float vr = inverse ? -vi0 : vi0, vi = inverse ? vr0 : -vr0;

                p0[2 * j] = b0r + ur;
                p0[2 * j + 1] = b0i + ui;
                p2[2 * j] = b0r - ur;
                p2[2 * j + 1] = b0i - ui;
                p1[2 * j] = b1r + vr;
                p1[2 * j + 1] = b1i + vi;
                p3[2 * j] = b1r - vr;
                p3[2 * j + 1] = b1i - vi;
            }
        }
    }
}

#if defined (__SSE2__)
template <bool inverse>
void FourierTransform::firstPass (float* x) const noexcept
{
    // The pass of span 1 has one butterfly per group of four points, so the
    // general loop would do it one at a time: here four groups go side by
    // side, turned into lanes and back, with the same operations (by the
    // same twiddles, 1 and 0) in the same order as the one-at-a-time form.
    const __m128 c1r = _mm_set1_ps (w1re[0]), c1i = _mm_set1_ps (inverse ? -w1im[0] : w1im[0]);
    const __m128 c2r = _mm_set1_ps (w2re[0]), c2i = _mm_set1_ps (inverse ? -w2im[0] : w2im[0]);
    for (int s = 0; s < size; s += 16)
    {
        float* p = x + 2 * s;
        __m128 a0r = _mm_loadu_ps (p), a0i = _mm_loadu_ps (p + 8), a1r = _mm_loadu_ps (p + 16), a1i = _mm_loadu_ps (p + 24);
        __m128 a2r = _mm_loadu_ps (p + 4), a2i = _mm_loadu_ps (p + 12), a3r = _mm_loadu_ps (p + 20), a3i = _mm_loadu_ps (p + 28);
        _MM_TRANSPOSE4_PS (a0r, a0i, a1r, a1i);
        _MM_TRANSPOSE4_PS (a2r, a2i, a3r, a3i);

        FourierLanes a { a0r, a0i, a1r, a1i, a2r, a2i, a3r, a3i };
        radix4Butterfly<inverse> (a, c1r, c1i, c2r, c2i);
        __m128 o0r = a.r[0], o0i = a.i[0], o1r = a.r[1], o1i = a.i[1];
        __m128 o2r = a.r[2], o2i = a.i[2], o3r = a.r[3], o3i = a.i[3];
        _MM_TRANSPOSE4_PS (o0r, o0i, o1r, o1i);
        _MM_TRANSPOSE4_PS (o2r, o2i, o3r, o3i);
        _mm_storeu_ps (p, o0r);
        _mm_storeu_ps (p + 4, o2r);
        _mm_storeu_ps (p + 8, o0i);
        _mm_storeu_ps (p + 12, o2i);
        _mm_storeu_ps (p + 16, o1r);
        _mm_storeu_ps (p + 20, o3r);
        _mm_storeu_ps (p + 24, o1i);
        _mm_storeu_ps (p + 28, o3i);
    }
}
#endif

template <bool inverse>
void FourierTransform::reorderAndTransform (const std::complex<float>* input, std::complex<float>* output) const noexcept
{
    auto* x = reinterpret_cast<float*> (output);
   #if KOVA_FOURIER_WIDE
    // Where the first pass is one of span 1 and the lanes are there, the
    // pass reads the points in their new order itself; in place, from a
    // copy of them (small transforms only: the copy is on the stack).
    constexpr int largestGathered = 1024;
    if (! leadingRadix2 && size >= 32 && size <= largestGathered && WideLanes::available()
        && wideLanesAllowed.load (std::memory_order_relaxed))
    {
        alignas (32) float copy[2 * largestGathered];
        const auto* from = reinterpret_cast<const float*> (input);
        if (input == output)
        {
            std::memcpy (copy, from, sizeof (std::complex<float>) * (size_t) size);
            from = copy;
        }
        // The span-4 pass (there from 64 points on) goes with it.
        const bool withQuarter = passes.size() >= 2 && passes[1].quarter == 4;
        const auto offset = (size_t) (withQuarter ? passes[1].twiddleOffset : 0);
        const float* const quarter[] = { w1re.data() + offset, w1im.data() + offset, w2re.data() + offset, w2im.data() + offset };
        firstPassWide<inverse> (x, size, w1re[0], w1im[0], w2re[0], w2im[0], from, reversed.data(), withQuarter ? quarter : nullptr);
        transform<inverse> (x, withQuarter ? 2 : 1);
        return;
    }
   #endif
    permute (input, output);
    transform<inverse> (x);
}

void FourierTransform::perform (const std::complex<float>* input, std::complex<float>* output, bool inverse) const noexcept
{
    auto* x = reinterpret_cast<float*> (output);
    if (inverse)
    {
        reorderAndTransform<true> (input, output);
        const float scale = 1.0f / (float) size;
        for (int i = 0; i < 2 * size; ++i)
            x[i] *= scale;
    }
    else
    {
        reorderAndTransform<false> (input, output);
    }
}

void FourierTransform::performRealForward (float* d, bool withNegativeFrequencies) const noexcept
{
    if (order == 0)
    {
        d[1] = 0.0f;
        return;
    }

    // The even samples as real parts, the odd ones as imaginary parts.
    auto* z = reinterpret_cast<std::complex<float>*> (d);
    half.front().perform (z, z, false);

    const int m = size / 2;
    const float r0 = d[0], i0 = d[1];
    d[0] = r0 + i0;
    d[1] = 0.0f;
    d[2 * m] = r0 - i0;
    d[2 * m + 1] = 0.0f;

    // Bins k and m - k from Z[k] and Z[m - k]: with E = (Z[k] + Z*[m-k]) / 2,
    // O = -i (Z[k] - Z*[m-k]) / 2 and W = e^(-2 fourierTransformPi i k / size),
    // X[k] = E + W O and X[m - k] = (E - W O)*.
    int k = 1;
   #if KOVA_FOURIER_WIDE
    if (WideLanes::available() && wideLanesAllowed.load (std::memory_order_relaxed))
        k = realForwardPassWide (d, m, realTwiddleRe.data(), realTwiddleIm.data());
   #endif
   #if defined (__SSE2__)
    // Four k and their four partners at a time, while the two runs stay
    // apart; the same operations in the same order as below.
    {
        const __m128 half = _mm_set1_ps (0.5f), minusHalf = _mm_set1_ps (-0.5f), sign = _mm_set1_ps (-0.0f);
        for (; 2 * k + 6 < m; k += 4)
        {
            const int q = m - k;
            __m128 zr, zi, cr, ci;
            loadComplex<false> (d + 2 * k, zr, zi);
            loadComplex<true> (d + 2 * (q - 3), cr, ci);
            ci = _mm_xor_ps (ci, sign);
            const __m128 er = _mm_mul_ps (half, _mm_add_ps (zr, cr)), ei = _mm_mul_ps (half, _mm_add_ps (zi, ci));
            const __m128 orr = _mm_mul_ps (half, _mm_sub_ps (zi, ci)), oi = _mm_mul_ps (minusHalf, _mm_sub_ps (zr, cr));
            const __m128 wr = _mm_loadu_ps (realTwiddleRe.data() + k), wi = _mm_loadu_ps (realTwiddleIm.data() + k);
            const __m128 tr = _mm_sub_ps (_mm_mul_ps (wr, orr), _mm_mul_ps (wi, oi));
            const __m128 ti = _mm_add_ps (_mm_mul_ps (wr, oi), _mm_mul_ps (wi, orr));
            storeComplex<false> (d + 2 * k, _mm_add_ps (er, tr), _mm_add_ps (ei, ti));
            storeComplex<true> (d + 2 * (q - 3), _mm_sub_ps (er, tr), _mm_xor_ps (_mm_sub_ps (ei, ti), sign));
        }
    }
   #endif
    for (; 2 * k <= m; ++k)
    {
        const int q = m - k;
        const float zr = d[2 * k], zi = d[2 * k + 1], cr = d[2 * q], ci = -d[2 * q + 1];
        const float er = 0.5f * (zr + cr), ei = 0.5f * (zi + ci);
        const float orr = 0.5f * (zi - ci), oi = -0.5f * (zr - cr);
        const float wr = realTwiddleRe[(size_t) k], wi = realTwiddleIm[(size_t) k];
        const float tr = wr * orr - wi * oi, ti = wr * oi + wi * orr;
        d[2 * k] = er + tr;
        d[2 * k + 1] = ei + ti;
        d[2 * q] = er - tr;
        d[2 * q + 1] = -(ei - ti);
    }

    if (withNegativeFrequencies)
        for (int b = 1; b < m; ++b)
        {
            d[2 * (size - b)] = d[2 * b];
            d[2 * (size - b) + 1] = -d[2 * b + 1];
        }
}

void FourierTransform::performRealInverse (float* d) const noexcept
{
    if (order == 0)
        return;

    // The half-size transform's 1 / m scaling is taken into the halves of
    // this pass: a power of two, it gives the same bits before as after.
    const int m = size / 2;
    const float halfScaled = 0.5f * (1.0f / (float) m);
    const float r0 = d[0], rm = d[2 * m];
    d[0] = halfScaled * (r0 + rm);
    d[1] = halfScaled * (r0 - rm);

    // The reverse of the forward pass: E = (X[k] + X*[m-k]) / 2,
    // O = W* (X[k] - X*[m-k]) / 2, Z[k] = E + i O and Z[m - k] = E* + i O*.
    int k = 1;
   #if KOVA_FOURIER_WIDE
    if (WideLanes::available() && wideLanesAllowed.load (std::memory_order_relaxed))
        k = realInversePassWide (d, m, realTwiddleRe.data(), realTwiddleIm.data(), halfScaled);
   #endif
   #if defined (__SSE2__)
    {
        const __m128 scale = _mm_set1_ps (halfScaled), sign = _mm_set1_ps (-0.0f);
        for (; 2 * k + 6 < m; k += 4)
        {
            const int q = m - k;
            __m128 xr, xi, cr, ci;
            loadComplex<false> (d + 2 * k, xr, xi);
            loadComplex<true> (d + 2 * (q - 3), cr, ci);
            ci = _mm_xor_ps (ci, sign);
            const __m128 er = _mm_mul_ps (scale, _mm_add_ps (xr, cr)), ei = _mm_mul_ps (scale, _mm_add_ps (xi, ci));
            const __m128 fr = _mm_mul_ps (scale, _mm_sub_ps (xr, cr)), fi = _mm_mul_ps (scale, _mm_sub_ps (xi, ci));
            const __m128 wr = _mm_loadu_ps (realTwiddleRe.data() + k);
            const __m128 wi = _mm_xor_ps (_mm_loadu_ps (realTwiddleIm.data() + k), sign);
            const __m128 orr = _mm_sub_ps (_mm_mul_ps (fr, wr), _mm_mul_ps (fi, wi));
            const __m128 oi = _mm_add_ps (_mm_mul_ps (fr, wi), _mm_mul_ps (fi, wr));
            storeComplex<false> (d + 2 * k, _mm_sub_ps (er, oi), _mm_add_ps (ei, orr));
            storeComplex<true> (d + 2 * (q - 3), _mm_add_ps (er, oi), _mm_add_ps (_mm_xor_ps (ei, sign), orr));
        }
    }
   #endif
    for (; 2 * k <= m; ++k)
    {
        const int q = m - k;
        const float xr = d[2 * k], xi = d[2 * k + 1], cr = d[2 * q], ci = -d[2 * q + 1];
        const float er = halfScaled * (xr + cr), ei = halfScaled * (xi + ci);
        const float fr = halfScaled * (xr - cr), fi = halfScaled * (xi - ci);
        const float wr = realTwiddleRe[(size_t) k], wi = -realTwiddleIm[(size_t) k];
        const float orr = fr * wr - fi * wi, oi = fr * wi + fi * wr;
        d[2 * k] = er - oi;
        d[2 * k + 1] = ei + orr;
        d[2 * q] = er + oi;
        d[2 * q + 1] = -ei + orr;
    }

    auto* z = reinterpret_cast<std::complex<float>*> (d);
    const auto& engine = half.front();
    engine.reorderAndTransform<true> (z, z);
}
