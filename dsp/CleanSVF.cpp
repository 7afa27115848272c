#include "dsp/CleanSVF.h"

#include "dsp/LinearSVF.h"

#include <algorithm>
#include <cstdint>
#include <typeinfo>

#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
 #include <immintrin.h>
 #include "dsp/VectorMath.h"
 #define KOVA_CLEAN_SVF_AVX2 1
#else
 #define KOVA_CLEAN_SVF_AVX2 0
#endif
#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace
{
// Whether every sample is 0 (a NaN is not). An idle voice asks this of every
// block it filters, so it reads four at a time.
bool allZero (const float* samples, int numSamples) noexcept
{
    int i = 0;
#if defined(__SSE2__)
    __m128 nonzero = _mm_setzero_ps();
    for (; i + 4 <= numSamples; i += 4)
        nonzero = _mm_or_ps (nonzero, _mm_cmpneq_ps (_mm_loadu_ps (samples + i), _mm_setzero_ps()));
    if (_mm_movemask_ps (nonzero) != 0)
        return false;
#endif
    for (; i < numSamples; ++i)
        if (samples[i] != 0.0f)
            return false;
    return true;
}

#if defined(__SSE2__)
// The twins' coefficients of the sections in use, left and right side by side.
template <int sections>
struct PairCoefficients
{
    __m128 c[sections], h[sections], g[sections], g2[sections], bandpass[sections];

    void load (const CleanSVF& leftFilter, const CleanSVF& rightFilter) noexcept
    {
        for (int k = 0; k < sections; ++k)
        {
            c[k] = _mm_unpacklo_ps (_mm_load_ss (&leftFilter.c[k]), _mm_load_ss (&rightFilter.c[k]));
            h[k] = _mm_unpacklo_ps (_mm_load_ss (&leftFilter.h[k]), _mm_load_ss (&rightFilter.h[k]));
            g[k] = _mm_unpacklo_ps (_mm_load_ss (&leftFilter.g[k]), _mm_load_ss (&rightFilter.g[k]));
            g2[k] = _mm_add_ps (g[k], g[k]);
            bandpass[k] = _mm_unpacklo_ps (_mm_load_ss (&leftFilter.bandpassGain[k]), _mm_load_ss (&rightFilter.bandpassGain[k]));
        }
    }
};

// One section's step on a register of sides (each lane its own filter), in
// processSample's operations and order. The states take 2 bp and 2 lp, made
// as hp * 2g + 2 z1 and 2 bp * g + 2 z2: the same floats as 2 (hp * g + z1)
// and 2 (bp * g + z2), doubling being exact (for all but values below the
// smallest normal float), with one operation fewer from one z2 to the next. `lowpassOnly` (band-pass, high-pass and dry gains all
// 0): the mix is the low-pass term alone, as the zero terms only add zeros,
// which leave every nonzero sum as it is (at most the sign of a zero output
// differs); half the gain times 2 lp is the gain times lp.
template <bool lowpassOnly>
__attribute__ ((always_inline)) inline __m128 sectionStep (__m128 x, __m128& z1, __m128& z2, __m128 c, __m128 h, __m128 g,
                                                           __m128 g2, __m128 lowpass, __m128 lowpassHalf, __m128 dry,
                                                           __m128 bandpass, __m128 highpass, __m128 w) noexcept
{
    const __m128 half = _mm_set1_ps (0.5f);
    const __m128 hp = _mm_mul_ps (_mm_sub_ps (_mm_sub_ps (x, z2), _mm_mul_ps (z1, c)), h);
    const __m128 bp2 = _mm_add_ps (_mm_mul_ps (hp, g2), _mm_add_ps (z1, z1));
    z1 = _mm_sub_ps (bp2, z1);
    const __m128 lp2 = _mm_add_ps (_mm_mul_ps (bp2, g), _mm_add_ps (z2, z2));
    z2 = _mm_mul_ps (_mm_sub_ps (lp2, z2), _mm_set1_ps (0.999999f));
    __m128 mix;
    if (lowpassOnly)
    {
        mix = _mm_mul_ps (lowpassHalf, lp2);
    }
    else
    {
        const __m128 bp = _mm_mul_ps (bp2, half), lp = _mm_mul_ps (lp2, half);
        mix = _mm_add_ps (_mm_mul_ps (lowpass, lp), _mm_mul_ps (dry, x));
        mix = _mm_add_ps (mix, _mm_mul_ps (bandpass, bp));
        mix = _mm_add_ps (mix, _mm_mul_ps (highpass, hp));
    }
    return _mm_add_ps (x, _mm_mul_ps (_mm_sub_ps (mix, x), w));
}

// A stretch with pushes, the sections' states and coefficients held in
// registers throughout. The operations are processSamplePair's, in its order,
// so every sample comes out the same. A push that does not lay the sections
// out again changes only the coefficients that updateCoefficients writes, so
// only those are loaded again. It stops before a push that lays them out again (or at `to`) with
// the states stored, and returns where it stopped; `p` counts the pushes taken.
// Each stretch between pushes comes out as processBlockPair's: one that is
// silent into sections at rest is left as it is.
// `lowpassOnly`: every section's band-pass, high-pass and dry gains are 0
// (a low-pass mode), so each section's mix is its low-pass term alone: the
// zero terms only add zeros, which leave every nonzero sum as it is (at most
// the sign of a zero output can differ). Those gains do not change within a
// run: the band-pass one is the resonance times a share that only a new
// layout changes, the others are loaded once.
template <int sections, bool lowpassOnly>
int filterPushedRunAs (CleanSVF& leftFilter, CleanSVF& rightFilter, float* left, float* right, int from, int to,
                       const ParameterPush* pushes, int numPushes, int& p) noexcept
{
    const auto both = [] (const float& l, const float& r) { return _mm_unpacklo_ps (_mm_load_ss (&l), _mm_load_ss (&r)); };

    __m128 z1[sections], z2[sections], lowpass[sections], highpass[sections], w[sections];
    PairCoefficients<sections> k0;
    k0.load (leftFilter, rightFilter);
    for (int k = 0; k < sections; ++k)
    {
        z1[k] = both (leftFilter.s1[k], rightFilter.s1[k]);
        z2[k] = both (leftFilter.s2[k], rightFilter.s2[k]);
        lowpass[k] = both (leftFilter.lowpassGain[k], rightFilter.lowpassGain[k]);
        highpass[k] = both (leftFilter.highpassGain[k], rightFilter.highpassGain[k]);
        w[k] = both (leftFilter.w[k], rightFilter.w[k]);
    }

    const __m128 dry = _mm_setr_ps ((float) leftFilter.m0, (float) rightFilter.m0, 0.0f, 0.0f);
    const __m128 half = _mm_set1_ps (0.5f);
    const __m128 zero = _mm_setzero_ps();
    __m128 lowpassHalf[sections];
    for (int k = 0; k < sections; ++k)
        lowpassHalf[k] = _mm_mul_ps (lowpass[k], half);

    const auto atRest = [&]
    {
        __m128 any = zero;
        for (int k = 0; k < sections; ++k)
            any = _mm_or_ps (any, _mm_or_ps (_mm_cmpneq_ps (z1[k], zero), _mm_cmpneq_ps (z2[k], zero)));
        return (_mm_movemask_ps (any) & 3) == 0;
    };

    int i = from;
    for (;;)
    {
        const int end = p < numPushes ? pushes[p].position : to;
        if (end > i && ! (atRest() && allZero (left + i, end - i) && allZero (right + i, end - i)))
        {
            // Each sample is read before the one before it is written: a
            // read after a write to the same block can otherwise be held
            // back behind that write's whole chain.
            __m128 next = both (left[i], right[i]);
            for (; i < end; ++i)
            {
                __m128 x = next;
                const int ahead = juce::jmin (i + 1, end - 1);
                next = both (left[ahead], right[ahead]);
                // x - x is 0 for a finite sample and NaN otherwise: a non-finite input counts as 0.
                x = _mm_and_ps (x, _mm_cmpeq_ps (_mm_sub_ps (x, x), zero));

               #pragma GCC unroll 8
                for (int k = 0; k < sections; ++k)
                {
                    x = sectionStep<lowpassOnly> (x, z1[k], z2[k], k0.c[k], k0.h[k], k0.g[k], k0.g2[k], lowpass[k],
                                                  lowpassHalf[k], dry, k0.bandpass[k], highpass[k], w[k]);
                }

                _mm_store_ss (left + i, x);
                _mm_store_ss (right + i, _mm_shuffle_ps (x, x, _MM_SHUFFLE (1, 1, 1, 1)));
            }
        }
        i = juce::jmax (i, end);

        if (p >= numPushes || leftFilter.cadence.isRecomputing() || rightFilter.cadence.isRecomputing())
            break;

        const auto& push = pushes[p++];
        leftFilter.setParameters (push.cutoff, push.resonance, push.drive, push.slope);
        rightFilter.setParameters (push.cutoff, push.resonance, push.drive, push.slope);
        k0.load (leftFilter, rightFilter);
    }

    for (int k = 0; k < sections; ++k)
    {
        leftFilter.s1[k] = _mm_cvtss_f32 (z1[k]);
        rightFilter.s1[k] = _mm_cvtss_f32 (_mm_shuffle_ps (z1[k], z1[k], _MM_SHUFFLE (1, 1, 1, 1)));
        leftFilter.s2[k] = _mm_cvtss_f32 (z2[k]);
        rightFilter.s2[k] = _mm_cvtss_f32 (_mm_shuffle_ps (z2[k], z2[k], _MM_SHUFFLE (1, 1, 1, 1)));
    }
    return i;
}

bool isLowpassOnly (const CleanSVF& filter, int sections) noexcept
{
    if (filter.m0 != 0.0)
        return false;
    for (int k = 0; k < sections; ++k)
        if (filter.bandpassGain[k] != 0.0f || filter.highpassGain[k] != 0.0f)
            return false;
    return true;
}

template <int sections>
int filterPushedRun (CleanSVF& leftFilter, CleanSVF& rightFilter, float* left, float* right, int from, int to,
                     const ParameterPush* pushes, int numPushes, int& p) noexcept
{
    if (isLowpassOnly (leftFilter, sections) && isLowpassOnly (rightFilter, sections))
        return filterPushedRunAs<sections, true> (leftFilter, rightFilter, left, right, from, to, pushes, numPushes, p);
    return filterPushedRunAs<sections, false> (leftFilter, rightFilter, left, right, from, to, pushes, numPushes, p);
}

// A run over which neither twin's coefficients change.
template <int sections>
void filterPairRun (CleanSVF& leftFilter, CleanSVF& rightFilter, float* left, float* right, int numSamples) noexcept
{
    int taken = 0;
    filterPushedRun<sections> (leftFilter, rightFilter, left, right, 0, numSamples, nullptr, 0, taken);
}
#endif
} // namespace

