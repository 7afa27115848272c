#include "effects/time/SaffraProcessor.h"

#include "dsp/VectorMath.h"
#include "effects/time/SaffraProcessorUI.h"
#include "ui/AP_Editor.h"
#include "ui/StyleSheet.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #define KOVA_SAFFRA_SSE 1
#else
 #define KOVA_SAFFRA_SSE 0
#endif

#if KOVA_SAFFRA_SSE && (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
 #include <immintrin.h>
 #define KOVA_SAFFRA_WIDE 1
 #define KOVA_SAFFRA_WIDE_CODE __attribute__ ((target ("avx2")))
#else
 #define KOVA_SAFFRA_WIDE 0
#endif

SaffraProcessor::SaffraProcessor()
    : InternalPlugin (BusesProperties().withInput ("In", juce::AudioChannelSet::stereo(), true)
                                       .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
{
    work.clear();
    effectType = type;
    enabledParam.setPlainValue (0.0f);
    mix.setDefaultValue (1.0f, true);

    useLimiter.makeSwitch (0);
    useLimiter.setName ("Limit", false);
    useLimiter.setPlainValue (0.0f);
    useLimiter.getValueObject()->setColour (juce::Colour (0xff008080).withBrightness (0.5f), true);
    filterMix.makeSwitch (0);
    filterMix.setName ("Filter", false);
    filterMix.setPlainValue (1.0f);
    filterMix.setDefaultValue (1.0f, true);
    filterMix.getValueObject()->setColour (juce::Colour (0xff800080).withBrightness (0.3f), true);

    for (auto* p : { &enabled, &mix, &useLimiter, &q, &filterMix })
        addParam (p);
    for (int band = 0; band < equaliser.getBandCount(); ++band)
    {
        auto front = std::make_unique<MidiParam> (juce::String(), equaliser.getBandGain (band));
        addParam (front.get());
        bandGains.push_back (std::move (front));
    }

    equaliser.loadsDefaultPreset = false;
    compressor.loadsDefaultPreset = false;
    compressor.autoRelease.setPlainValue (1.0f);
    compressor.attack.setPlainValue (0.25f);
    compressor.softClip.setPlainValue (1.0f);
    compressor.autoMakeup.setPlainValue (1.0f);

    registerParameters();
}

SaffraProcessor::~SaffraProcessor()
{
    shutDown();
}

juce::AudioProcessorEditor* SaffraProcessor::createEditor()
{
    if (auto* sheet = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
    {
        const auto red = juce::Colours::red;
        sheet->setSeedColour (red.withBrightness (0.1f));
        const auto base = red.withRotatedHue (-0.12f).withSaturation (0.6f);
        sheet->setColour (10000, base.withBrightness (0.0f));
        sheet->setColour (10001, base.withBrightness (0.2f));
        sheet->setColour (10020, base.withBrightness (0.4f));
        sheet->setColour (10002, juce::Colours::orangered.withRotatedHue (-0.12f).withSaturation (0.8f).withBrightness (0.4f));
        sheet->setColour (10005, juce::Colours::aliceblue);
        sheet->applyWidgetColours();
    }
    return new AP_Editor (createInternalEditor(), this);
}

juce::Component* SaffraProcessor::createInternalEditor()
{
    return new SaffraProcessorUI (this);
}

void SaffraProcessor::setPlayHead (juce::AudioPlayHead* head)
{
    InternalPlugin::setPlayHead (head);
    compressor.setPlayHead (head);
    equaliser.setPlayHead (head);
}

void SaffraProcessor::prepareInternal (double sampleRate, int blockSize)
{
    const int block = juce::jmax (1, blockSize);
    capacity = block;
    work.setSize (2, block, true, true, true);
    compressor.prepareToPlay (sampleRate, block);
    equaliser.prepareToPlay (sampleRate, block);
    lowPass.setCoefficients (juce::IIRCoefficients::makeLowPass (sampleRate, lowPassHz));
    lowPass.reset();
}

void SaffraProcessor::StereoLowPass::setCoefficients (const juce::IIRCoefficients& coefficients)
{
    for (int k = 0; k < 5; ++k)
        c[k] = coefficients.coefficients[k];

    // Without input the first state steps as s1' = -a1 s1 + s2 with
    // s2 = -a2 s1 of the step before: the same recurrence from either start.
    const double a1 = c[3], a2 = c[4];
    startFirst[0] = 1.0;
    startSecond[0] = 0.0;
    startFirst[1] = -a1;
    startSecond[1] = 1.0;
    responseLength = 0;
    for (int i = 1; i < longestResponse; ++i)
    {
        startFirst[(size_t) i + 1] = -a1 * startFirst[(size_t) i] - a2 * startFirst[(size_t) i - 1];
        startSecond[(size_t) i + 1] = -a1 * startSecond[(size_t) i] - a2 * startSecond[(size_t) i - 1];
        // Two steps in a row this small: everything after is smaller still
        // (the filter is stable), 340 dB below the state it started from.
        const double largest = juce::jmax (std::abs (startFirst[(size_t) i]), std::abs (startFirst[(size_t) i + 1]),
                                           std::abs (startSecond[(size_t) i]), std::abs (startSecond[(size_t) i + 1]));
        if (largest < 1.0e-17)
        {
            responseLength = i;
            break;
        }
    }
    for (size_t i = 0; i < startFirst.size(); ++i)
    {
        responseFirst[i] = (float) startFirst[i];
        responseSecond[i] = (float) startSecond[i];
    }
}

void SaffraProcessor::StereoLowPass::reset()
{
    v1[0] = v1[1] = v2[0] = v2[1] = 0.0f;
}

void SaffraProcessor::StereoLowPass::runSampleBySample (const float* const* inputs, float* const* outputs, int count,
                                                         float* l1, float* l2) const
{
   #if KOVA_SAFFRA_SSE
    const __m128 c0 = _mm_set1_ps (c[0]), c1 = _mm_set1_ps (c[1]), c2 = _mm_set1_ps (c[2]),
                 c3 = _mm_set1_ps (c[3]), c4 = _mm_set1_ps (c[4]);
    __m128 s1 = _mm_set_ps (0.0f, 0.0f, l1[1], l1[0]), s2 = _mm_set_ps (0.0f, 0.0f, l2[1], l2[0]);
    const float* left = inputs[0];
    const float* right = inputs[1];
    for (int i = 0; i < count; ++i)
    {
        const __m128 in = _mm_unpacklo_ps (_mm_load_ss (left + i), _mm_load_ss (right + i));
        const __m128 out = _mm_add_ps (_mm_mul_ps (c0, in), s1);
        _mm_store_ss (outputs[0] + i, out);
        _mm_store_ss (outputs[1] + i, _mm_shuffle_ps (out, out, 1));
        s1 = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (c1, in), _mm_mul_ps (c3, out)), s2);
        s2 = _mm_sub_ps (_mm_mul_ps (c2, in), _mm_mul_ps (c4, out));
    }
    alignas (16) float first[4], second[4];
    _mm_store_ps (first, s1);
    _mm_store_ps (second, s2);
    for (int ch = 0; ch < 2; ++ch)
    {
        l1[ch] = first[ch];
        l2[ch] = second[ch];
    }
   #else
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < count; ++i)
        {
            const float in = inputs[ch][i];
            const float out = c[0] * in + l1[ch];
            outputs[ch][i] = out;
            l1[ch] = c[1] * in - c[3] * out + l2[ch];
            l2[ch] = c[2] * in - c[4] * out;
        }
   #endif
}

