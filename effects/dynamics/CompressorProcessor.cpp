#include "effects/dynamics/CompressorProcessor.h"
#include "dsp/VectorMath.h"
#include "dsp/WideLanes.h"
#include "services/OutsideInt.h"

#include "effects/dynamics/CompressorUI.h"
#include "effects/dynamics/TransferCurve.h"
#include "framework/FFTProcessor.h"
#include "framework/NonFiniteSamples.h"
#include "services/MySharedData.h"
#include "ui/AP_Editor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined (__SSE2__) || defined (_M_X64)
 #include <immintrin.h>
 #define KOVA_COMPRESSOR_SSE 1
#else
 #define KOVA_COMPRESSOR_SSE 0
#endif

namespace
{
// +60 dBFS: no signal the detector follows comes near it.
constexpr float loudestDetectorLevel = 1000.0f;
// 20 log10 (2): a level's dB from its base-2 logarithm.
constexpr float decibelsPerOctave = 6.0205999f;

const juce::Colour purple (0xff800080);

InternalPlugin::BusesProperties compressorBuses()
{
    return InternalPlugin::BusesProperties().withInput ("In", juce::AudioChannelSet::stereo(), true)
                                            .withOutput ("Out", juce::AudioChannelSet::stereo(), true)
                                            .withInput ("Sidechain", juce::AudioChannelSet::stereo(), true);
}

void pushValue (LockFreeQueue& queue, float value)
{
    queue.write (&value, 1);
}

float levelDb (float linear)
{
    return linear > 0.0f ? juce::jmax (-100.0f, 20.0f * std::log10 (linear)) : -100.0f;
}

// A meter value: dB floored at -100, shown within low..high; nothing at all reads low.
float meterDb (float linear, float low, float high)
{
    return linear > 0.0f ? juce::jlimit (low, high, levelDb (linear)) : low;
}

// The gain meter: the smoothed gain takes a lower gain at once and moves
// towards a higher one by 1/q of the way a sample; a value in dB goes out at
// every period-th sample while the transport plays.
struct GainMeter
{
    LockFreeQueue& queue;
    float q, keep;
    int period, counter;
    float smoothed;
    bool playing;

    forcedinline void step (float gain)
    {
        if (++counter == period)
            counter = 0;
        smoothed = gain < smoothed ? gain : (smoothed * keep + gain) / q;
        if (counter == 0 && playing)
            pushValue (queue, meterDb (smoothed, -60.0f, 60.0f));
    }
};

// The static curve's gain change in dB at level x for one mode; inlined
// into the per-sample loop.
forcedinline float compressorCurveGain (int mode, float x, float t, float r, float w, float lo, float hi)
{
    if (w > 0.0f && w - 0.1f > std::abs (x - t))
    {
        const float h = juce::jlimit (0.0f, 1.0f, (x - (t - w)) / (2.0f * w));
        return ((1.0f - h) * lo + h * t) * (1.0f - h) + ((1.0f - h) * t + h * hi) * h - x;
    }
    switch (mode)
    {
        case CompressorProcessor::downwardCompression: return x > t ? (x - t) * r : 0.0f;
        case CompressorProcessor::upwardCompression:   return x < t ? (x - t) * r : 0.0f;
        case CompressorProcessor::downwardExpansion:   return x < t ? (t - x) * r : 0.0f;
        case CompressorProcessor::upwardExpansion:     return x > t ? (t - x) * r : 0.0f;
        default:                                       return 0.0f;
    }
}

// The detector reads its windows once per chunk of this many samples.
constexpr int detectorChunk = 16;
// Envelopes are made gains this many samples at a time while the detector
// runs: enough for the vector loops, few enough for the meter to keep up.
constexpr int convertedTogether = 4 * detectorChunk;
int chunksIn (int numSamples) { return (numSamples + detectorChunk - 1) / detectorChunk; }

#if KOVA_COMPRESSOR_SSE
// Both envelopes in one register, and both of a step's candidates (attack
// and release) worked out before the comparison picks one: the comparison
// leaves the chain. Each candidate is the very sum the scalar step makes.
forcedinline __m128 envelopeStep (__m128 envelope, __m128 level, __m128 attackCoefficient, __m128 releaseCoefficient,
                                  __m128 attacks) noexcept
{
    const __m128 towards = _mm_sub_ps (envelope, level);
    const __m128 attacked = _mm_add_ps (level, _mm_mul_ps (attackCoefficient, towards));
    const __m128 released = _mm_add_ps (level, _mm_mul_ps (releaseCoefficient, towards));
    return _mm_or_ps (_mm_and_ps (attacks, attacked), _mm_andnot_ps (attacks, released));
}

struct EnvelopePair
{
    __m128 envelope, level, attackCoefficient, releaseCoefficient;
    bool followsRise;

    forcedinline void step (float* gains0, float* gains1, int at) noexcept
    {
        envelope = envelopeStep (envelope, level, attackCoefficient, releaseCoefficient,
                                 followsRise ? _mm_cmpgt_ps (level, envelope) : _mm_cmplt_ps (level, envelope));
        _mm_store_ss (gains0 + at, envelope);
        _mm_store_ss (gains1 + at, _mm_shuffle_ps (envelope, envelope, _MM_SHUFFLE (1, 1, 1, 1)));
    }
    float first() const noexcept { return _mm_cvtss_f32 (envelope); }
    float second() const noexcept { return _mm_cvtss_f32 (_mm_shuffle_ps (envelope, envelope, _MM_SHUFFLE (1, 1, 1, 1))); }
};

#endif

#if KOVA_COMPRESSOR_SSE && (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
// curveGains eight at a time, for the four modes only, each lane as there;
// called only where VectorMath::hasAvx2. Returns how many it did.
__attribute__ ((target ("avx"))) int curveGainsWide (int mode, const float* x, float* out, int n, float t, float r, float w,
                                                    float lo, float hi, float scale)
{
    const __m256 vt = _mm256_set1_ps (t), vr = _mm256_set1_ps (r), vlo = _mm256_set1_ps (lo), vhi = _mm256_set1_ps (hi);
    const __m256 kneeStart = _mm256_set1_ps (t - w), twoW = _mm256_set1_ps (2.0f * w), kneeReach = _mm256_set1_ps (w - 0.1f);
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps (1.0f), vscale = _mm256_set1_ps (scale);
    const __m256 signless = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
    const bool hasKnee = w > 0.0f;
    const bool above = mode == CompressorProcessor::downwardCompression || mode == CompressorProcessor::upwardExpansion;
    const bool overshoot = mode == CompressorProcessor::downwardCompression || mode == CompressorProcessor::upwardCompression;
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const __m256 v = _mm256_loadu_ps (x + i);
        const __m256 applies = above ? _mm256_cmp_ps (v, vt, _CMP_GT_OS) : _mm256_cmp_ps (v, vt, _CMP_LT_OS);
        const __m256 change = _mm256_mul_ps (overshoot ? _mm256_sub_ps (v, vt) : _mm256_sub_ps (vt, v), vr);
        __m256 gain = _mm256_and_ps (applies, change);
        if (hasKnee)
        {
            const __m256 inKnee = _mm256_cmp_ps (kneeReach, _mm256_and_ps (_mm256_sub_ps (v, vt), signless), _CMP_GT_OS);
            if (_mm256_movemask_ps (inKnee) != 0)
            {
                const __m256 h = _mm256_min_ps (one, _mm256_max_ps (zero, _mm256_div_ps (_mm256_sub_ps (v, kneeStart), twoW)));
                const __m256 g = _mm256_sub_ps (one, h);
                const __m256 a = _mm256_mul_ps (_mm256_add_ps (_mm256_mul_ps (g, vlo), _mm256_mul_ps (h, vt)), g);
                const __m256 b = _mm256_mul_ps (_mm256_add_ps (_mm256_mul_ps (g, vt), _mm256_mul_ps (h, vhi)), h);
                const __m256 knee = _mm256_sub_ps (_mm256_add_ps (a, b), v);
                gain = _mm256_or_ps (_mm256_and_ps (inKnee, knee), _mm256_andnot_ps (inKnee, gain));
            }
        }
        _mm256_storeu_ps (out + i, _mm256_mul_ps (vscale, gain));
    }
    return i;
}

