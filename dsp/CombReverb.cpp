#include "dsp/CombReverb.h"

#include <algorithm>
#include <limits>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #define KOVA_COMB_REVERB_SSE 1
#else
 #define KOVA_COMB_REVERB_SSE 0
#endif

#if KOVA_COMB_REVERB_SSE && (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
 #include <immintrin.h>
 #define KOVA_COMB_REVERB_AVX 1
#else
 #define KOVA_COMB_REVERB_AVX 0
#endif

namespace
{
// Four floats, each lane rounded as a lone float operation would round it.
struct Quad
{
#if KOVA_COMB_REVERB_SSE
    __m128 v;
    static Quad load (const float* p) noexcept           { return { _mm_loadu_ps (p) }; }
    static Quad all (float x) noexcept                   { return { _mm_set1_ps (x) }; }
    static Quad of (float a, float b, float c, float d) noexcept { return { _mm_setr_ps (a, b, c, d) }; }
    void store (float* p) const noexcept                 { _mm_storeu_ps (p, v); }
    friend Quad operator+ (Quad a, Quad b) noexcept      { return { _mm_add_ps (a.v, b.v) }; }
    friend Quad operator- (Quad a, Quad b) noexcept      { return { _mm_sub_ps (a.v, b.v) }; }
    friend Quad operator* (Quad a, Quad b) noexcept      { return { _mm_mul_ps (a.v, b.v) }; }
    static void transpose (Quad& a, Quad& b, Quad& c, Quad& d) noexcept { _MM_TRANSPOSE4_PS (a.v, b.v, c.v, d.v); }
#else
    float x[4];
    static Quad load (const float* p) noexcept           { return { { p[0], p[1], p[2], p[3] } }; }
    static Quad all (float s) noexcept                   { return { { s, s, s, s } }; }
    static Quad of (float a, float b, float c, float d) noexcept { return { { a, b, c, d } }; }
    void store (float* p) const noexcept                 { std::copy (x, x + 4, p); }
    friend Quad operator+ (Quad a, Quad b) noexcept      { return { { a.x[0] + b.x[0], a.x[1] + b.x[1], a.x[2] + b.x[2], a.x[3] + b.x[3] } }; }
    friend Quad operator- (Quad a, Quad b) noexcept      { return { { a.x[0] - b.x[0], a.x[1] - b.x[1], a.x[2] - b.x[2], a.x[3] - b.x[3] } }; }
    friend Quad operator* (Quad a, Quad b) noexcept      { return { { a.x[0] * b.x[0], a.x[1] * b.x[1], a.x[2] * b.x[2], a.x[3] * b.x[3] } }; }
    static void transpose (Quad& a, Quad& b, Quad& c, Quad& d) noexcept
    {
        Quad* rows[4] = { &a, &b, &c, &d };
        for (int i = 0; i < 4; ++i)
            for (int j = i + 1; j < 4; ++j)
                std::swap (rows[i]->x[j], rows[j]->x[i]);
    }
#endif
};

// The engine's guard against denormal feedback: adding and taking away 0.1
// rounds tiny values to zero (and every small one to a multiple of 2^-27),
// which the output bits depend on.
inline Quad settle (Quad x) noexcept
{
    const auto tenth = Quad::all (0.1f);
    return (x + tenth) - tenth;
}

inline float settle (float x) noexcept
{
    x += 0.1f;
    x -= 0.1f;
    return x;
}

constexpr short combTunings[CombReverb::numCombs] = { 1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617 };
constexpr short allPassTunings[CombReverb::numAllPasses] = { 556, 441, 341, 225 };
constexpr int stereoSpread = 23;
constexpr double smoothSeconds = 0.01;
} // namespace

struct CombReverb::Ramps
{
    bool combsMoving = false, gainsMoving = false;
    float damp = 0.0f, keep = 0.0f, feedback = 0.0f, dry = 0.0f, wet1 = 0.0f, wet2 = 0.0f;
    // keep = 1 - damp, per sample while the combs' settings move.
    alignas (16) float dampAt[stretch], keepAt[stretch], feedbackAt[stretch];
    alignas (16) float dryAt[stretch], wet1At[stretch], wet2At[stretch];
};

