#include "dsp/BiquadChainBank.h"

#if JUCE_USE_SSE_INTRINSICS && (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
 #include <immintrin.h>
 #define KOVA_CHAIN_BANK_AVX 1
#else
 #define KOVA_CHAIN_BANK_AVX 0
#endif

bool BiquadChainBank::hasWideRegisters() noexcept
{
#if KOVA_CHAIN_BANK_AVX
    static const bool available = []
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx") != 0;
    }();
    return available && lanes == 4;
#else
    return false;
#endif
}

void BiquadChainBank::prepare (int numRows, int chains)
{
    rows = juce::jmax (0, numRows);
    chainsPerRow = juce::jmax (0, chains);
    groupsPerRow = (chainsPerRow + lanes - 1) / lanes;
    paddedChains = groupsPerRow * lanes;

    groups.assign ((size_t) groupsPerRow, Group {});
    states.assign ((size_t) (rows * groupsPerRow), State {});
    saved = states;
    outputs.assign ((size_t) (rows * paddedChains * chunkSize), 0.0f);
    for (int chain = 0; chain < paddedChains; ++chain)
        setCoefficients (chain, passThrough, passThrough);
    reset();
}

void BiquadChainBank::setCoefficients (int chain, const Coefficients& first, const Coefficients& second) noexcept
{
    if (chain < 0 || chain >= paddedChains)
        return;
    auto& group = groups[(size_t) (chain / lanes)];
    const auto lane = (size_t) (chain % lanes);
    for (size_t k = 0; k < 5; ++k)
    {
        group.coefficients[k].set (lane, first[k]);
        group.coefficients[5 + k].set (lane, second[k]);
    }
}

void BiquadChainBank::reset() noexcept
{
    for (auto& state : states)
        state = State { Vector (0.0f), Vector (0.0f), Vector (0.0f), Vector (0.0f) };
}

BiquadChainBank::Vector& BiquadChainBank::State::operator[] (int which) noexcept
{
    return which == 0 ? s1a : which == 1 ? s2a : which == 2 ? s1b : s2b;
}

template <int count>
void BiquadChainBank::runGroups (int row, int firstGroup, const float* input, int numSamples) noexcept
{
    // The states of `count` groups in locals, so that they stay in registers
    // while the groups' independent chains keep the pipeline full.
    Vector s1a[count], s2a[count], s1b[count], s2b[count];
    const Group* g[count];
    float* out[count][lanes];
    for (int k = 0; k < count; ++k)
    {
        const auto& state = states[(size_t) (row * groupsPerRow + firstGroup + k)];
        s1a[k] = state.s1a;
        s2a[k] = state.s2a;
        s1b[k] = state.s1b;
        s2b[k] = state.s2b;
        g[k] = &groups[(size_t) (firstGroup + k)];
        for (int lane = 0; lane < lanes; ++lane)
            out[k][lane] = outputs.data() + ((size_t) row * (size_t) paddedChains + (size_t) ((firstGroup + k) * lanes + lane)) * (size_t) chunkSize;
    }

    // One sample through group k's two sections.
    const auto step = [&] (int k, Vector x) noexcept
    {
        const auto& c = g[k]->coefficients;
        // As juce::dsp::IIR::Filter: output = in b0 + s1; s1 = in b1 - output a1 + s2; s2 = in b2 - output a2.
        const Vector y1 = (x * c[0]) + s1a[k];
        s1a[k] = ((x * c[1]) - (y1 * c[3])) + s2a[k];
        s2a[k] = (x * c[2]) - (y1 * c[4]);
        const Vector y2 = (y1 * c[5]) + s1b[k];
        s1b[k] = ((y1 * c[6]) - (y2 * c[8])) + s2b[k];
        s2b[k] = (y1 * c[7]) - (y2 * c[9]);
        return y2;
    };

    int i = 0;
   #if JUCE_USE_SSE_INTRINSICS
    if constexpr (lanes == 4)
    {
        // Four samples at a time: each group's four outputs are turned from
        // one register per sample into one per chain, and stored whole,
        // instead of lane by lane at every sample.
        for (; i + 4 <= numSamples; i += 4)
        {
            __m128 y[count][4];
           #pragma GCC unroll 4
            for (int j = 0; j < 4; ++j)
            {
                const Vector x (input[i + j]);
               #pragma GCC unroll 4
                for (int k = 0; k < count; ++k)
                    y[k][j] = step (k, x).value;
            }
            for (int k = 0; k < count; ++k)
            {
                _MM_TRANSPOSE4_PS (y[k][0], y[k][1], y[k][2], y[k][3]);
                for (int lane = 0; lane < 4; ++lane)
                    _mm_storeu_ps (out[k][lane] + i, y[k][lane]);
            }
        }
    }
   #endif
    for (; i < numSamples; ++i)
    {
        const Vector x (input[i]);
        for (int k = 0; k < count; ++k)
        {
            const Vector y2 = step (k, x);
            alignas (16) float lanesOut[lanes];
            y2.copyToRawArray (lanesOut);
            for (int lane = 0; lane < lanes; ++lane)
                out[k][lane][i] = lanesOut[lane];
        }
    }

    for (int k = 0; k < count; ++k)
        states[(size_t) (row * groupsPerRow + firstGroup + k)] = State { s1a[k], s2a[k], s1b[k], s2b[k] };
}