// fillDetectorChunk and both windows' pushBlockSummed in one pass, eight
// samples at a time: each lane does their arithmetic (the chunk's values,
// their squares, and each window's two sums in the lanes pushBlockSummed
// keeps them in), so the windows end with the same bits. Takes only a
// count of whole groups of four that both windows take in one run; returns
// whether it took the chunk.
__attribute__ ((target ("avx"), always_inline)) inline bool takeDetectorChunkWide (const float* d0, const float* d1, int count, float k,
                                                                               bool linked, LevelWindow& window0, LevelWindow& window1)
{
    if (count % 4 != 0)
        return false;
    const auto run0 = window0.chunkRun (count), run1 = window1.chunkRun (count);
    if (run0.kept == nullptr || run1.kept == nullptr)
        return false;
    const __m256 shared = _mm256_set1_ps (k), apart = _mm256_set1_ps (1.0f - k);
    const __m256 lowest = _mm256_set1_ps (-loudestDetectorLevel), loudest = _mm256_set1_ps (loudestDetectorLevel);
    const __m256 signless = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
    // Lanes 0-1 of a sum are pushBlockSummed's low pair, lanes 2-3 its high pair.
    __m256d gone0 = _mm256_setzero_pd(), added0 = _mm256_setzero_pd();
    __m256d gone1 = _mm256_setzero_pd(), added1 = _mm256_setzero_pd();
    const auto take = [] (__m128 x, double* squares, const double* leaving, __m256d& gone, __m256d& added)
        __attribute__ ((always_inline, target ("avx")))
    {
        const __m256d wide = _mm256_cvtps_pd (x);
        const __m256d square = _mm256_mul_pd (wide, wide);
        gone = _mm256_add_pd (gone, _mm256_loadu_pd (leaving));
        _mm256_storeu_pd (squares, square);
        added = _mm256_add_pd (added, square);
    };
    const auto level = [&] (__m256 v0, __m256 v1, __m256& out0, __m256& out1) __attribute__ ((always_inline, target ("avx")))
    {
        if (linked)
        {
            const __m256 louder = _mm256_mul_ps (shared, _mm256_max_ps (_mm256_and_ps (v1, signless), _mm256_and_ps (v0, signless)));
            v0 = _mm256_add_ps (louder, _mm256_mul_ps (apart, v0));
            v1 = _mm256_add_ps (louder, _mm256_mul_ps (apart, v1));
        }
        out0 = _mm256_min_ps (loudest, _mm256_max_ps (lowest, v0));
        out1 = _mm256_min_ps (loudest, _mm256_max_ps (lowest, v1));
    };
    int i = 0;
    for (; i + 8 <= count; i += 8)
    {
        __m256 x0, x1;
        level (_mm256_loadu_ps (d0 + i), _mm256_loadu_ps (d1 + i), x0, x1);
        _mm256_storeu_ps (run0.kept + i, x0);
        _mm256_storeu_ps (run1.kept + i, x1);
        take (_mm256_castps256_ps128 (x0), run0.squares + i, run0.leaving + i, gone0, added0);
        take (_mm256_castps256_ps128 (x1), run1.squares + i, run1.leaving + i, gone1, added1);
        take (_mm256_extractf128_ps (x0, 1), run0.squares + i + 4, run0.leaving + i + 4, gone0, added0);
        take (_mm256_extractf128_ps (x1, 1), run1.squares + i + 4, run1.leaving + i + 4, gone1, added1);
    }
    if (i < count)
    {
        // The last group of four, in the low lanes.
        __m256 x0, x1;
        level (_mm256_castps128_ps256 (_mm_loadu_ps (d0 + i)), _mm256_castps128_ps256 (_mm_loadu_ps (d1 + i)), x0, x1);
        _mm_storeu_ps (run0.kept + i, _mm256_castps256_ps128 (x0));
        _mm_storeu_ps (run1.kept + i, _mm256_castps256_ps128 (x1));
        take (_mm256_castps256_ps128 (x0), run0.squares + i, run0.leaving + i, gone0, added0);
        take (_mm256_castps256_ps128 (x1), run1.squares + i, run1.leaving + i, gone1, added1);
    }
    const auto total = [] (__m256d sum) __attribute__ ((always_inline, target ("avx")))
    {
        const __m128d pair = _mm_add_pd (_mm256_castpd256_pd128 (sum), _mm256_extractf128_pd (sum, 1));
        return _mm_cvtsd_f64 (pair) + _mm_cvtsd_f64 (_mm_unpackhi_pd (pair, pair));
    };
    window0.finishChunk (count, total (gone0), total (added0));
    window1.finishChunk (count, total (gone1), total (added1));
    return true;
}

// takeDetectorChunkWide for one chunk.
__attribute__ ((target ("avx"))) bool pushDetectorChunkWide (const float* d0, const float* d1, int count, float k, bool linked,
                                                            LevelWindow& window0, LevelWindow& window1)
{
    return takeDetectorChunkWide (d0, d1, count, k, linked, window0, window1);
}

// takeDetectorChunkWide over a block's chunks in one loop (its constants
// set up once): a chunk it does not take goes to fallback (start, count);
// after each chunk's pushes comes after (index).
template <typename Fallback, typename AfterChunk>
__attribute__ ((target ("avx"))) void pushDetectorChunksWide (const float* d0, const float* d1, int n, float k, bool linked,
                                                             LevelWindow& window0, LevelWindow& window1,
                                                             Fallback&& fallback, AfterChunk&& after)
{
    for (int start = 0, index = 0; start < n; start += detectorChunk, ++index)
    {
        const int count = std::min (detectorChunk, n - start);
        if (! takeDetectorChunkWide (d0 + start, d1 + start, count, k, linked, window0, window1))
            fallback (start, count);
        after (index);
    }
}
 #define KOVA_COMPRESSOR_AVX 1
#else
 #define KOVA_COMPRESSOR_AVX 0
#endif

// The static curve over a whole array of levels in dB, four (or eight) at a
// time where the CPU allows: each lane does the arithmetic of
// compressorCurveGain, in its order, so the results are the same bits.
// Writes scale x the change.
void curveGains (int mode, const float* x, float* out, int n, float t, float r, float w, float lo, float hi, float scale)
{
    int i = 0;
   #if KOVA_COMPRESSOR_SSE
    if (mode >= CompressorProcessor::downwardCompression && mode <= CompressorProcessor::upwardExpansion)
    {
       #if KOVA_COMPRESSOR_AVX
        if (VectorMath::hasAvx2())
            i = curveGainsWide (mode, x, out, n, t, r, w, lo, hi, scale);
       #endif
        const __m128 vt = _mm_set1_ps (t), vr = _mm_set1_ps (r), vlo = _mm_set1_ps (lo), vhi = _mm_set1_ps (hi);
        const __m128 kneeStart = _mm_set1_ps (t - w), twoW = _mm_set1_ps (2.0f * w), kneeReach = _mm_set1_ps (w - 0.1f);
        const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps (1.0f), vscale = _mm_set1_ps (scale);
        const __m128 signless = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        const bool hasKnee = w > 0.0f;
        const bool above = mode == CompressorProcessor::downwardCompression || mode == CompressorProcessor::upwardExpansion;
        const bool overshoot = mode == CompressorProcessor::downwardCompression || mode == CompressorProcessor::upwardCompression;
        for (; i + 4 <= n; i += 4)
        {
            const __m128 v = _mm_loadu_ps (x + i);
            const __m128 applies = above ? _mm_cmpgt_ps (v, vt) : _mm_cmplt_ps (v, vt);
            const __m128 change = _mm_mul_ps (overshoot ? _mm_sub_ps (v, vt) : _mm_sub_ps (vt, v), vr);
            __m128 gain = _mm_and_ps (applies, change);
            if (hasKnee)
            {
                const __m128 inKnee = _mm_cmpgt_ps (kneeReach, _mm_and_ps (_mm_sub_ps (v, vt), signless));
                if (_mm_movemask_ps (inKnee) != 0)
                {
                    // jlimit (0, 1, h): the lower bound first, keeping a -0.
                    const __m128 h = _mm_min_ps (one, _mm_max_ps (zero, _mm_div_ps (_mm_sub_ps (v, kneeStart), twoW)));
                    const __m128 g = _mm_sub_ps (one, h);
                    const __m128 a = _mm_mul_ps (_mm_add_ps (_mm_mul_ps (g, vlo), _mm_mul_ps (h, vt)), g);
                    const __m128 b = _mm_mul_ps (_mm_add_ps (_mm_mul_ps (g, vt), _mm_mul_ps (h, vhi)), h);
                    const __m128 knee = _mm_sub_ps (_mm_add_ps (a, b), v);
                    gain = _mm_or_ps (_mm_and_ps (inKnee, knee), _mm_andnot_ps (inKnee, gain));
                }
            }
            _mm_storeu_ps (out + i, _mm_mul_ps (vscale, gain));
        }
    }
   #endif
    for (; i < n; ++i)
        out[i] = scale * compressorCurveGain (mode, x[i], t, r, w, lo, hi);
}