void CombReverb::DelayLine::setSize (int newSize, bool mirrored)
{
    newSize = std::max (1, newSize);
    const size_t slots = (size_t) newSize + (mirrored ? (size_t) mirror : 0);
    if (newSize != size || buffer.size() != slots)
    {
        index = 0;
        buffer.assign (slots, 0.0f);
        size = newSize;
    }
    clear();
}

void CombReverb::DelayLine::copyFrontToMirror() noexcept
{
    std::copy (buffer.begin(), buffer.begin() + mirror, buffer.begin() + size);
}

void CombReverb::DelayLine::copyMirrorToFront() noexcept
{
    std::copy (buffer.begin() + size, buffer.begin() + size + mirror, buffer.begin());
}

void CombReverb::DelayLine::clear() noexcept
{
    std::fill (buffer.begin(), buffer.end(), 0.0f);
}

CombReverb::CombReverb()
{
    setParameters (Parameters());
    setSampleRate (44100.0);
}

void CombReverb::setParameters (const Parameters& p)
{
    constexpr float wetScale = 3.0f, dryScale = 2.0f;
    const float wet = p.wetLevel * wetScale;
    dryGain.setTargetValue (p.dryLevel * dryScale);
    wetGain1.setTargetValue (0.5f * wet * (1.0f + p.width));
    wetGain2.setTargetValue (0.5f * wet * (1.0f - p.width));
    const bool frozen = p.freezeMode >= 0.5f;
    gain = frozen ? 0.0f : 0.015f;
    parameters = p;
    updateDamping();
}

void CombReverb::updateDamping() noexcept
{
    if (parameters.freezeMode >= 0.5f)
    {
        damping.setTargetValue (0.0f);
        feedback.setTargetValue (1.0f);
    }
    else
    {
        damping.setTargetValue (parameters.damping * 0.4f);
        feedback.setTargetValue (parameters.roomSize * 0.28f + 0.7f);
    }
}

void CombReverb::setSampleRate (double sampleRate)
{
    jassert (sampleRate > 0.0);
    const int rate = (int) sampleRate;
    for (int i = 0; i < numCombs; ++i)
    {
        combLines[0][i].setSize ((rate * combTunings[i]) / 44100, true);
        combLines[1][i].setSize ((rate * (combTunings[i] + stereoSpread)) / 44100, true);
    }
    for (int i = 0; i < numAllPasses; ++i)
    {
        allPassLines[0][i].setSize ((rate * allPassTunings[i]) / 44100, true);
        allPassLines[1][i].setSize ((rate * (allPassTunings[i] + stereoSpread)) / 44100, true);
    }
    int shortest = std::numeric_limits<int>::max();
    for (auto& channel : allPassLines)
        for (auto& line : channel)
            shortest = std::min (shortest, line.size);
    allPassesInOnePass = KOVA_COMB_REVERB_AVX && shortest >= shortestAllPassInOnePass;
    std::fill (std::begin (combLast), std::end (combLast), 0.0f);
    for (auto* smoother : { &damping, &feedback, &dryGain, &wetGain1, &wetGain2 })
        smoother->reset (sampleRate, smoothSeconds);
}

void CombReverb::reset() noexcept
{
    for (int c = 0; c < 2; ++c)
    {
        for (auto& line : combLines[c])
            line.clear();
        for (auto& line : allPassLines[c])
            line.clear();
    }
    std::fill (std::begin (combLast), std::end (combLast), 0.0f);
}

