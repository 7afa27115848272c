#include "effects/time/BitCrusherProcessor.h"

#include "dsp/GainFromDecibels.h"
#include "dsp/VectorMath.h"
#include "effects/time/BitCrusherUI.h"
#include "ui/AP_Editor.h"
#include "ui/StyleSheet.h"
#include "framework/WaveGenMod.h"
#include "services/MySharedData.h"

#include <cmath>
#include <cstdint>
#include <limits>

#if defined (__SSE2__) || defined (_M_X64)
 #include <emmintrin.h>
 #define KOVA_CRUSHER_SSE 1
#else
 #define KOVA_CRUSHER_SSE 0
#endif

// The draws also go sixteen at a time where the processor has the lanes
// (checked at run time), built for that instruction set alone: the
// generator's integer steps exact, the conversions the four-lane ones in
// eight lanes without fused multiply-adds, so the bits are the same.
#if defined (__SSE2__) && defined (__GNUC__) && defined (__x86_64__)
 #include "dsp/WideLanes.h"
 #include <immintrin.h>
 #define KOVA_CRUSHER_WIDE 1
 #define KOVA_CRUSHER_WIDE_CODE __attribute__ ((target ("avx2")))
#else
 #define KOVA_CRUSHER_WIDE 0
#endif

namespace
{
const juce::Identifier filterKey ("filter");
constexpr int firstFilterParameter = 7;
constexpr int firstLfoFront = 13;

// juce::Random's generator and its nextFloat, step for step, with the seed
// in a register: the same numbers, without a call per draw. Two steps at
// once (multiplier and increment squared) let the even and the odd draws
// run as two chains side by side.
struct NoiseDraws
{
    static constexpr std::uint64_t mask = 0xffffffffffffULL, multiplier = 0x5deece66dULL, increment = 11;
    static constexpr std::uint64_t twoStepMultiplier = (multiplier * multiplier) & mask;
    static constexpr std::uint64_t twoStepIncrement = (multiplier * increment + increment) & mask;
    static constexpr std::uint64_t fourStepMultiplier = (twoStepMultiplier * twoStepMultiplier) & mask;
    static constexpr std::uint64_t fourStepIncrement = (twoStepMultiplier * twoStepIncrement + twoStepIncrement) & mask;

    std::uint64_t seed;

    static std::uint64_t step (std::uint64_t s) noexcept { return (s * multiplier + increment) & mask; }
    static std::uint64_t twoSteps (std::uint64_t s) noexcept { return (s * twoStepMultiplier + twoStepIncrement) & mask; }
    static std::uint64_t fourSteps (std::uint64_t s) noexcept { return (s * fourStepMultiplier + fourStepIncrement) & mask; }
    // The 32 bits a draw takes from a seed.
    static std::uint32_t top (std::uint64_t s) noexcept { return (std::uint32_t) (s >> 16); }
    static float uniform (std::uint64_t s) noexcept
    {
        const auto result = (float) (std::uint32_t) (s >> 16) / 4294967296.0f;
        return result == 1.0f ? 1.0f - std::numeric_limits<float>::epsilon() : result;
    }
    float next() noexcept
    {
        seed = step (seed);
        return uniform (seed);
    }