#if KOVA_SAFFRA_SSE
namespace
{
// Four samples of each of four spans through a channel's register (lane k
// steps span k): turned into four registers of one step each, stepped as
// juce::IIRFilter steps, and turned back. Inlined, so that the state stays
// in registers.
inline __attribute__ ((always_inline)) void stepSaffraSpans (const float* x, float* y, int span, const __m128* c,
                                                            __m128& s1, __m128& s2) noexcept
{
    __m128 t0 = _mm_loadu_ps (x), t1 = _mm_loadu_ps (x + span), t2 = _mm_loadu_ps (x + 2 * span),
           t3 = _mm_loadu_ps (x + 3 * span);
    _MM_TRANSPOSE4_PS (t0, t1, t2, t3);
    const auto step = [&] (__m128 in) noexcept
    {
        const __m128 out = _mm_add_ps (_mm_mul_ps (c[0], in), s1);
        s1 = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (c[1], in), _mm_mul_ps (c[3], out)), s2);
        s2 = _mm_sub_ps (_mm_mul_ps (c[2], in), _mm_mul_ps (c[4], out));
        return out;
    };
    t0 = step (t0);
    t1 = step (t1);
    t2 = step (t2);
    t3 = step (t3);
    _MM_TRANSPOSE4_PS (t0, t1, t2, t3);
    _mm_storeu_ps (y, t0);
    _mm_storeu_ps (y + span, t1);
    _mm_storeu_ps (y + 2 * span, t2);
    _mm_storeu_ps (y + 3 * span, t3);
}
} // namespace
#endif