void CombReverb::fillRamps (Ramps& ramps, int count) noexcept
{
    ramps.combsMoving = damping.isSmoothing() || feedback.isSmoothing();
    if (ramps.combsMoving)
    {
        for (int i = 0; i < count; ++i)
        {
            ramps.dampAt[i] = damping.getNextValue();
            ramps.keepAt[i] = 1.0f - ramps.dampAt[i];
            ramps.feedbackAt[i] = feedback.getNextValue();
        }
    }
    else
    {
        ramps.damp = damping.getTargetValue();
        ramps.keep = 1.0f - ramps.damp;
        ramps.feedback = feedback.getTargetValue();
    }

    ramps.gainsMoving = dryGain.isSmoothing() || wetGain1.isSmoothing() || wetGain2.isSmoothing();
    if (ramps.gainsMoving)
    {
        for (int i = 0; i < count; ++i)
        {
            ramps.dryAt[i] = dryGain.getNextValue();
            ramps.wet1At[i] = wetGain1.getNextValue();
            ramps.wet2At[i] = wetGain2.getNextValue();
        }
    }
    else
    {
        ramps.dry = dryGain.getTargetValue();
        ramps.wet1 = wetGain1.getTargetValue();
        ramps.wet2 = wetGain2.getTargetValue();
    }
}

namespace
{
// The sixteen combs over `count` samples in which none of their lines wraps.
// Each comb reads what it wrote its length ago, adds it to its channel's sum,
// damps it with a one-pole low-pass and writes the input plus the damped
// value times the feedback. The sums and the writes run four samples at a
// time per comb; the low-passes, which depend sample on sample, run four
// combs at a time, the samples turned between the two layouts, and the four
// groups' low-passes take turns so that their chains overlap.
template <bool moving>
void runCombStretch (float* const* lines, float* last, const float* input, float* sumL, float* sumR, int count,
                     const float* dampAt, const float* keepAt, const float* feedbackAt,
                     float damp, float keep, float feedback) noexcept
{
    const auto steadyDamp = Quad::all (damp), steadyKeep = Quad::all (keep), steadyFeedback = Quad::all (feedback);
    const auto zero = Quad::all (0.0f);
    Quad state[4] = { Quad::load (last), Quad::load (last + 4), Quad::load (last + 8), Quad::load (last + 12) };

    int t = 0;
    for (; t + 4 <= count; t += 4)
    {
        Quad y[16];
        #pragma GCC unroll 16
        for (int c = 0; c < 16; ++c)
            y[c] = Quad::load (lines[c] + t);
        // The channel sums in comb order, as one comb after the other adds.
        (((((((zero + y[0]) + y[1]) + y[2]) + y[3]) + y[4]) + y[5]) + y[6] + y[7]).store (sumL + t);
        (((((((zero + y[8]) + y[9]) + y[10]) + y[11]) + y[12]) + y[13]) + y[14] + y[15]).store (sumR + t);

        #pragma GCC unroll 16
        for (int g = 0; g < 4; ++g)
            Quad::transpose (y[4 * g], y[4 * g + 1], y[4 * g + 2], y[4 * g + 3]);
        #pragma GCC unroll 16
        for (int k = 0; k < 4; ++k)
        {
            const auto keepNow = moving ? Quad::all (keepAt[t + k]) : steadyKeep;
            const auto dampNow = moving ? Quad::all (dampAt[t + k]) : steadyDamp;
            #pragma GCC unroll 16
            for (int g = 0; g < 4; ++g)
            {
                state[g] = settle (y[4 * g + k] * keepNow + state[g] * dampNow);
                y[4 * g + k] = state[g];
            }
        }
        #pragma GCC unroll 16
        for (int g = 0; g < 4; ++g)
            Quad::transpose (y[4 * g], y[4 * g + 1], y[4 * g + 2], y[4 * g + 3]);

        const auto x = Quad::load (input + t);
        const auto fb = moving ? Quad::load (feedbackAt + t) : steadyFeedback;
        #pragma GCC unroll 16
        for (int c = 0; c < 16; ++c)
            settle (x + y[c] * fb).store (lines[c] + t);
    }
    for (; t < count; ++t)
    {
        float sums[2] = { 0.0f, 0.0f };
        for (int c = 0; c < 16; ++c)
            sums[c / 8] += lines[c][t];
        sumL[t] = sums[0];
        sumR[t] = sums[1];
        const auto keepNow = Quad::all (moving ? keepAt[t] : keep);
        const auto dampNow = Quad::all (moving ? dampAt[t] : damp);
        const auto x = Quad::all (input[t]);
        const auto fb = Quad::all (moving ? feedbackAt[t] : feedback);
        for (int g = 0; g < 4; ++g)
        {
            float* const* group = lines + 4 * g;
            const auto y = Quad::of (group[0][t], group[1][t], group[2][t], group[3][t]);
            state[g] = settle (y * keepNow + state[g] * dampNow);
            alignas (16) float written[4];
            settle (x + state[g] * fb).store (written);
            for (int k = 0; k < 4; ++k)
                group[k][t] = written[k];
        }
    }
    for (int g = 0; g < 4; ++g)
        state[g].store (last + 4 * g);
}

#if KOVA_COMB_REVERB_AVX
// The 4 × 4 turn of runCombStretch in each half of a 256-bit register.
 #define KOVA_COMB_TRANSPOSE_HALVES(r0, r1, r2, r3)            \
    {                                                           \
        const __m256 t0 = _mm256_unpacklo_ps (r0, r1);          \
        const __m256 t1 = _mm256_unpackhi_ps (r0, r1);          \
        const __m256 t2 = _mm256_unpacklo_ps (r2, r3);          \
        const __m256 t3 = _mm256_unpackhi_ps (r2, r3);          \
        r0 = _mm256_shuffle_ps (t0, t2, _MM_SHUFFLE (1, 0, 1, 0)); \
        r1 = _mm256_shuffle_ps (t0, t2, _MM_SHUFFLE (3, 2, 3, 2)); \
        r2 = _mm256_shuffle_ps (t1, t3, _MM_SHUFFLE (1, 0, 1, 0)); \
        r3 = _mm256_shuffle_ps (t1, t3, _MM_SHUFFLE (3, 2, 3, 2)); \
    }

// Four floats from `low` and four from `high` as one register.
__attribute__ ((target ("avx"), always_inline)) inline __m256 halves (const float* low, const float* high) noexcept
{
    return _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_loadu_ps (low)), _mm_loadu_ps (high), 1);
}