    // The multiplier and increment of `count` steps at once.
    static constexpr std::uint64_t aheadMultiplier (int count) noexcept
    {
        std::uint64_t m = 1;
        for (int i = 0; i < count; ++i)
            m = (m * multiplier) & mask;
        return m;
    }
    static constexpr std::uint64_t aheadIncrement (int count) noexcept
    {
        std::uint64_t c = 0;
        for (int i = 0; i < count; ++i)
            c = (c * multiplier + increment) & mask;
        return c;
    }
};

#if KOVA_CRUSHER_WIDE
// Sixteen chains of the generator, four to a register, each sixteen steps
// at a time: (s x m + c) mod 2^48 from 32-bit products, the product of the
// seed's and the multiplier's high parts falling outside the 48 bits.
KOVA_CRUSHER_WIDE_CODE inline __m256i sixteenSteps (__m256i s) noexcept
{
    constexpr std::uint64_t m = NoiseDraws::aheadMultiplier (16), c = NoiseDraws::aheadIncrement (16);
    const __m256i low = _mm256_set1_epi64x ((long long) (m & 0xffffffffULL));
    const __m256i high = _mm256_set1_epi64x ((long long) (m >> 32));
    const __m256i cross = _mm256_add_epi64 (_mm256_mul_epu32 (_mm256_srli_epi64 (s, 32), low), _mm256_mul_epu32 (s, high));
    const __m256i product = _mm256_add_epi64 (_mm256_mul_epu32 (s, low), _mm256_slli_epi64 (cross, 32));
    return _mm256_and_si256 (_mm256_add_epi64 (product, _mm256_set1_epi64x ((long long) c)),
                             _mm256_set1_epi64x ((long long) NoiseDraws::mask));
}

// NoiseDraws::uniform of eight draws' top bits, as the four-lane loop makes it.
KOVA_CRUSHER_WIDE_CODE inline __m256 uniformsWide (__m256i tops) noexcept
{
    const __m256 high = _mm256_mul_ps (_mm256_cvtepi32_ps (_mm256_srli_epi32 (tops, 16)), _mm256_set1_ps (65536.0f));
    const __m256 u = _mm256_mul_ps (_mm256_add_ps (high, _mm256_cvtepi32_ps (_mm256_and_si256 (tops, _mm256_set1_epi32 (0xffff)))),
                                    _mm256_set1_ps (1.0f / 4294967296.0f));
    const __m256 isOne = _mm256_cmp_ps (u, _mm256_set1_ps (1.0f), _CMP_EQ_OQ);
    return _mm256_or_ps (_mm256_and_ps (isOne, _mm256_set1_ps (1.0f - std::numeric_limits<float>::epsilon())),
                         _mm256_andnot_ps (isOne, u));
}

// The 32-bit tops of eight draws' states (a: draws 0..3, b: 4..7), the
// first (even) draws in the low half, the second ones in the high half: the
// shuffle leaves them in the order 0 1 4 5 2 3 6 7, the permute sorts them.
KOVA_CRUSHER_WIDE_CODE inline __m256i topsWide (__m256i a, __m256i b) noexcept
{
    const __m256 shuffled = _mm256_shuffle_ps (_mm256_castsi256_ps (_mm256_srli_epi64 (a, 16)),
                                               _mm256_castsi256_ps (_mm256_srli_epi64 (b, 16)), _MM_SHUFFLE (2, 0, 2, 0));
    return _mm256_permutevar8x32_epi32 (_mm256_castps_si256 (shuffled), _mm256_setr_epi32 (0, 4, 2, 6, 1, 5, 3, 7));
}

// The draws of the whole groups of eight pairs from the seed start on:
// their uniform numbers into first and second, any first draw's top bits
// of 0 into zeros, the state after the last draw into last. Returns the
// pairs done.
KOVA_CRUSHER_WIDE_CODE int drawPairsWide (std::uint64_t start, int pairs, float* first, float* second,
                                          std::uint32_t& zeros, std::uint64_t& last) noexcept
{
    const int whole = pairs / 8 * 8;
    if (whole == 0)
        return 0;
    alignas (32) std::uint64_t states[16];
    std::uint64_t s = start;
    for (auto& state : states)
        state = s = NoiseDraws::step (s);
    __m256i s0 = _mm256_load_si256 (reinterpret_cast<const __m256i*> (states));
    __m256i s1 = _mm256_load_si256 (reinterpret_cast<const __m256i*> (states + 4));
    __m256i s2 = _mm256_load_si256 (reinterpret_cast<const __m256i*> (states + 8));
    __m256i s3 = _mm256_load_si256 (reinterpret_cast<const __m256i*> (states + 12));
    __m256i anyZero = _mm256_setzero_si256(), lastStates = s3;
    for (int k = 0; k < whole; k += 8)
    {
        const __m256i front = topsWide (s0, s1), back = topsWide (s2, s3);
        const __m256i firsts = _mm256_permute2x128_si256 (front, back, 0x20);
        const __m256i seconds = _mm256_permute2x128_si256 (front, back, 0x31);
        anyZero = _mm256_or_si256 (anyZero, _mm256_cmpeq_epi32 (firsts, _mm256_setzero_si256()));
        _mm256_storeu_ps (first + k, uniformsWide (firsts));
        _mm256_storeu_ps (second + k, uniformsWide (seconds));
        lastStates = s3;
        s0 = sixteenSteps (s0);
        s1 = sixteenSteps (s1);
        s2 = sixteenSteps (s2);
        s3 = sixteenSteps (s3);
    }
    zeros |= (std::uint32_t) _mm256_movemask_epi8 (anyZero);
    _mm256_store_si256 (reinterpret_cast<__m256i*> (states), lastStates);
    last = states[3];
    return whole;
}

// quantise's four-lane loop for the whole groups of eight samples, in eight
// lanes with the same steps; returns the samples done.
KOVA_CRUSHER_WIDE_CODE int quantiseWide (float* x, int n, float scale, float step) noexcept
{
    const __m256 vscale = _mm256_set1_ps (scale), vstep = _mm256_set1_ps (step), zero = _mm256_setzero_ps();
    const __m256 whole = _mm256_set1_ps (8388608.0f);
    const __m256 signless = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
    int j = 0;
    for (; j + 8 <= n; j += 8)
    {
        const __m256 v = _mm256_loadu_ps (x + j);
        const __m256 scaled = _mm256_mul_ps (v, vscale);
        const __m256 small = _mm256_cmp_ps (_mm256_and_ps (scaled, signless), whole, _CMP_LT_OS);
        const __m256 truncated = _mm256_cvtepi32_ps (_mm256_cvttps_epi32 (scaled));
        const __m256 stepped = _mm256_add_ps (_mm256_mul_ps (truncated, vstep), zero);
        const __m256 kept = _mm256_add_ps (v, _mm256_mul_ps (v, zero));
        _mm256_storeu_ps (x + j, _mm256_or_ps (_mm256_and_ps (small, stepped), _mm256_andnot_ps (small, kept)));
    }
    return j;
}
#endif
} // namespace