void SaffraProcessor::StereoLowPass::runSpans (const float* const* inputs, float* const* outputs, int span,
                                                float* l1, float* l2) const
{
   #if KOVA_SAFFRA_SSE
    const __m128 c4[5] = { _mm_set1_ps (c[0]), _mm_set1_ps (c[1]), _mm_set1_ps (c[2]), _mm_set1_ps (c[3]), _mm_set1_ps (c[4]) };
    // The first span starts from the filter's state, the others from rest.
    __m128 left1 = _mm_set_ss (l1[0]), left2 = _mm_set_ss (l2[0]);
    __m128 right1 = _mm_set_ss (l1[1]), right2 = _mm_set_ss (l2[1]);
    for (int i = 0; i < span; i += 4)
    {
        stepSaffraSpans (inputs[0] + i, outputs[0] + i, span, c4, left1, left2);
        stepSaffraSpans (inputs[1] + i, outputs[1] + i, span, c4, right1, right2);
    }

    // The response to a state after m steps without input (none past the
    // point where it has died away).
    const auto decayed = [this] (const std::array<double, longestResponse + 1>& response, int m)
    {
        return m <= responseLength + 1 ? response[(size_t) m] : 0.0;
    };
    const int reach = juce::jmin (span, responseLength);
    const __m128 ends[2][2] = { { left1, left2 }, { right1, right2 } };
    for (int ch = 0; ch < 2; ++ch)
    {
        alignas (16) float first[4], second[4];
        _mm_store_ps (first, ends[ch][0]);
        _mm_store_ps (second, ends[ch][1]);
        // The state the first span really ended in; each later span adds
        // what that state gives without input, and hands on its own end
        // state plus that state stepped across it.
        double state1 = first[0], state2 = second[0];
        for (int k = 1; k < 4; ++k)
        {
            float* y = outputs[ch] + k * span;
            const __m128 from1 = _mm_set1_ps ((float) state1), from2 = _mm_set1_ps ((float) state2);
            int i = 0;
            for (; i + 4 <= reach; i += 4)
            {
                const __m128 decay = _mm_add_ps (_mm_mul_ps (_mm_load_ps (responseFirst.data() + i), from1),
                                                 _mm_mul_ps (_mm_load_ps (responseSecond.data() + i), from2));
                _mm_storeu_ps (y + i, _mm_add_ps (_mm_loadu_ps (y + i), decay));
            }
            for (; i < reach; ++i)
                y[i] += responseFirst[(size_t) i] * (float) state1 + responseSecond[(size_t) i] * (float) state2;
            const double next1 = first[k] + decayed (startFirst, span) * state1 + decayed (startSecond, span) * state2;
            const double next2 = second[k] - (double) c[4] * (decayed (startFirst, span - 1) * state1
                                                              + decayed (startSecond, span - 1) * state2);
            state1 = next1;
            state2 = next2;
        }
        l1[ch] = (float) state1;
        l2[ch] = (float) state2;
    }
   #else
    juce::ignoreUnused (inputs, outputs, span, l1, l2);
    jassertfalse;
   #endif
}