// runCombStretch's steps of four samples with a left comb and the right comb
// eight further on in the two halves of one register: row r of the first
// pair holds combs r and 8 + r, row r of the second combs 4 + r and 12 + r.
// Each lane does the same operations in the same order, so the bits are the
// same; the instructions halve and the states stay in registers. Built for
// AVX alone and called only where the processor has it. Returns how many
// samples it took (a multiple of four); the states are stored in `last`.
template <bool moving>
__attribute__ ((target ("avx"))) int runCombStepsWide (float* const* lines, float* last, const float* input,
                                                        float* sumL, float* sumR, int count, const float* dampAt,
                                                        const float* keepAt, const float* feedbackAt, float damp,
                                                        float keep, float feedback) noexcept
{
    const __m256 tenth = _mm256_set1_ps (0.1f);
    const __m256 steadyDamp = _mm256_set1_ps (damp), steadyKeep = _mm256_set1_ps (keep);
    const __m256 steadyFeedback = _mm256_set1_ps (feedback);
    // Groups 0 and 2 (left combs 0-3, right combs 8-11), groups 1 and 3.
    __m256 stateA = halves (last, last + 8), stateB = halves (last + 4, last + 12);

    int t = 0;
    for (; t + 4 <= count; t += 4)
    {
        __m256 a0 = halves (lines[0] + t, lines[8] + t), a1 = halves (lines[1] + t, lines[9] + t);
        __m256 a2 = halves (lines[2] + t, lines[10] + t), a3 = halves (lines[3] + t, lines[11] + t);
        __m256 b0 = halves (lines[4] + t, lines[12] + t), b1 = halves (lines[5] + t, lines[13] + t);
        __m256 b2 = halves (lines[6] + t, lines[14] + t), b3 = halves (lines[7] + t, lines[15] + t);

        // Both channel sums in comb order at once.
        __m256 sum = _mm256_add_ps (_mm256_setzero_ps(), a0);
        sum = _mm256_add_ps (_mm256_add_ps (_mm256_add_ps (sum, a1), a2), a3);
        sum = _mm256_add_ps (_mm256_add_ps (_mm256_add_ps (_mm256_add_ps (sum, b0), b1), b2), b3);
        _mm_storeu_ps (sumL + t, _mm256_castps256_ps128 (sum));
        _mm_storeu_ps (sumR + t, _mm256_extractf128_ps (sum, 1));

        KOVA_COMB_TRANSPOSE_HALVES (a0, a1, a2, a3)
        KOVA_COMB_TRANSPOSE_HALVES (b0, b1, b2, b3)
        __m256* rowsA[4] = { &a0, &a1, &a2, &a3 };
        __m256* rowsB[4] = { &b0, &b1, &b2, &b3 };
       #pragma GCC unroll 4
        for (int k = 0; k < 4; ++k)
        {
            const __m256 keepNow = moving ? _mm256_set1_ps (keepAt[t + k]) : steadyKeep;
            const __m256 dampNow = moving ? _mm256_set1_ps (dampAt[t + k]) : steadyDamp;
            stateA = _mm256_add_ps (_mm256_mul_ps (*rowsA[k], keepNow), _mm256_mul_ps (stateA, dampNow));
            stateA = _mm256_sub_ps (_mm256_add_ps (stateA, tenth), tenth);
            *rowsA[k] = stateA;
            stateB = _mm256_add_ps (_mm256_mul_ps (*rowsB[k], keepNow), _mm256_mul_ps (stateB, dampNow));
            stateB = _mm256_sub_ps (_mm256_add_ps (stateB, tenth), tenth);
            *rowsB[k] = stateB;
        }
        KOVA_COMB_TRANSPOSE_HALVES (a0, a1, a2, a3)
        KOVA_COMB_TRANSPOSE_HALVES (b0, b1, b2, b3)

        const __m128 x4 = _mm_loadu_ps (input + t);
        const __m256 x = _mm256_insertf128_ps (_mm256_castps128_ps256 (x4), x4, 1);
        __m256 fb = steadyFeedback;
        if (moving)
        {
            const __m128 f4 = _mm_loadu_ps (feedbackAt + t);
            fb = _mm256_insertf128_ps (_mm256_castps128_ps256 (f4), f4, 1);
        }
        const __m256 rows[8] = { a0, a1, a2, a3, b0, b1, b2, b3 };
       #pragma GCC unroll 8
        for (int r = 0; r < 8; ++r)
        {
            const __m256 written = _mm256_sub_ps (_mm256_add_ps (_mm256_add_ps (x, _mm256_mul_ps (rows[r], fb)), tenth), tenth);
            _mm_storeu_ps (lines[r] + t, _mm256_castps256_ps128 (written));
            _mm_storeu_ps (lines[8 + r] + t, _mm256_extractf128_ps (written, 1));
        }
    }

    _mm_storeu_ps (last, _mm256_castps256_ps128 (stateA));
    _mm_storeu_ps (last + 8, _mm256_extractf128_ps (stateA, 1));
    _mm_storeu_ps (last + 4, _mm256_castps256_ps128 (stateB));
    _mm_storeu_ps (last + 12, _mm256_extractf128_ps (stateB, 1));
    return t;
}
 #undef KOVA_COMB_TRANSPOSE_HALVES