BitCrusherProcessor::BitCrusherProcessor()
    : InternalPlugin (BusesProperties().withInput ("In", juce::AudioChannelSet::stereo(), true)
                                       .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
{
    noiseBlock.clear();
    effectType = effectTypeNumber;

    mix.setDefaultValue (0.5f, true);
    noise.setUnits ("dB");
    noise.setSkewForCentre (-20.0f);
    noise.setPlainValue (-60.0f);
    noise.setDefaultValue (0.5f, true);
    // The range a restored crusher has: a fresh one and a restored one save alike.
    describeRanges();
    bits.setSkewForCentre (16.0f);
    bits.setDefaultValue (0.5f, true);
    rateReduction.setName ("Rate Redux", false);
    rateReduction.setSkewForCentre (10.0f);
    rateReduction.setPlainValue (1.0f);
    rateReduction.setDefaultValue (0.25f, true);
    noiseMode.makeSwitch (MidiParam::toggleSwitch);
    noiseMode.setPlainValue (1.0f);
    noiseMode.setDefaultValue (1.0f, true);
    spread.setUnits ("%");
    spread.setPlainValue (150.0f);
    spread.setDefaultValue (0.5f, true);
    for (auto* p : { &bits, &rateReduction })
        if (auto* object = p->getValueObject())
            object->integerFlag = true;

    for (auto* p : { &enabled, &mix, &noise, &bits, &rateReduction, &noiseMode, &spread })
        addParam (p);
    for (int i = 0; i < filter.getNumParams(); ++i)
        if (auto* source = filter.getExistingParam (i))
        {
            auto front = std::make_unique<MidiParam> ("Filter " + source->getIdentifier().toString(), *source);
            front->setName ("Filter " + source->getDisplayName(), false);
            addParam (front.get());
            filterParams.push_back (std::move (front));
        }

    // An LFO of the crusher's own on the filter's cutoff, driven by the
    // knobs that front 13..16.
    lfo = getModulatorFor (AutoMod::lfoKind, &filter.freq);
    if (lfo != nullptr)
    {
        lfo->isFixed = true;
        if (auto* wave = dynamic_cast<WaveGenMod*> (lfo.get()); wave != nullptr && filterParams.size() >= 10)
        {
            MidiParam* targets[] = { &wave->getFreqParam(), &wave->getAmpParam(), &wave->getSkewParam(), &wave->getPhaseParam() };
            for (int k = 0; k < 4; ++k)
                filterParams[(size_t) (firstLfoFront - firstFilterParameter + k)]->linkTo (targets[k], true, false);
        }
        lfo->addLink (&filter.freq, 0.5f);
    }
    addParamGroup (8, 16, "Filter");

    filter.loadsDefaultPreset = false;
    filter.addListener (this);
    stereoizer.loadsDefaultPreset = false;
    stereoizer.alwaysApplyMix = true;
    leftScope->resize (scopeSize);
    rightScope->resize (scopeSize);
    registerParameters();
}

BitCrusherProcessor::~BitCrusherProcessor()
{
    filter.removeListener (this);
    shutDown();
}

juce::AudioProcessorEditor* BitCrusherProcessor::createEditor()
{
    if (auto* sheet = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
        sheet->setSeedColour (juce::Colour (0xFF008080).interpolatedWith (juce::Colour (0xFFEE82EE), 0.8f).withBrightness (0.1f));
    return new AP_Editor (createInternalEditor(), this);
}

juce::Component* BitCrusherProcessor::createInternalEditor()
{
    return new BitCrusherUI (this);
}

void BitCrusherProcessor::describeRanges()
{
    bits.setCurrentAndMaxRange (2.0f, 24.0f);
    rateReduction.setCurrentAndMaxRange (1.0f, 200.0f);
}

bool BitCrusherProcessor::isWaitingForDeviceRate() const
{
    return sharedData->deviceSetup.sampleRate == 0.0;
}

void BitCrusherProcessor::setPlayHead (juce::AudioPlayHead* head)
{
    InternalPlugin::setPlayHead (head);
    filter.setPlayHead (head);
    stereoizer.setPlayHead (head);
}

void BitCrusherProcessor::prepareInternal (double sampleRate, int blockSize)
{
    const int block = juce::jmax (1, blockSize);
    filter.prepareToPlay (sampleRate, block);
    stereoizer.prepareToPlay (sampleRate, block);
    work.setSize (2, block);
    noiseBlock.setSize (2, block);
    work.clear();
    noiseBlock.clear();
    noiseValues.assign ((size_t) block, 0.0f);
    const auto pairs = (size_t) (block + 1) / 2;
    for (auto* draws : { &firstDraws, &secondDraws, &radii, &sines, &cosines })
        draws->assign (pairs, 0.0f);
    for (auto* tops : { &firstTops, &secondTops })
        tops->assign (pairs, 0);
    for (auto* values : { &leftScopeValues, &rightScopeValues })
        values->assign ((size_t) block / 10 + 1, 0.0f);
}

void BitCrusherProcessor::quantise (float* x, int n, float b, bool wide)
{
    const float step = 1.0f / std::pow (2.0f, b);
    // Whole bits make the step a power of two: the remainder then only
    // clears low bits, and truncating the scaled sample gives the same value
    // (+0 where a subtraction would have made -0 into +0). Anything else,
    // and samples too large to scale, take the remainder.
    const bool wholeBits = b == std::floor (b) && b >= 0.0f && b < 64.0f;
    if (! wholeBits)
    {
        for (int j = 0; j < n; ++j)
            x[j] = x[j] - std::fmod (x[j], step);
        return;
    }
    const float scale = std::pow (2.0f, b);
    int j = 0;
   #if KOVA_CRUSHER_WIDE
    if (wide && WideLanes::available())
        j = quantiseWide (x, n, scale, step);
   #endif
   #if KOVA_CRUSHER_SSE
    // Four at a time with the same results: a scaled sample of 2^23 or more
    // is whole already (and its sample a multiple of the step), so only the
    // smaller ones are truncated, through the integers; the others keep
    // their sample (x + x * 0: an infinite one becomes NaN, as its
    // remainder made it).
    const __m128 vscale = _mm_set1_ps (scale), vstep = _mm_set1_ps (step), zero = _mm_setzero_ps();
    const __m128 whole = _mm_set1_ps (8388608.0f);
    const __m128 signless = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    for (; j + 4 <= n; j += 4)
    {
        const __m128 v = _mm_loadu_ps (x + j);
        const __m128 scaled = _mm_mul_ps (v, vscale);
        const __m128 small = _mm_cmplt_ps (_mm_and_ps (scaled, signless), whole);
        const __m128 truncated = _mm_cvtepi32_ps (_mm_cvttps_epi32 (scaled));
        const __m128 stepped = _mm_add_ps (_mm_mul_ps (truncated, vstep), zero);
        const __m128 kept = _mm_add_ps (v, _mm_mul_ps (v, zero));
        _mm_storeu_ps (x + j, _mm_or_ps (_mm_and_ps (small, stepped), _mm_andnot_ps (small, kept)));
    }
   #endif
    for (; j < n; ++j)
        x[j] = std::abs (x[j]) < 1.0e18f ? std::trunc (x[j] * scale) * step + 0.0f : x[j] - std::fmod (x[j], step);
}

int BitCrusherProcessor::drawUniforms (int n)
{
    // The draws in four chains (first and second of two pairs), their top
    // bits made into uniform numbers four at a time after; a first draw of
    // 0, once in 2^32, is drawn again, which shifts every later draw: the
    // block is then drawn one draw after the other.
    const int pairs = (n + 1) / 2;
    float* u1 = firstDraws.data();
    float* u2 = secondDraws.data();
    std::uint32_t* top1 = firstTops.data();
    std::uint32_t* top2 = secondTops.data();
    const auto start = (std::uint64_t) noiseRandom.getSeed();
    // The whole groups of eight pairs sixteen draws at a time where the
    // lanes are there; the rest (or all) as below, from where those left.
    int done = 0;
    std::uint64_t second = start;
    std::uint32_t zeros = 0;
   #if KOVA_CRUSHER_WIDE
    if (wideNoiseDraws && WideLanes::available())
        done = drawPairsWide (start, pairs, u1, u2, zeros, second);
   #endif
    std::uint64_t a = NoiseDraws::step (second), b = NoiseDraws::step (a);
    std::uint64_t c = NoiseDraws::step (b), d = NoiseDraws::step (c);
    int k = done;
    for (; k + 2 <= pairs; k += 2)
    {
        top1[k] = NoiseDraws::top (a);
        top2[k] = NoiseDraws::top (b);
        top1[k + 1] = NoiseDraws::top (c);
        top2[k + 1] = NoiseDraws::top (d);
        second = d;
        a = NoiseDraws::fourSteps (a);
        b = NoiseDraws::fourSteps (b);
        c = NoiseDraws::fourSteps (c);
        d = NoiseDraws::fourSteps (d);
    }
    if (k < pairs)
    {
        top1[k] = NoiseDraws::top (a);
        top2[k] = NoiseDraws::top (b);
        second = b;
    }
    // Any first draw of 0, without a branch per draw.
    k = done;
   #if KOVA_CRUSHER_SSE
    __m128i anyZero = _mm_setzero_si128();
    for (; k + 4 <= pairs; k += 4)
        anyZero = _mm_or_si128 (anyZero, _mm_cmpeq_epi32 (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (top1 + k)),
                                                          _mm_setzero_si128()));
    zeros |= (std::uint32_t) _mm_movemask_epi8 (anyZero);
   #endif
    for (; k < pairs; ++k)
        zeros |= top1[k] == 0 ? 1u : 0u;
    const bool zeroDrawn = zeros != 0;

    // (float) of a 32-bit draw as its two halves, each exact, summed with
    // the one rounding the conversion makes; a draw that rounds to 1 is
    // taken just below, as nextFloat does.
    k = done;
   #if KOVA_CRUSHER_SSE
    const __m128i lowHalf = _mm_set1_epi32 (0xffff);
    const __m128 halfScale = _mm_set1_ps (65536.0f), scale = _mm_set1_ps (1.0f / 4294967296.0f);
    const __m128 one = _mm_set1_ps (1.0f), belowOne = _mm_set1_ps (1.0f - std::numeric_limits<float>::epsilon());
    const auto uniforms = [&] (const std::uint32_t* tops, float* out)
    {
        const __m128i v = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (tops));
        const __m128 high = _mm_mul_ps (_mm_cvtepi32_ps (_mm_srli_epi32 (v, 16)), halfScale);
        const __m128 u = _mm_mul_ps (_mm_add_ps (high, _mm_cvtepi32_ps (_mm_and_si128 (v, lowHalf))), scale);
        const __m128 isOne = _mm_cmpeq_ps (u, one);
        _mm_storeu_ps (out, _mm_or_ps (_mm_and_ps (isOne, belowOne), _mm_andnot_ps (isOne, u)));
    };
    for (; k + 4 <= pairs; k += 4)
    {
        uniforms (top1 + k, u1 + k);
        uniforms (top2 + k, u2 + k);
    }
   #endif
    for (; k < pairs; ++k)
    {
        u1[k] = NoiseDraws::uniform ((std::uint64_t) top1[k] << 16);
        u2[k] = NoiseDraws::uniform ((std::uint64_t) top2[k] << 16);
    }
    if (zeroDrawn)
    {
        NoiseDraws draws { start };
        for (k = 0; k < pairs; ++k)
        {
            float u;
            do
                u = draws.next();
            while (! (u > 1.1754944e-38f));
            u1[k] = u;
            u2[k] = draws.next();
        }
        second = draws.seed;
    }
    noiseRandom.setSeed ((juce::int64) second);
    return pairs;
}