void SaffraProcessor::StereoLowPass::process (const float* const* inputs, float* const* outputs, int count)
{
    float l1[2] = { v1[0], v1[1] }, l2[2] = { v2[0], v2[1] };
    int done = 0;
   #if KOVA_SAFFRA_SSE
    const int span = count / 16 * 4;
    if (responseLength > 0 && span >= shortestSpan)
    {
        runSpans (inputs, outputs, span, l1, l2);
        done = 4 * span;
    }
   #endif
    if (done < count)
    {
        const float* restIn[2] = { inputs[0] + done, inputs[1] + done };
        float* restOut[2] = { outputs[0] + done, outputs[1] + done };
        runSampleBySample (restIn, restOut, count - done, l1, l2);
    }
    for (int ch = 0; ch < 2; ++ch)
    {
        // As juce::IIRFilter leaves its state after a block.
        v1[ch] = l1[ch] < -1.0e-8f || l1[ch] > 1.0e-8f ? l1[ch] : 0.0f;
        v2[ch] = l2[ch] < -1.0e-8f || l2[ch] > 1.0e-8f ? l2[ch] : 0.0f;
    }
}

void SaffraProcessor::softClip (float* samples, int count)
{
    for (int i = 0; i < count; ++i)
    {
        const float x = samples[i];
        samples[i] = juce::jlimit (-1.0f, 1.0f, 1.5f * (x - x * x * x / 3.0f));
    }
}