#endif

// The stretch, its steps of four eight to a register where that can be.
template <bool moving>
void runCombStretchOn (bool wide, float* const* lines, float* last, const float* input, float* sumL, float* sumR,
                       int count, const float* dampAt, const float* keepAt, const float* feedbackAt, float damp,
                       float keep, float feedback) noexcept
{
#if KOVA_COMB_REVERB_AVX
    if (wide && count >= 4)
    {
        const int done = runCombStepsWide<moving> (lines, last, input, sumL, sumR, count, dampAt, keepAt, feedbackAt,
                                                   damp, keep, feedback);
        if (done == count)
            return;
        float* rest[16];
        for (int c = 0; c < 16; ++c)
            rest[c] = lines[c] + done;
        runCombStretch<moving> (rest, last, input + done, sumL + done, sumR + done, count - done,
                                moving ? dampAt + done : nullptr, moving ? keepAt + done : nullptr,
                                moving ? feedbackAt + done : nullptr, damp, keep, feedback);
        return;
    }
#else
    juce::ignoreUnused (wide);
#endif
    runCombStretch<moving> (lines, last, input, sumL, sumR, count, dampAt, keepAt, feedbackAt, damp, keep, feedback);
}
} // namespace

namespace
{
#if KOVA_COMB_REVERB_AVX
// Both channels' all-pass chains and the steady mix over `count` samples (a
// multiple of eight), eight at a time, each lane in the operations and order
// of one sample's step: every all-pass reads what it wrote its length ago,
// writes the input plus half of that and passes on the difference. Each
// line's slots run on without a wrap from its pointer (into its copy of its
// first slots, at most). The input is read before the output is written, as
// they may be one block.
__attribute__ ((target ("avx"))) void allPassAndMixSteps (float* const* linesL, float* const* linesR, const float* sumL,
                                                          const float* sumR, const float* inL, const float* inR,
                                                          float* left, float* right, int count, float dry, float wet1,
                                                          float wet2) noexcept
{
    const __m256 half = _mm256_set1_ps (0.5f), tenth = _mm256_set1_ps (0.1f);
    const __m256 dryGain = _mm256_set1_ps (dry), wetGain1 = _mm256_set1_ps (wet1), wetGain2 = _mm256_set1_ps (wet2);
    float* l[CombReverb::numAllPasses];
    float* r[CombReverb::numAllPasses];
    for (int j = 0; j < CombReverb::numAllPasses; ++j)
    {
        l[j] = linesL[j];
        r[j] = linesR[j];
    }
    for (int t = 0; t < count; t += 8)
    {
        __m256 outL = _mm256_loadu_ps (sumL + t), outR = _mm256_loadu_ps (sumR + t);
       #pragma GCC unroll 4
        for (int j = 0; j < CombReverb::numAllPasses; ++j)
        {
            const __m256 heldL = _mm256_loadu_ps (l[j] + t), heldR = _mm256_loadu_ps (r[j] + t);
            _mm256_storeu_ps (l[j] + t, _mm256_sub_ps (_mm256_add_ps (_mm256_add_ps (outL, _mm256_mul_ps (heldL, half)), tenth), tenth));
            _mm256_storeu_ps (r[j] + t, _mm256_sub_ps (_mm256_add_ps (_mm256_add_ps (outR, _mm256_mul_ps (heldR, half)), tenth), tenth));
            outL = _mm256_sub_ps (heldL, outL);
            outR = _mm256_sub_ps (heldR, outR);
        }
        const __m256 inLeft = _mm256_loadu_ps (inL + t), inRight = _mm256_loadu_ps (inR + t);
        _mm256_storeu_ps (left + t, _mm256_add_ps (_mm256_add_ps (_mm256_mul_ps (outL, wetGain1), _mm256_mul_ps (outR, wetGain2)),
                                                   _mm256_mul_ps (inLeft, dryGain)));
        _mm256_storeu_ps (right + t, _mm256_add_ps (_mm256_add_ps (_mm256_mul_ps (outR, wetGain1), _mm256_mul_ps (outL, wetGain2)),
                                                    _mm256_mul_ps (inRight, dryGain)));
    }
}
#endif
} // namespace