CleanSVF::CleanSVF()
{
    useCascadeDescriptors();
    // Knob 2 is the stereo spread; the other knobs keep the base descriptors.
    parameterInfo[2] = { "Spread", 0.0f, 100.0f, 0.0f, -1.0f, "%",
                         "Spread\nStereo filter spread. Higher values create a wider stereo image by offsetting the cutoff between left and right channels." };
    shelfParameterInfo[2] = { "Spread", 0.0f, 100.0f, 0.0f, -1.0f, "%", "Spread\nStereo filter spread for the shelving filter." };
}

void CleanSVF::prepare (const juce::dsp::ProcessSpec& processSpec)
{
    sampleRate = (float) processSpec.sampleRate;
    cutoffLimit = 0.49f * sampleRate;
    inverseSampleRate = 1.0f / sampleRate;
    setMode (mode);
    sectionTable.build();
    reset();
}

void CleanSVF::reset()
{
    std::fill (std::begin (s1), std::end (s1), 0.0f);
    std::fill (std::begin (s2), std::end (s2), 0.0f);
}

bool CleanSVF::isAtRest() const noexcept
{
    float any = 0.0f;
    for (int k = 0; k < 8; ++k)
        any += std::abs (s1[k]) + std::abs (s2[k]);
    return any == 0.0f;
}

