#include "effects/dynamics/VeyraAP.h"
#include "services/OutsideInt.h"

#include "dsp/GainFromDecibels.h"
#include "dsp/SvfPair.h"
#include "dsp/VectorMath.h"
#include "effects/dynamics/VeyraUI.h"
#include "services/KovaConstants.h"
#include "services/MySharedData.h"
#include "ui/AP_Editor.h"
#include "ui/StyleSheet.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #define KOVA_VEYRA_LANES_SSE 1
#else
 #define KOVA_VEYRA_LANES_SSE 0
#endif
#if KOVA_VEYRA_LANES_SSE && (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
 #include <immintrin.h>
 #define KOVA_VEYRA_LANES_AVX2 1
#else
 #define KOVA_VEYRA_LANES_AVX2 0
#endif

// The crossover pipeline's steps are inlined into its loop: called, they
// would take the filter states they capture out of registers into memory,
// where each sample waits for them to be stored and read again.
#if defined(__GNUC__) || defined(__clang__)
 #define KOVA_VEYRA_INLINE __attribute__ ((always_inline))
#else
 #define KOVA_VEYRA_INLINE
#endif

namespace
{
constexpr float crossoverQ = 0.70710677f;
const juce::Identifier bankBKey ("bankB");
// 20 log10 (2): a level's dB from its base-2 logarithm; and back, log2 (10) / 20.
constexpr float veyraAPDecibelsPerOctave = 6.0205999f;
constexpr float octavesPerDecibel = 0.16609640f;


// 20 log10, -100 for nothing, never below -100.
float decibelsOf (float value)
{
    return value > 0.0f ? juce::jmax (-100.0f, 20.0f * std::log10 (value)) : -100.0f;
}

void offer (LockFreeQueue& queue, float value)
{
    queue.write (&value, 1);
}

void makeSwitch (MidiParam& param, const char* shown, juce::Colour colour, float defaultValue)
{
    param.makeSwitch (MidiParam::toggleSwitch);
    param.setName (shown, false);
    param.setPlainValue (0.0f);
    param.setDefaultValue (defaultValue, true);
    if (auto* object = param.getValueObject())
        object->setColour (colour, true);
}
} // namespace

VeyraAP::VeyraAP()
    : InternalPlugin (BusesProperties().withInput ("In", juce::AudioChannelSet::stereo(), true)
                                       .withOutput ("Out", juce::AudioChannelSet::stereo(), true)),
      loCrossover ("Lo Crossover", spectrumFrequencyRange),
      hiCrossover ("Hi Crossover", spectrumFrequencyRange)
{
    effectType = effectTypeNumber;

    mix.setValueNormalised (1.0f, false);
    preGain.setUnits ("dB");
    preGain.setPlainValue (0.0f);
    preGain.setDefaultValue (0.0f, false);
    for (auto [param, value] : { std::pair { &loCrossover, 20.0f }, { &hiCrossover, 20000.0f } })
    {
        param->setUnits ("Hz");
        param->setPlainValue (value);
        param->setDefaultValue (value, false);
    }
    morph.setUnits ("%");
    morph.setPlainValue (0.0f);
    morph.setEnabled (false); // as the "morphEnabled" state reads when never set
    drive.setUnits ("dB");
    drive.setPlainValue (0.0f);
    drive.setDefaultValue (0.0f, false);
    attack.setUnits ("ms");
    attack.setSkewForCentre (10.0f);
    attack.setPlainValue (10.0f);
    attack.setDefaultValue (10.0f, false);
    release.setUnits ("ms");
    release.setRange (0.01f, 5000.0f);
    release.setSkewForCentre (100.0f);
    release.setPlainValue (100.0f);
    release.setDefaultValue (100.0f, false);
    smooth.setUnits ("ms");
    smooth.setSkewForCentre (1.0f);
    smooth.setPlainValue (1.0f);
    postGain.setName ("Post", false);
    postGain.setUnits ("dB");
    postGain.setSkewForCentre (0.0f);
    postGain.setPlainValue (0.0f);
    postGain.setDefaultValue (0.0f, false);
    makeSwitch (autoMakeup, "Auto", juce::Colour (0xff800080), 0.0f);
    makeSwitch (autoRelease, "Auto", juce::Colour (0xff800080), 0.0f);
    makeSwitch (usePeak, "Peak", juce::Colour (0xfff5f5f5), 1.0f);

    for (auto* p : { &enabled, &mix, &preGain, &loCrossover, &hiCrossover, &morph, &drive, &attack, &release, &smooth,
                     &postGain, &autoMakeup, &autoRelease, &usePeak })
        addParam (p);

    for (int bank = 0; bank < 2; ++bank)
        addDefaultPoints (bank);
    for (auto* queue : { &inputLevelQueue, &outputLevelQueue, &gainQueue, &rawInputQueue, &rawOutputQueue, &detectorOutputQueue })
        (*queue)->resize (1000);

    registerParameters();
}

VeyraAP::~VeyraAP()
{
    shutDown();
}

void VeyraAP::resetToDefaultCurve (int bank)
{
    auto& curve = curveBanks[(size_t) bank];
    {
        const juce::ScopedLock lock (curve.getLock());
        curve.getPoints().clear();
        for (const auto& [x, y] : { std::pair { 0.0f, 0.0f }, { 1.0f, 1.0f } })
        {
            auto* point = curve.getPoints().add (new CurvePoint());
            point->x = x;
            point->y = y;
        }
    }
    addDefaultPoints (bank);
    sendChangeMessage();
}

void VeyraAP::addDefaultPoints (int bank)
{
    auto& curve = curveBanks[(size_t) bank];
    {
        const juce::ScopedLock lock (curve.getLock());
        for (const auto& [x, y] : { std::pair { 0.0f, 0.0f }, { 0.333f, 0.667f }, { 1.0f, 0.95f } })
        {
            auto* point = curve.getPoints().add (new CurvePoint());
            point->x = x;
            point->y = y;
        }
    }
    curve.updatePath (0.0f, 1.0f);
    buildCurveTable (bank);
}

void VeyraAP::setPlayHead (juce::AudioPlayHead* head)
{
    InternalPlugin::setPlayHead (head);
    analyser.setPlayHead (head);
}