#if KOVA_COMPRESSOR_AVX
__attribute__ ((target ("avx"))) int applyGainsWide (float* x, const float* gains, int n) noexcept
{
    int i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps (x + i, _mm256_mul_ps (_mm256_loadu_ps (x + i), _mm256_loadu_ps (gains + i)));
    return i;
}
#endif

// x[i] *= gains[i], eight at a time where wide allows (the CPU has them), else four.
void applyGains (float* x, const float* gains, int n, bool wide) noexcept
{
    int i = 0;
   #if KOVA_COMPRESSOR_AVX
    if (wide && WideLanes::available())
        i = applyGainsWide (x, gains, n);
   #else
    juce::ignoreUnused (wide);
   #endif
   #if KOVA_COMPRESSOR_SSE
    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps (x + i, _mm_mul_ps (_mm_loadu_ps (x + i), _mm_loadu_ps (gains + i)));
   #endif
    for (; i < n; ++i)
        x[i] *= gains[i];
}

// The meters' magnitude of a stereo sample: the mean of its channels' magnitudes.
forcedinline float meanMagnitude (float a, float b) { return (std::abs (a) + std::abs (b)) * 0.5f; }

void meanMagnitudes (const float* a, const float* b, float* out, int n)
{
    int i = 0;
   #if KOVA_COMPRESSOR_SSE
    // Four at a time, each lane as the loop below.
    const __m128 signless = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff)), half = _mm_set1_ps (0.5f);
    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps (out + i, _mm_mul_ps (_mm_add_ps (_mm_and_ps (_mm_loadu_ps (a + i), signless),
                                                        _mm_and_ps (_mm_loadu_ps (b + i), signless)), half));
   #endif
    for (; i < n; ++i)
        out[i] = meanMagnitude (a[i], b[i]);
}

// Stereo gains applied in place, with the meters' magnitudes of the samples
// before and after, in one pass: the same products and sums as apart.
void applyGainsMetered (float* left, float* right, const float* leftGains, const float* rightGains,
                        float* inputs, float* outputs, int n)
{
    int i = 0;
   #if KOVA_COMPRESSOR_SSE
    const __m128 signless = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff)), half = _mm_set1_ps (0.5f);
    const auto mean = [signless, half] (__m128 a, __m128 b)
    {
        return _mm_mul_ps (_mm_add_ps (_mm_and_ps (a, signless), _mm_and_ps (b, signless)), half);
    };
    for (; i + 4 <= n; i += 4)
    {
        const __m128 x0 = _mm_loadu_ps (left + i), x1 = _mm_loadu_ps (right + i);
        const __m128 y0 = _mm_mul_ps (x0, _mm_loadu_ps (leftGains + i)), y1 = _mm_mul_ps (x1, _mm_loadu_ps (rightGains + i));
        _mm_storeu_ps (left + i, y0);
        _mm_storeu_ps (right + i, y1);
        _mm_storeu_ps (inputs + i, mean (x0, x1));
        _mm_storeu_ps (outputs + i, mean (y0, y1));
    }
   #endif
    for (; i < n; ++i)
    {
        const float x0 = left[i], x1 = right[i];
        inputs[i] = meanMagnitude (x0, x1);
        left[i] = x0 * leftGains[i];
        right[i] = x1 * rightGains[i];
        outputs[i] = meanMagnitude (left[i], right[i]);
    }
}

double rmsOf (const float* x, int n)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += (double) x[i] * (double) x[i];
    return n > 0 ? std::sqrt (sum / n) : 0.0;
}

// An arrow pointing down in a 20 x 20 box, with the box's corners as empty
// sub-paths so that the icon keeps its bounds.
juce::Path sidechainIcon (bool fromOutside)
{
    juce::Path p;
    p.startNewSubPath (0.0f, 0.0f);
    p.startNewSubPath (20.0f, 20.0f);
    p.addArrow ({ 10.0f, 0.0f, 10.0f, 20.0f }, 1.0f, 5.0f, 4.0f);
    if (fromOutside)
    {
        p.addLineSegment ({ 22.0f, 0.0f, 22.0f, 6.0f }, 1.0f);
        p.addArrow ({ 22.0f, 6.0f, 14.0f, 10.0f }, 1.0f, 5.0f, 4.0f);
    }
    return p;
}
} // namespace

CompressorProcessor::CompressorProcessor()
    : InternalPlugin (compressorBuses()),
      inputLevelQueue (new LockFreeQueue()),
      outputLevelQueue (new LockFreeQueue()),
      gainQueue (new LockFreeQueue()),
      rawInputQueue (new LockFreeQueue()),
      rawOutputQueue (new LockFreeQueue())
{
    effectType = type;
    longestLatencySeconds = maxLookaheadMs * 0.001;
    enabledParam.setPlainValue (1.0f);
    detectorEQ.loadsDefaultPreset = false;
    detectorEQ.enabledParam.setPlainValue (0.0f);
    // The equaliser's switch is part of the compressor's sound: saved with
    // its presets, unlike the built-in switch it fronts.
    enableEq.saveMode = 0;

    mix.setValueNormalised (1.0f, false);
    preGain.setName ("Pre", false);
    preGain.setUnits ("dB");
    preGain.setPlainValue (0.0f);

    threshold.setCurrentAndMaxRange (-60.0f, 0.0f);
    threshold.setUnits ("dB");
    threshold.setDefaultValue (-12.0f, false);

    ratio.setCurrentAndMaxRange (0.1f, 1.0f);
    ratio.setPlainValue (0.5f);
    // Shown and typed as n:1, stored as the fraction of the overshoot removed.
    ratio.setTextPrefix (":1");

    attack.setSkew (0.1f);
    attack.setUnits ("ms");
    attack.setDefaultValue (5.0f, false);
    attack.setPlainValue (1.0f);

    release.setCurrentAndMaxRange (0.1f, 5000.0f);
    release.setSkewForCentre (500.0f);
    release.setUnits ("ms");
    release.setDefaultValue (100.0f, false);
    release.setPlainValue (50.0f);

    knee.setDefaultValue (0.5f, true);
    knee.setPlainValue (0.5f);

    lookahead.setUnits ("ms");
    lookahead.setPlainValue (0.0f);

    postGain.setName ("Post", false);
    postGain.setUnits ("dB");
    postGain.setSkewForCentre (0.0f);
    postGain.setDefaultValue (0.0f, false);
    postGain.setPlainValue (0.0f);

    for (auto* p : { &autoMakeup, &sidechain, &autoRelease, &usePeak })
        p->makeSwitch (0);
    autoMakeup.setName ("Auto", false);
    autoRelease.setName ("Auto", false);
    usePeak.setName ("Peak", false);
    for (auto* p : { &autoMakeup, &autoRelease })
        p->getValueObject()->setColour (purple, true);
    usePeak.getValueObject()->setColour (juce::Colour (0xfff5f5f5), true);
    usePeak.setDefaultValue (1.0f, true);
    for (auto* p : { &autoMakeup, &sidechain, &autoRelease })
        p->setDefaultValue (0.0f, true);

    auto& icons = *sidechain.getValueObject();
    icons.setIconPath (sidechainIcon (false));
    icons.setSecondIconPath (sidechainIcon (true));
    icons.firstIconFill = juce::FillType (juce::Colours::white);
    icons.secondIconFill = juce::FillType (purple);
    sidechain.offStateFlag = true;

    midSideMode.setRange (0.0f, 4.0f);
    midSideMode.getValueObject()->integerFlag = true;
    midSideMode.setDefaultValue (0.0f, true);
    stereoLink.setUnits ("%");
    stereoLink.setDefaultValue (0.0f, true);

    // Kept for the saved state's sake; the signal path does not read them.
    for (auto* p : { &softClip, &saturation, &tanhSaturation })
    {
        p->setUnits ("%");
        p->setDefaultValue (0.0f, true);
        p->setEnabled (false);
    }
    softClip.getValueObject()->setColour (juce::Colour (0xffffff00), true);

    for (auto* p : { &enabled, &mix, &preGain, &threshold, &ratio, &attack, &release, &knee, &lookahead, &postGain,
                     &autoMakeup, &sidechain, &midSideMode, &stereoLink, &autoRelease, &usePeak, &softClip,
                     &saturation, &tanhSaturation, &enableEq })
        addParam (p);

    for (auto* queue : { &inputLevelQueue, &outputLevelQueue, &gainQueue, &rawInputQueue, &rawOutputQueue })
        (*queue)->resize (queueSize);

    threshold.setPlainValue (-15.0f);
    for (int i = 0; i < getNumParams(); ++i)
        if (auto* p = getExistingParam (i))
            p->addListener (this);
    registerParameters();
}