void BitCrusherProcessor::skipNoise (int n)
{
    drawUniforms (juce::jlimit (0, (int) noiseValues.size(), n));
}

const std::vector<float>& BitCrusherProcessor::drawNoise (int n)
{
    // The logarithms, roots, sines and cosines go four (or eight) at a time.
    n = juce::jlimit (0, (int) noiseValues.size(), n);
    const int pairs = drawUniforms (n);
    float* u1 = firstDraws.data();
    float* u2 = secondDraws.data();
    int k = 0;

    // r = sqrt (-2 ln u1), with ln u1 = ln 2 x log2 u1; the angle 2 pi u2.
    float* r = radii.data();
    float* sine = sines.data();
    float* cosine = cosines.data();
    VectorMath::log2 (u1, r, pairs);
    constexpr float minusTwoLnTwo = -1.38629436f;
   #if KOVA_CRUSHER_SSE
    // The roots four at a time (correctly rounded, as std::sqrt), with the angles.
    for (; k + 4 <= pairs; k += 4)
    {
        _mm_storeu_ps (r + k, _mm_sqrt_ps (_mm_mul_ps (_mm_set1_ps (minusTwoLnTwo), _mm_loadu_ps (r + k))));
        _mm_storeu_ps (u2 + k, _mm_mul_ps (_mm_set1_ps (juce::MathConstants<float>::twoPi), _mm_loadu_ps (u2 + k)));
    }
   #endif
    for (; k < pairs; ++k)
    {
        r[k] = std::sqrt (minusTwoLnTwo * r[k]);
        u2[k] = juce::MathConstants<float>::twoPi * u2[k];
    }
    VectorMath::sinCos (u2, sine, cosine, pairs);

    float* values = noiseValues.data();
    const int whole = n / 2;
    k = 0;
   #if KOVA_CRUSHER_SSE
    // Four pairs at a time: the cosine's and the sine's products interleaved.
    for (; k + 4 <= whole; k += 4)
    {
        const __m128 radius = _mm_loadu_ps (r + k);
        const __m128 first = _mm_mul_ps (radius, _mm_loadu_ps (cosine + k));
        const __m128 second = _mm_mul_ps (radius, _mm_loadu_ps (sine + k));
        _mm_storeu_ps (values + 2 * k, _mm_unpacklo_ps (first, second));
        _mm_storeu_ps (values + 2 * k + 4, _mm_unpackhi_ps (first, second));
    }
   #endif
    for (; k < whole; ++k)
    {
        values[2 * k] = r[k] * cosine[k];
        values[2 * k + 1] = r[k] * sine[k];
    }
    if (n % 2 != 0) // an odd block's last value: its pair's sine goes unused
        values[n - 1] = r[whole] * cosine[whole];
    return noiseValues;
}