juce::AudioProcessorEditor* VeyraAP::createEditor()
{
    if (auto* sheet = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
        sheet->setSeedColour (juce::Colour (0xff808000).withBrightness (0.1f));
    return new AP_Editor (createInternalEditor(), this);
}

juce::Component* VeyraAP::createInternalEditor()
{
    return new VeyraUI (*this);
}

void VeyraAP::selectBankB (bool useB)
{
    bankB.store (useB);
    setStateProperty (bankBKey, useB);
}

//==============================================================================
void VeyraAP::buildCurveTable (int bank)
{
    auto& curve = curveBanks[(size_t) bank];
    const juce::ScopedLock lock (curve.getLock());
    auto& table = gainTables[(size_t) bank];
    for (int i = 0; i < curveTableSize; ++i)
        table[(size_t) i] = -(-60.0f + 60.0f * curve.evaluate ((float) i / (float) (curveTableSize - 1), false));
    tableGeneration[(size_t) bank].fetch_add (1);
}

void VeyraAP::takeNewTables()
{
    for (int bank = 0; bank < 2; ++bank)
    {
        const int generation = tableGeneration[(size_t) bank].load();
        if (generation == audioTableGeneration[(size_t) bank])
            continue;
        const juce::ScopedTryLock lock (curveBanks[(size_t) bank].getLock());
        if (! lock.isLocked())
            continue; // being rebuilt: the next block takes it
        audioTables[(size_t) bank] = gainTables[(size_t) bank];
        const auto& table = audioTables[(size_t) bank];
        for (int i = 0; i < curveTableSize; ++i)
        {
            auto& step = curveSteps[(size_t) i];
            step[(size_t) (2 * bank)] = table[(size_t) i];
            step[(size_t) (2 * bank + 1)] = table[(size_t) juce::jmin (i + 1, curveTableSize - 1)];
        }
        audioTableGeneration[(size_t) bank] = tableGeneration[(size_t) bank].load();
    }
}

float VeyraAP::applyBandCurve (float level, float morphAmount) const
{
    return bandCurve (gainTables, level, morphAmount);
}

float VeyraAP::bandCurve (const Tables& tables, float level, float morphAmount)
{
    return bandCurveAt (tables, decibelsOf (level), morphAmount);
}

float VeyraAP::bandCurveAt (const Tables& tables, float levelDb, float morphAmount)
{
    const float inDb = juce::jlimit (-60.0f, 0.0f, levelDb);
    constexpr int n = curveTableSize;
    // Within the table (any finite level) the remainders are plain
    // differences, and as exact.
    const float unwrapped = (float) (n - 1) * (1.0f - inDb / -60.0f) + (float) n;
    const float pos = unwrapped >= (float) n && unwrapped < (float) (2 * n) ? unwrapped - (float) n
                                                                            : std::fmod (unwrapped, (float) n);
    const float whole = std::floor (pos);
    const int below = (int) whole, above = pos > whole ? below + 1 : below;
    const float f = pos >= 0.0f ? pos - whole : std::fmod (pos, 1.0f);
    float out[2];
    for (int k = 0; k < 2; ++k)
    {
        const auto& table = tables[(size_t) k];
        const float a = below >= 0 && below < n ? table[(size_t) below] : 0.0f;
        const float b = above >= 0 && above < n ? table[(size_t) above] : 0.0f;
        out[k] = -(a + f * (b - a));
    }
    return (1.0f - morphAmount) * out[0] + morphAmount * out[1] - inDb;
}

bool VeyraAP::setCrossover (float lo, float hi)
{
    const float low = juce::jlimit (20.0f, 18000.0f, lo);
    const float high = hi < low + 10.0f ? low + 10.0f : juce::jmin (hi, 20000.0f);
    // The same edges give the same coefficients; a NaN never compares equal.
    if (crossoverTuned && low == tunedLow && high == tunedHigh)
        return false;
    crossoverTuned = true;
    tunedLow = low;
    tunedHigh = high;
    setSvfCoefficients (sections[0], low, crossoverQ, 0.0f);
    setSvfCoefficients (sections[3], high, crossoverQ, 0.0f);
    for (int k : { 1, 2 })
    {
        sections[(size_t) k].g = sections[0].g;
        sections[(size_t) k].R = sections[0].R;
        sections[(size_t) (k + 3)].g = sections[3].g;
        sections[(size_t) (k + 3)].R = sections[3].R;
    }
    return true;
}

//==============================================================================
namespace
{
// Four float lanes: the left and right channel of a sample side by side in
// lanes 0 and 1, and in the crossover a second filter section of the same
// sample in lanes 2 and 3. Each lane does plain float arithmetic in the
// order written, so it has the bits the same steps give on single floats.
struct VeyraQuad
{
#if KOVA_VEYRA_LANES_SSE
    __m128 v;
    static VeyraQuad of (float a, float b, float c, float d) noexcept { return { _mm_set_ps (d, c, b, a) }; }
    static VeyraQuad all (float x) noexcept                          { return { _mm_set1_ps (x) }; }
    static VeyraQuad loadPair (const float* p) noexcept              { return { _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (p))) }; }
    static VeyraQuad load (const float* p) noexcept                  { return { _mm_loadu_ps (p) }; }
    void storePair (float* p) const noexcept                         { _mm_store_sd (reinterpret_cast<double*> (p), _mm_castps_pd (v)); }
    void store (float* p) const noexcept                             { _mm_storeu_ps (p, v); }
    float lane (int i) const noexcept                                { alignas (16) float x[4]; _mm_store_ps (x, v); return x[i]; }
    float first() const noexcept                                     { return _mm_cvtss_f32 (v); }
    float second() const noexcept                                    { return _mm_cvtss_f32 (_mm_shuffle_ps (v, v, 1)); }
    // -x, lane by lane (the sign flipped, as unary minus does).
    VeyraQuad negated() const noexcept                               { return { _mm_xor_ps (v, _mm_set1_ps (-0.0f)) }; }
    // a's lanes 0 and 1, then b's lanes 0 and 1.
    static VeyraQuad lowHalves (VeyraQuad a, VeyraQuad b) noexcept   { return { _mm_movelh_ps (a.v, b.v) }; }
    // Lanes 2 and 3 in lanes 0 and 1 (and kept in 2 and 3).
    VeyraQuad upperHalf() const noexcept                             { return { _mm_movehl_ps (v, v) }; }
    // a > b ? a : b and a < b ? a : b, lane by lane.
    static VeyraQuad larger (VeyraQuad a, VeyraQuad b) noexcept      { return { _mm_max_ps (a.v, b.v) }; }
    static VeyraQuad smaller (VeyraQuad a, VeyraQuad b) noexcept     { return { _mm_min_ps (a.v, b.v) }; }
    // a > b ? x : y, lane by lane.
    static VeyraQuad ifGreater (VeyraQuad a, VeyraQuad b, VeyraQuad x, VeyraQuad y) noexcept
    {
        const __m128 mask = _mm_cmpgt_ps (a.v, b.v);
        return { _mm_or_ps (_mm_and_ps (mask, x.v), _mm_andnot_ps (mask, y.v)) };
    }
    VeyraQuad magnitude() const noexcept { return { _mm_and_ps (v, _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff))) }; }
    // Towards zero: the floor of a value that is not negative.
    void truncate (int* out) const noexcept { _mm_storeu_si128 (reinterpret_cast<__m128i*> (out), _mm_cvttps_epi32 (v)); }
    static VeyraQuad ofInts (const int* in) noexcept { return { _mm_cvtepi32_ps (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (in))) }; }
    // Rows to columns.
    static void transpose (VeyraQuad& a, VeyraQuad& b, VeyraQuad& c, VeyraQuad& d) noexcept { _MM_TRANSPOSE4_PS (a.v, b.v, c.v, d.v); }
    friend VeyraQuad operator+ (VeyraQuad a, VeyraQuad b) noexcept { return { _mm_add_ps (a.v, b.v) }; }
    friend VeyraQuad operator- (VeyraQuad a, VeyraQuad b) noexcept { return { _mm_sub_ps (a.v, b.v) }; }
    friend VeyraQuad operator* (VeyraQuad a, VeyraQuad b) noexcept { return { _mm_mul_ps (a.v, b.v) }; }
    friend VeyraQuad operator/ (VeyraQuad a, VeyraQuad b) noexcept { return { _mm_div_ps (a.v, b.v) }; }
#else
    float x[4];
    template <typename Fn> static VeyraQuad each (Fn&& fn) noexcept { VeyraQuad r; for (int i = 0; i < 4; ++i) r.x[i] = fn (i); return r; }
    static VeyraQuad of (float a, float b, float c, float d) noexcept { return { { a, b, c, d } }; }
    static VeyraQuad all (float v) noexcept                          { return { { v, v, v, v } }; }
    static VeyraQuad loadPair (const float* p) noexcept              { return { { p[0], p[1], 0.0f, 0.0f } }; }
    static VeyraQuad load (const float* p) noexcept                  { return { { p[0], p[1], p[2], p[3] } }; }
    void storePair (float* p) const noexcept                         { p[0] = x[0]; p[1] = x[1]; }
    void store (float* p) const noexcept                             { for (int i = 0; i < 4; ++i) p[i] = x[i]; }
    float lane (int i) const noexcept                                { return x[i]; }
    float first() const noexcept                                     { return x[0]; }
    float second() const noexcept                                    { return x[1]; }
    VeyraQuad negated() const noexcept                               { return each ([this] (int i) { return -x[i]; }); }
    static VeyraQuad lowHalves (VeyraQuad a, VeyraQuad b) noexcept   { return { { a.x[0], a.x[1], b.x[0], b.x[1] } }; }
    VeyraQuad upperHalf() const noexcept                             { return { { x[2], x[3], x[2], x[3] } }; }
    static VeyraQuad larger (VeyraQuad a, VeyraQuad b) noexcept      { return each ([&] (int i) { return a.x[i] > b.x[i] ? a.x[i] : b.x[i]; }); }
    static VeyraQuad smaller (VeyraQuad a, VeyraQuad b) noexcept     { return each ([&] (int i) { return a.x[i] < b.x[i] ? a.x[i] : b.x[i]; }); }
    static VeyraQuad ifGreater (VeyraQuad a, VeyraQuad b, VeyraQuad p, VeyraQuad q) noexcept
    {
        return each ([&] (int i) { return a.x[i] > b.x[i] ? p.x[i] : q.x[i]; });
    }
    VeyraQuad magnitude() const noexcept { return each ([this] (int i) { return std::abs (x[i]); }); }
    void truncate (int* out) const noexcept { for (int i = 0; i < 4; ++i) out[i] = (int) x[i]; }
    static VeyraQuad ofInts (const int* in) noexcept { return each ([in] (int i) { return (float) in[i]; }); }
    static void transpose (VeyraQuad& a, VeyraQuad& b, VeyraQuad& c, VeyraQuad& d) noexcept
    {
        const VeyraQuad rows[4] = { a, b, c, d };
        VeyraQuad* columns[4] = { &a, &b, &c, &d };
        for (int i = 0; i < 4; ++i)
            for (int k = 0; k < 4; ++k)
                columns[i]->x[k] = rows[k].x[i];
    }
    friend VeyraQuad operator+ (VeyraQuad a, VeyraQuad b) noexcept { return each ([&] (int i) { return a.x[i] + b.x[i]; }); }
    friend VeyraQuad operator- (VeyraQuad a, VeyraQuad b) noexcept { return each ([&] (int i) { return a.x[i] - b.x[i]; }); }
    friend VeyraQuad operator* (VeyraQuad a, VeyraQuad b) noexcept { return each ([&] (int i) { return a.x[i] * b.x[i]; }); }
    friend VeyraQuad operator/ (VeyraQuad a, VeyraQuad b) noexcept { return each ([&] (int i) { return a.x[i] / b.x[i]; }); }