CompressorProcessor::~CompressorProcessor()
{
    for (int i = 0; i < getNumParams(); ++i)
        if (auto* p = getExistingParam (i))
            p->removeListener (this);
    shutDown();
}

void CompressorProcessor::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    InternalPlugin::setPlayHead (newPlayHead);
    detectorEQ.setPlayHead (newPlayHead);
}

int CompressorProcessor::getLookaheadSamples() const
{
    return (int) (juce::jlimit (0.0f, maxLookaheadMs, lookahead.getPlainValue()) * rate * 0.001);
}

bool CompressorProcessor::isTransportPlaying() const
{
    const auto position = sharedData->playHead.getPosition();
    return position.hasValue() && position->getIsPlaying();
}

void CompressorProcessor::parameterValueChanged (int, float)
{
    if (rate <= 0.0)
        return;
    setLatencySamples (getLookaheadSamples());
    sendChangeMessage();
}

void CompressorProcessor::prepareInternal (double sampleRate, int blockSize)
{
    rate = sampleRate;
    blockSize = juce::jmax (1, blockSize);
    mainChannels = juce::jlimit (1, 2, getMainBusNumInputChannels());
    sidechainStart = getMainBusNumInputChannels();

    // A block plus the longest lookahead, so that a block's read never
    // overtakes its own write (the frame never hands over a longer block),
    // and no longer: every block writes its way through the whole ring,
    // which then stays in the nearest cache.
    const int ringLength = blockSize + (int) (maxLookaheadMs * sampleRate * 0.001) + 1;
    if (lookaheadRing.getNumSamples() != ringLength)
    {
        lookaheadRing.setSize (2, ringLength);
        lookaheadRing.clear();
        ringWritePos = 0;
    }

    detectorEQ.prepareToPlay (sampleRate, blockSize);
    for (auto* b : { &detectorBuffer, &midSideBuffer })
    {
        b->setSize (2, blockSize);
        b->clear();
    }
    for (auto& gains : detectorGains)
        gains.assign ((size_t) blockSize, 1.0f);
    for (auto* chunks : { &chunkLevels[0], &chunkLevels[1], &chunkReleaseMs[0], &chunkReleaseMs[1] })
        chunks->assign ((size_t) chunksIn (blockSize), 0.0f);
    // Every window gets its length here, so the audio thread never grows one.
    const int window = juce::jmax (1, (int) (sampleRate / 1000.0));
    for (auto& w : detectorWindow)
        w.setLength (window);
    meterWindowLength = window;
    inputMagnitudes.assign ((size_t) (window + blockSize), 0.0f);
    outputMagnitudes.assign ((size_t) (window + blockSize), 0.0f);

    makeupSmoother.setCurrentAndTargetValue (makeupSmoother.getTargetValue());
    makeupSmoother.reset ((int) std::floor (sampleRate * 0.2));
    setLatencySamples (getLookaheadSamples());
}

float CompressorProcessor::computeCurveGain (float x, float t, float r, float w, float lo, float hi) const
{
    return compressorCurveGain (compressorMode.load (std::memory_order_relaxed), x, t, r, w, lo, hi);
}

void CompressorProcessor::kneeEnds (float t, float r, float w, float& low, float& high) const
{
    // The curve's own values at the knee's ends (with no knee, so step 1 alone).
    low = (t - w) + computeCurveGain (t - w, t, r, 0.0f, 0.0f, 0.0f);
    high = (t + w) + computeCurveGain (t + w, t, r, 0.0f, 0.0f, 0.0f);
}

float CompressorProcessor::kneeWidth() const
{
    const float k = knee.getPlainValue();
    return k == 0.0f ? 0.0f : k * 24.0f;
}

float CompressorProcessor::computeCurveGainForLevel (float linearLevel) const
{
    const float t = threshold.getPlainValue(), r = ratio.getPlainValue(), w = kneeWidth();
    float lo = 0.0f, hi = 0.0f;
    kneeEnds (t, r, w, lo, hi);
    return computeCurveGain (levelDb (linearLevel), t, r, w, lo, hi);
}

double CompressorProcessor::measuresToMs (double measures, double tempo, double numerator)
{
    if (tempo == 0.0)
        tempo = 120.0;
    if (numerator == 0.0)
        numerator = 4.0;
    return measures * numerator * 60.0 / tempo * 1000.0;
}

void CompressorProcessor::copyToRingWithRamp (juce::AudioBuffer<float>& destination, const juce::AudioBuffer<float>& ring,
                                              int readPosition, float startGain, float endGain)
{
    const int length = ring.getNumSamples();
    const int total = destination.getNumSamples();
    if (readPosition < 0 || readPosition >= length || total <= 0)
        return;

    const int channels = juce::jmin (destination.getNumChannels(), ring.getNumChannels());
    const int first = juce::jmin (total, length - readPosition);
    const float middleGain = startGain + (endGain - startGain) * (float) first / (float) total;
    for (int c = 0; c < channels; ++c)
    {
        destination.copyFromWithRamp (c, 0, ring.getReadPointer (c, readPosition), first, startGain, middleGain);
        // A destination longer than the ring wraps more than once.
        for (int done = first; done < total;)
        {
            const int count = juce::jmin (length, total - done);
            const float from = startGain + (endGain - startGain) * (float) done / (float) total;
            const float to = startGain + (endGain - startGain) * (float) (done + count) / (float) total;
            destination.copyFromWithRamp (c, done, ring.getReadPointer (c), count, from, to);
            done += count;
        }
    }
}

