/*
 * Runs many filter chains, each two biquads in series, for several rows that share coefficients
 * but have their own inputs and states, then mixes the chains' outputs with gains. Chains are
 * packed into groups of one SIMD register, and process picks loops by register width: quads of
 * groups at 512 bits, pairs at 256, runs of consecutive groups for the rest. The loops do the same
 * operations per lane in the same order. Call prepare first, then setCoefficients and process;
 * mixOutputs reads what process last stored, laid out by row, then chain, then sample.
 */
#include "dsp/BiquadChainBank.h"

#include <cstdint>
#include <cstring>

#if JUCE_USE_SSE_INTRINSICS && (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
 #include <immintrin.h>
 // The wide functions carry their own target attributes, so they can be compiled into a build for
 // processors without AVX, as long as they are entered only after a run-time check of the register
 // width.
 #define KOVA_CHAIN_BANK_AVX 1
#else
 // In this case runGroupPairs, runGroupQuads and the wide mixing functions are built from the
 // narrow ones, but runPairs does nothing. So registerBits must not be 256 here, or process would
 // leave out every whole pair of groups.
 #define KOVA_CHAIN_BANK_AVX 0
#endif

// Asks the processor once and keeps the answer in a static. An answer of 512 also stands for the
// 256-bit loops, since a processor with AVX-512 has AVX too; the tests for at least 256 bits
// elsewhere rely on that.
int BiquadChainBank::widestRegisterBits() noexcept
{
#if KOVA_CHAIN_BANK_AVX
    static const int bits = []
    {
        // The feature checks below read data that this call fills in. It matters when this
        // function runs before the program's constructors, and costs next to nothing otherwise.
        __builtin_cpu_init();
        // The wide loops join registers of exactly four floats, two or four at a time, so another
        // lane count has to stay with the plain loops.
        if (lanes != 4)
            return 128;
        if (__builtin_cpu_supports ("avx512f") != 0)
            return 512;
        return __builtin_cpu_supports ("avx") != 0 ? 256 : 128;
    }();
    return bits;
#else
    return 128;
#endif
}

// Sizes all buffers for the given layout and puts every chain back to passThrough with cleared
// states, so coefficients have to be set again afterwards. The allocations happen here; process
// and mixOutputs work inside these buffers. Negative sizes count as 0, which leaves an empty bank.
void BiquadChainBank::prepare (int numRows, int chains)
{
    rows = juce::jmax (0, numRows);
    chainsPerRow = juce::jmax (0, chains);
    // Rounds up to whole groups: with four lanes, 10 chains take 3 groups and 12 padded chains.
    // The two extra lanes are computed along with the others, but have no entry in the caller's
    // flag arrays.
    groupsPerRow = (chainsPerRow + lanes - 1) / lanes;
    paddedChains = groupsPerRow * lanes;

    groups.assign ((size_t) groupsPerRow, Group {});
    // Also rounded up, so 3 groups get 2 pairs. The upper half of that last pair is never filled,
    // which does no harm because runPairs takes only pairs whose second group exists.
    pairCoefficients.assign ((size_t) (groupsPerRow + 1) / 2, PairCoefficients {});
    // Three slots, one for each pair that runPairs can batch, each with a register pair's lanes
    // for every sample of a chunk. The 8 extra floats leave room for pairOutputSlot to move the
    // start up to a 32-byte boundary.
    sampleOutputs.assign ((size_t) (3 * chunkSize * 2 * lanes + 8), 0.0f);
    states.assign ((size_t) (rows * groupsPerRow), State {});
    // Gives the backup the same size as the states, so that process can copy into it without
    // allocating.
    saved = states;
    outputs.assign ((size_t) (rows * paddedChains * chunkSize), 0.0f);
    // Runs over the padding chains as well, so that the lanes past the last real chain hold
    // defined coefficients too.
    for (int chain = 0; chain < paddedChains; ++chain)
        setCoefficients (chain, passThrough, passThrough);
    reset();
}

// Sets both sections of one chain, for all rows at once, and leaves the states alone, so a running
// filter goes on from where it was. An index outside the padded range is ignored. The values are
// stored twice, by group and by pair of groups, because different loops read different tables; a
// change to one copy without the other would make the result depend on the register width.
void BiquadChainBank::setCoefficients (int chain, const Coefficients& first, const Coefficients& second) noexcept
{
    if (chain < 0 || chain >= paddedChains)
        return;
    auto& group = groups[(size_t) (chain / lanes)];
    const auto lane = (size_t) (chain % lanes);
    // Each section's five values are b0, b1, b2, a1 and a2, already divided by a0, as the loops
    // have no place for it. Slots 0 to 4 hold the first section and 5 to 9 the second.
    for (size_t k = 0; k < 5; ++k)
    {
        group.coefficients[k].set (lane, first[k]);
        group.coefficients[5 + k].set (lane, second[k]);
    }
    // The pair of groups this one belongs to, the lower group in lanes 0 to 3.
    auto& pair = pairCoefficients[(size_t) (chain / (2 * lanes))];
    // With four lanes, chain 13 is lane 1 of group 3, and here position 5 of pair 1. Every
    // coefficient has a row of its own across the pair's lanes, so one load fetches it for both
    // groups.
    for (size_t k = 0; k < 5; ++k)
    {
        pair.values[k][chain % (2 * lanes)] = first[k];
        pair.values[5 + k][chain % (2 * lanes)] = second[k];
    }
    // Worked out again from all lanes, padding included, because a single lane decides for the
    // whole register: one changed chain can turn the flag either way.
    group.symmetric = true;
    for (size_t l = 0; l < (size_t) lanes; ++l)
        for (size_t section : { (size_t) 0, (size_t) 5 })
        {
            // Compares the bits of b0 and b2 and not their values, so 0 and -0 count as different.
            // The loops replace the product with b2 by the one with b0 when this flag is set, and
            // that keeps the exact result only if the factors are identical.
            const float b0 = group.coefficients[section].get (l), b2 = group.coefficients[section + 2].get (l);
            group.symmetric = group.symmetric && std::memcmp (&b0, &b2, sizeof b0) == 0;
        }
}

// Silences the filters' memory in every row, padding lanes included. Coefficients and stored
// outputs stay as they are, and the backup needs no clearing because process fills it before
// reading it.
void BiquadChainBank::reset() noexcept
{
    for (auto& state : states)
        state = State { Vector (0.0f), Vector (0.0f), Vector (0.0f), Vector (0.0f) };
}

// Lets loops go through the four state registers by number: 0 and 1 belong to the first section, 2
// and 3 to the second. The order has to match the value table that runGroupQuads writes back, and
// any other number ends at s2b.
BiquadChainBank::Vector& BiquadChainBank::State::operator[] (int which) noexcept
{
    return which == 0 ? s1a : which == 1 ? s2a : which == 2 ? s1b : s2b;
}