namespace
{
constexpr float saffraTanhOne = 0.76159416f; // tanh (1): full scale stays full scale

#if KOVA_SAFFRA_SSE
// tanh of two samples in double precision: e^2x - 1 as 2^n (p(r) - 1) +
// (2^n - 1), with 2x = n ln 2 + r (|r| <= ln 2 / 2) and p e^r's Taylor
// polynomial of degree 9 (its error below 1e-11), then
// (e^2x - 1) / (e^2x + 1). Rounded to single precision it
// is within a unit in the last place of std::tanh, small inputs included
// (no cancellation there), at a fraction of its cost.
inline __m128d saffraTanhPair (__m128d x) noexcept
{
    const __m128d twice = _mm_min_pd (_mm_max_pd (_mm_add_pd (x, x), _mm_set1_pd (-40.0)), _mm_set1_pd (40.0));
    const __m128i n = _mm_cvtpd_epi32 (_mm_mul_pd (twice, _mm_set1_pd (1.4426950408889634)));
    const __m128d nd = _mm_cvtepi32_pd (n);
    const __m128d r = _mm_sub_pd (_mm_sub_pd (twice, _mm_mul_pd (nd, _mm_set1_pd (6.93147180369123816490e-01))),
                                  _mm_mul_pd (nd, _mm_set1_pd (1.90821492927058770002e-10)));
    // p(r) - 1 = r (1 + r / 2! + r^2 / 3! + ... + r^8 / 9!), its terms paired
    // (Estrin) so that the sum is a short chain.
    const auto term = [] (double k) { return _mm_set1_pd (k); };
    const __m128d r2 = _mm_mul_pd (r, r), r4 = _mm_mul_pd (r2, r2);
    const __m128d p01 = _mm_add_pd (term (1.0), _mm_mul_pd (r, term (1.0 / 2)));
    const __m128d p23 = _mm_add_pd (term (1.0 / 6), _mm_mul_pd (r, term (1.0 / 24)));
    const __m128d p45 = _mm_add_pd (term (1.0 / 120), _mm_mul_pd (r, term (1.0 / 720)));
    const __m128d p67 = _mm_add_pd (term (1.0 / 5040), _mm_mul_pd (r, term (1.0 / 40320)));
    const __m128d p47 = _mm_add_pd (p45, _mm_mul_pd (r2, p67));
    const __m128d p48 = _mm_add_pd (p47, _mm_mul_pd (r4, term (1.0 / 362880)));
    const __m128d q = _mm_add_pd (_mm_add_pd (p01, _mm_mul_pd (r2, p23)), _mm_mul_pd (r4, p48));
    const __m128d pm1 = _mm_mul_pd (r, q);
    const __m128i biased = _mm_unpacklo_epi32 (_mm_add_epi32 (n, _mm_set1_epi32 (1023)), _mm_setzero_si128());
    const __m128d scale = _mm_castsi128_pd (_mm_slli_epi64 (biased, 52));
    const __m128d em1 = _mm_add_pd (_mm_mul_pd (scale, pm1), _mm_sub_pd (scale, _mm_set1_pd (1.0)));
    return _mm_div_pd (em1, _mm_add_pd (em1, _mm_set1_pd (2.0)));
}

// The saturation of four samples: the tanh above, then in single precision
// the division and the soft clip in the scalar form's order.
inline __m128 saffraSaturateFour (__m128 x) noexcept
{
    const __m128 low = _mm_cvtpd_ps (saffraTanhPair (_mm_cvtps_pd (x)));
    const __m128 high = _mm_cvtpd_ps (saffraTanhPair (_mm_cvtps_pd (_mm_movehl_ps (x, x))));
    const __m128 y = _mm_div_ps (_mm_movelh_ps (low, high), _mm_set1_ps (saffraTanhOne));
    const __m128 cubed = _mm_mul_ps (_mm_mul_ps (y, y), y);
    const __m128 clip = _mm_mul_ps (_mm_set1_ps (1.5f), _mm_sub_ps (y, _mm_div_ps (cubed, _mm_set1_ps (3.0f))));
    return _mm_min_ps (_mm_max_ps (clip, _mm_set1_ps (-1.0f)), _mm_set1_ps (1.0f));
}
#endif

#if KOVA_SAFFRA_WIDE
// saffraTanhPair on `count` registers of four doubles, each step done for
// all of them before the next: the steps of one register form a long chain,
// and several side by side keep the pipeline full. Every lane does the same
// operations in the same order (AVX2 alone has no fused multiply-adds), so
// the bits are the same.
template <int count>
KOVA_SAFFRA_WIDE_CODE inline __attribute__ ((always_inline)) void saffraTanhQuads (__m256d* v) noexcept
{
#define KOVA_SAFFRA_EACH(statement) _Pragma ("GCC unroll 8") for (int k = 0; k < count; ++k) { statement; }
    __m256d twice[count], nd[count], r[count], r2[count], r4[count], p01[count], p23[count], p45[count], p67[count],
        p48[count], q[count], scale[count], em1[count];
    __m128i n[count];
    KOVA_SAFFRA_EACH (twice[k] = _mm256_min_pd (_mm256_max_pd (_mm256_add_pd (v[k], v[k]), _mm256_set1_pd (-40.0)), _mm256_set1_pd (40.0)))
    KOVA_SAFFRA_EACH (n[k] = _mm256_cvtpd_epi32 (_mm256_mul_pd (twice[k], _mm256_set1_pd (1.4426950408889634))))
    KOVA_SAFFRA_EACH (nd[k] = _mm256_cvtepi32_pd (n[k]))
    KOVA_SAFFRA_EACH (r[k] = _mm256_sub_pd (_mm256_sub_pd (twice[k], _mm256_mul_pd (nd[k], _mm256_set1_pd (6.93147180369123816490e-01))),
                                            _mm256_mul_pd (nd[k], _mm256_set1_pd (1.90821492927058770002e-10))))
    KOVA_SAFFRA_EACH (r2[k] = _mm256_mul_pd (r[k], r[k]))
    KOVA_SAFFRA_EACH (r4[k] = _mm256_mul_pd (r2[k], r2[k]))
    KOVA_SAFFRA_EACH (p01[k] = _mm256_add_pd (_mm256_set1_pd (1.0), _mm256_mul_pd (r[k], _mm256_set1_pd (1.0 / 2))))
    KOVA_SAFFRA_EACH (p23[k] = _mm256_add_pd (_mm256_set1_pd (1.0 / 6), _mm256_mul_pd (r[k], _mm256_set1_pd (1.0 / 24))))
    KOVA_SAFFRA_EACH (p45[k] = _mm256_add_pd (_mm256_set1_pd (1.0 / 120), _mm256_mul_pd (r[k], _mm256_set1_pd (1.0 / 720))))
    KOVA_SAFFRA_EACH (p67[k] = _mm256_add_pd (_mm256_set1_pd (1.0 / 5040), _mm256_mul_pd (r[k], _mm256_set1_pd (1.0 / 40320))))
    KOVA_SAFFRA_EACH (p48[k] = _mm256_add_pd (_mm256_add_pd (p45[k], _mm256_mul_pd (r2[k], p67[k])),
                                              _mm256_mul_pd (r4[k], _mm256_set1_pd (1.0 / 362880))))
    KOVA_SAFFRA_EACH (q[k] = _mm256_add_pd (_mm256_add_pd (p01[k], _mm256_mul_pd (r2[k], p23[k])), _mm256_mul_pd (r4[k], p48[k])))
    // n + 1023 is positive, so widening it with its sign is widening it with zeros.
    KOVA_SAFFRA_EACH (scale[k] = _mm256_castsi256_pd (_mm256_slli_epi64 (_mm256_cvtepi32_epi64 (_mm_add_epi32 (n[k], _mm_set1_epi32 (1023))), 52)))
    KOVA_SAFFRA_EACH (em1[k] = _mm256_add_pd (_mm256_mul_pd (scale[k], _mm256_mul_pd (r[k], q[k])), _mm256_sub_pd (scale[k], _mm256_set1_pd (1.0))))
    KOVA_SAFFRA_EACH (v[k] = _mm256_div_pd (em1[k], _mm256_add_pd (em1[k], _mm256_set1_pd (2.0))))
#undef KOVA_SAFFRA_EACH
}

// The tanh of `count` times four samples, in place, rounded to single precision.
template <int count>
KOVA_SAFFRA_WIDE_CODE inline __attribute__ ((always_inline)) void saffraTanhInPlace (float* samples) noexcept
{
    __m256d v[count];
    for (int k = 0; k < count; ++k)
        v[k] = _mm256_cvtps_pd (_mm_loadu_ps (samples + 4 * k));
    saffraTanhQuads<count> (v);
    for (int k = 0; k < count; ++k)
        _mm_storeu_ps (samples + 4 * k, _mm256_cvtpd_ps (v[k]));
}

// The block saturation in two passes over spans of up to 512 samples: the
// tanh, sixteen samples at a time, then the division and the soft clip in
// the order of saffraSaturateFour; each pass's chains are shorter, so more
// of them overlap. Returns how many samples it did (a multiple of four).
KOVA_SAFFRA_WIDE_CODE int saturateWide (float* samples, int count) noexcept
{
    int done = 0;
    while (count - done >= 4)
    {
        float* x = samples + done;
        const int length = juce::jmin (512, (count - done) / 4 * 4);
        int i = 0;
        for (; i + 16 <= length; i += 16)
            saffraTanhInPlace<4> (x + i);
        for (; i < length; i += 4)
            saffraTanhInPlace<1> (x + i);

        const __m256 one = _mm256_set1_ps (saffraTanhOne), three = _mm256_set1_ps (3.0f), half = _mm256_set1_ps (1.5f);
        const __m256 lowest = _mm256_set1_ps (-1.0f), highest = _mm256_set1_ps (1.0f);
        for (i = 0; i + 8 <= length; i += 8)
        {
            const __m256 y = _mm256_div_ps (_mm256_loadu_ps (x + i), one);
            const __m256 cubed = _mm256_mul_ps (_mm256_mul_ps (y, y), y);
            const __m256 clip = _mm256_mul_ps (half, _mm256_sub_ps (y, _mm256_div_ps (cubed, three)));
            _mm256_storeu_ps (x + i, _mm256_min_ps (_mm256_max_ps (clip, lowest), highest));
        }
        if (i < length)
        {
            const __m128 y = _mm_div_ps (_mm_loadu_ps (x + i), _mm256_castps256_ps128 (one));
            const __m128 cubed = _mm_mul_ps (_mm_mul_ps (y, y), y);
            const __m128 clip = _mm_mul_ps (_mm256_castps256_ps128 (half), _mm_sub_ps (y, _mm_div_ps (cubed, _mm256_castps256_ps128 (three))));
            _mm_storeu_ps (x + i, _mm_min_ps (_mm_max_ps (clip, _mm256_castps256_ps128 (lowest)), _mm256_castps256_ps128 (highest)));
        }
        done += length;
    }
    return done;
}
#endif
} // namespace