void CompressorProcessor::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    if (enabled.getValue() == 0.0f || n == 0 || channels == 0 || rate <= 0.0)
        return;

    // Nothing non-finite may reach the envelope or the ring, where it would
    // stick (a block the frame made sure of holds nothing of the kind).
    if (! inputIsGuarded())
        NonFiniteSamples::replace (buffer);

    const int mains = juce::jmin (mainChannels, channels);
    mainView.setDataToReferTo (buffer.getArrayOfWritePointers(), mains, n);
    for (auto* b : { &detectorBuffer, &midSideBuffer })
        if (b->getNumSamples() != n)
            b->setSize (2, n, false, true, true);
    // The frame never sends a block longer than prepared for; were one to
    // come, these would grow once and keep their storage.
    for (auto& gains : detectorGains)
        if ((int) gains.size() < n)
            gains.resize ((size_t) n, 1.0f);
    for (auto* chunks : { &chunkLevels[0], &chunkLevels[1], &chunkReleaseMs[0], &chunkReleaseMs[1] })
        if ((int) chunks->size() < chunksIn (n))
            chunks->resize ((size_t) chunksIn (n), 0.0f);
    for (auto* magnitudes : { &inputMagnitudes, &outputMagnitudes })
        if ((int) magnitudes->size() < meterWindowLength + n)
            magnitudes->resize ((size_t) (meterWindowLength + n), 0.0f);

    // The detector's source: the sidechain's channels when there are any and
    // it is chosen, else the main ones; a mono source feeds both sides.
    const bool useSidechain = sidechain.getValue() >= 0.5f && channels > sidechainStart;
    const int g = useSidechain ? sidechainStart : 0;
    const int g1 = juce::jmin (g + 1, useSidechain ? channels - 1 : mains - 1);
    // The input's level only serves the automatic make-up (a serial sum).
    const bool makeup = autoMakeup.getValue() == 1.0f;
    if (makeup)
        detectorInputRms = (float) rmsOf (buffer.getReadPointer (0), n);

    // Pre-gain, at once, on every channel (the detector sees it too).
    const float pre = preGain.getPlainValue();
    const float preLinear = pre <= -100.0f ? 0.0f : juce::Decibels::decibelsToGain (pre, -1000.0f);
    if (preLinear != 1.0f)
        buffer.applyGain (preLinear);

    // Into the lookahead ring as they are: whatever reads the ring scales
    // its samples (by the gains), which treats a denormal as the zero that
    // a multiplication by 1 would have stored.
    {
        const int length = lookaheadRing.getNumSamples();
        const int skip = juce::jmax (0, n - length); // only the newest fit
        const int position = (ringWritePos % length + skip) % length;
        const int count = n - skip;
        const int first = juce::jmin (length - position, count);
        for (int c = 0; c < juce::jmin (mains, lookaheadRing.getNumChannels()); ++c)
        {
            const float* in = mainView.getReadPointer (c, skip);
            float* ring = lookaheadRing.getWritePointer (c);
            std::memcpy (ring + position, in, sizeof (float) * (size_t) first);
            std::memcpy (ring, in + first, sizeof (float) * (size_t) (count - first));
        }
    }

    const bool midSide = useMidSideMode.load (std::memory_order_relaxed);
    const float k = stereoLink.getPlainValueNormalised();
    {
        const float* a = buffer.getReadPointer (g);
        const float* b = buffer.getReadPointer (g1);
        float* d0 = detectorBuffer.getWritePointer (0);
        float* d1 = detectorBuffer.getWritePointer (1);
        int i = 0;
       #if KOVA_COMPRESSOR_SSE
        // Four at a time, each lane as the loop below.
        const __m128 half = _mm_set1_ps (0.5f), apart = _mm_set1_ps (1.0f - k);
        for (; i + 4 <= n; i += 4)
        {
            const __m128 left = _mm_loadu_ps (a + i), right = _mm_loadu_ps (b + i);
            const __m128 mid = _mm_mul_ps (_mm_add_ps (right, left), half);
            const __m128 side = _mm_mul_ps (_mm_sub_ps (right, left), half);
            _mm_storeu_ps (d0 + i, midSide ? mid : _mm_sub_ps (mid, _mm_mul_ps (side, apart)));
            _mm_storeu_ps (d1 + i, midSide ? side : _mm_add_ps (mid, _mm_mul_ps (side, apart)));
        }
       #endif
        for (; i < n; ++i)
        {
            const float mid = (b[i] + a[i]) * 0.5f;
            const float side = (b[i] - a[i]) * 0.5f;
            d0[i] = midSide ? mid : mid - side * (1.0f - k);
            d1[i] = midSide ? side : mid + side * (1.0f - k);
        }
    }

    if (detectorEQ.enabledParam.getValue() != 0.0f)
        detectorEQ.processBlock (detectorBuffer, midi);

    playingThisBlock = feedsMeters && isTransportPlaying();
    const bool playing = playingThisBlock;
    if (detectorRelay != nullptr)
        detectorRelay->detectorReady (*this, n);
    else
        computeDetectorGains (n, feedsMeters, playing);

    const int ringLength = lookaheadRing.getNumSamples();
    const int readPosition = (ringLength - getLookaheadSamples() + ringWritePos) % ringLength;
    // Without a lookahead the read would give back the very samples just
    // written (each times 1, and they are finite): the block holds them already.
    if (readPosition != ringWritePos || n > ringLength)
        copyToRingWithRamp (mainView, lookaheadRing, readPosition, 1.0f, 1.0f);

    const float* c0 = buffer.getReadPointer (0);
    const float* c1 = buffer.getReadPointer (mains - 1);
    if (midSide)
    {
        float* m = midSideBuffer.getWritePointer (0);
        float* s = midSideBuffer.getWritePointer (1);
        for (int i = 0; i < n; ++i)
        {
            m[i] = (c1[i] + c0[i]) * 0.5f;
            s[i] = (c1[i] - c0[i]) * 0.5f;
        }
    }

    ringWritePos = (ringWritePos + n) % ringLength;

    // The meters see the delayed input (the block as it is now; a mono one
    // on both sides) and the output before the output gain.
    const int window = meterWindowLength;
    float* inputMeter = inputMagnitudes.data() + window;
    float* outputMeter = outputMagnitudes.data() + window;
    const bool stereoGains = ! midSide && mains > 1;
    if (feedsMeters && ! stereoGains)
        meanMagnitudes (c0, c1, inputMeter, n);

    if (midSide)
    {
        // A routing value that is not a detector leaves its signal unscaled.
        const int midBy = midCompBy.load (std::memory_order_relaxed);
        const int sideBy = sideCompBy.load (std::memory_order_relaxed);
        const float* midGain = midBy == midDetector || midBy == sideDetector ? detectorGains[(size_t) midBy].data() : nullptr;
        const float* sideGain = sideBy == midDetector || sideBy == sideDetector ? detectorGains[(size_t) sideBy].data() : nullptr;
        const float* m = midSideBuffer.getReadPointer (0);
        const float* s = midSideBuffer.getReadPointer (1);
        float* out0 = buffer.getWritePointer (0);
        float* out1 = mains > 1 ? buffer.getWritePointer (1) : nullptr;
        for (int i = 0; i < n; ++i)
        {
            const float mid = midGain != nullptr ? m[i] * midGain[i] : m[i];
            const float side = sideGain != nullptr ? s[i] * sideGain[i] : s[i];
            out0[i] = mid - side;
            if (out1 != nullptr)
                out1[i] = side + mid;
        }
    }
    else if (stereoGains && feedsMeters)
    {
        applyGainsMetered (buffer.getWritePointer (0), buffer.getWritePointer (1), detectorGains[0].data(),
                           detectorGains[1].data(), inputMeter, outputMeter, n);
    }
    else
    {
        for (int c = 0; c < mains; ++c)
            applyGains (buffer.getWritePointer (c), detectorGains[(size_t) c].data(), n, wideDetectorLanes);
    }

    if (feedsMeters)
    {
        if (! stereoGains)
            meanMagnitudes (c0, c1, outputMeter, n);
        pushMeters (n, playing);
    }

    if (makeup)
    {
        const double r = rmsOf (buffer.getReadPointer (0), n);
        const double target = r != 0.0 ? std::sqrt (detectorInputRms / r) : -1.0;
        if (r != 0.0 && std::isfinite (target))
            makeupSmoother.setTargetValue ((float) target);
    }
    else
    {
        const float post = postGain.getPlainValue();
        makeupSmoother.setTargetValue (post <= -100.0f ? 0.0f : juce::Decibels::decibelsToGain (post, -1000.0f));
    }
    const float before = makeupSmoother.getCurrentValue();
    makeupSmoother.skip (n);
    const float after = makeupSmoother.getCurrentValue();
    for (int c = 0; c < mains; ++c)
        buffer.applyGainRamp (c, 0, n, before, after);

    if (auditionDetector.load (std::memory_order_relaxed))
        for (int c = 0; c < mains; ++c)
            buffer.copyFrom (c, 0, detectorBuffer, c, 0, n);
}