#endif
};

// Two double lanes, the left and right channel.
struct VeyraDuo
{
#if KOVA_VEYRA_LANES_SSE
    __m128d v;
    // Lanes 0 and 1 of q, widened (exactly).
    static VeyraDuo widen (VeyraQuad q) noexcept            { return { _mm_cvtps_pd (q.v) }; }
    static VeyraDuo of (double a, double b) noexcept        { return { _mm_set_pd (b, a) }; }
    static VeyraDuo load (const double* p) noexcept         { return { _mm_loadu_pd (p) }; }
    void store (double* p) const noexcept                   { _mm_storeu_pd (p, v); }
    // Rounded to float in lanes 0 and 1, as a cast rounds.
    VeyraQuad narrow() const noexcept                       { return { _mm_cvtpd_ps (v) }; }
    double lane (int i) const noexcept                      { return i == 0 ? _mm_cvtsd_f64 (v) : _mm_cvtsd_f64 (_mm_unpackhi_pd (v, v)); }
    VeyraDuo root() const noexcept                          { return { _mm_sqrt_pd (v) }; }
    // a > b ? a : b, lane by lane.
    static VeyraDuo larger (VeyraDuo a, VeyraDuo b) noexcept { return { _mm_max_pd (a.v, b.v) }; }
    friend VeyraDuo operator+ (VeyraDuo a, VeyraDuo b) noexcept { return { _mm_add_pd (a.v, b.v) }; }
    friend VeyraDuo operator- (VeyraDuo a, VeyraDuo b) noexcept { return { _mm_sub_pd (a.v, b.v) }; }
    friend VeyraDuo operator* (VeyraDuo a, VeyraDuo b) noexcept { return { _mm_mul_pd (a.v, b.v) }; }
    friend VeyraDuo operator/ (VeyraDuo a, VeyraDuo b) noexcept { return { _mm_div_pd (a.v, b.v) }; }
#else
    double x[2];
    static VeyraDuo widen (VeyraQuad q) noexcept            { return { { (double) q.x[0], (double) q.x[1] } }; }
    static VeyraDuo of (double a, double b) noexcept        { return { { a, b } }; }
    static VeyraDuo load (const double* p) noexcept         { return { { p[0], p[1] } }; }
    void store (double* p) const noexcept                   { p[0] = x[0]; p[1] = x[1]; }
    VeyraQuad narrow() const noexcept                       { return VeyraQuad::of ((float) x[0], (float) x[1], 0.0f, 0.0f); }
    double lane (int i) const noexcept                      { return x[i]; }
    VeyraDuo root() const noexcept                          { return { { std::sqrt (x[0]), std::sqrt (x[1]) } }; }
    static VeyraDuo larger (VeyraDuo a, VeyraDuo b) noexcept { return { { a.x[0] > b.x[0] ? a.x[0] : b.x[0], a.x[1] > b.x[1] ? a.x[1] : b.x[1] } }; }
    friend VeyraDuo operator+ (VeyraDuo a, VeyraDuo b) noexcept { return { { a.x[0] + b.x[0], a.x[1] + b.x[1] } }; }
    friend VeyraDuo operator- (VeyraDuo a, VeyraDuo b) noexcept { return { { a.x[0] - b.x[0], a.x[1] - b.x[1] } }; }
    friend VeyraDuo operator* (VeyraDuo a, VeyraDuo b) noexcept { return { { a.x[0] * b.x[0], a.x[1] * b.x[1] } }; }
    friend VeyraDuo operator/ (VeyraDuo a, VeyraDuo b) noexcept { return { { a.x[0] / b.x[0], a.x[1] / b.x[1] } }; }
#endif
};

// Two crossover sections stepped at once, both channels each: the first in
// lanes 0 and 1, the second in lanes 2 and 3 (one section alone is held in
// both halves). The steps are SvfPair's, which keep SvfSection::step's bits.
struct VeyraSectionPair
{
    struct Outputs
    {
        VeyraQuad low, high;
    };

#if KOVA_VEYRA_LANES_SSE && KOVA_SVF_PAIR_SSE
    SvfPair lanes;

    void load (const SvfSection& a, const SvfSection& b) noexcept  { lanes.load (a, b); }
    void tune (const SvfSection& a, const SvfSection& b) noexcept  { lanes.retune (a, b); }
    void store (SvfSection& a, SvfSection& b) const noexcept       { lanes.store (a, b); }
    void storeFirst (SvfSection& a) const noexcept
    {
        SvfSection copy = a;
        lanes.store (a, copy);
    }
    Outputs step (VeyraQuad x) noexcept
    {
        const auto out = lanes.step ({ x.v });
        return { { out.low.v }, { out.high.v } };
    }
#else
    SvfPair first, second;

    void load (const SvfSection& a, const SvfSection& b) noexcept  { first.load (a); second.load (b); }
    void tune (const SvfSection& a, const SvfSection& b) noexcept  { first.retune (a); second.retune (b); }
    void store (SvfSection& a, SvfSection& b) const noexcept       { first.store (a); second.store (b); }
    void storeFirst (SvfSection& a) const noexcept                 { first.store (a); }
    Outputs step (VeyraQuad x) noexcept
    {
        const auto one = first.step (SvfPair::Value::of (x.lane (0), x.lane (1)));
        const auto two = second.step (SvfPair::Value::of (x.lane (2), x.lane (3)));
        return { VeyraQuad::of (one.low.left(), one.low.right(), two.low.left(), two.low.right()),
                 VeyraQuad::of (one.high.left(), one.high.right(), two.high.left(), two.high.right()) };
    }
#endif
};

// Two crossover sections, both channels each, as VeyraSectionPair holds
// them (the first in lanes 0 and 1, the second in 2 and 3), with a step
// that may leave some lanes as they were: the lanes of a section whose
// sample is not there yet, or no more. The arithmetic is SvfSection::step's
// in its order, lane by lane.
struct VeyraSkewedSections
{
    VeyraQuad gain, feedback, denominator, s1, s2;

    struct Outputs
    {
        VeyraQuad low, high;
    };

    void load (const SvfSection& a, const SvfSection& b) noexcept
    {
        const auto lanes = [] (float forA, float forB) { return VeyraQuad::of (forA, forA, forB, forB); };
        gain = lanes (a.g, b.g);
        feedback = lanes (2.0f * a.R + a.g, 2.0f * b.R + b.g);
        denominator = lanes (1.0f + 2.0f * a.R * a.g + a.g * a.g, 1.0f + 2.0f * b.R * b.g + b.g * b.g);
        s1 = VeyraQuad::of (a.s1[0], a.s1[1], b.s1[0], b.s1[1]);
        s2 = VeyraQuad::of (a.s2[0], a.s2[1], b.s2[0], b.s2[1]);
    }

    void store (SvfSection& a, SvfSection& b) const noexcept
    {
        a.s1[0] = s1.lane (0);
        a.s1[1] = s1.lane (1);
        b.s1[0] = s1.lane (2);
        b.s1[1] = s1.lane (3);
        a.s2[0] = s2.lane (0);
        a.s2[1] = s2.lane (1);
        b.s2[0] = s2.lane (2);
        b.s2[1] = s2.lane (3);
    }