void BitCrusherProcessor::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    if (isWaitingForDeviceRate())
        return;
    const int n = buffer.getNumSamples();
    const int channels = juce::jmin (2, buffer.getNumChannels());
    if (n == 0 || channels == 0 || (int) noiseValues.size() < n)
        return;
    if (work.getNumSamples() != n)
    {
        work.setSize (2, n, false, false, true); // never longer than prepared
        noiseBlock.setSize (2, n, false, false, true);
        work.clear();
        noiseBlock.clear();
    }

    for (int c = 0; c < 2; ++c)
        work.copyFrom (c, 0, buffer, juce::jmin (c, channels - 1), 0, n);

    const float g = juce::jlimit (0.0f, 1.0f, gainFromDecibels (noise.getPlainValue()));
    const float b = bits.getPlainValue();
    const int hold = (int) rateReduction.getPlainValue();
    for (int c = 0; c < 2; ++c)
    {
        float* x = work.getWritePointer (c);
        quantise (x, n, b, wideNoiseDraws);
        // Each run of `hold` samples (counted from the block's start) holds its first.
        if (hold > 1)
            for (int j = 0; j < n; j += hold)
                for (int k = j + 1; k < juce::jmin (n, j + hold); ++k)
                    x[k] = x[j];
    }

    const bool follows = noiseMode.getPlainValue() != 0.0f;
    const float* first = work.getReadPointer (0);
    for (int c = 0; c < 2; ++c)
    {
        float* out = noiseBlock.getWritePointer (c);
        if (g == 0.0f)
        {
            // No noise at all: the values would only be zeros (or NaN where
            // the left channel is not finite, which the filter's frame takes
            // for silence), so only the generator moves on, as the draws
            // would have moved it.
            skipNoise (n);
            juce::FloatVectorOperations::clear (out, n);
            continue;
        }
        drawNoise (n);
        // Scaled, then (in its mode) shaped by the left channel, in that order.
        const float* values = noiseValues.data();
        int j = 0;
       #if KOVA_CRUSHER_SSE
        const __m128 gain = _mm_set1_ps (g);
        if (follows)
            for (; j + 4 <= n; j += 4)
                _mm_storeu_ps (out + j, _mm_mul_ps (_mm_mul_ps (_mm_loadu_ps (values + j), gain), _mm_loadu_ps (first + j)));
        else
            for (; j + 4 <= n; j += 4)
                _mm_storeu_ps (out + j, _mm_mul_ps (_mm_loadu_ps (values + j), gain));
       #endif
        if (follows)
            for (; j < n; ++j)
                out[j] = values[j] * g * first[j];
        else
            for (; j < n; ++j)
                out[j] = values[j] * g;
    }
    // In place on the noise block where the filter's frame has nothing to
    // do beyond its guards (the same results, without its copies).
    if (! filter.processNestedBlock (noiseBlock, midi))
        filter.processBlock (noiseBlock, midi);
    for (int c = 0; c < 2; ++c)
        work.addFrom (c, 0, noiseBlock, c, 0, n);

    const float w = spread.getValue() * 2.0f;
    if (w <= 1.0f)
    {
        float* left = work.getWritePointer (0);
        float* right = work.getWritePointer (1);
        for (int j = 0; j < n; ++j)
        {
            const float m = (left[j] + right[j]) * 0.5f;
            const float s = (right[j] - left[j]) * 0.5f * w;
            left[j] = m - s;
            right[j] = m + s;
        }
    }
    else
    {
        stereoizer.mix.setValueNormalised (w - 1.0f, false);
        stereoizer.width.setValueNormalised (w - 1.0f, false);
        stereoizer.processBlock (work, midi);
    }

    // Exactly every tenth sample of the stream, also across block edges and
    // in blocks shorter than ten.
    int at = scopePhase, taken = 0;
    const float* left = work.getReadPointer (0);
    const float* right = work.getReadPointer (1);
    for (; at < n && taken < (int) leftScopeValues.size(); at += 10, ++taken)
    {
        leftScopeValues[(size_t) taken] = left[at];
        rightScopeValues[(size_t) taken] = right[at];
    }
    leftScope->write (leftScopeValues.data(), taken);
    rightScope->write (rightScopeValues.data(), taken);
    scopePhase = at - n;

    for (int c = 0; c < channels; ++c)
        buffer.copyFrom (c, 0, work, c, 0, n);
}

void BitCrusherProcessor::audioProcessorChanged (juce::AudioProcessor*, const juce::AudioProcessorListener::ChangeDetails& details)
{
    if (details.programChanged)
        updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withProgramChanged (true));
}

void BitCrusherProcessor::writeExtraState (juce::ValueTree tree)
{
    auto child = tree.getOrCreateChildWithName (filterKey, nullptr);
    filter.writeStateInto (child);
}

void BitCrusherProcessor::readExtraState (juce::ValueTree tree)
{
    // The filter finds its own state in the child it wrote it into: handed
    // that state itself, it found nothing and kept what it had (its switch
    // came back on whatever was saved).
    const auto child = tree.getChildWithName (filterKey);
    if (child.getChildWithName (filter.getSanitisedName()).isValid())
        filter.loadState (child);
    describeRanges();
    sendChangeMessage();
}