float CleanSVF::processSample (float input)
{
    float x = std::isfinite (input) ? input : 0.0f;
    const auto dry = (float) m0;

    for (int k = 0; k < activeSections; ++k)
    {
        // The states take 2 bp and 2 lp, made as sectionStep makes them
        // (the same floats, one operation fewer from one s2 to the next);
        // bp and lp are their halves.
        const float hp = (x - s2[k] - s1[k] * c[k]) * h[k];
        const float bp2 = hp * (g[k] + g[k]) + (s1[k] + s1[k]);
        s1[k] = bp2 - s1[k];
        const float lp2 = bp2 * g[k] + (s2[k] + s2[k]);
        s2[k] = (lp2 - s2[k]) * 0.999999f;
        const float bp = bp2 * 0.5f, lp = lp2 * 0.5f;

        const float mix = lowpassGain[k] * lp + dry * x + bandpassGain[k] * bp + highpassGain[k] * hp;
        x += (mix - x) * w[k];
    }

    return x;
}

void CleanSVF::processSamplePair (FilterTopology& partner, float& left, float& right)
{
    auto& other = static_cast<CleanSVF&> (partner);

#if defined(__SSE2__)
    // The twins always lay out the same sections; should they ever not, each
    // runs on its own.
    if (other.activeSections == activeSections)
    {
        const auto both = [] (float l, float r) { return _mm_setr_ps (l, r, 0.0f, 0.0f); };
        const auto store = [] (__m128 v, float& l, float& r)
        {
            l = _mm_cvtss_f32 (v);
            r = _mm_cvtss_f32 (_mm_shuffle_ps (v, v, _MM_SHUFFLE (1, 1, 1, 1)));
        };

        __m128 x = both (std::isfinite (left) ? left : 0.0f, std::isfinite (right) ? right : 0.0f);
        const __m128 dry = both ((float) m0, (float) other.m0);

        for (int k = 0; k < activeSections; ++k)
        {
            __m128 z1 = both (s1[k], other.s1[k]);
            __m128 z2 = both (s2[k], other.s2[k]);
            const __m128 gk = both (g[k], other.g[k]);
            x = sectionStep<false> (x, z1, z2, both (c[k], other.c[k]), both (h[k], other.h[k]), gk, _mm_add_ps (gk, gk),
                                    both (lowpassGain[k], other.lowpassGain[k]), _mm_setzero_ps(), dry,
                                    both (bandpassGain[k], other.bandpassGain[k]),
                                    both (highpassGain[k], other.highpassGain[k]), both (w[k], other.w[k]));
            store (z1, s1[k], other.s1[k]);
            store (z2, s2[k], other.s2[k]);
        }

        store (x, left, right);
        return;
    }
#endif

    left = processSample (left);
    right = other.processSample (right);
}

namespace
{
bool statesAtRest (const CleanSVF& filter)
{
    for (int k = 0; k < filter.activeSections; ++k)
        if (filter.s1[k] != 0.0f || filter.s2[k] != 0.0f)
            return false;
    return true;
}

} // namespace

void CleanSVF::processBlockPair (FilterTopology& partner, float* left, float* right, int numSamples)
{
    auto& other = static_cast<CleanSVF&> (partner);

    // Silence into sections at rest comes out as silence and leaves them at
    // rest: an idle voice filters nothing but that for as long as it waits.
    if (statesAtRest (*this) && statesAtRest (other) && allZero (left, numSamples) && allZero (right, numSamples))
        return;

#if defined(__SSE2__)
    // A single sample costs less without setting up the run.
    if (numSamples == 1)
    {
        processSamplePair (other, *left, *right);
        return;
    }

    if (other.activeSections == activeSections)
    {
        switch (activeSections)
        {
            case 1: filterPairRun<1> (*this, other, left, right, numSamples); return;
            case 2: filterPairRun<2> (*this, other, left, right, numSamples); return;
            case 3: filterPairRun<3> (*this, other, left, right, numSamples); return;
            case 4: filterPairRun<4> (*this, other, left, right, numSamples); return;
            case 5: filterPairRun<5> (*this, other, left, right, numSamples); return;
            case 6: filterPairRun<6> (*this, other, left, right, numSamples); return;
            case 7: filterPairRun<7> (*this, other, left, right, numSamples); return;
            case 8: filterPairRun<8> (*this, other, left, right, numSamples); return;
            default: break;
        }
    }
#endif

    FilterTopology::processBlockPair (other, left, right, numSamples);
}

void CleanSVF::processPushedPair (FilterTopology& partner, float* left, float* right, int from, int to,
                                  const ParameterPush* pushes, int numPushes)
{
#if defined(__SSE2__)
    auto& other = static_cast<CleanSVF&> (partner);

    for (int p = 0;;)
    {
        if (other.activeSections != activeSections || activeSections < 1 || activeSections > 8)
        {
            FilterTopology::processPushedPair (other, left, right, from, to, pushes + p, numPushes - p);
            return;
        }

        switch (activeSections)
        {
            case 1: from = filterPushedRun<1> (*this, other, left, right, from, to, pushes, numPushes, p); break;
            case 2: from = filterPushedRun<2> (*this, other, left, right, from, to, pushes, numPushes, p); break;
            case 3: from = filterPushedRun<3> (*this, other, left, right, from, to, pushes, numPushes, p); break;
            case 4: from = filterPushedRun<4> (*this, other, left, right, from, to, pushes, numPushes, p); break;
            case 5: from = filterPushedRun<5> (*this, other, left, right, from, to, pushes, numPushes, p); break;
            case 6: from = filterPushedRun<6> (*this, other, left, right, from, to, pushes, numPushes, p); break;
            case 7: from = filterPushedRun<7> (*this, other, left, right, from, to, pushes, numPushes, p); break;
            default: from = filterPushedRun<8> (*this, other, left, right, from, to, pushes, numPushes, p); break;
        }

        if (p >= numPushes)
            return;

        // This push lays the sections out again (their count may change): it
        // goes through with the states in place.
        const auto& push = pushes[p++];
        setParameters (push.cutoff, push.resonance, push.drive, push.slope);
        other.setParameters (push.cutoff, push.resonance, push.drive, push.slope);
    }
#else
    FilterTopology::processPushedPair (partner, left, right, from, to, pushes, numPushes);
#endif
}