CompressorProcessor::DetectorSetup CompressorProcessor::detectorSetup()
{
    DetectorSetup d;
    d.sampleRate = (float) rate;
    d.a = std::exp (-1000.0f / (attack.getPlainValue() * d.sampleRate));
    d.r = std::exp (-1000.0f / (release.getPlainValue() * d.sampleRate));
    d.t = threshold.getPlainValue();
    d.ratioValue = ratio.getPlainValue();
    d.w = kneeWidth();
    kneeEnds (d.t, d.ratioValue, d.w, d.lo, d.hi);

    d.mode = compressorMode.load (std::memory_order_relaxed);
    d.peak = usePeak.getValue() >= 0.5f;
    d.autoRel = autoRelease.getValue() >= 0.5f;
    d.k = stereoLink.getPlainValueNormalised();
    d.linked = d.k > 0.0f && ! useMidSideMode.load (std::memory_order_relaxed);
    d.followsRise = d.mode == downwardCompression || d.mode == upwardExpansion;
    d.followsFall = d.mode == upwardCompression || d.mode == downwardExpansion;
    // A level a whole decibel beyond the knee on the curve's flat side comes
    // out of the conversion to gains as exactly 1 (a change of 0, times the
    // scale, is -0, and 2^-0 is 1): runs of such levels are given it
    // directly. The bounds lie far enough out that no rounding of the
    // level's dB value can reach the knee.
    d.quietBelow = -std::numeric_limits<float>::infinity();
    d.quietAbove = std::numeric_limits<float>::infinity();
    if (d.followsRise)
    {
        const double edge = (double) d.t - (double) d.w - 1.0;
        if (edge > -99.0) // every level at the -100 dB floor is on the flat side too
            d.quietBelow = (float) std::exp2 (edge / decibelsPerOctave);
    }
    else if (d.followsFall)
    {
        d.quietAbove = (float) std::exp2 (((double) d.t + (double) d.w + 1.0) / decibelsPerOctave);
    }
    const int window = juce::jmax (1, (int) (rate / 1000.0));
    for (auto& detector : detectorWindow)
        detector.setLength (window);
    return d;
}

void CompressorProcessor::fillDetectorChunk (const DetectorSetup& d, int start, int count, float* chunk0, float* chunk1) const
{
    const float* d0 = detectorBuffer.getReadPointer (0);
    const float* d1 = detectorBuffer.getReadPointer (1);
    const float k = d.k;
    const bool linked = d.linked;
    int i = 0;
   #if KOVA_COMPRESSOR_SSE
    // Four at a time, each lane as the loop below: the maxima and minima
    // take their operands in the order that gives jmax's and jlimit's
    // results (a NaN passes through as there).
    {
        const __m128 shared = _mm_set1_ps (k), apart = _mm_set1_ps (1.0f - k);
        const __m128 lowest = _mm_set1_ps (-loudestDetectorLevel), loudest = _mm_set1_ps (loudestDetectorLevel);
        const __m128 signless = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        for (; i + 4 <= count; i += 4)
        {
            __m128 v0 = _mm_loadu_ps (d0 + start + i), v1 = _mm_loadu_ps (d1 + start + i);
            if (linked)
            {
                const __m128 louder = _mm_mul_ps (shared, _mm_max_ps (_mm_and_ps (v1, signless), _mm_and_ps (v0, signless)));
                v0 = _mm_add_ps (louder, _mm_mul_ps (apart, v0));
                v1 = _mm_add_ps (louder, _mm_mul_ps (apart, v1));
            }
            _mm_storeu_ps (chunk0 + i, _mm_min_ps (loudest, _mm_max_ps (lowest, v0)));
            _mm_storeu_ps (chunk1 + i, _mm_min_ps (loudest, _mm_max_ps (lowest, v1)));
        }
    }
   #endif
    for (; i < count; ++i)
    {
        const float v0 = d0[start + i], v1 = d1[start + i];
        const float louder = linked ? juce::jmax (std::abs (v0), std::abs (v1)) : 0.0f;
        // A level far beyond any signal (a damaged sample) would take the
        // envelope seconds to release from.
        chunk0[i] = juce::jlimit (-loudestDetectorLevel, loudestDetectorLevel, linked ? k * louder + (1.0f - k) * v0 : v0);
        chunk1[i] = juce::jlimit (-loudestDetectorLevel, loudestDetectorLevel, linked ? k * louder + (1.0f - k) * v1 : v1);
    }
}

void CompressorProcessor::pushDetectorChunk (const DetectorSetup& d, int start, int count, float* chunk0, float* chunk1)
{
   #if KOVA_COMPRESSOR_AVX
    if (wideDetectorLanes && WideLanes::available()
        && pushDetectorChunkWide (detectorBuffer.getReadPointer (0) + start, detectorBuffer.getReadPointer (1) + start, count,
                                  d.k, d.linked, detectorWindow[0], detectorWindow[1]))
        return;
   #endif
    fillDetectorChunk (d, start, count, chunk0, chunk1);
    detectorWindow[0].pushBlockSummed (chunk0, count);
    detectorWindow[1].pushBlockSummed (chunk1, count);
}

void CompressorProcessor::pushDetectorBlock (const DetectorSetup& d, int n)
{
    std::array<std::array<float, detectorChunk>, 2> chunk;
    const auto fallback = [this, &d, &chunk] (int start, int count)
    {
        fillDetectorChunk (d, start, count, chunk[0].data(), chunk[1].data());
        detectorWindow[0].pushBlockSummed (chunk[0].data(), count);
        detectorWindow[1].pushBlockSummed (chunk[1].data(), count);
    };
    const auto after = [this, &d] (int index) { readChunkLevels (d, index); };
   #if KOVA_COMPRESSOR_AVX
    if (wideDetectorLanes && WideLanes::available())
    {
        pushDetectorChunksWide (detectorBuffer.getReadPointer (0), detectorBuffer.getReadPointer (1), n, d.k, d.linked,
                                detectorWindow[0], detectorWindow[1], fallback, after);
        return;
    }
   #endif
    for (int start = 0, index = 0; start < n; start += detectorChunk, ++index)
    {
        const int count = juce::jmin (detectorChunk, n - start);
        fallback (start, count);
        after (index);
    }
}

void CompressorProcessor::readChunkLevels (const DetectorSetup& d, int index)
{
    for (size_t j = 0; j < 2; ++j)
    {
        auto& detector = detectorWindow[j];
        chunkLevels[j][(size_t) index] = d.peak ? detector.getPeak() : detector.getRms();
        chunkReleaseMs[j][(size_t) index] = d.autoRel && detector.getRms() > 0.0f
                                                ? juce::jlimit (0.005f, 5000.0f, 20.0f * detector.getPeak() / detector.getRms())
                                                : -1.0f;
    }
}

void CompressorProcessor::envelopesToGains (const DetectorSetup& d, float* gains, int from, int count)
{
    const float quietBelow = d.quietBelow, quietAbove = d.quietAbove;
    const auto quietRun = [quietBelow, quietAbove] (const float* levels, int length)
    {
        int i = 0;
       #if KOVA_COMPRESSOR_SSE
        // Four at a time, as below: a NaN level is not quiet.
        const __m128 below = _mm_set1_ps (quietBelow), above = _mm_set1_ps (quietAbove);
        for (; i + 4 <= length; i += 4)
        {
            const __m128 x = _mm_loadu_ps (levels + i);
            if (_mm_movemask_ps (_mm_or_ps (_mm_cmplt_ps (x, below), _mm_cmpgt_ps (x, above))) != 0xf)
                return false;
        }
       #endif
        for (; i < length; ++i)
            if (! (levels[i] < quietBelow || levels[i] > quietAbove))
                return false;
        return true;
    };
    // Envelope to dB (-100 dB below 0.00001), through the static curve,
    // to a linear gain: 2^(-change / 20 * log2 (10)).
    const auto curve = [&d, gains] (int at, int length)
    {
        if (length <= 0)
            return;
        VectorMath::levelsToDecibels (gains + at, gains + at, length, 0.00001f, -100.0f, decibelsPerOctave);
        curveGains (d.mode, gains + at, gains + at, length, d.t, d.ratioValue, d.w, d.lo, d.hi, -0.1660964f);
        VectorMath::exp2 (gains + at, gains + at, length);
    };
    // Whole chunks, the quiet ones given 1 at once: each element has the
    // bits it has in any run.
    const int end = from + count;
    int runStart = from;
    for (int start = from; start < end; start += detectorChunk)
    {
        const int length = juce::jmin (detectorChunk, end - start);
        if (quietRun (gains + start, length))
        {
            curve (runStart, start - runStart);
            int i = 0;
           #if KOVA_COMPRESSOR_SSE
            // Four at a time (a plain fill goes one by one here).
            for (; i + 4 <= length; i += 4)
                _mm_storeu_ps (gains + start + i, _mm_set1_ps (1.0f));
           #endif
            std::fill (gains + start + i, gains + start + length, 1.0f);
            runStart = start + length;
        }
    }
    curve (runStart, end - runStart);
}