    Outputs step (VeyraQuad x) noexcept
    {
        const auto high = (x - feedback * s1 - s2) / denominator;
        const auto band = gain * high + s1;
        s1 = band + gain * high;
        const auto low = gain * band + s2;
        s2 = low + gain * band;
        return { low, high };
    }

    // Lanes whose `active` is not above 0 keep their states.
    Outputs step (VeyraQuad x, VeyraQuad active) noexcept
    {
        const auto before1 = s1, before2 = s2;
        const auto out = step (x);
        const auto zero = VeyraQuad::all (0.0f);
        s1 = VeyraQuad::ifGreater (active, zero, s1, before1);
        s2 = VeyraQuad::ifGreater (active, zero, s2, before2);
        return out;
    }
};

// The detector over a block of the band, after the crossover is done with
// it: its running sums and envelopes are chains of their own, which the
// crossover's longer ones would hold up sample by sample in one loop. Its
// window of the last `window` samples: the running sum of squares (double)
// and the magnitudes, then the level and the envelope.
struct VeyraDetector
{
    const float* band;
    double* squares;
    float* magnitudes;
    float* envelopes;
    // With automatic release the envelopes are worked out after; the levels wait here.
    float* rmsLevels;
    float* peakLevels;
    int window;
    // Dividing by a power of two is multiplying by its inverse, to the bit.
    bool powerOfTwo;
    VeyraDuo length, inverseLength;
    VeyraQuad attack, release;

    template <bool detecting, bool byPeak, bool byAutoRelease>
    void run (int n, VeyraDuo& sumInOut, VeyraQuad& envelopeInOut) const noexcept
    {
        // Locals: values read through the members would be read again after
        // every store of a sample (which may alias them).
        const float* const in = band;
        double* const sq = squares;
        float* const mags = magnitudes;
        float* const out = envelopes;
        float* const rmsOut = rmsLevels;
        float* const peakOut = peakLevels;
        const int w = window;
        const bool shift = powerOfTwo;
        const auto divisor = length, factor = inverseLength;
        const auto up = attack, down = release;
        const auto zero = VeyraDuo::of (0.0, 0.0);
        auto runningSum = sumInOut;
        auto envelope = envelopeInOut;
        for (int i = 0; i < n; ++i)
        {
            const auto middle = VeyraQuad::loadPair (in + 2 * i);
            const auto square = VeyraDuo::widen (middle) * VeyraDuo::widen (middle);
            square.store (sq + 2 * (w + i));
            middle.magnitude().storePair (mags + 2 * (w + i));
            auto level = VeyraQuad::all (0.0f);
            if constexpr (detecting)
            {
                runningSum = VeyraDuo::larger (runningSum - VeyraDuo::load (sq + 2 * i) + square, zero);
                VeyraQuad rms = level, peak = level;
                if constexpr (byAutoRelease || ! byPeak)
                    rms = (shift ? runningSum * factor : runningSum / divisor).root().narrow();
                if constexpr (byAutoRelease || byPeak)
                    for (int k = 1; k <= w; ++k)
                        peak = VeyraQuad::larger (VeyraQuad::loadPair (mags + 2 * (i + k)), peak);
                level = byPeak ? peak : rms;
                if constexpr (byAutoRelease)
                {
                    rms.storePair (rmsOut + 2 * i);
                    peak.storePair (peakOut + 2 * i);
                }
            }
            else if constexpr (byAutoRelease)
            {
                level.storePair (rmsOut + 2 * i);
                level.storePair (peakOut + 2 * i);
            }
            if constexpr (! byAutoRelease)
            {
                envelope = (envelope - level) * VeyraQuad::ifGreater (level, envelope, up, down) + level;
                envelope.storePair (out + 2 * i);
            }
        }
        sumInOut = runningSum;
        envelopeInOut = envelope;
    }
};

#if KOVA_VEYRA_LANES_AVX2
// computeBandGains' curve loop eight at a time where the processor has
// AVX2: the same steps lane by lane (no fused multiply-adds), so the same
// bits. steps holds four floats per table index. Returns how many it did.
__attribute__ ((target ("avx2"))) int curveGainsEightWide (const float* steps, float* curveDb, float* gains, int count,
                                                           float morphAmount) noexcept
{
    const __m256 zero = _mm256_setzero_ps(), floorDb = _mm256_set1_ps (-100.0f);
    const __m256 perDecibel = _mm256_set1_ps (octavesPerDecibel);
    const __m256 lowestDb = _mm256_set1_ps (-60.0f), minusSixty = _mm256_set1_ps (-60.0f);
    const __m256 one = _mm256_set1_ps (1.0f), stepCount = _mm256_set1_ps ((float) (VeyraAP::curveTableSize - 1));
    const __m256 tableLength = _mm256_set1_ps ((float) VeyraAP::curveTableSize);
    const __m256 morphB = _mm256_set1_ps (morphAmount), morphA = _mm256_set1_ps (1.0f - morphAmount);
    const __m256 sign = _mm256_set1_ps (-0.0f);
    int i = 0;
    for (; i + 8 <= count; i += 8)
    {
        const __m256 levelDb = _mm256_max_ps (_mm256_loadu_ps (curveDb + i), floorDb);
        const __m256 inDb = _mm256_min_ps (zero, _mm256_max_ps (lowestDb, levelDb));
        const __m256 pos = _mm256_sub_ps (_mm256_add_ps (_mm256_mul_ps (stepCount, _mm256_sub_ps (one, _mm256_div_ps (inDb, minusSixty))),
                                                         tableLength),
                                          tableLength);
        const __m256i whole = _mm256_cvttps_epi32 (pos);
        const __m256 f = _mm256_sub_ps (pos, _mm256_cvtepi32_ps (whole));
        alignas (32) int below[8];
        _mm256_store_si256 (reinterpret_cast<__m256i*> (below), whole);
        // Lane k's step in the lower half, lane k + 4's in the upper.
        __m256 aA = _mm256_set_m128 (_mm_loadu_ps (steps + 4 * below[4]), _mm_loadu_ps (steps + 4 * below[0]));
        __m256 bA = _mm256_set_m128 (_mm_loadu_ps (steps + 4 * below[5]), _mm_loadu_ps (steps + 4 * below[1]));
        __m256 aB = _mm256_set_m128 (_mm_loadu_ps (steps + 4 * below[6]), _mm_loadu_ps (steps + 4 * below[2]));
        __m256 bB = _mm256_set_m128 (_mm_loadu_ps (steps + 4 * below[7]), _mm_loadu_ps (steps + 4 * below[3]));
        {
            // Rows to columns within each half, as _MM_TRANSPOSE4_PS does.
            const __m256 t0 = _mm256_unpacklo_ps (aA, bA), t1 = _mm256_unpackhi_ps (aA, bA);
            const __m256 t2 = _mm256_unpacklo_ps (aB, bB), t3 = _mm256_unpackhi_ps (aB, bB);
            aA = _mm256_shuffle_ps (t0, t2, _MM_SHUFFLE (1, 0, 1, 0));
            bA = _mm256_shuffle_ps (t0, t2, _MM_SHUFFLE (3, 2, 3, 2));
            aB = _mm256_shuffle_ps (t1, t3, _MM_SHUFFLE (1, 0, 1, 0));
            bB = _mm256_shuffle_ps (t1, t3, _MM_SHUFFLE (3, 2, 3, 2));
        }
        const __m256 outA = _mm256_xor_ps (_mm256_add_ps (aA, _mm256_mul_ps (f, _mm256_sub_ps (bA, aA))), sign);
        const __m256 outB = _mm256_xor_ps (_mm256_add_ps (aB, _mm256_mul_ps (f, _mm256_sub_ps (bB, aB))), sign);
        const __m256 db = _mm256_sub_ps (_mm256_add_ps (_mm256_mul_ps (morphA, outA), _mm256_mul_ps (morphB, outB)), inDb);
        _mm256_storeu_ps (curveDb + i, db);
        _mm256_storeu_ps (gains + i, _mm256_mul_ps (db, perDecibel));
    }
    return i;
}