void CleanSVF::setParameters (float newCutoff, float newResonance, float drive, float slope)
{
    if (cadence.isRecomputing())
        spread = drive * 0.01f;

    applyParameters (newCutoff, newResonance, slope * 0.0833333f);
}

void CleanSVF::computeTargets()
{
    const auto layout = layoutSections();
    layout.decayIdleStates (s1, s2);

    spreadFactor = std::exp2 ((2.0f * stereoSide - 1.0f) * spread * 0.5f);

    storeLayout (layout);
    dampingOutdated = true;

    for (int k = 0; k < 8; ++k)
    {
        const double boost = A[k] - 1.0;
        lowpassGain[k] = (float) (m1 + boost * m4);
        bandpassMixTargets[k] = (float) (m2 + boost * m5);
        highpassGain[k] = (float) (m3 + boost * m6);
    }
}

float CleanSVF::getResonanceFactor() const noexcept
{
    if (FilterModes::isShelfSet (mode))
        return 1.0f;

    // 2.7 dB per resonance step, with 3.0103 dB on top, split over the sections.
    return std::exp2 (((resonance * 0.1f * 27.0f - 3.0f) / 20.0f + 0.150515f) * inverseSections * 3.321928f);
}

void CleanSVF::updateCoefficients()
{
    const float fc = juce::jlimit (20.0f, cutoffLimit, cutoff * spreadFactor);
    const float gc = tanApprox (fc * inverseSampleRate);

    // A modulated cutoff calls this nearly every sample; the resonance factor
    // and the section dampings move only with the resonance, the mode and
    // the slow targets.
    if (resonance != factorResonance || inverseSections != factorInverseSections || mode != factorMode)
    {
        resonanceFactor = getResonanceFactor();
        factorResonance = resonance;
        factorInverseSections = inverseSections;
        factorMode = mode;
        dampingOutdated = true;
    }

    for (int k = 0; k < 8; ++k)
        g[k] = gc;

    if (dampingOutdated)
    {
        for (int k = 0; k < 8; ++k)
        {
            R[k] = juce::jmax (0.5f / sectionQ (k, resonanceFactor), 0.01f);
            bandpassGain[k] = 2.0f * R[k] * bandpassMixTargets[k];
        }
        dampingOutdated = false;
    }

    // Only the sections in use filter; a layout that adds sections is always
    // followed by this update.
    for (int k = 0; k < activeSections; ++k)
    {
        c[k] = 2.0f * R[k] + gc;
        h[k] = 1.0f / (c[k] * gc + 1.0f);
    }
}

void CleanSVF::setMode (int newMode)
{
    applyFullModeTable (newMode);
}

CleanSVF* CleanSVF::asCascade (FilterTopology* topology) noexcept
{
    if (topology == nullptr)
        return nullptr;
    const auto& type = typeid (*topology);
    return type == typeid (CleanSVF) || type == typeid (LinearSVF) ? static_cast<CleanSVF*> (topology) : nullptr;
}

#if defined(__SSE2__)
namespace
{
// Up to `sections` sections of chained pairs, flattened: each section knows
// the pair it belongs to, whether it is the pair's first (where the pair
// takes its input, non-finite samples as 0) and its last (where the pair's
// output is). Two sections share a register: section 2r's left and right in
// lanes 0 and 1 of register r, section 2r + 1's in lanes 2 and 3 (an odd
// count leaves the last register's upper lanes idle). Every lane does its
// own section's arithmetic, so the bits are those of one section at a time.
// One step of a register of chained sections, lane by lane, in any width
// (the compiler's vector operators on the SIMD types): the new states, and
// the sections' outputs in place of their inputs. The order of operations is the one-section form's.
template <typename V>
__attribute__ ((always_inline)) inline void chainStep (V& x, const V& z1, const V& z2, const V& c, const V& h, const V& g,
                                                       const V& lowpass, const V& dry, const V& bandpass, const V& highpass,
                                                       const V& w, V& newZ1, V& newZ2) noexcept
{
    const V hp = ((x - z2) - z1 * c) * h;
    const V bp2 = hp * (g + g) + (z1 + z1);
    newZ1 = bp2 - z1;
    const V lp2 = bp2 * g + (z2 + z2);
    newZ2 = (lp2 - z2) * 0.999999f;
    const V bp = bp2 * 0.5f, lp = lp2 * 0.5f;
    V mix = lowpass * lp + dry * x;
    mix = mix + bandpass * bp;
    mix = mix + highpass * hp;
    x = x + (mix - x) * w;
}

// The chained sections' coefficients and states laid out in lanes, two
// per section (left, right), `lanes` to a register; the lanes past the
// last section stay 0 and keep their input as it is. False when the pairs
// do not hold exactly `sections` sections.
template <int sections, int lanes>
struct ChainLanes
{
    static constexpr int registers = (2 * sections + lanes - 1) / lanes;
    static constexpr int count = lanes * registers;
    alignas (32) float z1[count] {}, z2[count] {}, c[count] {}, h[count] {}, g[count] {}, bandpass[count] {},
        lowpass[count] {}, highpass[count] {}, w[count] {}, dry[count] {};
    alignas (32) std::uint32_t keep[count];
    bool ends[sections];
    int pairOf[sections], sectionOf[sections];

    bool gather (CleanSVF* const* lefts, CleanSVF* const* rights, int numPairs) noexcept
    {
        int used = 0;
        for (int p = 0; p < numPairs; ++p)
            for (int k = 0; k < lefts[p]->activeSections; ++k, ++used)
            {
                if (used >= sections)
                    return false;
                const auto& l = *lefts[p];
                const auto& r = *rights[p];
                const int at = 2 * used; // lanes 2 used and 2 used + 1
                const auto both = [at] (float* laneValues, float forLeft, float forRight)
                {
                    laneValues[at] = forLeft;
                    laneValues[at + 1] = forRight;
                };
                both (z1, l.s1[k], r.s1[k]);
                both (z2, l.s2[k], r.s2[k]);
                both (c, l.c[k], r.c[k]);
                both (h, l.h[k], r.h[k]);
                both (g, l.g[k], r.g[k]);
                both (bandpass, l.bandpassGain[k], r.bandpassGain[k]);
                both (lowpass, l.lowpassGain[k], r.lowpassGain[k]);
                both (highpass, l.highpassGain[k], r.highpassGain[k]);
                both (w, l.w[k], r.w[k]);
                both (dry, (float) l.m0, (float) r.m0);
                // A pair's first section keeps only finite input samples.
                keep[at] = keep[at + 1] = k == 0 ? 0u : 0xffffffffu;
                ends[used] = k + 1 == l.activeSections;
                pairOf[used] = p;
                sectionOf[used] = k;
            }
        for (int at = 2 * used; at < count; ++at)
            keep[at] = 0xffffffffu;
        return used == sections;
    }