#if KOVA_CHAIN_BANK_AVX
// runGroups with two groups to a 256-bit register (the first in the low
// half): each lane does the same operations in the same order, so the bits
// are the same; only the instruction count halves. Built for AVX alone and
// called only where the processor has it.
template <int pairs>
__attribute__ ((target ("avx"))) void BiquadChainBank::runGroupPairs (int row, int firstGroup, const float* input,
                                                                      int numSamples) noexcept
{
    __m256 c[pairs][10], s1a[pairs], s2a[pairs], s1b[pairs], s2b[pairs];
    float* out[pairs][8];
    for (int p = 0; p < pairs; ++p)
    {
        const int group = firstGroup + 2 * p;
        const auto& low = groups[(size_t) group];
        const auto& high = groups[(size_t) group + 1];
        for (size_t k = 0; k < 10; ++k)
            c[p][k] = _mm256_set_m128 (high.coefficients[k].value, low.coefficients[k].value);
        const auto& a = states[(size_t) (row * groupsPerRow + group)];
        const auto& b = states[(size_t) (row * groupsPerRow + group + 1)];
        s1a[p] = _mm256_set_m128 (b.s1a.value, a.s1a.value);
        s2a[p] = _mm256_set_m128 (b.s2a.value, a.s2a.value);
        s1b[p] = _mm256_set_m128 (b.s1b.value, a.s1b.value);
        s2b[p] = _mm256_set_m128 (b.s2b.value, a.s2b.value);
        for (int lane = 0; lane < 8; ++lane)
            out[p][lane] = outputs.data() + ((size_t) row * (size_t) paddedChains + (size_t) (group * lanes + lane)) * (size_t) chunkSize;
    }

    // One sample through pair p's two sections (a macro: a lambda would not
    // be built for AVX).
#define KOVA_CHAIN_PAIR_STEP(p, x, result)                                                                        \
    {                                                                                                             \
        const auto* k = c[p];                                                                                     \
        const __m256 y1 = _mm256_add_ps (_mm256_mul_ps (x, k[0]), s1a[p]);                                        \
        s1a[p] = _mm256_add_ps (_mm256_sub_ps (_mm256_mul_ps (x, k[1]), _mm256_mul_ps (y1, k[3])), s2a[p]);       \
        s2a[p] = _mm256_sub_ps (_mm256_mul_ps (x, k[2]), _mm256_mul_ps (y1, k[4]));                               \
        result = _mm256_add_ps (_mm256_mul_ps (y1, k[5]), s1b[p]);                                                \
        s1b[p] = _mm256_add_ps (_mm256_sub_ps (_mm256_mul_ps (y1, k[6]), _mm256_mul_ps (result, k[8])), s2b[p]);  \
        s2b[p] = _mm256_sub_ps (_mm256_mul_ps (y1, k[7]), _mm256_mul_ps (result, k[9]));                          \
    }

    int i = 0;
    for (; i + 4 <= numSamples; i += 4)
    {
        __m256 y[pairs][4];
       #pragma GCC unroll 4
        for (int j = 0; j < 4; ++j)
        {
            const __m256 x = _mm256_set1_ps (input[i + j]);
           #pragma GCC unroll 4
            for (int p = 0; p < pairs; ++p)
                KOVA_CHAIN_PAIR_STEP (p, x, y[p][j])
        }
       #pragma GCC unroll 2
        for (int p = 0; p < pairs; ++p)
        {
            __m128 low[4], high[4];
           #pragma GCC unroll 4
            for (int j = 0; j < 4; ++j)
            {
                low[j] = _mm256_castps256_ps128 (y[p][j]);
                high[j] = _mm256_extractf128_ps (y[p][j], 1);
            }
            _MM_TRANSPOSE4_PS (low[0], low[1], low[2], low[3]);
            _MM_TRANSPOSE4_PS (high[0], high[1], high[2], high[3]);
           #pragma GCC unroll 4
            for (int lane = 0; lane < 4; ++lane)
            {
                _mm_storeu_ps (out[p][lane] + i, low[lane]);
                _mm_storeu_ps (out[p][4 + lane] + i, high[lane]);
            }
        }
    }
    for (; i < numSamples; ++i)
    {
        const __m256 x = _mm256_set1_ps (input[i]);
        for (int p = 0; p < pairs; ++p)
        {
            alignas (32) float lanesOut[8];
            __m256 y2;
            KOVA_CHAIN_PAIR_STEP (p, x, y2)
            _mm256_store_ps (lanesOut, y2);
            for (int lane = 0; lane < 8; ++lane)
                out[p][lane][i] = lanesOut[lane];
        }
    }

    for (int p = 0; p < pairs; ++p)
    {
        const int group = firstGroup + 2 * p;
        auto& a = states[(size_t) (row * groupsPerRow + group)];
        auto& b = states[(size_t) (row * groupsPerRow + group + 1)];
        a.s1a = Vector (_mm256_castps256_ps128 (s1a[p]));
        a.s2a = Vector (_mm256_castps256_ps128 (s2a[p]));
        a.s1b = Vector (_mm256_castps256_ps128 (s1b[p]));
        a.s2b = Vector (_mm256_castps256_ps128 (s2b[p]));
        b.s1a = Vector (_mm256_extractf128_ps (s1a[p], 1));
        b.s2a = Vector (_mm256_extractf128_ps (s2a[p], 1));
        b.s1b = Vector (_mm256_extractf128_ps (s1b[p], 1));
        b.s2b = Vector (_mm256_extractf128_ps (s2b[p], 1));
    }
#undef KOVA_CHAIN_PAIR_STEP
}
#else
template <int pairs>
void BiquadChainBank::runGroupPairs (int row, int firstGroup, const float* input, int numSamples) noexcept
{
    runGroups<2 * pairs> (row, firstGroup, input, numSamples);
}
#endif