void CombReverb::runAllPassesAndMix (const float* sumL, const float* sumR, const float* inL, const float* inR,
                                     float* left, float* right, int count, const Ramps& ramps) noexcept
{
    jassert (allPassesInOnePass);
    for (int done = 0; done < count;)
    {
        const int rest = count - done;
        int length = rest;
        for (auto& channel : allPassLines)
            for (auto& line : channel)
                length = std::min (length, line.room());
        // Whole steps of eight up to the first line's end; the samples short
        // of a step there go in one more step over that end, into the line's
        // copy of its first slots, where every line that goes past its end
        // starts this piece beyond those slots (so their copy is current).
        int run = length / 8 * 8;
        if (run < length && run + 8 <= rest)
        {
            bool over = true;
            for (auto& channel : allPassLines)
                for (auto& line : channel)
                    over = over && (line.room() >= run + 8 || line.index >= mirror);
            if (over)
                run += 8;
        }
        if (run > 0)
        {
#if KOVA_COMB_REVERB_AVX
            float* lines[2][numAllPasses];
            for (int c = 0; c < 2; ++c)
                for (int j = 0; j < numAllPasses; ++j)
                    lines[c][j] = allPassLines[c][j].buffer.data() + allPassLines[c][j].index;
            allPassAndMixSteps (lines[0], lines[1], sumL + done, sumR + done, inL + done, inR + done, left + done,
                                right + done, run, ramps.dry, ramps.wet1, ramps.wet2);
#endif
            for (auto& channel : allPassLines)
                for (auto& line : channel)
                {
                    if (line.index < mirror)
                        line.copyFrontToMirror();
                    else if (line.room() < run)
                        line.copyMirrorToFront();
                    line.advance (run);
                }
            done += run;
            continue;
        }

        // One sample at a time up to the first line's end (or the stretch's).
        for (int t = done; t < done + length; ++t)
        {
            float out[2] = { sumL[t], sumR[t] };
            for (int c = 0; c < 2; ++c)
                for (auto& line : allPassLines[c])
                {
                    float* slot = line.buffer.data() + line.index;
                    const float held = *slot;
                    *slot = settle (out[c] + held * 0.5f);
                    if (line.index < mirror && line.size >= mirror)
                        slot[line.size] = *slot;
                    out[c] = held - out[c];
                    line.advance (1);
                }
            const float inLeft = inL[t], inRight = inR[t];
            left[t] = out[0] * ramps.wet1 + out[1] * ramps.wet2 + inLeft * ramps.dry;
            right[t] = out[1] * ramps.wet1 + out[0] * ramps.wet2 + inRight * ramps.dry;
        }
        done += length;
    }
}