    // The states back into the sections, from the lanes as left in z1 and z2.
    void scatter (CleanSVF* const* lefts, CleanSVF* const* rights) const noexcept
    {
        for (int k = 0; k < sections; ++k)
        {
            auto& l = *lefts[pairOf[k]];
            auto& r = *rights[pairOf[k]];
            const int at = sectionOf[k];
            l.s1[at] = z1[2 * k];
            r.s1[at] = z1[2 * k + 1];
            l.s2[at] = z2[2 * k];
            r.s2[at] = z2[2 * k + 1];
        }
    }
};

template <int sections>
bool runChainedSections (CleanSVF* const* lefts, CleanSVF* const* rights, int numPairs,
                         float* left, float* right, int numSamples, bool* lastFinite) noexcept
{
    constexpr int registers = (sections + 1) / 2;
    ChainLanes<sections, 4> lanes;
    if (! lanes.gather (lefts, rights, numPairs))
        return false;
    float* const z1Lanes = lanes.z1;
    float* const z2Lanes = lanes.z2;
    const float* const cLanes = lanes.c;
    const float* const hLanes = lanes.h;
    const float* const gLanes = lanes.g;
    const float* const bandpassLanes = lanes.bandpass;
    const float* const lowpassLanes = lanes.lowpass;
    const float* const highpassLanes = lanes.highpass;
    const float* const wLanes = lanes.w;
    const float* const dryLanes = lanes.dry;
    const std::uint32_t* const keepLanes = lanes.keep;
    const bool* const ends = lanes.ends;
    const int* const pairOf = lanes.pairOf;

    __m128 z1[registers], z2[registers], c[registers], h[registers], g[registers], bandpass[registers];
    __m128 lowpass[registers], highpass[registers], w[registers], dry[registers], keep[registers];
    bool sanitises[registers];
    for (int r = 0; r < registers; ++r)
    {
        z1[r] = _mm_load_ps (z1Lanes + 4 * r);
        z2[r] = _mm_load_ps (z2Lanes + 4 * r);
        c[r] = _mm_load_ps (cLanes + 4 * r);
        h[r] = _mm_load_ps (hLanes + 4 * r);
        g[r] = _mm_load_ps (gLanes + 4 * r);
        bandpass[r] = _mm_load_ps (bandpassLanes + 4 * r);
        lowpass[r] = _mm_load_ps (lowpassLanes + 4 * r);
        highpass[r] = _mm_load_ps (highpassLanes + 4 * r);
        w[r] = _mm_load_ps (wLanes + 4 * r);
        dry[r] = _mm_load_ps (dryLanes + 4 * r);
        keep[r] = _mm_load_ps (reinterpret_cast<const float*> (keepLanes + 4 * r));
        sanitises[r] = _mm_movemask_ps (keep[r]) != 15;
    }

    const __m128 zero = _mm_setzero_ps();

    // Section k runs sample j - k in step j, so that the sections of one
    // step do not wait on each other and their chains overlap; each step
    // takes the registers from the last to the first, every section taking
    // what the one before it gave in the step before. Checked steps keep the
    // states of the sections that have no sample in them and note each
    // pair's last output.
    __m128 outputs[registers];
    __m128 pairOutputs[sections];
    for (int r = 0; r < registers; ++r)
        outputs[r] = zero;
    for (int k = 0; k < sections; ++k)
        pairOutputs[k] = zero;
    // Inlined so that the states stay in registers from step to step.
    const auto runStep = [&] (int j, bool checked) __attribute__ ((always_inline))
    {
       #pragma GCC unroll 4
        for (int r = registers - 1; r >= 0; --r)
        {
            // Lower half: what section 2r - 1 gave (the new sample for the
            // first); upper half: what section 2r gave, in the step before.
            __m128 x;
            if (r > 0)
                x = _mm_shuffle_ps (outputs[r - 1], outputs[r], _MM_SHUFFLE (1, 0, 3, 2));
            else if (! checked || j < numSamples)
                x = _mm_shuffle_ps (_mm_unpacklo_ps (_mm_load_ss (left + j), _mm_load_ss (right + j)), outputs[0], _MM_SHUFFLE (1, 0, 1, 0));
            else
                x = _mm_shuffle_ps (zero, outputs[0], _MM_SHUFFLE (1, 0, 1, 0));
            if (sanitises[r])
                x = _mm_and_ps (x, _mm_or_ps (_mm_cmpeq_ps (_mm_sub_ps (x, x), zero), keep[r]));
            __m128 newZ1, newZ2;
            chainStep (x, z1[r], z2[r], c[r], h[r], g[r], lowpass[r], dry[r], bandpass[r], highpass[r], w[r], newZ1, newZ2);

            if (checked)
            {
                // Only the sections with a sample in this step move on.
                alignas (16) std::uint32_t running[4];
                for (int half = 0; half < 2; ++half)
                {
                    const int k = 2 * r + half, sample = j - k;
                    const bool has = k < sections && sample >= 0 && sample < numSamples;
                    running[2 * half] = running[2 * half + 1] = has ? 0xffffffffu : 0u;
                    if (has && ends[k] && sample == numSamples - 1)
                        pairOutputs[pairOf[k]] = half == 0 ? x : _mm_movehl_ps (x, x);
                }
                const __m128 mask = _mm_load_ps (reinterpret_cast<const float*> (running));
                newZ1 = _mm_or_ps (_mm_and_ps (mask, newZ1), _mm_andnot_ps (mask, z1[r]));
                newZ2 = _mm_or_ps (_mm_and_ps (mask, newZ2), _mm_andnot_ps (mask, z2[r]));
            }
            z1[r] = newZ1;
            z2[r] = newZ2;
            outputs[r] = x;
        }
        // The last section's output, for its sample.
        const int sample = j - (sections - 1);
        if (! checked || (sample >= 0 && sample < numSamples))
        {
            const __m128 last = outputs[registers - 1];
            if constexpr (sections % 2 == 0)
            {
                _mm_store_ss (left + sample, _mm_movehl_ps (last, last));
                _mm_store_ss (right + sample, _mm_shuffle_ps (last, last, _MM_SHUFFLE (3, 3, 3, 3)));
            }
            else
            {
                _mm_store_ss (left + sample, last);
                _mm_store_ss (right + sample, _mm_shuffle_ps (last, last, _MM_SHUFFLE (1, 1, 1, 1)));
            }
        }
    };

    const int steps = numSamples + sections - 1;
    int j = 0;
    for (; j < std::min (sections - 1, steps); ++j)
        runStep (j, true);
    for (; j < numSamples - 1; ++j)
        runStep (j, false);
    for (; j < steps; ++j)
        runStep (j, true);

    for (int p = 0; p < numPairs; ++p)
    {
        // x - x is 0 only for finite lanes.
        const __m128 finite = _mm_cmpeq_ps (_mm_sub_ps (pairOutputs[p], pairOutputs[p]), zero);
        lastFinite[p] = (_mm_movemask_ps (finite) & 3) == 3;
    }

    for (int r = 0; r < registers; ++r)
    {
        _mm_store_ps (z1Lanes + 4 * r, z1[r]);
        _mm_store_ps (z2Lanes + 4 * r, z2[r]);
    }
    lanes.scatter (lefts, rights);
    return true;
}

#if KOVA_CLEAN_SVF_AVX2
// runChainedSections with four sections to a register (eight lanes), where
// the processor has AVX2: section k's left and right in lanes 2 (k % 4) and
// 2 (k % 4) + 1 of register k / 4. The same arithmetic lane by lane, without
// fused multiply-adds, so the same bits; a step hands each section what the
// one before it gave by turning the lanes up by two.
template <int sections>
__attribute__ ((target ("avx2"))) bool runChainedSectionsWide (CleanSVF* const* lefts, CleanSVF* const* rights, int numPairs,
                                                               float* left, float* right, int numSamples,
                                                               bool* lastFinite) noexcept
{
    using Lanes = ChainLanes<sections, 8>;
    constexpr int registers = Lanes::registers;
    Lanes lanes;
    if (! lanes.gather (lefts, rights, numPairs))
        return false;

    __m256 z1[registers], z2[registers], c[registers], h[registers], g[registers], bandpass[registers];
    __m256 lowpass[registers], highpass[registers], w[registers], dry[registers], keep[registers];
    bool sanitises[registers];
    for (int r = 0; r < registers; ++r)
    {
        z1[r] = _mm256_load_ps (lanes.z1 + 8 * r);
        z2[r] = _mm256_load_ps (lanes.z2 + 8 * r);
        c[r] = _mm256_load_ps (lanes.c + 8 * r);
        h[r] = _mm256_load_ps (lanes.h + 8 * r);
        g[r] = _mm256_load_ps (lanes.g + 8 * r);
        bandpass[r] = _mm256_load_ps (lanes.bandpass + 8 * r);
        lowpass[r] = _mm256_load_ps (lanes.lowpass + 8 * r);
        highpass[r] = _mm256_load_ps (lanes.highpass + 8 * r);
        w[r] = _mm256_load_ps (lanes.w + 8 * r);
        dry[r] = _mm256_load_ps (lanes.dry + 8 * r);
        keep[r] = _mm256_load_ps (reinterpret_cast<const float*> (lanes.keep + 8 * r));
        sanitises[r] = _mm256_movemask_ps (keep[r]) != 255;
    }

    const __m256 zero = _mm256_setzero_ps();
    const __m256i upByTwo = _mm256_setr_epi32 (6, 7, 0, 1, 2, 3, 4, 5);
    constexpr int lastRegister = (sections - 1) / 4, lastLane = 2 * ((sections - 1) % 4);

    // Section k runs sample j - 2k in step j: a register's lanes then wait
    // on the outputs of two steps before (`earlier`), so that two steps'
    // chains through a register overlap (with one, every step would wait
    // for the whole of the step before).
    constexpr int lag = 2;
    __m256 outputs[registers], earlier[registers];
    for (int r = 0; r < registers; ++r)
        outputs[r] = earlier[r] = zero;
    float pairLast[sections][2] {};

    // Inlined so that the states stay in registers from step to step.
    const auto runStep = [&] (int j, bool checked) __attribute__ ((target ("avx2"), always_inline))
        {
            // Every register's input from the outputs of the step before:
            // turned up by two lanes, the lowest two from the register
            // below (or the new sample).
            __m256 turned[registers];
            for (int r = 0; r < registers; ++r)
                turned[r] = _mm256_permutevar8x32_ps (earlier[r], upByTwo);
            for (int r = registers - 1; r >= 0; --r)
            {
                __m256 below;
                if (r > 0)
                    below = turned[r - 1];
                else if (! checked || j < numSamples)
                    below = _mm256_castps128_ps256 (_mm_unpacklo_ps (_mm_load_ss (left + j), _mm_load_ss (right + j)));
                else
                    below = zero;
                __m256 x = _mm256_blend_ps (turned[r], below, 0x03);
                if (sanitises[r])
                    x = _mm256_and_ps (x, _mm256_or_ps (_mm256_cmp_ps (_mm256_sub_ps (x, x), zero, _CMP_EQ_OQ), keep[r]));
                __m256 newZ1, newZ2;
                chainStep (x, z1[r], z2[r], c[r], h[r], g[r], lowpass[r], dry[r], bandpass[r], highpass[r], w[r], newZ1, newZ2);

                if (checked)
                {
                    // Only the sections with a sample in this step move on.
                    alignas (32) std::uint32_t running[8];
                    alignas (32) float values[8];
                    _mm256_store_ps (values, x);
                    for (int quarter = 0; quarter < 4; ++quarter)
                    {
                        const int k = 4 * r + quarter, sample = j - lag * k;
                        const bool has = k < sections && sample >= 0 && sample < numSamples;
                        running[2 * quarter] = running[2 * quarter + 1] = has ? 0xffffffffu : 0u;
                        if (has && lanes.ends[k] && sample == numSamples - 1)
                        {
                            pairLast[lanes.pairOf[k]][0] = values[2 * quarter];
                            pairLast[lanes.pairOf[k]][1] = values[2 * quarter + 1];
                        }
                    }
                    const __m256 mask = _mm256_load_ps (reinterpret_cast<const float*> (running));
                    newZ1 = _mm256_blendv_ps (z1[r], newZ1, mask);
                    newZ2 = _mm256_blendv_ps (z2[r], newZ2, mask);
                }
                z1[r] = newZ1;
                z2[r] = newZ2;
                earlier[r] = outputs[r];
                outputs[r] = x;
            }
            // The last section's output, for its sample.
            const int sample = j - lag * (sections - 1);
            if (! checked || (sample >= 0 && sample < numSamples))
            {
                const __m256 last = outputs[lastRegister];
                const __m128 half = lastLane >= 4 ? _mm256_extractf128_ps (last, 1) : _mm256_castps256_ps128 (last);
                if constexpr (lastLane % 4 == 0)
                {
                    _mm_store_ss (left + sample, half);
                    _mm_store_ss (right + sample, _mm_shuffle_ps (half, half, _MM_SHUFFLE (1, 1, 1, 1)));
                }
                else
                {
                    _mm_store_ss (left + sample, _mm_movehl_ps (half, half));
                    _mm_store_ss (right + sample, _mm_shuffle_ps (half, half, _MM_SHUFFLE (3, 3, 3, 3)));
                }
            }
        };

    const int steps = numSamples + lag * (sections - 1);
    int j = 0;
    for (; j < std::min (lag * (sections - 1), steps); ++j)
        runStep (j, true);
    for (; j < numSamples - 1; ++j)
        runStep (j, false);
    for (; j < steps; ++j)
        runStep (j, true);

    for (int p = 0; p < numPairs; ++p)
        lastFinite[p] = std::isfinite (pairLast[p][0]) && std::isfinite (pairLast[p][1]);

    for (int r = 0; r < registers; ++r)
    {
        _mm256_store_ps (lanes.z1 + 8 * r, z1[r]);
        _mm256_store_ps (lanes.z2 + 8 * r, z2[r]);
    }
    lanes.scatter (lefts, rights);
    return true;
}
#endif
} // namespace
#endif