// The floor's lanes to silence, eight at a time; returns how many it did.
__attribute__ ((target ("avx2"))) int floorsEightWide (const float* curveDb, float* gains, int count) noexcept
{
    const __m256 floorDb = _mm256_set1_ps (-100.0f);
    int i = 0;
    for (; i + 8 <= count; i += 8)
    {
        const __m256 above = _mm256_cmp_ps (_mm256_loadu_ps (curveDb + i), floorDb, _CMP_GT_OS);
        _mm256_storeu_ps (gains + i, _mm256_and_ps (above, _mm256_loadu_ps (gains + i)));
    }
    return i;
}
#endif

int curveGainsEight (const float* steps, float* curveDb, float* gains, int count, float morphAmount) noexcept
{
#if KOVA_VEYRA_LANES_AVX2
    if (VectorMath::hasAvx2())
        return curveGainsEightWide (steps, curveDb, gains, count, morphAmount);
#endif
    juce::ignoreUnused (steps, curveDb, gains, count, morphAmount);
    return 0;
}

int floorsEight (const float* curveDb, float* gains, int count) noexcept
{
#if KOVA_VEYRA_LANES_AVX2
    if (VectorMath::hasAvx2())
        return floorsEightWide (curveDb, gains, count);
#endif
    juce::ignoreUnused (curveDb, gains, count);
    return 0;
}
} // namespace

void VeyraAP::prepareInternal (double sampleRate, int blockSize)
{
    rate = sampleRate;
    const int block = juce::jmax (1, blockSize);
    analyser.prepareToPlay (sampleRate, block);
    if (inputCopy.getNumChannels() != 2 || inputCopy.getNumSamples() != block)
        inputCopy.setSize (2, block);
    for (auto* scratch : { &bandLanes, &restLanes, &envelopeLanes, &gainLanes, &curveLanes })
        scratch->assign ((size_t) (2 * block + 4), 0.0f);

    const int ramp = (int) std::floor (sampleRate * 0.02);
    for (auto* smoother : { &loCrossoverSmoother, &hiCrossoverSmoother, &preGainSmoother, &driveSmoother, &outputGainSmoother })
    {
        smoother->reset (ramp);
        smoother->setCurrentAndTargetValue (smoother->getTargetValue());
    }
    loCrossoverSmoother.setCurrentAndTargetValue (juce::jlimit (20.0f, 20000.0f, loCrossover.getPlainValue()));
    hiCrossoverSmoother.setCurrentAndTargetValue (juce::jlimit (30.0f, 18000.0f, hiCrossover.getPlainValue()));

    for (auto& section : sections)
    {
        section.sampleRate = sampleRate;
        section.reset();
    }
    crossoverTuned = false; // a new rate: the same edges give other coefficients
    if (sampleRate > 0.0)
        setCrossover (loCrossoverSmoother.getCurrentValue(), hiCrossoverSmoother.getCurrentValue());

    const int window = (int) (sampleRate / 10000.0);
    // The meters' window, as long as the detector's (a rate below 10 kHz
    // keeps the length it had, 1024 at first).
    const int meterWindow = window > 0 ? window : (meterLength > 0 ? meterLength : 1024);
    if (meterWindow != meterLength)
    {
        meterLength = meterWindow;
        meterLanes.assign ((size_t) (2 * (meterWindow + block)), 0.0f);
    }
    else
    {
        meterLanes.resize ((size_t) (2 * (meterLength + block)), 0.0f);
    }

    // The detector window: a new length starts from silence, the same one
    // keeps what it holds (below 10 kHz there is none and the level reads 0).
    // Its history sits in front of each block's values.
    if (window > 0 && window != detectorLength)
    {
        detectorLength = window;
        detectorSums = {};
        detectorSquares.assign ((size_t) (2 * (window + block)), 0.0);
        detectorMagnitudes.assign ((size_t) (2 * (window + block)), 0.0f);
    }
    else
    {
        detectorSquares.resize ((size_t) (2 * (detectorLength + block)), 0.0);
        detectorMagnitudes.resize ((size_t) (2 * (detectorLength + block)), 0.0f);
    }
}

void VeyraAP::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    if (enabled.getValue() == 0.0f)
        return;
    const int n = buffer.getNumSamples();
    // A mono block is processed on its one channel; nothing reads a channel
    // the block does not have.
    const int channels = juce::jmin (2, buffer.getNumChannels());
    if (n == 0 || channels == 0)
        return;

    // The analyser, the meters and the curve's dots only feed the editor:
    // with none open they are left out, but for the little that keeps the
    // displays right when one opens (the meters' window, the counters).
    const bool watched = openViews.load (std::memory_order_relaxed) > 0;
    if (watched)
        analyser.processInternal (buffer, midi);
    takeNewTables();

    if ((int) bandLanes.size() < 2 * n + 4)
        return; // not prepared for this length

    const auto position = sharedData->playHead.getPosition();
    const bool playing = position.hasValue() && position->getIsPlaying();
    const bool automaticMakeup = autoMakeup.getValue() == 1.0f;

    loCrossoverSmoother.setTargetValue (loCrossover.getPlainValue());
    hiCrossoverSmoother.setTargetValue (hiCrossover.getPlainValue());
    preGainSmoother.setTargetValue (gainFromDecibels (preGain.getPlainValue()));
    preGainSmoother.skip (n);
    buffer.applyGain (0, n, preGainSmoother.getCurrentValue());

    float* left = buffer.getWritePointer (0);
    float* right = buffer.getWritePointer (channels - 1);
    if (automaticMakeup)
    {
        // The RMS of each channel, as AudioBuffer::getRMSLevel works it out,
        // both channels side by side.
        if (buffer.hasBeenCleared())
        {
            inputRms = {};
        }
        else
        {
            VeyraDuo sum = VeyraDuo::of (0.0, 0.0);
            for (int i = 0; i < n; ++i)
            {
                const auto x = VeyraQuad::of (left[i], right[i], 0.0f, 0.0f);
                sum = sum + VeyraDuo::widen (x * x);
            }
            for (size_t c = 0; c < 2; ++c)
                inputRms[c] = (float) std::sqrt (sum.lane ((int) c) / n);
        }
    }
    // Unwatched, only the input samples the meters' window keeps are copied.
    const int meterFrom = watched ? 0 : juce::jmax (0, n - meterLength);
    if (playing)
    {
        if (inputCopy.getNumSamples() != n || inputCopy.getNumChannels() != channels)
            inputCopy.setSize (channels, n, true, true, true); // never longer than prepared
        for (int c = 0; c < channels; ++c)
            inputCopy.copyFrom (c, meterFrom, buffer, c, meterFrom, n - meterFrom);
    }

    // A mono block runs its one channel in both lanes; the second lane's
    // states are put back after it.
    const std::array<SvfSection, 6> sectionsBefore = sections;
    const float envelopeBefore = detectorEnvelope[1];
    const double smoothedBefore = smoothedGain[1], sumBefore = detectorSums[1];
    const int window = detectorLength;
    constexpr int longestKeptWindow = 64; // 640 kHz
    double squaresBefore[longestKeptWindow];
    float magnitudesBefore[longestKeptWindow];
    const bool keepSecondLane = channels < 2 && window <= longestKeptWindow;
    if (keepSecondLane)
        for (int k = 0; k < window; ++k)
        {
            squaresBefore[k] = detectorSquares[(size_t) (2 * k + 1)];
            magnitudesBefore[k] = detectorMagnitudes[(size_t) (2 * k + 1)];
        }

    driveSmoother.setTargetValue (gainFromDecibels (drive.getPlainValue()));
    driveSmoother.skip (n);
    const float driveGain = driveSmoother.getCurrentValue();

    runCrossoverAndDetector (left, right, n, driveGain);
    computeBandGains (n);
    applyBandGains (left, right, n, channels, playing && watched, automaticMakeup);

    if (channels < 2)
    {
        for (size_t k = 0; k < sections.size(); ++k)
        {
            sections[k].s1[1] = sectionsBefore[k].s1[1];
            sections[k].s2[1] = sectionsBefore[k].s2[1];
        }
        detectorEnvelope[1] = envelopeBefore;
        smoothedGain[1] = smoothedBefore;
        detectorSums[1] = sumBefore;
        if (keepSecondLane)
            for (int k = 0; k < window; ++k)
            {
                detectorSquares[(size_t) (2 * k + 1)] = squaresBefore[k];
                detectorMagnitudes[(size_t) (2 * k + 1)] = magnitudesBefore[k];
            }
    }
    for (auto& section : sections)
        section.recoverIfNotFinite();
    // A damaged level must not hold the gain computer for good.
    for (size_t c = 0; c < (size_t) channels; ++c)
        if (! std::isfinite (detectorEnvelope[c]) || ! std::isfinite (smoothedGain[c]))
        {
            detectorEnvelope[c] = 0.0f;
            smoothedGain[c] = 0.0;
        }

    if (playing)
        feedDisplays (buffer, n, channels, watched);

    if (! automaticMakeup)
        outputGainSmoother.setTargetValue (gainFromDecibels (postGain.getPlainValue()));
    outputGainSmoother.skip (n);
    buffer.applyGain (0, n, outputGainSmoother.getCurrentValue());

    limiter.process (buffer);
}