bool CombReverb::hasWideRegisters() noexcept
{
#if KOVA_COMB_REVERB_AVX
    static const bool available = []
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx") != 0;
    }();
    return available;
#else
    return false;
#endif
}

void CombReverb::runCombs (const float* input, float* sumL, float* sumR, int count, const Ramps& ramps) noexcept
{
    for (int done = 0; done < count;)
    {
        const int rest = count - done;
        int length = rest;
        for (auto& channel : combLines)
            for (auto& line : channel)
                length = std::min (length, line.room());
        // The samples short of a step of four before a line's end go in one
        // more step over that end, into the line's copy of its first slots,
        // where every line that goes past its end starts this piece beyond
        // those slots (so their copy is current).
        if (length % 4 != 0 && length < rest && length / 4 * 4 + 4 <= rest)
        {
            const int up = length / 4 * 4 + 4;
            bool over = true;
            for (auto& channel : combLines)
                for (auto& line : channel)
                    over = over && (line.room() >= up || (line.index >= mirror && line.size >= 2 * mirror));
            if (over)
                length = up;
        }
        float* at[16];
        for (int c = 0; c < 16; ++c)
        {
            auto& line = combLines[c / 8][c % 8];
            at[c] = line.buffer.data() + line.index;
        }
        const bool wide = wideRegistersEnabled && hasWideRegisters();
        if (ramps.combsMoving)
            runCombStretchOn<true> (wide, at, combLast, input + done, sumL + done, sumR + done, length,
                                    ramps.dampAt + done, ramps.keepAt + done, ramps.feedbackAt + done, 0.0f, 0.0f, 0.0f);
        else
            runCombStretchOn<false> (wide, at, combLast, input + done, sumL + done, sumR + done, length, nullptr,
                                     nullptr, nullptr, ramps.damp, ramps.keep, ramps.feedback);
        for (auto& channel : combLines)
            for (auto& line : channel)
            {
                if (line.index < mirror && line.size >= mirror)
                    line.copyFrontToMirror();
                else if (line.room() < length)
                    line.copyMirrorToFront();
                line.advance (length);
            }
        done += length;
    }
}