#if defined(__SSE2__)
namespace
{
// processTwinPairs with the sections' count known: lanes 0 and 1 are the
// first pair's left and right, lanes 2 and 3 the second pair's.
// `lowpassOnly` as for filterPushedRunAs, on all four sides.
template <int sections, bool lowpassOnly>
int filterTwinRun (CleanSVF* const* f, float* const* io, const ParameterPush* const* pushes, const int* numPushes,
                   int* taken, int numSamples, bool* finite) noexcept
{
    const auto lanes = [f] (auto value, int k)
    {
        return _mm_setr_ps (value (*f[0], k), value (*f[1], k), value (*f[2], k), value (*f[3], k));
    };
    __m128 z1[sections], z2[sections], lowpass[sections], highpass[sections], w[sections];
    __m128 c[sections], h[sections], g[sections], g2[sections], bandpass[sections];
    const auto loadCoefficients = [&]
    {
        for (int k = 0; k < sections; ++k)
        {
            c[k] = lanes ([] (const CleanSVF& x, int j) { return x.c[j]; }, k);
            h[k] = lanes ([] (const CleanSVF& x, int j) { return x.h[j]; }, k);
            g[k] = lanes ([] (const CleanSVF& x, int j) { return x.g[j]; }, k);
            g2[k] = _mm_add_ps (g[k], g[k]);
            bandpass[k] = lanes ([] (const CleanSVF& x, int j) { return x.bandpassGain[j]; }, k);
        }
    };
    loadCoefficients();
    for (int k = 0; k < sections; ++k)
    {
        z1[k] = lanes ([] (const CleanSVF& x, int j) { return x.s1[j]; }, k);
        z2[k] = lanes ([] (const CleanSVF& x, int j) { return x.s2[j]; }, k);
        lowpass[k] = lanes ([] (const CleanSVF& x, int j) { return x.lowpassGain[j]; }, k);
        highpass[k] = lanes ([] (const CleanSVF& x, int j) { return x.highpassGain[j]; }, k);
        w[k] = lanes ([] (const CleanSVF& x, int j) { return x.w[j]; }, k);
    }
    const __m128 dry = lanes ([] (const CleanSVF& x, int) { return (float) x.m0; }, 0);
    const __m128 half = _mm_set1_ps (0.5f);
    const __m128 zero = _mm_setzero_ps();
    __m128 lowpassHalf[sections];
    for (int k = 0; k < sections; ++k)
        lowpassHalf[k] = _mm_mul_ps (lowpass[k], half);

    // Stays 0 in a lane while its outputs are finite (x - x is 0 for those,
    // NaN otherwise); an add a sample, off the sections' own chains.
    __m128 unbounded = zero;
    int i = 0;
    for (;;)
    {
        int end = numSamples;
        for (int q = 0; q < 2; ++q)
            if (taken[q] < numPushes[q])
                end = juce::jmin (end, pushes[q][taken[q]].position);
        // One sample of the four sides through the sections.
        const auto step = [&] (__m128 x) __attribute__ ((always_inline))
        {
            // x - x is 0 for a finite sample and NaN otherwise: a non-finite input counts as 0.
            x = _mm_and_ps (x, _mm_cmpeq_ps (_mm_sub_ps (x, x), zero));

           #pragma GCC unroll 8
            for (int k = 0; k < sections; ++k)
            {
                x = sectionStep<lowpassOnly> (x, z1[k], z2[k], c[k], h[k], g[k], g2[k], lowpass[k], lowpassHalf[k], dry,
                                              bandpass[k], highpass[k], w[k]);
            }

            unbounded = _mm_add_ps (unbounded, _mm_sub_ps (x, x));
            return x;
        };
        // Four samples of each side at a time, turned into four samples of
        // all sides and back (moves only): fewer loads and stores than
        // gathering each sample's four sides.
        for (; i + 4 <= end; i += 4)
        {
            __m128 a = _mm_loadu_ps (io[0] + i), b = _mm_loadu_ps (io[1] + i);
            __m128 c2 = _mm_loadu_ps (io[2] + i), d = _mm_loadu_ps (io[3] + i);
            _MM_TRANSPOSE4_PS (a, b, c2, d);
            a = step (a);
            b = step (b);
            c2 = step (c2);
            d = step (d);
            _MM_TRANSPOSE4_PS (a, b, c2, d);
            _mm_storeu_ps (io[0] + i, a);
            _mm_storeu_ps (io[1] + i, b);
            _mm_storeu_ps (io[2] + i, c2);
            _mm_storeu_ps (io[3] + i, d);
        }
        for (; i < end; ++i)
        {
            const __m128 x = step (_mm_setr_ps (io[0][i], io[1][i], io[2][i], io[3][i]));
            alignas (16) float out[4];
            _mm_store_ps (out, x);
            io[0][i] = out[0];
            io[1][i] = out[1];
            io[2][i] = out[2];
            io[3][i] = out[3];
        }
        if (i >= numSamples)
            break;

        // The pushes due here; one that lays a pair's sections out again
        // is left to the caller, with everything before it done.
        bool laysOut = false;
        for (int q = 0; q < 2; ++q)
            if (taken[q] < numPushes[q] && pushes[q][taken[q]].position == i)
                laysOut = laysOut || f[2 * q]->cadence.isRecomputing() || f[2 * q + 1]->cadence.isRecomputing();
        if (laysOut)
            break;
        for (int q = 0; q < 2; ++q)
            if (taken[q] < numPushes[q] && pushes[q][taken[q]].position == i)
            {
                const auto& push = pushes[q][taken[q]++];
                f[2 * q]->setParameters (push.cutoff, push.resonance, push.drive, push.slope);
                f[2 * q + 1]->setParameters (push.cutoff, push.resonance, push.drive, push.slope);
            }
        loadCoefficients();
    }

    const int finiteLanes = _mm_movemask_ps (_mm_cmpeq_ps (unbounded, zero));
    finite[0] = (finiteLanes & 3) == 3;
    finite[1] = (finiteLanes & 12) == 12;

    alignas (16) float lane[4];
    for (int k = 0; k < sections; ++k)
    {
        _mm_store_ps (lane, z1[k]);
        for (int s = 0; s < 4; ++s)
            f[s]->s1[k] = lane[s];
        _mm_store_ps (lane, z2[k]);
        for (int s = 0; s < 4; ++s)
            f[s]->s2[k] = lane[s];
    }
    return i;
}
} // namespace
#endif