void BiquadChainBank::process (const float* const* inputs, int numRows, int count, const bool* active) noexcept
{
    count = juce::jlimit (0, chunkSize, count);
    numRows = juce::jlimit (0, rows, numRows);
    if (count == 0 || numRows == 0)
        return;

    bool anyResting = false;
    for (int chain = 0; chain < chainsPerRow; ++chain)
        anyResting = anyResting || ! active[chain];
    if (anyResting)
        std::copy (states.begin(), states.end(), saved.begin());

    for (int row = 0; row < numRows; ++row)
    {
        // Groups with no active chain are skipped; the rest go four at a time.
        int pending[4];
        int numPending = 0;
        const auto flush = [&]
        {
            // Groups are run in runs of consecutive indices.
            int start = 0;
            while (start < numPending)
            {
                int length = 1;
                while (start + length < numPending && pending[start + length] == pending[start] + length)
                    ++length;
                if (wide && length == 4)
                    runGroupPairs<2> (row, pending[start], inputs[row], count);
                else if (wide && length >= 2)
                {
                    runGroupPairs<1> (row, pending[start], inputs[row], count);
                    if (length == 3)
                        runGroups<1> (row, pending[start] + 2, inputs[row], count);
                }
                else switch (length)
                {
                    case 4: runGroups<4> (row, pending[start], inputs[row], count); break;
                    case 3: runGroups<3> (row, pending[start], inputs[row], count); break;
                    case 2: runGroups<2> (row, pending[start], inputs[row], count); break;
                    default: runGroups<1> (row, pending[start], inputs[row], count); break;
                }
                start += length;
            }
            numPending = 0;
        };
        for (int group = 0; group < groupsPerRow; ++group)
        {
            bool used = false;
            for (int lane = 0; lane < lanes; ++lane)
            {
                const int chain = group * lanes + lane;
                used = used || (chain < chainsPerRow && active[chain]);
            }
            if (! used)
                continue;
            if (numPending > 0 && pending[numPending - 1] != group - 1)
                flush();
            pending[numPending++] = group;
            if (numPending == 4)
                flush();
        }
        flush();
    }

    if (anyResting)
        for (int row = 0; row < numRows; ++row)
            for (int chain = 0; chain < chainsPerRow; ++chain)
                if (! active[chain])
                {
                    const auto index = (size_t) (row * groupsPerRow + chain / lanes);
                    const auto lane = (size_t) (chain % lanes);
                    for (int which = 0; which < 4; ++which)
                        states[index][which].set (lane, saved[index][which].get (lane));
                }
}

void BiquadChainBank::snapToZero (int numRows, const bool* active) noexcept
{
    for (int row = 0; row < juce::jmin (rows, numRows); ++row)
        for (int chain = 0; chain < chainsPerRow; ++chain)
            if (active[chain])
            {
                auto& state = states[(size_t) (row * groupsPerRow + chain / lanes)];
                const auto lane = (size_t) (chain % lanes);
                for (int which = 0; which < 4; ++which)
                {
                    float value = state[which].get (lane);
                    juce::dsp::util::snapToZero (value);
                    state[which].set (lane, value);
                }
            }
}