void VeyraAP::runCrossoverAndDetector (const float* left, const float* right, int n, float driveGain)
{
    const bool moving = loCrossoverSmoother.isSmoothing() || hiCrossoverSmoother.isSmoothing();
    if (! moving)
        setCrossover (loCrossoverSmoother.getNextValue(), hiCrossoverSmoother.getNextValue());

    // Sections 1 and 4 alone (in both halves), 2 with 3 and 5 with 6.
    VeyraSectionPair first, lowSplit, fourth, highSplit;
    first.load (sections[0], sections[0]);
    lowSplit.load (sections[1], sections[2]);
    fourth.load (sections[3], sections[3]);
    highSplit.load (sections[4], sections[5]);

    const int window = detectorLength;
    const bool peakDetection = usePeak.getPlainValue() != 0.0f;
    const bool automaticRelease = autoRelease.getPlainValue() != 0.0f;
    const double t = 1.0 / rate;
    const float a = (float) std::exp (-1000.0 * t / attack.getPlainValue());
    const float r = (float) std::exp (-1000.0 * t / juce::jmax (1.0e-6f, release.getPlainValue()));
    const auto attackLanes = VeyraQuad::all (a), releaseLanes = VeyraQuad::all (r);
    const auto drive = VeyraQuad::all (driveGain);
    const auto length = VeyraDuo::of ((double) window, (double) window);
    // Dividing by a power of two is multiplying by its inverse, to the bit.
    const bool powerOfTwo = window > 0 && (window & (window - 1)) == 0;
    const auto inverseLength = VeyraDuo::of (1.0 / (double) juce::jmax (1, window), 1.0 / (double) juce::jmax (1, window));

    double* squares = detectorSquares.data();
    float* magnitudes = detectorMagnitudes.data();
    float* band = bandLanes.data();
    float* rest = restLanes.data();
    float* envelopes = envelopeLanes.data();
    // With automatic release the envelopes are worked out after, one channel
    // after the other; the levels wait here.
    float* rmsLevels = gainLanes.data();
    float* peakLevels = curveLanes.data();
    VeyraDuo sum = VeyraDuo::load (detectorSums.data());
    VeyraQuad env = VeyraQuad::of (detectorEnvelope[0], detectorEnvelope[1], 0.0f, 0.0f);

    // The filters' states and the detector's sums live in locals of each
    // loop: vector values in members or captured variables would be stored
    // and read again around every store of a sample (which may alias them),
    // and a call in the loop (a gliding crossover's tuning) spills them.
    const auto crossover = [&] (auto glideTag)
    {
        constexpr bool gliding = decltype (glideTag)::value;
        auto one = first, two = lowSplit, four = fourth, five = highSplit;
        for (int i = 0; i < n; ++i)
        {
            if constexpr (gliding)
                if (setCrossover (loCrossoverSmoother.getNextValue(), hiCrossoverSmoother.getNextValue()))
                {
                    one.tune (sections[0], sections[0]);
                    two.tune (sections[1], sections[2]);
                    four.tune (sections[3], sections[3]);
                    five.tune (sections[4], sections[5]);
                }
            const auto x = VeyraQuad::of (left[i], right[i], left[i], right[i]);
            const auto split = one.step (x);
            const auto lowAndHp3 = two.step (VeyraQuad::lowHalves (split.low, split.high)); // lp2 | hp3
            const auto upper = four.step (lowAndHp3.high.upperHalf());
            const auto middleAndHigh = five.step (VeyraQuad::lowHalves (upper.low, upper.high)); // lp5 | hp6
            (lowAndHp3.low + middleAndHigh.high.upperHalf()).storePair (rest + 2 * i);
            (middleAndHigh.low * drive).storePair (band + 2 * i);
        }
        first = one;
        lowSplit = two;
        fourth = four;
        highSplit = five;
    };
    // A still crossover runs its six sections as a pipeline of three
    // registers, each a sample behind the one feeding it: section 1 on
    // sample i with section 4 on i - 2, sections 2 and 3 on i - 1, sections
    // 5 and 6 on i - 3. Every section sees the inputs and does the steps it
    // would in the plain order; only the three steps of a turn no longer
    // wait for each other. The first and last three turns leave the lanes
    // of samples outside the block as they are.
    const auto pipeline = [&]() KOVA_VEYRA_INLINE
    {
        VeyraSkewedSections stageOne, stageTwo, stageThree;
        stageOne.load (sections[0], sections[3]);
        stageTwo.load (sections[1], sections[2]);
        stageThree.load (sections[4], sections[5]);
        const auto none = VeyraQuad::all (0.0f);
        VeyraQuad fromA = none, fromAHigh = none, hp3 = none, lp2Before = none, lp2 = none;
        const auto turn = [&] (int i, auto maskedTag, VeyraQuad activeA, VeyraQuad activeB, VeyraQuad activeC) KOVA_VEYRA_INLINE
        {
            constexpr bool masked = decltype (maskedTag)::value;
            // Section 1 on sample i, section 4 on sample i - 2 (hp3 of that sample).
            const int at = i < n ? i : n - 1;
            const auto x = VeyraQuad::lowHalves (VeyraQuad::of (left[at], right[at], 0.0f, 0.0f), hp3);
            // Sections 2 and 3 on lp1 and hp1 of sample i - 1; 5 and 6 on lp4 and hp4 of i - 3.
            const auto xb = VeyraQuad::lowHalves (fromA, fromAHigh);
            const auto xc = VeyraQuad::lowHalves (fromA.upperHalf(), fromAHigh.upperHalf());
            VeyraSkewedSections::Outputs oa, ob, oc;
            if constexpr (masked)
            {
                oa = stageOne.step (x, activeA);
                ob = stageTwo.step (xb, activeB);
                oc = stageThree.step (xc, activeC);
            }
            else
            {
                oa = stageOne.step (x);
                ob = stageTwo.step (xb);
                oc = stageThree.step (xc);
            }
            if (i >= 3)
            {
                const int k = i - 3;
                (lp2Before + oc.high.upperHalf()).storePair (rest + 2 * k);
                (oc.low * drive).storePair (band + 2 * k);
            }
            fromA = oa.low;
            fromAHigh = oa.high;
            hp3 = ob.high.upperHalf();
            lp2Before = lp2;
            lp2 = ob.low;
        };
        const auto activeIn = [n] (int sample) { return sample >= 0 && sample < n ? 1.0f : 0.0f; };
        const auto maskedTurn = [&] (int i) KOVA_VEYRA_INLINE
        {
            const float one = activeIn (i), four = activeIn (i - 2), two = activeIn (i - 1), five = activeIn (i - 3);
            turn (i, std::true_type {}, VeyraQuad::of (one, one, four, four), VeyraQuad::all (two), VeyraQuad::all (five));
        };
        const auto all = VeyraQuad::all (1.0f);
        int i = 0;
        for (; i < 3; ++i)
            maskedTurn (i);
        for (; i < n; ++i)
            turn (i, std::false_type {}, all, all, all);
        for (; i < n + 3; ++i)
            maskedTurn (i);
        stageOne.store (sections[0], sections[3]);
        stageTwo.store (sections[1], sections[2]);
        stageThree.store (sections[4], sections[5]);
    };
    if (moving)
        crossover (std::true_type {});
    else
        pipeline();

    // The detector's choices are made once a block, each with a loop of its own.
    const VeyraDetector detector { band, squares, magnitudes, envelopes, rmsLevels, peakLevels, window, powerOfTwo,
                                   length, inverseLength, attackLanes, releaseLanes };
    const auto run = [&] (auto detectingTag, auto peakTag, auto releaseTag)
    {
        detector.run<decltype (detectingTag)::value, decltype (peakTag)::value, decltype (releaseTag)::value> (n, sum, env);
    };
    const auto withRelease = [&] (auto detectingTag, auto peakTag)
    {
        if (automaticRelease)
            run (detectingTag, peakTag, std::true_type {});
        else
            run (detectingTag, peakTag, std::false_type {});
    };
    const auto withPeak = [&] (auto detectingTag)
    {
        if (peakDetection)
            withRelease (detectingTag, std::true_type {});
        else
            withRelease (detectingTag, std::false_type {});
    };
    if (window > 0)
        withPeak (std::true_type {});
    else
        withPeak (std::false_type {});

    if (moving)
    {
        first.storeFirst (sections[0]);
        lowSplit.store (sections[1], sections[2]);
        fourth.storeFirst (sections[3]);
        highSplit.store (sections[4], sections[5]);
    }
    if (window > 0)
    {
        sum.store (detectorSums.data());
        // The window's last samples lead the next block.
        std::memmove (squares, squares + 2 * n, sizeof (double) * (size_t) (2 * window));
        std::memmove (magnitudes, magnitudes + 2 * n, sizeof (float) * (size_t) (2 * window));
    }

    if (! automaticRelease)
    {
        detectorEnvelope[0] = env.lane (0);
        detectorEnvelope[1] = env.lane (1);
        return;
    }
    // Automatic release: the release follows the peak to RMS ratio of the
    // window, sample by sample, and carries over from channel 0 into channel 1.
    float release = r;
    for (int c = 0; c < 2; ++c)
    {
        float e = detectorEnvelope[(size_t) c];
        for (int i = 0; i < n; ++i)
        {
            const float rms = rmsLevels[2 * i + c], peak = peakLevels[2 * i + c];
            const float level = peakDetection ? peak : rms;
            if (rms > 0.0f)
            {
                const float releaseMs = juce::jlimit (0.005f, 5000.0f, 20.0f * peak / rms);
                release = (float) std::exp (-1000.0 * t / releaseMs);
            }
            e = (e - level) * (level > e ? a : release) + level;
            envelopes[2 * i + c] = e;
        }
        detectorEnvelope[(size_t) c] = e;
    }
}