int CleanSVF::processTwinPairs (CleanSVF* const* sides, float* const* blocks, const ParameterPush* const* pushes,
                                const int* numPushes, int* taken, int numSamples, bool* finite) noexcept
{
    taken[0] = taken[1] = 0;
    bool finiteOut[2] {};
    if (finite == nullptr)
        finite = finiteOut;
    finite[0] = finite[1] = false;
#if defined(__SSE2__)
    const int n = sides[0]->activeSections;
    for (int s = 1; s < 4; ++s)
        if (sides[s]->activeSections != n)
            return 0;
    bool lowpassOnly = true;
    for (int s = 0; s < 4; ++s)
        lowpassOnly = lowpassOnly && isLowpassOnly (*sides[s], n);
    using Run = int (*) (CleanSVF* const*, float* const*, const ParameterPush* const*, const int*, int*, int, bool*) noexcept;
    static constexpr Run general[] = { nullptr, filterTwinRun<1, false>, filterTwinRun<2, false>, filterTwinRun<3, false>,
                                       filterTwinRun<4, false>, filterTwinRun<5, false>, filterTwinRun<6, false>,
                                       filterTwinRun<7, false>, filterTwinRun<8, false> };
    static constexpr Run lowpasses[] = { nullptr, filterTwinRun<1, true>, filterTwinRun<2, true>, filterTwinRun<3, true>,
                                         filterTwinRun<4, true>, filterTwinRun<5, true>, filterTwinRun<6, true>,
                                         filterTwinRun<7, true>, filterTwinRun<8, true> };
    if (n < 1 || n > 8)
        return 0;
    return (lowpassOnly ? lowpasses : general)[n] (sides, blocks, pushes, numPushes, taken, numSamples, finite);
#else
    juce::ignoreUnused (sides, blocks, pushes, numPushes, numSamples);
    return 0;
#endif
}