// Runs `count` consecutive groups of one row over the same input. The states advance in either
// case; without `store` the outputs keep what an earlier call left there. The range must lie
// inside the row, as nothing here checks it.
template <int count, bool store>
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
        // Each chain owns chunkSize consecutive floats. With 12 padded chains, row 1, group 2,
        // lane 3 is chain 11 of its row and starts at (12 + 11) * chunkSize.
        for (int lane = 0; lane < lanes; ++lane)
            out[k][lane] = outputs.data() + ((size_t) row * (size_t) paddedChains + (size_t) ((firstGroup + k) * lanes + lane)) * (size_t) chunkSize;
    }

    // One sample through group k's two sections.
    const auto step = [&] (int k, Vector x) noexcept
    {
        const auto& c = g[k]->coefficients;
        // As juce::dsp::IIR::Filter: output = in b0 + s1; s1 = in b1 - output a1 + s2; s2 = in b2 - output a2.
        const Vector y1 = (x * c[0]) + s1a[k];
        // Has to come before the next line, because it needs s2 from the previous sample. Swapping
        // the two would feed the new s2 in one sample early and change the filter.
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
            if constexpr (store)
            for (int k = 0; k < count; ++k)
            {
                // Before this, register j holds sample j of the group's four chains; afterwards
                // register `lane` holds four successive samples of one chain, which lie next to
                // each other in the output.
                _MM_TRANSPOSE4_PS (y[k][0], y[k][1], y[k][2], y[k][3]);
                for (int lane = 0; lane < 4; ++lane)
                    _mm_storeu_ps (out[k][lane] + i, y[k][lane]);
            }
        }
    }
   #endif
    // Takes the samples the block loop left over, or all of them where that loop is not built.
    // With 10 samples, the blocks cover 0 to 7 and this loop does 8 and 9.
    for (; i < numSamples; ++i)
    {
        const Vector x (input[i]);
        for (int k = 0; k < count; ++k)
        {
            const Vector y2 = step (k, x);
            // The step above has already moved the states on, so only the copying is skipped here.
            if constexpr (! store)
                continue;
            alignas (16) float lanesOut[lanes];
            y2.copyToRawArray (lanesOut);
            for (int lane = 0; lane < lanes; ++lane)
                out[k][lane][i] = lanesOut[lane];
        }
    }

    // Puts the locals back so that the next call continues the signal; until this point the states
    // in memory are still those from before the chunk.
    for (int k = 0; k < count; ++k)
        states[(size_t) (row * groupsPerRow + firstGroup + k)] = State { s1a[k], s2a[k], s1b[k], s2b[k] };
}

#if KOVA_CHAIN_BANK_AVX
namespace
{
// Two groups' states side by side in 256-bit registers (the first group in
// the low half), and back.
template <typename State>
__attribute__ ((target ("avx"), always_inline)) inline void loadPairState (const State& a, const State& b, __m256& s1a, __m256& s2a,
                                                                          __m256& s1b, __m256& s2b) noexcept
{
    // _mm256_set_m128 takes the high half as its first argument, which is why b comes before a.
    s1a = _mm256_set_m128 (b.s1a.value, a.s1a.value);
    s2a = _mm256_set_m128 (b.s2a.value, a.s2a.value);
    s1b = _mm256_set_m128 (b.s1b.value, a.s1b.value);
    s2b = _mm256_set_m128 (b.s2b.value, a.s2b.value);
}

template <typename State>
__attribute__ ((target ("avx"), always_inline)) inline void storePairState (__m256 s1a, __m256 s2a, __m256 s1b, __m256 s2b, State& a,
                                                                           State& b) noexcept
{
    using Vector = decltype (a.s1a);
    // The cast reads the low half, which belongs to a, and the extraction with index 1 the high
    // half, which belongs to b. This must mirror loadPairState, or the two groups would swap their
    // memories.
    a.s1a = Vector (_mm256_castps256_ps128 (s1a));
    a.s2a = Vector (_mm256_castps256_ps128 (s2a));
    a.s1b = Vector (_mm256_castps256_ps128 (s1b));
    a.s2b = Vector (_mm256_castps256_ps128 (s2b));
    b.s1a = Vector (_mm256_extractf128_ps (s1a, 1));
    b.s2a = Vector (_mm256_extractf128_ps (s2a, 1));
    b.s1b = Vector (_mm256_extractf128_ps (s1b, 1));
    b.s2b = Vector (_mm256_extractf128_ps (s2b, 1));
}
} // namespace