void VeyraAP::computeBandGains (int n)
{
    float morphAmount = bankB.load() ? 1.0f : 0.0f;
    if (morph.isEnabled())
        morphAmount = morph.getPlainValueNormalised();

    // Levels to dB (log2 over the block), dB through the curve, the gain in
    // dB to a factor (exp2 over the block); the curve's floor is silence.
    // Whole groups of four: the lanes are padded, and a padding lane's
    // level, whatever it holds, reads within the table.
    const int count = (2 * n + 3) / 4 * 4;
    float* curveDb = curveLanes.data();
    float* gains = gainLanes.data();
    const float* envelopes = envelopeLanes.data();
    // Normal levels to dB; anything less (no level at all) to the floor.
    VectorMath::levelsToDecibels (envelopes, curveDb, count, std::numeric_limits<float>::min(), -100.0f, veyraAPDecibelsPerOctave);

    const int wide = curveGainsEight (curveSteps.data()->data(), curveDb, gains, count, morphAmount);
    const auto zero = VeyraQuad::all (0.0f), floorDb = VeyraQuad::all (-100.0f);
    const auto perDecibel = VeyraQuad::all (octavesPerDecibel);
    const auto lowestDb = VeyraQuad::all (-60.0f), minusSixty = VeyraQuad::all (-60.0f);
    const auto one = VeyraQuad::all (1.0f), steps = VeyraQuad::all ((float) (curveTableSize - 1));
    const auto tableLength = VeyraQuad::all ((float) curveTableSize);
    const auto morphB = VeyraQuad::all (morphAmount), morphA = VeyraQuad::all (1.0f - morphAmount);
    for (int i = wide; i < count; i += 4)
    {
        // Never below the floor (a level below the normal range reads as the floor too).
        const auto levelDb = VeyraQuad::larger (VeyraQuad::load (curveDb + i), floorDb);
        // Limited to the curve's -60..0 dB, in bandCurveAt's order.
        const auto inDb = VeyraQuad::smaller (zero, VeyraQuad::larger (lowestDb, levelDb));
        // The position one table length up and back, as bandCurveAt
        // unwraps it (for these levels always within the table).
        const auto pos = (steps * (one - inDb / minusSixty) + tableLength) - tableLength;
        alignas (16) int below[4];
        pos.truncate (below);
        const auto f = pos - VeyraQuad::ofInts (below);
        // Each step holds both banks' entries at and after its index: with
        // f = 0 (where bandCurveAt reads one entry twice) the second one
        // adds f times their difference, 0 as well.
        auto aA = VeyraQuad::load (curveSteps[(size_t) below[0]].data());
        auto bA = VeyraQuad::load (curveSteps[(size_t) below[1]].data());
        auto aB = VeyraQuad::load (curveSteps[(size_t) below[2]].data());
        auto bB = VeyraQuad::load (curveSteps[(size_t) below[3]].data());
        VeyraQuad::transpose (aA, bA, aB, bB);
        const auto outA = (aA + f * (bA - aA)).negated();
        const auto outB = (aB + f * (bB - aB)).negated();
        const auto db = morphA * outA + morphB * outB - inDb;
        db.store (curveDb + i);
        (db * perDecibel).store (gains + i);
    }
    VectorMath::exp2 (gains, gains, count);
    for (int i = floorsEight (curveDb, gains, count); i < count; i += 4)
        VeyraQuad::ifGreater (VeyraQuad::load (curveDb + i), floorDb, VeyraQuad::load (gains + i), zero).store (gains + i);
}

void VeyraAP::applyBandGains (float* left, float* right, int n, int channels, bool playing, bool automaticMakeup)
{
    const double t = 1.0 / rate;
    const double s = std::exp (-1000.0 * t / smooth.getPlainValue());
    const float historyRate = juce::jlimit (20.0f, 2000.0f, historyRateHz.load());
    const int curvePointPeriod = juce::jmax (1, (int) (rate / historyRate));
    curvePointCounter %= curvePointPeriod;
    const bool addRest = ! bandOnly.load();

    float* gains = gainLanes.data();
    const float* band = bandLanes.data();
    const float* rest = restLanes.data();
    const float* envelopes = envelopeLanes.data();
    const auto smoothing = VeyraDuo::of (s, s);
    VeyraDuo smoothed = VeyraDuo::load (smoothedGain.data());
    VeyraDuo outputSquares = VeyraDuo::of (0.0, 0.0);
    // Without dots to draw the counter only moves on, by the block.
    const bool dots = playing;
    if (! dots)
        curvePointCounter = (curvePointCounter + n) % curvePointPeriod;
    for (int i = 0; i < n; ++i)
    {
        // The gain smoothing (double), then the band at that gain with the
        // rest of the spectrum added back.
        const auto target = VeyraDuo::widen (VeyraQuad::loadPair (gains + 2 * i));
        smoothed = (smoothed - target) * smoothing + target;
        const auto gain = smoothed.narrow();
        gain.storePair (gains + 2 * i);
        auto out = VeyraQuad::loadPair (band + 2 * i) * gain;
        if (addRest)
            out = out + VeyraQuad::loadPair (rest + 2 * i);
        if (automaticMakeup)
            outputSquares = outputSquares + VeyraDuo::widen (out) * VeyraDuo::widen (out);
        // Right before left: for a mono block both point at channel 0.
        right[i] = out.second();
        left[i] = out.first();

        if (! dots)
            continue;
        if (++curvePointCounter == curvePointPeriod)
            curvePointCounter = 0;
        if (curvePointCounter == 0)
        {
            const float v = juce::jlimit (-60.0f, 0.0f, decibelsOf (envelopes[2 * i] * gain.first()));
            lastCurvePointDb.store (v);
            offer (*detectorOutputQueue, v);
        }
    }
    smoothed.store (smoothedGain.data());

    if (automaticMakeup)
        for (int c = 0; c < channels; ++c)
        {
            const float outRms = (float) std::sqrt (outputSquares.lane (c) / n);
            if (outRms != 0.0f)
                outputGainSmoother.setTargetValue (std::sqrt (inputRms[(size_t) c] / outRms));
        }
}