bool CleanSVF::processChainedPairs (CleanSVF* const* lefts, CleanSVF* const* rights, int numPairs,
                                    float* left, float* right, int numSamples, bool* lastFinite) noexcept
{
#if defined(__SSE2__)
    if (numPairs <= 0 || numSamples <= 0)
        return false;
    int total = 0;
    for (int p = 0; p < numPairs; ++p)
    {
        const int n = lefts[p]->activeSections;
        if (n < 1 || n > maxChainedSections || rights[p]->activeSections != n)
            return false;
        total += n;
    }
    if (total < 1 || total > maxChainedSections)
        return false;
    using Run = bool (*) (CleanSVF* const*, CleanSVF* const*, int, float*, float*, int, bool*) noexcept;
    static constexpr Run fourLanes[] = { nullptr, runChainedSections<1>, runChainedSections<2>, runChainedSections<3>,
                                         runChainedSections<4>, runChainedSections<5>, runChainedSections<6>,
                                         runChainedSections<7>, runChainedSections<8> };
    Run run = fourLanes[total];
#if KOVA_CLEAN_SVF_AVX2
    // Three sections or more fill more than one four-lane register.
    static constexpr Run eightLanes[] = { nullptr, nullptr, nullptr, runChainedSectionsWide<3>, runChainedSectionsWide<4>,
                                          runChainedSectionsWide<5>, runChainedSectionsWide<6>,
                                          runChainedSectionsWide<7>, runChainedSectionsWide<8> };
    if (total >= 3 && VectorMath::hasAvx2())
        run = eightLanes[total];
#endif
    return run (lefts, rights, numPairs, left, right, numSamples, lastFinite);
#else
    juce::ignoreUnused (lefts, rights, numPairs, left, right, numSamples, lastFinite);
    return false;
#endif
}