// runGroups with two groups to a 256-bit register (the first in the low
// half): each lane does the same operations in the same order, so the bits
// are the same; only the instruction count halves. Built for AVX alone and
// called only where the processor has it.
template <int pairs, bool store>
__attribute__ ((target ("avx"))) void BiquadChainBank::runGroupPairs (int row, int firstGroup, const float* input,
                                                                      int numSamples) noexcept
{
    __m256 c[pairs][10], s1a[pairs], s2a[pairs], s1b[pairs], s2b[pairs];
    float* out[pairs][8];
    for (int p = 0; p < pairs; ++p)
    {
        // Pair p covers this group and the one after it, so the caller has to make sure that
        // firstGroup + 2 * pairs does not pass the end of the row.
        const int group = firstGroup + 2 * p;
        const auto& low = groups[(size_t) group];
        const auto& high = groups[(size_t) group + 1];
        for (size_t k = 0; k < 10; ++k)
            c[p][k] = _mm256_set_m128 (high.coefficients[k].value, low.coefficients[k].value);
        loadPairState (states[(size_t) (row * groupsPerRow + group)], states[(size_t) (row * groupsPerRow + group + 1)],
                       s1a[p], s2a[p], s1b[p], s2b[p]);
        // Lanes 0 to 3 are the chains of the lower group and 4 to 7 those of the upper one. This
        // works out as 8 consecutive chains because a group has four lanes wherever this loop is
        // used.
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
            // The macro expands to a complete braced block, so the call stands as the loop's body
            // without a semicolon.
            for (int p = 0; p < pairs; ++p)
                KOVA_CHAIN_PAIR_STEP (p, x, y[p][j])
        }
        if constexpr (store)
        {
           #pragma GCC unroll 2
            for (int p = 0; p < pairs; ++p)
            {
                // The transpose macro works on 128-bit registers, so the two groups are split
                // apart first and each is turned by itself.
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
    }
    for (; i < numSamples; ++i)
    {
        const __m256 x = _mm256_set1_ps (input[i]);
        for (int p = 0; p < pairs; ++p)
        {
            // _mm256_store_ps faults on an address that is not a multiple of 32, hence the
            // alignment.
            alignas (32) float lanesOut[8];
            __m256 y2;
            KOVA_CHAIN_PAIR_STEP (p, x, y2)
            if constexpr (! store)
                continue;
            _mm256_store_ps (lanesOut, y2);
            for (int lane = 0; lane < 8; ++lane)
                out[p][lane][i] = lanesOut[lane];
        }
    }

    // Writes the states back even when no output was stored, since a chain nobody reads must still
    // follow its input.
    for (int p = 0; p < pairs; ++p)
    {
        const int group = firstGroup + 2 * p;
        storePairState (s1a[p], s2a[p], s1b[p], s2b[p], states[(size_t) (row * groupsPerRow + group)],
                        states[(size_t) (row * groupsPerRow + group + 1)]);
    }
#undef KOVA_CHAIN_PAIR_STEP
}
#else
template <int pairs, bool store>
void BiquadChainBank::runGroupPairs (int row, int firstGroup, const float* input, int numSamples) noexcept
{
    // Two groups per pair, in the same order, so callers can use the same group numbers whichever
    // version is built.
    runGroups<2 * pairs, store> (row, firstGroup, input, numSamples);
}
#endif

#if KOVA_CHAIN_BANK_AVX
// Pairs of groups from any rows in 256-bit registers, `count` pairs in one
// loop: three pairs' states just fit the registers, and three independent
// pairs are enough to hide each chain's latency. Each pair's output goes to
// its slot one register a sample (sample after sample, its eight chains side
// by side) and is turned chain by chain afterwards, only where it is read. Each lane
// does the operations of runGroups in the same order, so the bits are the
// same; with b2 == b0 in every lane, in b0 and in b2 are the same product.
template <int count, bool store, bool symmetric>
__attribute__ ((target ("avx"))) void BiquadChainBank::runPairsAcrossRows (const int* pairRows, const int* pairGroups,
                                                                           const float* const* inputs, int numSamples) noexcept
{
    const float* c[count];
    __m256 s1a[count], s2a[count], s1b[count], s2b[count];
    const float* in[count];
    float* out[count];
    // Whole unrolled loops (here and below), so that the states stay in
    // registers only, and are not written out at every sample.
   #pragma GCC unroll 4
    for (int p = 0; p < count; ++p)
    {
        const int row = pairRows[p], group = pairGroups[p];
        // The table has one entry per pair starting at an even group, so pairGroups must hold even
        // numbers. An odd one would join this entry's coefficients with states that belong half to
        // the next pair.
        c[p] = pairCoefficients[(size_t) (group / 2)].values[0];
        loadPairState (states[(size_t) (row * groupsPerRow + group)], states[(size_t) (row * groupsPerRow + group + 1)],
                       s1a[p], s2a[p], s1b[p], s2b[p]);
        in[p] = inputs[row];
        // The slot follows the position in the batch, not the row or group, so the next batch
        // overwrites it. Outputs that are wanted must be moved out before then.
        out[p] = pairOutputSlot (p);
    }

    // Pair p's coefficient `which` (a macro: a lambda would not be built for AVX).
#define KOVA_PAIR_K(which) _mm256_load_ps (c[p] + 8 * (which))
    for (int i = 0; i < numSamples; ++i)
    {
       #pragma GCC unroll 4
        for (int p = 0; p < count; ++p)
        {
            // Pairs in one batch may come from different rows, so each has its own input pointer;
            // the same sample goes to all eight lanes.
            const __m256 x = _mm256_broadcast_ss (in[p] + i);
            const __m256 xb0 = _mm256_mul_ps (x, KOVA_PAIR_K (0));
            const __m256 y1 = _mm256_add_ps (xb0, s1a[p]);
            s1a[p] = _mm256_add_ps (_mm256_sub_ps (_mm256_mul_ps (x, KOVA_PAIR_K (1)), _mm256_mul_ps (y1, KOVA_PAIR_K (3))),
                                    s2a[p]);
            // In the symmetric case the b2 product is the one already formed for b0. With the same
            // saving in the second section, 8 multiplications per sample remain of 10.
            s2a[p] = _mm256_sub_ps (symmetric ? xb0 : _mm256_mul_ps (x, KOVA_PAIR_K (2)), _mm256_mul_ps (y1, KOVA_PAIR_K (4)));
            const __m256 y1b0 = _mm256_mul_ps (y1, KOVA_PAIR_K (5));
            const __m256 y2 = _mm256_add_ps (y1b0, s1b[p]);
            s1b[p] = _mm256_add_ps (_mm256_sub_ps (_mm256_mul_ps (y1, KOVA_PAIR_K (6)), _mm256_mul_ps (y2, KOVA_PAIR_K (8))),
                                    s2b[p]);
            s2b[p] = _mm256_sub_ps (symmetric ? y1b0 : _mm256_mul_ps (y1, KOVA_PAIR_K (7)), _mm256_mul_ps (y2, KOVA_PAIR_K (9)));
            // An aligned store, which pairOutputSlot makes possible. Sample i takes floats 8 * i
            // to 8 * i + 7 of the slot, so numSamples must not exceed chunkSize.
            if constexpr (store)
                _mm256_store_ps (out[p] + 8 * i, y2);
        }
    }
#undef KOVA_PAIR_K

   #pragma GCC unroll 4
    // Each pair goes back to the row and group it was loaded from. A batch must not hold the same
    // pair twice, or the later copy would replace the earlier one.
    for (int p = 0; p < count; ++p)
    {
        storePairState (s1a[p], s2a[p], s1b[p], s2b[p], states[(size_t) (pairRows[p] * groupsPerRow + pairGroups[p])],
                        states[(size_t) (pairRows[p] * groupsPerRow + pairGroups[p] + 1)]);
    }
}

// A pair's outputs from sample after sample to chain after chain: 8 x 8
// transposes, then the ragged end one by one.
__attribute__ ((target ("avx"))) void BiquadChainBank::turnPairOutputs (int slot, int row, int group, int numSamples) noexcept
{
    // Reads the slot that runPairsAcrossRows filled under the same number, so it has to run before
    // that slot is used again, and with the same sample count.
    const float* from = pairOutputSlot (slot);
    float* to = outputs.data() + ((size_t) row * (size_t) paddedChains + (size_t) (group * lanes)) * (size_t) chunkSize;
    constexpr size_t stride = 2 * lanes;
    int i = 0;
    for (; i + 8 <= numSamples; i += 8)
    {
        __m256 r[8], t[8], u[8];
       #pragma GCC unroll 8
        for (int j = 0; j < 8; ++j)
            r[j] = _mm256_load_ps (from + (size_t) (i + j) * stride);
       #pragma GCC unroll 4
        // Interleaves neighbouring samples. Calling the chains A to H, t[0] holds A0 A1 B0 B1 in
        // its low half and E0 E1 F0 F1 in its high half; t[1] holds C and D, then G and H, in the
        // same way.
        for (int j = 0; j < 8; j += 2)
        {
            t[j] = _mm256_unpacklo_ps (r[j], r[j + 1]);
            t[j + 1] = _mm256_unpackhi_ps (r[j], r[j + 1]);
        }
       #pragma GCC unroll 2
        // Joins two samples with the next two: u[0] becomes A0 A1 A2 A3 and E0 E1 E2 E3, u[1] has
        // B and F, u[2] C and G, u[3] D and H. u[4] to u[7] hold the same chains for samples 4 to
        // 7.
        for (int j = 0; j < 8; j += 4)
        {
            u[j] = _mm256_shuffle_ps (t[j], t[j + 2], 0x44);
            u[j + 1] = _mm256_shuffle_ps (t[j], t[j + 2], 0xee);
            u[j + 2] = _mm256_shuffle_ps (t[j + 1], t[j + 3], 0x44);
            u[j + 3] = _mm256_shuffle_ps (t[j + 1], t[j + 3], 0xee);
        }
       #pragma GCC unroll 4
        // 0x20 joins the two low halves, which gives all eight samples of chain `lane`; 0x31 joins
        // the high halves, which gives those of chain lane + 4. The stores are unaligned because
        // the output buffer has no promised 32-byte start.
        for (int lane = 0; lane < 4; ++lane)
        {
            _mm256_storeu_ps (to + (size_t) lane * chunkSize + i, _mm256_permute2f128_ps (u[lane], u[lane + 4], 0x20));
            _mm256_storeu_ps (to + (size_t) (lane + 4) * chunkSize + i, _mm256_permute2f128_ps (u[lane], u[lane + 4], 0x31));
        }
    }
    // With 20 samples, two blocks cover 0 to 15 and this copies 16 to 19 for each of the eight
    // chains.
    for (; i < numSamples; ++i)
        for (int lane = 0; lane < 8; ++lane)
            to[(size_t) lane * chunkSize + (size_t) i] = from[(size_t) i * stride + (size_t) lane];
}
#endif

#if KOVA_CHAIN_BANK_AVX
namespace
{
// Four groups' registers as one 512-bit one (the first group lowest) and back.
__attribute__ ((target ("avx512f"))) inline __m512 joinChainGroups (__m128 a, __m128 b, __m128 c, __m128 d) noexcept
{
    // The cast leaves the upper three quarters undefined, so all three insertions are needed
    // before the register can be used.
    return _mm512_insertf32x4 (_mm512_insertf32x4 (_mm512_insertf32x4 (_mm512_castps128_ps512 (a), b, 1), c, 2), d, 3);
}
} // namespace

// Four groups to a 512-bit register, for the rows 0 .. numRows - 1 together
// (their states side by side, the coefficients shared). Each lane does the
// operations of runGroups in the same order, kept apart (no fused
// multiply-adds, which AVX-512 would allow), so the bits are the same.
#ifdef __clang__
 #define KOVA_CHAIN_BANK_UNFUSED
#else
 // GCC may otherwise join a separate multiply and add into one fused operation wherever the target
 // has it. That rounds once instead of twice, and the last bits would differ from the narrower
 // loops.
 #define KOVA_CHAIN_BANK_UNFUSED , optimize ("fp-contract=off")
#endif
template <int numRows, int quads, bool store, bool symmetric>
__attribute__ ((target ("avx512f") KOVA_CHAIN_BANK_UNFUSED)) void
    BiquadChainBank::runGroupQuads (int firstGroup, const float* const* inputs, int numSamples) noexcept
{
   #ifdef __clang__
    #pragma clang fp contract(off)
   #endif
    __m512 c[quads][10], s1a[numRows][quads], s2a[numRows][quads], s1b[numRows][quads], s2b[numRows][quads];
    for (int q = 0; q < quads; ++q)
    {
        // Quad q covers four consecutive groups from here, the lowest in the lowest quarter. The
        // states are joined in the same order and taken apart that way at the end.
        const Group* g = &groups[(size_t) (firstGroup + 4 * q)];
        for (size_t k = 0; k < 10; ++k)
            c[q][k] = joinChainGroups (g[0].coefficients[k].value, g[1].coefficients[k].value,
                                       g[2].coefficients[k].value, g[3].coefficients[k].value);
        for (int r = 0; r < numRows; ++r)
        {
            const State* st = &states[(size_t) (r * groupsPerRow + firstGroup + 4 * q)];
            s1a[r][q] = joinChainGroups (st[0].s1a.value, st[1].s1a.value, st[2].s1a.value, st[3].s1a.value);
            s2a[r][q] = joinChainGroups (st[0].s2a.value, st[1].s2a.value, st[2].s2a.value, st[3].s2a.value);
            s1b[r][q] = joinChainGroups (st[0].s1b.value, st[1].s1b.value, st[2].s1b.value, st[3].s1b.value);
            s2b[r][q] = joinChainGroups (st[0].s2b.value, st[1].s2b.value, st[2].s2b.value, st[3].s2b.value);
        }
    }
    // Row r's outputs of these groups, chain after chain.
    float* output[numRows];
    for (int r = 0; r < numRows; ++r)
        output[r] = outputs.data() + ((size_t) r * (size_t) paddedChains + (size_t) (firstGroup * lanes)) * (size_t) chunkSize;

    // With b2 == b0 in every lane, in b0 and in b2 are the same product.
#define KOVA_CHAIN_QUAD_STEP(r, q, x, result)                                                                 \
    {                                                                                                         \
        const __m512* k = c[q];                                                                               \
        const __m512 xb0 = _mm512_mul_ps (x, k[0]);                                                           \
        const __m512 y1 = _mm512_add_ps (xb0, s1a[r][q]);                                                     \
        s1a[r][q] = _mm512_add_ps (_mm512_sub_ps (_mm512_mul_ps (x, k[1]), _mm512_mul_ps (y1, k[3])), s2a[r][q]); \
        s2a[r][q] = _mm512_sub_ps (symmetric ? xb0 : _mm512_mul_ps (x, k[2]), _mm512_mul_ps (y1, k[4]));      \
        const __m512 y1b0 = _mm512_mul_ps (y1, k[5]);                                                         \
        result = _mm512_add_ps (y1b0, s1b[r][q]);                                                             \
        s1b[r][q] = _mm512_add_ps (_mm512_sub_ps (_mm512_mul_ps (y1, k[6]), _mm512_mul_ps (result, k[8])), s2b[r][q]); \
        s2b[r][q] = _mm512_sub_ps (symmetric ? y1b0 : _mm512_mul_ps (y1, k[7]), _mm512_mul_ps (result, k[9])); \
    }

    int i = 0;
    for (; i + 4 <= numSamples; i += 4)
    {
        __m512 y[numRows][quads][4];
       #pragma GCC unroll 4
        for (int j = 0; j < 4; ++j)
        {
           #pragma GCC unroll 2
            for (int r = 0; r < numRows; ++r)
            {
                const __m512 x = _mm512_set1_ps (inputs[r][i + j]);
               #pragma GCC unroll 2
                for (int q = 0; q < quads; ++q)
                    KOVA_CHAIN_QUAD_STEP (r, q, x, y[r][q][j])
            }
        }
        if constexpr (store)
        {
           #pragma GCC unroll 2
            for (int r = 0; r < numRows; ++r)
               #pragma GCC unroll 2
                for (int q = 0; q < quads; ++q)
                {
                    // A 4 x 4 transpose in each 128-bit quarter: afterwards
                    // register t[lane] holds, in quarter p, four samples of
                    // chain 4 p + lane, which a masked store writes to that
                    // chain's output.
                    const auto& v = y[r][q];
                    const __m512 a = _mm512_shuffle_ps (v[0], v[1], 0x44), b = _mm512_shuffle_ps (v[0], v[1], 0xee);
                    const __m512 d = _mm512_shuffle_ps (v[2], v[3], 0x44), e = _mm512_shuffle_ps (v[2], v[3], 0xee);
                    const __m512 t[4] = { _mm512_shuffle_ps (a, d, 0x88), _mm512_shuffle_ps (a, d, 0xdd),
                                          _mm512_shuffle_ps (b, e, 0x88), _mm512_shuffle_ps (b, e, 0xdd) };
                    // A quad has 16 chains, so the next quad's outputs start 16 * chunkSize floats
                    // further on.
                    float* out = output[r] + 16 * q * chunkSize + i;
                   #pragma GCC unroll 4
                    // The mask selects quarter p, whose floats sit 4 * p places into the register,
                    // so the address is moved back by as much. For p = 2 and lane = 1, floats 8 to
                    // 11 are written, the pointer is 8 lower, and they land at sample i of chain
                    // 9.
                    for (int lane = 0; lane < 4; ++lane)
                       #pragma GCC unroll 4
                        for (int p = 0; p < 4; ++p)
                            _mm512_mask_storeu_ps (out + (4 * p + lane) * chunkSize - 4 * p, (__mmask16) (0xf << (4 * p)), t[lane]);
                }
        }
    }
    // The samples after the last whole block of four, stored lane by lane as they are too few to
    // be turned together.
    for (; i < numSamples; ++i)
        for (int r = 0; r < numRows; ++r)
            for (int q = 0; q < quads; ++q)
            {
                const __m512 x = _mm512_set1_ps (inputs[r][i]);
                __m512 y2;
                KOVA_CHAIN_QUAD_STEP (r, q, x, y2)
                if constexpr (! store)
                    continue;
                alignas (64) float lanesOut[16];
                _mm512_store_ps (lanesOut, y2);
                for (int lane = 0; lane < 16; ++lane)
                    output[r][(16 * q + lane) * chunkSize + i] = lanesOut[lane];
            }
#undef KOVA_CHAIN_QUAD_STEP

    for (int r = 0; r < numRows; ++r)
        for (int q = 0; q < quads; ++q)
        {
            // The rows follow the numbering of State's index operator: s1a, s2a, s1b, s2b. Group k
            // of the quad finds its four lanes at 4 * k, an address that keeps the 16-byte
            // alignment an aligned load needs.
            alignas (64) float values[4][16];
            _mm512_store_ps (values[0], s1a[r][q]);
            _mm512_store_ps (values[1], s2a[r][q]);
            _mm512_store_ps (values[2], s1b[r][q]);
            _mm512_store_ps (values[3], s2b[r][q]);
            for (int k = 0; k < 4; ++k)
            {
                auto& state = states[(size_t) (r * groupsPerRow + firstGroup + 4 * q + k)];
                for (int which = 0; which < 4; ++which)
                    state[which] = Vector::fromRawArray (values[which] + 4 * k);
            }
        }
}
#else
template <int numRows, int quads, bool store, bool symmetric>
void BiquadChainBank::runGroupQuads (int firstGroup, const float* const* inputs, int numSamples) noexcept
{
    // The symmetric flag has no effect in this version: runGroups forms the b2 product itself, and
    // with equal factors it comes out the same.
    for (int r = 0; r < numRows; ++r)
        for (int q = 0; q < quads; ++q)
            runGroups<4, store> (r, firstGroup + 4 * q, inputs[r], numSamples);
}
#endif

// Turns the run-time choices, whether to store and whether the sections are symmetric, into
// template arguments, so that the loops per sample hold no branch for them.
template <int quads>
void BiquadChainBank::runQuadsOfAllRows (int firstGroup, const float* const* inputs, int numRows, int numSamples,
                                         bool store) noexcept
{
    // Two rows side by side, each with up to two quads, keep enough
    // independent chains in flight to hide each one's latency; more would
    // not fit the registers.
    bool symmetric = true;
    // The short cut applies to whole registers, so one group that is not symmetric sends all the
    // quads of this call to the general version.
    for (int group = firstGroup; group < firstGroup + 4 * quads; ++group)
        symmetric = symmetric && groups[(size_t) group].symmetric;
    for (int row = 0; row < numRows; row += 2)
    {
        const float* const* rowInputs = inputs + row;
        if (row + 1 < numRows)
        {
            if (symmetric)
                store ? runGroupQuads<2, quads, true, true> (firstGroup, rowInputs, numSamples)
                      : runGroupQuads<2, quads, false, true> (firstGroup, rowInputs, numSamples);
            else
                store ? runGroupQuads<2, quads, true, false> (firstGroup, rowInputs, numSamples)
                      : runGroupQuads<2, quads, false, false> (firstGroup, rowInputs, numSamples);
        }
        else if (symmetric)
            store ? runGroupQuads<1, quads, true, true> (firstGroup, rowInputs, numSamples)
                  : runGroupQuads<1, quads, false, true> (firstGroup, rowInputs, numSamples);
        else
            store ? runGroupQuads<1, quads, true, false> (firstGroup, rowInputs, numSamples)
                  : runGroupQuads<1, quads, false, false> (firstGroup, rowInputs, numSamples);
    }
}

// Picks the loop for a run of 1 to 4 consecutive groups of one row. With wide registers a run of 3
// becomes one pair and a single group; with narrow ones the whole run goes into one loop.
template <bool store>
void BiquadChainBank::runGroupRun (int row, int first, int length, const float* input, int numSamples) noexcept
{
    const bool wide = registerBits >= 256;
    if (wide && length == 4)
        runGroupPairs<2, store> (row, first, input, numSamples);
    else if (wide && length >= 2)
    {
        runGroupPairs<1, store> (row, first, input, numSamples);
        if (length == 3)
            runGroups<1, store> (row, first + 2, input, numSamples);
    }
    else switch (length)
    {
        case 4: runGroups<4, store> (row, first, input, numSamples); break;
        case 3: runGroups<3, store> (row, first, input, numSamples); break;
        case 2: runGroups<2, store> (row, first, input, numSamples); break;
        default: runGroups<1, store> (row, first, input, numSamples); break;
    }
}

// Gives the start of one of the three scratch slots, numbered 0 to 2.
float* BiquadChainBank::pairOutputSlot (int slot) noexcept
{
    // 32-byte aligned, for whole-register stores and loads.
    const auto start = reinterpret_cast<std::uintptr_t> (sampleOutputs.data());
    // A vector of floats is not bound to start on a 32-byte boundary. If the start is 16 bytes
    // past one, 16 more bytes or 4 floats are skipped; the most is 7 floats, which the spare 8
    // from prepare cover.
    const auto offset = ((32 - start % 32) % 32) / sizeof (float);
    return sampleOutputs.data() + offset + (size_t) (slot * chunkSize * 2 * lanes);
}

// Tells whether any real chain in `length` groups from `first` has its flag set.
bool BiquadChainBank::anyChainOf (const bool* flags, int first, int length) const noexcept
{
    // The flag arrays hold one entry per real chain, so the padding lanes must be left out. With
    // 10 chains and four lanes, group 2 looks at chains 8 and 9 and stops there.
    for (int chain = first * lanes; chain < juce::jmin (chainsPerRow, (first + length) * lanes); ++chain)
        if (flags[chain])
            return true;
    return false;
}

// Collects pairs into batches of three and runs each batch in one loop. A last odd group is not
// touched and is left to the caller.
void BiquadChainBank::runPairs (const float* const* inputs, int numRows, int count, const bool* active,
                                const bool* read) noexcept
{
   #if KOVA_CHAIN_BANK_AVX
    // Every pair of groups with an active chain, of every row, three to a
    // loop; a loop's outputs are written where any of its pairs is read.
    int batchRows[3] {}, batchGroups[3] {}, size = 0;
    // Both flags describe the batch as a whole: one pair that is read makes the loop store for
    // all, and one that is not symmetric takes the short cut from all.
    bool store = false, symmetric = true;
    const auto flush = [&]
    {
        if (size == 0)
            return;
        // The batch size has to be a template argument for the loops to unroll, so it is passed in
        // as the type of an integral_constant, which the generic lambda can read at compile time.
        const auto run = [&] (auto countTag)
        {
            constexpr int n = decltype (countTag)::value;
            if (store)
                symmetric ? runPairsAcrossRows<n, true, true> (batchRows, batchGroups, inputs, count)
                          : runPairsAcrossRows<n, true, false> (batchRows, batchGroups, inputs, count);
            else
                symmetric ? runPairsAcrossRows<n, false, true> (batchRows, batchGroups, inputs, count)
                          : runPairsAcrossRows<n, false, false> (batchRows, batchGroups, inputs, count);
        };
        if (size == 3)
            run (std::integral_constant<int, 3>());
        else if (size == 2)
            run (std::integral_constant<int, 2>());
        else
            run (std::integral_constant<int, 1>());
        // Has to happen before the next batch fills the slots again. Pairs that nobody reads stay
        // in the scratch buffer and are dropped.
        for (int p = 0; p < size; ++p)
            if (anyChainOf (read, batchGroups[p], 2))
                turnPairOutputs (p, batchRows[p], batchGroups[p], count);
        size = 0;
        store = false;
        // Back to true, not false, because each added pair can only clear it.
        symmetric = true;
    };
    for (int row = 0; row < numRows; ++row)
        for (int group = 0; group + 1 < groupsPerRow; group += 2)
        {
            if (! anyChainOf (active, group, 2))
                continue;
            batchRows[size] = row;
            batchGroups[size] = group;
            ++size;
            store = store || anyChainOf (read, group, 2);
            symmetric = symmetric && groups[(size_t) group].symmetric && groups[(size_t) group + 1].symmetric;
            if (size == 3)
                flush();
        }
    // Runs the one or two pairs left when the total is not a multiple of three; with nothing left
    // it returns at once.
    flush();
   #else
    juce::ignoreUnused (inputs, numRows, count, active, read);
   #endif
}

// Feeds each row's input to its chains. `active` says which chains run and `read` which outputs
// are needed later; both hold one flag per real chain and apply to all rows. A null `read` means
// that every active chain is read. Outputs are stored by whole groups or batches, so only the
// chains marked as read can be counted on, and others may be overwritten or stale.
void BiquadChainBank::process (const float* const* inputs, int numRows, int count, const bool* active,
                               const bool* read) noexcept
{
    // The output buffer has room for chunkSize samples per chain, so a larger count is cut to that
    // and the caller has to split longer blocks.
    count = juce::jlimit (0, chunkSize, count);
    numRows = juce::jlimit (0, rows, numRows);
    if (count == 0 || numRows == 0)
        return;
    if (read == nullptr)
        read = active;

    bool anyResting = false;
    for (int chain = 0; chain < chainsPerRow; ++chain)
        anyResting = anyResting || ! active[chain];
    // A register cannot step some lanes and leave others, so a resting chain that shares one with
    // an active chain gets stepped too. Its state from before is kept here and put back at the
    // end; when all chains are active, both copies are saved.
    if (anyResting)
        std::copy (states.begin(), states.end(), saved.begin());

    const auto anyOf = [this] (const bool* flags, int first, int length) { return anyChainOf (flags, first, length); };

    // With 512-bit registers whole quads of groups go first, all rows at once;
    // the groups past the last whole quad then go as below.
    int firstOrdinaryGroup = 0;
    if (registerBits == 256)
    {
        // With 256-bit registers whole pairs of groups go first, all rows
        // together; a last odd group then goes as below.
        runPairs (inputs, numRows, count, active, read);
        // With 7 groups this gives 6, so groups 0 to 5 are done and the loop over rows below
        // starts at group 6.
        firstOrdinaryGroup = groupsPerRow / 2 * 2;
    }
    if (registerBits >= 512)
    {
        // With 11 groups this gives 8, leaving groups 8 to 10 for the row loop, which then never
        // sees more than three.
        firstOrdinaryGroup = groupsPerRow / 4 * 4;
        for (int quad = 0; quad < firstOrdinaryGroup; quad += 4)
        {
            if (! anyOf (active, quad, 4))
                continue;
            // Two consecutive quads go together where no output is written
            // (with the outputs' transposes they would not fit the registers).
            if (quad + 8 <= firstOrdinaryGroup && anyOf (active, quad + 4, 4) && ! anyOf (read, quad, 8))
            {
                runQuadsOfAllRows<2> (quad, inputs, numRows, count, false);
                // Steps over the second quad; together with the loop's own step this moves on by 8
                // groups.
                quad += 4;
            }
            else
                runQuadsOfAllRows<1> (quad, inputs, numRows, count, anyOf (read, quad, 4));
        }
    }

    for (int row = 0; row < numRows; ++row)
    {
        // Groups with no active chain are skipped; the rest go in runs of up
        // to four consecutive ones.
        int first = 0, length = 0;
        const auto flush = [&]
        {
            if (length == 0)
                return;
            // A run stores all its outputs if any of its chains is read, and none otherwise.
            if (anyOf (read, first, length))
                runGroupRun<true> (row, first, length, inputs[row], count);
            else
                runGroupRun<false> (row, first, length, inputs[row], count);
            length = 0;
        };
        for (int group = firstOrdinaryGroup; group < groupsPerRow; ++group)
        {
            if (! anyOf (active, group, 1))
                continue;
            // A skipped group ends the run, since the loops take consecutive groups only. With
            // groups 0, 1 and 3 active, 0 and 1 go together and 3 goes alone.
            if (length > 0 && first + length != group)
                flush();
            if (length == 0)
                first = group;
            ++length;
            if (length == 4)
                flush();
        }
        // Runs what is still collected when the row ends; without it, a last run shorter than four
        // groups would never be computed.
        flush();
    }

    // Gives the resting chains their old states back, lane by lane, so that they resume later
    // exactly where they stopped. For groups that were skipped altogether this writes the values
    // they already have.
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

// The terms of a stripe of sums, for any register type: the branches go per
// term, outside the loop over the stripe's registers, so that the sums stay
// in registers from the first term to the last. Every sample still takes
// sum + output * gain (or output * gain where the term overwrites), term by
// term in their order.
#define KOVA_MIX_TERMS(Register, width, load, set1, mul, add)                                      \
    for (int t = 0; t < numTerms; ++t)                                                             \
    {                                                                                              \
        const auto& term = terms[t];                                                               \
        const float* y = getOutput (row, term.chain) + first;                                      \
        if (term.ramp != nullptr)                                                                  \
        {                                                                                          \
            const float* r = term.ramp + first;                                                    \
            if (term.overwrite)                                                                    \
            {                                                                                      \
                _Pragma ("GCC unroll 8") for (int v = 0; v < stripe; ++v)                          \
                    sum[v] = mul (load (y + (width) * v), load (r + (width) * v));                 \
            }                                                                                      \
            else                                                                                   \
            {                                                                                      \
                _Pragma ("GCC unroll 8") for (int v = 0; v < stripe; ++v)                          \
                    sum[v] = add (sum[v], mul (load (y + (width) * v), load (r + (width) * v)));   \
            }                                                                                      \
        }                                                                                          \
        else                                                                                       \
        {                                                                                          \
            const Register gain = set1 (term.gain);                                                \
            if (term.overwrite)                                                                    \
            {                                                                                      \
                _Pragma ("GCC unroll 8") for (int v = 0; v < stripe; ++v)                          \
                    sum[v] = mul (load (y + (width) * v), gain);                                   \
            }                                                                                      \
            else                                                                                   \
            {                                                                                      \
                _Pragma ("GCC unroll 8") for (int v = 0; v < stripe; ++v)                          \
                    sum[v] = add (sum[v], mul (load (y + (width) * v), gain));                     \
            }                                                                                      \
        }                                                                                          \
    }

// Mixes 4 * stripe samples from `first` on. The destination is loaded before the terms and stored
// after them, so a term that adds builds on what the caller had there. A ramp is indexed by the
// same sample as the output and must therefore cover the whole mixed range.
template <int stripe>
void BiquadChainBank::mixStripe (int row, float* destination, int first, const OutputTerm* terms, int numTerms) const noexcept
{
    // stripe registers of four samples side by side: the terms' chain of
    // additions is long, so several independent ones keep the pipeline full.
   #if JUCE_USE_SSE_INTRINSICS
    __m128 sum[stripe];
   #pragma GCC unroll 8
    for (int v = 0; v < stripe; ++v)
        sum[v] = _mm_loadu_ps (destination + first + 4 * v);
    KOVA_MIX_TERMS (__m128, 4, _mm_loadu_ps, _mm_set1_ps, _mm_mul_ps, _mm_add_ps)
   #pragma GCC unroll 8
    for (int v = 0; v < stripe; ++v)
        _mm_storeu_ps (destination + first + 4 * v, sum[v]);
   #else
    // The same sums without SSE, in an array as long as the registers would be together, so that
    // mixOutputs can advance by the same number of samples.
    float sum[4 * stripe];
    for (int k = 0; k < 4 * stripe; ++k)
        sum[k] = destination[first + k];
    for (int t = 0; t < numTerms; ++t)
    {
        const auto& term = terms[t];
        const float* y = getOutput (row, term.chain) + first;
        for (int k = 0; k < 4 * stripe; ++k)
        {
            const float weighted = y[k] * (term.ramp != nullptr ? term.ramp[first + k] : term.gain);
            sum[k] = term.overwrite ? weighted : sum[k] + weighted;
        }
    }
    for (int k = 0; k < 4 * stripe; ++k)
        destination[first + k] = sum[k];
   #endif
}

#if KOVA_CHAIN_BANK_AVX
// mixStripe<2 * stripe> in 256-bit registers, the same operations per sample.
// GCC would load a term's outputs ahead of the branches (they are the same
// in all four), which takes more registers than there are with the sums.
#ifdef __clang__
 #define KOVA_MIX_NOT_HOISTED
#else
 #define KOVA_MIX_NOT_HOISTED , optimize ("no-code-hoisting")
#endif
template <int stripe>
__attribute__ ((target ("avx") KOVA_MIX_NOT_HOISTED)) void BiquadChainBank::mixStripeAvx (int row, float* destination, int first,
                                                                      const OutputTerm* terms, int numTerms) const noexcept
{
    __m256 sum[stripe];
   #pragma GCC unroll 8
    for (int v = 0; v < stripe; ++v)
        sum[v] = _mm256_loadu_ps (destination + first + 8 * v);
    KOVA_MIX_TERMS (__m256, 8, _mm256_loadu_ps, _mm256_set1_ps, _mm256_mul_ps, _mm256_add_ps)
   #pragma GCC unroll 8
    for (int v = 0; v < stripe; ++v)
        _mm256_storeu_ps (destination + first + 8 * v, sum[v]);
}

// mixStripe<16> in four 512-bit registers, the same operations per sample.
__attribute__ ((target ("avx512f") KOVA_CHAIN_BANK_UNFUSED)) void
    BiquadChainBank::mixStripeWide (int row, float* destination, int first, const OutputTerm* terms, int numTerms) const noexcept
{
   #ifdef __clang__
    #pragma clang fp contract(off)
   #endif
    // Four registers of 16 make the 64 samples by which mixOutputs advances for each call.
    __m512 sum[4];
    for (int v = 0; v < 4; ++v)
        sum[v] = _mm512_loadu_ps (destination + first + 16 * v);
    for (int t = 0; t < numTerms; ++t)
    {
        const auto& term = terms[t];
        const float* y = getOutput (row, term.chain) + first;
        const __m512 gain = _mm512_set1_ps (term.gain);
       #pragma GCC unroll 4
        for (int v = 0; v < 4; ++v)
        {
            // Multiply and add stay two operations with two roundings, as in the narrower
            // versions. A ramp gives each sample its own gain; otherwise the broadcast one is
            // used.
            const __m512 weighted = _mm512_mul_ps (_mm512_loadu_ps (y + 16 * v),
                                                   term.ramp != nullptr ? _mm512_loadu_ps (term.ramp + first + 16 * v) : gain);
            sum[v] = term.overwrite ? weighted : _mm512_add_ps (sum[v], weighted);
        }
    }
    for (int v = 0; v < 4; ++v)
        _mm512_storeu_ps (destination + first + 16 * v, sum[v]);
}
#else
template <int stripe>
void BiquadChainBank::mixStripeAvx (int row, float* destination, int first, const OutputTerm* terms, int numTerms) const noexcept
{
    // A 256-bit register holds twice as many samples as a 128-bit one, so twice the stripe covers
    // the same range.
    mixStripe<2 * stripe> (row, destination, first, terms, numTerms);
}

void BiquadChainBank::mixStripeWide (int row, float* destination, int first, const OutputTerm* terms, int numTerms) const noexcept
{
    // 16 registers of four samples are the 64 that the wide version handles.
    mixStripe<16> (row, destination, first, terms, numTerms);
}
#endif
#undef KOVA_MIX_TERMS

// Adds weighted chain outputs of one row, as stored by the last process call, to the destination.
// Terms are applied in their order, and one marked `overwrite` discards everything before it, the
// destination's old content included. A row out of range or an empty list leaves the destination
// untouched.
void BiquadChainBank::mixOutputs (int row, float* destination, int count, const OutputTerm* terms, int numTerms) const noexcept
{
    count = juce::jlimit (0, chunkSize, count);
    if (row < 0 || row >= rows || numTerms <= 0)
        return;
    int k = 0;
    // The stripes get narrower as fewer samples remain, and k carries on from one loop to the
    // next. At 256 bits, a count of 45 goes as 32, then 8, then 4, and the last sample is done by
    // the scalar loop.
    if (registerBits >= 512)
        for (; k + 64 <= count; k += 64)
            mixStripeWide (row, destination, k, terms, numTerms);
    if (registerBits >= 256)
    {
        for (; k + 64 <= count; k += 64)
            mixStripeAvx<8> (row, destination, k, terms, numTerms);
        for (; k + 32 <= count; k += 32)
            mixStripeAvx<4> (row, destination, k, terms, numTerms);
        for (; k + 8 <= count; k += 8)
            mixStripeAvx<1> (row, destination, k, terms, numTerms);
    }
    for (; k + 16 <= count; k += 16)
        mixStripe<4> (row, destination, k, terms, numTerms);
    for (; k + 4 <= count; k += 4)
        mixStripe<1> (row, destination, k, terms, numTerms);
    for (; k < count; ++k)
    {
        float sum = destination[k];
        for (int t = 0; t < numTerms; ++t)
        {
            const auto& term = terms[t];
            // If the destination holds 3, an overwriting term of 0.5 at gain 2 makes the sum 1,
            // and an adding term of 0.25 at gain 4 then makes it 2.
            const float weighted = getOutput (row, term.chain)[k] * (term.ramp != nullptr ? term.ramp[k] : term.gain);
            sum = term.overwrite ? weighted : sum + weighted;
        }
        destination[k] = sum;
    }
}

// Rounds tiny states of the active chains to 0. The memory of a filter that has gone quiet decays
// towards denormal numbers, which many processors handle slowly. Resting chains keep their states
// bit for bit, so that they can resume unchanged.
void BiquadChainBank::snapToZero (int numRows, const bool* active) noexcept
{
    for (int row = 0; row < juce::jmin (rows, numRows); ++row)
        for (int group = 0; group < groupsPerRow; ++group)
        {
            auto& state = states[(size_t) (row * groupsPerRow + group)];
           #if JUCE_USE_SSE_INTRINSICS
            // A group at a time, the active lanes only: as JUCE's rounding,
            // a value not beyond +-1e-8 (NaN included) becomes 0.
            alignas (16) std::uint32_t restingLanes[4] {};
            bool any = false;
            for (int lane = 0; lane < 4; ++lane)
            {
                const int chain = group * 4 + lane;
                const bool on = chain < chainsPerRow && active[chain];
                // All bits set marks a lane to be left alone, which covers resting chains as well
                // as padding lanes.
                restingLanes[lane] = on ? 0u : 0xffffffffu;
                any = any || on;
            }
            if (! any)
                continue;
            const __m128 resting = _mm_load_ps (reinterpret_cast<const float*> (restingLanes));
            const __m128 below = _mm_set1_ps (-1.0e-8f), above = _mm_set1_ps (1.0e-8f);
            for (int which = 0; which < 4; ++which)
            {
                // Kept where beyond the limits, or where the chain rests.
                const __m128 value = state[which].value;
                // Both comparisons are false for NaN, so it is not kept and ends up as 0 like a
                // tiny value.
                const __m128 keep = _mm_or_ps (_mm_cmplt_ps (value, below), _mm_cmpgt_ps (value, above));
                // The mask either passes all bits or clears them. A state of 3e-9 becomes 0 in an
                // active lane and stays 3e-9 in a resting one.
                state[which].value = _mm_and_ps (value, _mm_or_ps (keep, resting));
            }
           #else
            for (int lane = 0; lane < lanes; ++lane)
            {
                const int chain = group * lanes + lane;
                if (chain >= chainsPerRow || ! active[chain])
                    continue;
                for (int which = 0; which < 4; ++which)
                {
                    // Works on a copy, because a single lane can only be read and written through
                    // get and set.
                    float value = state[which].get ((size_t) lane);
                    juce::dsp::util::snapToZero (value);
                    state[which].set ((size_t) lane, value);
                }
            }
           #endif
        }
}