void SaffraProcessor::saturate (float* samples, int count)
{
    int i = 0;
   #if KOVA_SAFFRA_WIDE
    if (VectorMath::hasAvx2())
        i = saturateWide (samples, count);
   #endif
   #if KOVA_SAFFRA_SSE
    for (; i + 4 <= count; i += 4)
        _mm_storeu_ps (samples + i, saffraSaturateFour (_mm_loadu_ps (samples + i)));
    if (i < count)
    {
        alignas (16) float rest[4] {};
        std::copy (samples + i, samples + count, rest);
        _mm_store_ps (rest, saffraSaturateFour (_mm_load_ps (rest)));
        std::copy (rest, rest + (count - i), samples + i);
    }
   #else
    for (; i < count; ++i)
        samples[i] = std::tanh (samples[i]) / saffraTanhOne;
    softClip (samples, count);
   #endif
}

float SaffraProcessor::saturate (float x)
{
    saturate (&x, 1);
    return x;
}

void SaffraProcessor::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const bool limiterOn = useLimiter.getValue() != 0.0f;
    const bool filterOn = filterMix.getValue() != 0.0f;
    const int n = buffer.getNumSamples();
    const int channels = juce::jmin (2, buffer.getNumChannels());
    // The frame hands over blocks no longer than prepared, so resizing never allocates.
    if (n == 0 || channels == 0 || n > capacity)
        return;

    // A stereo block goes through the path in place; a mono one feeds both
    // sides of it from the work buffer (whose channel 1 is never read).
    const bool inPlace = buffer.getNumChannels() == 2;
    auto& path = inPlace ? buffer : work;
    if (! inPlace)
    {
        if (work.getNumSamples() != n)
            work.setSize (2, n, false, false, true);
        if (buffer.hasBeenCleared())
            work.clear();
        else
            for (int c = 0; c < 2; ++c)
                work.copyFrom (c, 0, buffer, 0, 0, n);
    }
    // The equaliser's frame takes non-finite and damaging samples out before
    // its filters, and out of what it hands on, so no bad sample reaches a
    // state here either. Settled and without MIDI, it runs in place with the
    // bits its whole frame would give.
    if (! (midi.isEmpty() && equaliser.processSettledBlock (path)))
        equaliser.processBlock (path, midi);

    if (limiterOn)
        for (int c = 0; c < 2; ++c)
            saturate (path.getWritePointer (c), n);

    if (filterOn)
    {
        // Into the block; a mono block's second side runs on in place.
        const float* inputs[2] = { path.getReadPointer (0), path.getReadPointer (1) };
        float* outputs[2] = { buffer.getWritePointer (0), path.getWritePointer (1) };
        lowPass.process (inputs, outputs, n);
    }
    else if (! inPlace)
        buffer.copyFrom (0, 0, work, 0, 0, n);
}

void SaffraProcessor::writeExtraState (juce::ValueTree tree)
{
    compressor.writeStateInto (tree);
    equaliser.writeStateInto (tree);
}

void SaffraProcessor::readExtraState (juce::ValueTree tree)
{
    compressor.loadState (tree);
    equaliser.loadState (tree);
}