void CompressorProcessor::computeDetectorGains (int n, bool metered, bool playing)
{
    const auto d = detectorSetup();
    const float a = d.a;
    float r = d.r;
    const bool followsRise = d.followsRise, followsFall = d.followsFall;
    float* gains0 = detectorGains[0].data();
    float* gains1 = detectorGains[1].data();
    // The gain meter follows channel 0's gains sample by sample (a chain
    // with a division in it): its state in locals for the block.
    GainMeter meter { *gainQueue, 0.0f, 0.0f, 1, 0, smoothedGain, playing };
    if (metered)
    {
        meter.q = (float) rate / juce::jmax (1.0f, historyRateHz.load (std::memory_order_relaxed));
        meter.keep = meter.q - 1.0f;
        meter.period = juce::jmax (1, (int) meter.q);
        // Brought into range once: the period may have changed.
        meter.counter = gainMeterCounter % meter.period;
    }

    // Without auto release every chunk releases with r: the envelopes of a
    // chunk then run in the loop that pushes the next chunk into the windows,
    // so that the envelopes' chain overlaps the windows' sums; the chunk
    // before that, its envelopes made gains meanwhile, feeds the meter's
    // chain in the same loop.
   #if KOVA_COMPRESSOR_SSE
    const bool fused = d.fusable();
    EnvelopePair fusedPair { _mm_set_ps (0.0f, 0.0f, detectorEnvelope[1], detectorEnvelope[0]), _mm_setzero_ps(),
                             _mm_set1_ps (a), _mm_set_ps (0.0f, 0.0f, r, r), followsRise };
    // Envelopes done up to previousStart, gains up to converted, the meter
    // up to metered.
    int previousStart = 0, previousCount = 0, converted = 0, meterAt = 0;
    const int meterEnd = metered ? n : 0;
    const auto overlapped = [&] (int step) __attribute__ ((always_inline))
    {
        if (step < previousCount)
            fusedPair.step (gains0, gains1, previousStart + step);
        if (meterAt < converted)
            meter.step (gains0[meterAt++]);
    };
   #endif

    // The windows first, both channels' side by side (their running sums are
    // independent chains): each chunk's level, and the release time it asks
    // for, are kept for the envelopes below.
    {
        std::array<std::array<float, detectorChunk>, 2> chunk {};
        for (int start = 0, index = 0; start < n; start += detectorChunk, ++index)
        {
            const int count = juce::jmin (detectorChunk, n - start);
           #if KOVA_COMPRESSOR_SSE
            if (fused)
            {
                // The windows take the chunk at once; the chunk before this
                // one steps meanwhile (its envelopes' and the meter's chains
                // side by side).
                pushDetectorChunk (d, start, count, chunk[0].data(), chunk[1].data());
                for (int step = 0; step < previousCount; ++step)
                    overlapped (step);
                // The envelopes before this chunk are complete: their gains,
                // a few chunks at once, for the meter to follow meanwhile
                // (without a meter they wait for one run at the end).
                if (metered && start - converted >= convertedTogether)
                {
                    envelopesToGains (d, gains0, converted, start - converted);
                    envelopesToGains (d, gains1, converted, start - converted);
                    converted = start;
                }
            }
            else
           #endif
            {
                pushDetectorChunk (d, start, count, chunk[0].data(), chunk[1].data());
            }
            readChunkLevels (d, index);
           #if KOVA_COMPRESSOR_SSE
            fusedPair.level = _mm_set_ps (0.0f, 0.0f, chunkLevels[1][(size_t) index], chunkLevels[0][(size_t) index]);
            previousStart = start;
            previousCount = count;
           #endif
        }
    }
   #if KOVA_COMPRESSOR_SSE
    if (fused)
    {
        for (int step = 0; step < previousCount; ++step)
            overlapped (step);
        detectorEnvelope[0] = fusedPair.first();
        detectorEnvelope[1] = fusedPair.second();
        envelopesToGains (d, gains0, converted, n - converted);
        envelopesToGains (d, gains1, converted, n - converted);
        for (; meterAt < meterEnd; ++meterAt)
            meter.step (gains0[meterAt]);
        gainMeterCounter = meter.counter;
        smoothedGain = meter.smoothed;
    }
   #else
    const bool fused = false;
   #endif

    // Each chunk's release coefficient. Under auto release a chunk's own
    // release time holds from it on (into the next channel too) until
    // another chunk sets one.
    const int chunks = chunksIn (n);
    for (size_t j = 0; j < 2; ++j)
        for (int index = 0; index < chunks; ++index)
        {
            float& release = chunkReleaseMs[j][(size_t) index];
            if (release >= 0.0f)
                r = std::exp (-1000.0f / (release * d.sampleRate));
            release = r;
        }

    // The two envelopes side by side: each is a serial chain, the two are
    // independent.
    if (! fused)
    {
        float envelope0 = detectorEnvelope[0], envelope1 = detectorEnvelope[1];
        for (int start = 0, index = 0; start < n; start += detectorChunk, ++index)
        {
            const int end = juce::jmin (n, start + detectorChunk);
            const float level0 = chunkLevels[0][(size_t) index], level1 = chunkLevels[1][(size_t) index];
            const float r0 = chunkReleaseMs[0][(size_t) index], r1 = chunkReleaseMs[1][(size_t) index];
            int i = start;
           #if KOVA_COMPRESSOR_SSE
            if (followsRise || followsFall)
            {
                EnvelopePair pair { _mm_set_ps (0.0f, 0.0f, envelope1, envelope0), _mm_set_ps (0.0f, 0.0f, level1, level0),
                                    _mm_set1_ps (a), _mm_set_ps (0.0f, 0.0f, r1, r0), followsRise };
                for (; i < end; ++i)
                    pair.step (gains0, gains1, i);
                envelope0 = pair.first();
                envelope1 = pair.second();
            }
           #endif
            for (; i < end; ++i)
            {
                float c0 = 0.0f, c1 = 0.0f;
                if (followsRise)
                {
                    c0 = level0 > envelope0 ? a : r0;
                    c1 = level1 > envelope1 ? a : r1;
                }
                else if (followsFall)
                {
                    c0 = level0 < envelope0 ? a : r0;
                    c1 = level1 < envelope1 ? a : r1;
                }
                envelope0 = level0 + c0 * (envelope0 - level0);
                envelope1 = level1 + c1 * (envelope1 - level1);
                gains0[i] = envelope0;
                gains1[i] = envelope1;
            }
        }
        detectorEnvelope[0] = envelope0;
        detectorEnvelope[1] = envelope1;
    }

    if (fused)
        return; // every chunk's gains, and the meter, were done on the way

    envelopesToGains (d, gains0, 0, n);
    envelopesToGains (d, gains1, 0, n);
    if (metered)
        for (int i = 0; i < n; ++i)
            meter.step (gains0[i]);
    gainMeterCounter = meter.counter;
    smoothedGain = meter.smoothed;
}