void VeyraAP::feedDisplays (const juce::AudioBuffer<float>& buffer, int n, int channels, bool watched)
{
    // The meters see the mean magnitude of the two channels, before (after
    // the pre gain) and after the processing: input and output interleaved,
    // after the last meterLength values of the blocks before. Unwatched,
    // only the values the window keeps for the next block are worked out.
    const int window = meterLength;
    const int right = channels - 1;
    float* means = meterLanes.data();
    {
        const float* inLeft = inputCopy.getReadPointer (0);
        const float* inRight = inputCopy.getReadPointer (right);
        const float* outLeft = buffer.getReadPointer (0);
        const float* outRight = buffer.getReadPointer (right);
        float* block = means + 2 * window;
        int i = watched ? 0 : juce::jmax (0, n - window);
       #if KOVA_VEYRA_LANES_SSE
        // Four samples at a time, each lane as below, then interleaved.
        const __m128 half = _mm_set1_ps (0.5f), signless = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        const auto mean = [&] (const float* a, const float* b)
        {
            return _mm_add_ps (_mm_mul_ps (half, _mm_and_ps (_mm_loadu_ps (b + i), signless)),
                               _mm_mul_ps (half, _mm_and_ps (_mm_loadu_ps (a + i), signless)));
        };
        for (; i + 4 <= n; i += 4)
        {
            const __m128 in = mean (inLeft, inRight), out = mean (outLeft, outRight);
            _mm_storeu_ps (block + 2 * i, _mm_unpacklo_ps (in, out));
            _mm_storeu_ps (block + 2 * i + 4, _mm_unpackhi_ps (in, out));
        }
       #endif
        for (; i < n; ++i)
        {
            block[2 * i] = 0.5f * std::abs (inRight[i]) + 0.5f * std::abs (inLeft[i]);
            block[2 * i + 1] = 0.5f * std::abs (outRight[i]) + 0.5f * std::abs (outLeft[i]);
        }
    }

    const float historyRate = juce::jlimit (20.0f, 2000.0f, historyRateHz.load());
    const int period = juce::jmax (1, (int) (2.0 * rate / historyRate));
    const bool peaks = usePeak.getPlainValue() != 0.0f;
    const float* gains = gainLanes.data();
    historyCounter %= period;
    // Values go out at the samples where the counter stands at 0; the
    // meters' RMS and peak are those of the window ending there.
    for (int i = historyCounter == 0 ? 0 : period - historyCounter; watched && i < n; i += period)
    {
        double squares[2] = {};
        float largest[2] = {};
        for (int k = i + 1; k <= i + window; ++k)
            for (int m = 0; m < 2; ++m)
            {
                const float x = means[2 * k + m];
                squares[m] += (double) x * (double) x;
                largest[m] = x > largest[m] ? x : largest[m];
            }
        float rms[2];
        for (int m = 0; m < 2; ++m)
            rms[m] = window > 0 ? (float) std::sqrt (squares[m] / (double) window) : 0.0f;
        offer (*inputLevelQueue, juce::jlimit (-60.0f, 20.0f, decibelsOf (rms[0])));
        offer (*outputLevelQueue, juce::jlimit (-60.0f, 20.0f, decibelsOf (rms[1])));
        offer (*rawInputQueue, peaks ? largest[0] : rms[0]);
        offer (*rawOutputQueue, peaks ? largest[1] : rms[1]);
        offer (*gainQueue, juce::jlimit (-60.0f, 60.0f, decibelsOf (gains[2 * i])));
    }
    historyCounter = (historyCounter + n) % period;
    // The window's last values lead the next block.
    std::memmove (means, means + 2 * n, sizeof (float) * (size_t) (2 * window));
}

//==============================================================================
void VeyraAP::writeExtraState (juce::ValueTree tree)
{
    tree.setProperty ("midCompBy", midCompBy, nullptr);
    tree.setProperty ("sideCompBy", sideCompBy, nullptr);
    tree.setProperty ("useMidSideMode", useMidSideMode, nullptr);
    tree.setProperty ("bandOnly", bandOnly.load(), nullptr);
    writeCurveBank (0, tree, {});
    writeCurveBank (1, tree, "B");
    limiter.writeState (tree);
}

void VeyraAP::readExtraState (juce::ValueTree tree)
{
    // Stored numbers of any origin: only the three routings exist.
    midCompBy = OutsideInt::held (tree.getProperty ("midCompBy", 0), 0, 0, 2);
    sideCompBy = OutsideInt::held (tree.getProperty ("sideCompBy", 2), 2, 0, 2);
    useMidSideMode = (bool) tree.getProperty ("useMidSideMode", false);
    bandOnly.store ((bool) tree.getProperty ("bandOnly", false));

    if (drive.getCurrentRange().end != 48.0f)
    {
        drive.setUnits ("dB");
        drive.setCurrentAndMaxRange (-48.0f, 48.0f);
        drive.setRange (-48.0f, 48.0f);
        drive.setDefaultValue (0.0f, false);
        drive.setPlainValue (0.0f);
    }
    readCurveBank (0, tree, {});
    readCurveBank (1, tree, "B");
    limiter.readState (tree);
    bankB.store ((bool) getStateProperty (bankBKey, false));
    morph.setEnabled ((bool) getStateProperty ("morphEnabled", false));
}

void VeyraAP::writeCurveBank (int bank, juce::ValueTree& tree, const juce::String& suffix)
{
    auto& curve = curveBanks[(size_t) bank];
    const juce::ScopedLock lock (curve.getLock());
    const auto& points = curve.getPoints();
    tree.setProperty ("numCntlPoints" + suffix, points.size(), nullptr);
    for (int i = 0; i < points.size(); ++i)
    {
        const auto* point = points[i];
        auto child = tree.getOrCreateChildWithName ("cntl" + suffix + juce::String (i), nullptr);
        child.getOrCreateChildWithName ("in_dB", nullptr).setProperty ("value", 60.0f * point->x - 60.0f, nullptr);
        child.getOrCreateChildWithName ("out_dB", nullptr).setProperty ("value", 60.0f * point->y - 60.0f, nullptr);
        child.setProperty ("active", point->active, nullptr);
        child.setProperty ("curve_x", 0.5f, nullptr);
        child.setProperty ("curve_y", point->curve_y, nullptr);
        child.setProperty ("curveType", point->curveType, nullptr);
    }
}

void VeyraAP::readCurveBank (int bank, const juce::ValueTree& tree, const juce::String& suffix)
{
    auto& curve = curveBanks[(size_t) bank];
    {
        const juce::ScopedLock lock (curve.getLock());
        const int count = OutsideInt::held (tree.getProperty ("numCntlPoints" + suffix, -1), -1, -1, maxStoredPoints);
        if (count < 0)
        {
            // No points stored for this bank: the default curve, not an empty one.
            resetToDefaultCurve (bank);
            return;
        }
        curve.getPoints().clear();
        // Read without touching the tree being read; a foreign count is capped.
        for (int i = 0; i < juce::jmin (count, maxStoredPoints); ++i)
        {
            const auto child = tree.getChildWithName ("cntl" + suffix + juce::String (i));
            if (! child.isValid())
                continue;
            // A level that is no number is no point; levels beyond the
            // graph's -60..0 dB and bends beyond 0..1 are drawn at its edge.
            const float inDb = child.getChildWithName ("in_dB").getProperty ("value", -60.0f);
            const float outDb = child.getChildWithName ("out_dB").getProperty ("value", -60.0f);
            const float bend = child.getProperty ("curve_y", 0.5f);
            if (! std::isfinite (inDb) || ! std::isfinite (outDb) || ! std::isfinite (bend))
                continue;
            auto* point = curve.getPoints().add (new CurvePoint());
            point->x = juce::jlimit (0.0f, 1.0f, (inDb + 60.0f) / 60.0f);
            point->y = juce::jlimit (0.0f, 1.0f, (outDb + 60.0f) / 60.0f);
            point->active = child.getProperty ("active", false);
            point->curve_x = 0.5f;
            point->curve_y = juce::jlimit (0.0f, 1.0f, bend);
            point->curveType = child.getProperty ("curveType", 0);
        }
        if (curve.getPoints().isEmpty())
        {
            resetToDefaultCurve (bank);
            return;
        }
    }
    curve.updatePath (0.0f, 1.0f);
    buildCurveTable (bank);
    sendChangeMessage();
}