void CombReverb::runAllPass (DelayLine& line, float* samples, int count) noexcept
{
    // Within a stretch up to the line's end every sample reads a value
    // written a whole line ago, so four go at once.
    const auto half = Quad::all (0.5f);
    for (int done = 0; done < count;)
    {
        const int length = std::min (count - done, line.room());
        float* b = line.buffer.data() + line.index;
        float* x = samples + done;
        int t = 0;
        for (; t + 4 <= length; t += 4)
        {
            const auto held = Quad::load (b + t), in = Quad::load (x + t);
            settle (in + held * half).store (b + t);
            (held - in).store (x + t);
        }
        for (; t < length; ++t)
        {
            const float held = b[t];
            b[t] = settle (x[t] + held * 0.5f);
            x[t] = held - x[t];
        }
        if (line.index < mirror && line.size >= mirror)
            line.copyFrontToMirror();
        line.advance (length);
        done += length;
    }
}

void CombReverb::processStereo (float* left, float* right, int numSamples) noexcept
{
    processStereo (left, right, left, right, numSamples);
}

void CombReverb::processStereo (const float* inLeft, const float* inRight, float* left, float* right,
                                int numSamples) noexcept
{
    alignas (16) float input[stretch], sumL[stretch], sumR[stretch];
    Ramps ramps;
    for (int start = 0; start < numSamples; start += stretch)
    {
        const int count = std::min (stretch, numSamples - start);
        const float* inL = inLeft + start;
        const float* inR = inRight + start;
        float* l = left + start;
        float* r = right + start;
        const auto g = Quad::all (gain);
        int i = 0;
        for (; i + 4 <= count; i += 4)
            ((Quad::load (inL + i) + Quad::load (inR + i)) * g).store (input + i);
        for (; i < count; ++i)
            input[i] = (inL[i] + inR[i]) * gain;
        fillRamps (ramps, count);
        runCombs (input, sumL, sumR, count, ramps);
        if (! ramps.gainsMoving && allPassesInOnePass && wideRegistersEnabled && hasWideRegisters())
        {
            runAllPassesAndMix (sumL, sumR, inL, inR, l, r, count, ramps);
            continue;
        }
        // The all-passes a stretch at a time, then the mix.
        for (int j = 0; j < numAllPasses; ++j)
        {
            runAllPass (allPassLines[0][j], sumL, count);
            runAllPass (allPassLines[1][j], sumR, count);
        }
        i = 0;
        if (! ramps.gainsMoving)
        {
            const auto dry = Quad::all (ramps.dry), wet1 = Quad::all (ramps.wet1), wet2 = Quad::all (ramps.wet2);
            for (; i + 4 <= count; i += 4)
            {
                const auto outL = Quad::load (sumL + i), outR = Quad::load (sumR + i);
                (outL * wet1 + outR * wet2 + Quad::load (inL + i) * dry).store (l + i);
                (outR * wet1 + outL * wet2 + Quad::load (inR + i) * dry).store (r + i);
            }
        }
        for (; i < count; ++i)
        {
            const float dry = ramps.gainsMoving ? ramps.dryAt[i] : ramps.dry;
            const float wet1 = ramps.gainsMoving ? ramps.wet1At[i] : ramps.wet1;
            const float wet2 = ramps.gainsMoving ? ramps.wet2At[i] : ramps.wet2;
            l[i] = sumL[i] * wet1 + sumR[i] * wet2 + inL[i] * dry;
            r[i] = sumR[i] * wet1 + sumL[i] * wet2 + inR[i] * dry;
        }
    }
}