void CompressorProcessor::computeDetectorGainsTogether (CompressorProcessor* const* compressors, int count, int n)
{
   #if KOVA_COMPRESSOR_SSE
    constexpr int together = 3;
    std::array<DetectorSetup, together> setups {};
    bool joint = count == together && n > 0;
    for (int m = 0; m < count && joint; ++m)
    {
        setups[(size_t) m] = compressors[m]->detectorSetup();
        // A metered compressor's gain meter runs beside its own detector.
        joint = setups[(size_t) m].fusable() && ! compressors[m]->feedsMeters
             && (int) compressors[m]->detectorGains[0].size() >= n
             && (int) compressors[m]->detectorGains[1].size() >= n;
    }
    if (joint)
    {
        // Lane 2m + j holds compressor m's channel j.
        std::array<float*, 2 * together> gains {};
        std::array<float, 2 * together> envelope {};
        for (size_t lane = 0; lane < 2 * together; ++lane)
        {
            auto& c = *compressors[lane / 2];
            gains[lane] = c.detectorGains[lane % 2].data();
            envelope[lane] = c.detectorEnvelope[lane % 2];
        }
        // The windows first, each compressor's block in one run: every
        // chunk's level is kept for the envelopes below.
        for (size_t m = 0; m < together; ++m)
            compressors[m]->pushDetectorBlock (setups[m], n);
        // Within a chunk the level holds still, and each envelope step
        // e = level + c (e - level) keeps to its side of the level (one
        // that reaches it stays there, attack and release alike): the
        // comparison at the chunk's start picks c for the whole chunk.
        const auto coefficient = [] (const DetectorSetup& d, float level, float e)
        {
            return (d.followsRise ? level > e : level < e) ? d.a : d.r;
        };
        for (int start = 0, index = 0; start < n; start += detectorChunk, ++index)
        {
            const int length = juce::jmin (detectorChunk, n - start);
            std::array<float, 2 * together> level {}, c {};
            for (size_t m = 0; m < together; ++m)
            {
                auto& comp = *compressors[m];
                for (size_t j = 0; j < 2; ++j)
                {
                    level[2 * m + j] = comp.chunkLevels[j][(size_t) index];
                    c[2 * m + j] = coefficient (setups[m], level[2 * m + j], envelope[2 * m + j]);
                }
            }
            // The six envelopes side by side, each step as EnvelopePair's.
            __m128 e0 = _mm_loadu_ps (envelope.data()), e1 = _mm_set_ps (0.0f, 0.0f, envelope[5], envelope[4]);
            const __m128 l0 = _mm_loadu_ps (level.data()), l1 = _mm_set_ps (0.0f, 0.0f, level[5], level[4]);
            const __m128 c0 = _mm_loadu_ps (c.data()), c1 = _mm_set_ps (0.0f, 0.0f, c[5], c[4]);
            for (int i = start; i < start + length; ++i)
            {
                e0 = _mm_add_ps (l0, _mm_mul_ps (c0, _mm_sub_ps (e0, l0)));
                e1 = _mm_add_ps (l1, _mm_mul_ps (c1, _mm_sub_ps (e1, l1)));
                _mm_store_ss (gains[0] + i, e0);
                _mm_store_ss (gains[1] + i, _mm_shuffle_ps (e0, e0, _MM_SHUFFLE (1, 1, 1, 1)));
                _mm_store_ss (gains[2] + i, _mm_shuffle_ps (e0, e0, _MM_SHUFFLE (2, 2, 2, 2)));
                _mm_store_ss (gains[3] + i, _mm_shuffle_ps (e0, e0, _MM_SHUFFLE (3, 3, 3, 3)));
                _mm_store_ss (gains[4] + i, e1);
                _mm_store_ss (gains[5] + i, _mm_shuffle_ps (e1, e1, _MM_SHUFFLE (1, 1, 1, 1)));
            }
            _mm_storeu_ps (envelope.data(), e0);
            envelope[4] = _mm_cvtss_f32 (e1);
            envelope[5] = _mm_cvtss_f32 (_mm_shuffle_ps (e1, e1, _MM_SHUFFLE (1, 1, 1, 1)));
        }
        for (size_t lane = 0; lane < 2 * together; ++lane)
            compressors[lane / 2]->detectorEnvelope[lane % 2] = envelope[lane];
        for (size_t m = 0; m < together; ++m)
            for (auto& gainsOfChannel : compressors[m]->detectorGains)
                envelopesToGains (setups[m], gainsOfChannel.data(), 0, n);
        return;
    }
   #endif
    for (int m = 0; m < count; ++m)
        compressors[m]->computeDetectorGains (n, compressors[m]->feedsMeters, compressors[m]->playingThisBlock);
}

void CompressorProcessor::pushMeters (int n, bool playing)
{
    const int period = juce::jmax (1, (int) (rate / juce::jmax (1.0f, historyRateHz.load (std::memory_order_relaxed))));
    const bool peak = usePeak.getValue() >= 0.5f;
    // The block's magnitudes follow the last window's worth of the blocks
    // before, so that each window is one run of the arrays.
    const int window = meterWindowLength;
    float* inputs = inputMagnitudes.data();
    float* outputs = outputMagnitudes.data();

    // The windows are read at every sample whose counter is 0, after that
    // sample went in: their RMS and peak are worked out there, over the
    // window that ends with it, and nowhere else.
    const auto rmsAndPeak = [window] (const float* x, float& rms, float& largest)
    {
        double sum = 0.0;
        float top = 0.0f;
        for (int k = 0; k < window; ++k)
        {
            sum += (double) x[k] * (double) x[k];
            top = x[k] > top ? x[k] : top;
        }
        rms = (float) std::sqrt (std::max (0.0, sum) / (double) window);
        largest = top;
    };
    meterCounter %= period;
    for (int i = meterCounter == 0 ? 0 : period - meterCounter; i < n; i += period)
    {
        float inRms = 0.0f, inPeak = 0.0f, outRms = 0.0f, outPeak = 0.0f;
        rmsAndPeak (inputs + i + 1, inRms, inPeak);
        rmsAndPeak (outputs + i + 1, outRms, outPeak);
        if (playing)
        {
            pushValue (*inputLevelQueue, meterDb (inRms, -60.0f, 20.0f));
            pushValue (*outputLevelQueue, meterDb (outRms, -60.0f, 20.0f));
        }
        pushValue (*rawInputQueue, peak ? inPeak : inRms);
        pushValue (*rawOutputQueue, peak ? outPeak : outRms);
    }
    meterCounter = (meterCounter + n) % period;
    std::memmove (inputs, inputs + n, sizeof (float) * (size_t) window);
    std::memmove (outputs, outputs + n, sizeof (float) * (size_t) window);
}

void CompressorProcessor::readExtraState (juce::ValueTree tree)
{
    // Stored codes of any origin: an unknown mode reads as the default one.
    compressorMode = OutsideInt::within (tree.getProperty ("compressorMode", 0), downwardCompression,
                                         downwardCompression, upwardExpansion);
    midCompBy = validRouting (OutsideInt::within (tree.getProperty ("midCompBy", 0), noDetector));
    sideCompBy = validRouting (OutsideInt::within (tree.getProperty ("sideCompBy", 0), noDetector));
    useMidSideMode = (bool) tree.getProperty ("useMidSideMode", false);
    detectorEQ.readExtraState (tree);
}

void CompressorProcessor::writeExtraState (juce::ValueTree tree)
{
    tree.setProperty ("compressorMode", compressorMode.load(), nullptr);
    tree.setProperty ("midCompBy", midCompBy.load(), nullptr);
    tree.setProperty ("sideCompBy", sideCompBy.load(), nullptr);
    tree.setProperty ("useMidSideMode", useMidSideMode.load(), nullptr);
    detectorEQ.writeExtraState (tree);
}

juce::AudioProcessorEditor* CompressorProcessor::createEditor()
{
    return new AP_Editor (createInternalEditor(), this);
}

juce::Component* CompressorProcessor::createInternalEditor()
{
    return new CompressorUI (*this);
}

TransferCurve* CompressorProcessor::createTransferCurve()
{
    return new TransferCurve (*this);
}
