/*
 * Checks a bank of filter chains bit for bit against plain references: two JUCE IIR filters in
 * series per chain and row, and a scalar loop for the weighted mix of outputs. Deterministic
 * helpers supply the designs and the input, so both sides see the same data. The bank is prepared
 * first, then given its coefficients, then processed in chunks whose outputs are read straight
 * afterwards, and snapToZero closes a block. Filter state carries over between blocks, so bank and
 * references must advance and rest together. A further test covers allocations, lock waits and
 * out-of-range arguments.
 */
#include <gtest/gtest.h>

#include "dsp/BiquadChainBank.h"
#include "support/AllocationCounter.h"
#include "support/SameBits.h"

#include <cmath>
#include <limits>
#include <vector>

namespace
{
using Filter = juce::dsp::IIR::Filter<float>;
using JuceCoefficients = juce::dsp::IIR::Coefficients<float>;

// JUCE divides a0 out and stores a second-order section as b0, b1, b2, a1, a2, so five values are
// the whole section. A first-order design holds fewer and must not be passed here.
BiquadChainBank::Coefficients raw (const JuceCoefficients::Ptr& c)
{
    BiquadChainBank::Coefficients values {};
    std::copy_n (c->coefficients.begin(), 5, values.begin());
    return values;
}

// Chain k: a low-pass then a high-pass at spread frequencies, some of them
// with one side passing through.
struct ChainDesign
{
    JuceCoefficients::Ptr first, second;
};

// Neighbouring chains share an edge: chain 1 runs from 50 Hz (40 * 1.25) up to 62.5 Hz (40 *
// 1.25^2). Chain 0 has no high-pass and the last chain no low-pass, so with a count of 1 both
// sections pass through. The low-pass Q climbs by 0.1 per chain.
std::vector<ChainDesign> designs (double rate, int count)
{
    std::vector<ChainDesign> chains;
    for (int k = 0; k < count; ++k)
    {
        // High chains would pass the Nyquist frequency, so the designs below cap them at 0.45 *
        // rate. At 44100 Hz the cap is 19845 Hz, and chain 27's low-pass, at about 20680 Hz, is
        // the first to meet it.
        const double low = 40.0 * std::pow (1.25, k + 1), high = 40.0 * std::pow (1.25, k);
        ChainDesign d;
        d.first = k == count - 1 ? new JuceCoefficients (1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f)
                                 : JuceCoefficients::makeLowPass (rate, juce::jmin (low, 0.45 * rate), 0.5f + 0.1f * (float) k);
        d.second = k == 0 ? new JuceCoefficients (1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f)
                          : JuceCoefficients::makeHighPass (rate, juce::jmin (high, 0.45 * rate), 0.7071f);
        chains.push_back (d);
    }
    return chains;
}

// The index i counts from the start of the run, not of the block, so the signal continues smoothly
// across blocks. The bad samples sit at different places in the two rows: row 0 has its NaN at 5
// and infinity at 17, row 1 at 6 and 16. All of them lie below 32, the shortest block.
float inputSample (int row, int i, bool hostile)
{
    // Hostile runs carry a NaN, an infinity and a huge sample in their first block.
    if (hostile && i == 5 + row)
        return std::numeric_limits<float>::quiet_NaN();
    if (hostile && i == 17 - row)
        return row == 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    if (hostile && i == 23)
        return 3.0e37f;
    return 0.5f * std::sin (0.013f * (float) (i * (row + 1))) + 0.25f * std::sin (1.7f * (float) i + (float) row);
}

// The same bits, or both some NaN.
bool same (float a, float b)
{
    // NaNs are matched by kind because their sign and payload bits can depend on operand order and
    // on the instruction used, which says nothing about the filter's result.
    return kova::test::sameBits (a, b) || (std::isnan (a) && std::isnan (b));
}
} // namespace

TEST (BiquadChainBank, EveryChainGivesTheBitsOfTwoJuceFiltersInSeries)
{
    // Rates, block lengths (some longer than a chunk, some ragged) and chain
    // counts that leave part of a SIMD register empty; with and without
    // non-finite and huge samples, which the block end's rounding brings
    // back to rest exactly as it does in JUCE's filters.
    // Every register width the processor has; both rows, or only the first
    // (a mono host's).
    for (int bits : { 128, 256, 512 })
    for (int numRows : { 2, 1 })
    // The sections that pass through are given as JUCE's (b2 = 0) or as the
    // bank's own (b2 = b0, which lets whole registers take the shorter step).
    for (bool bankPassThrough : { false, true })
    for (bool hostile : { false, true })
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (int blockSize : { 32, 37, 100, 512, 8192 })
            for (int chainCount : { 1, 7, 11, 23, 31 })
            {
                const auto chains = designs (rate, chainCount);
                BiquadChainBank bank;
                bank.prepare (2, chainCount);
                // A width the processor lacks is skipped, so a pass on a narrower machine says
                // nothing about the wider code.
                if (bits > BiquadChainBank::widestRegisterBits())
                    continue;
                bank.setRegisterBits (bits);
                // JUCE's IIR filter is mono and holds its own state, so each chain needs a
                // separate filter per row and per section.
                std::vector<std::array<Filter, 2>> firsts ((size_t) chainCount), seconds ((size_t) chainCount);
                for (int k = 0; k < chainCount; ++k)
                {
                    const auto given = [bankPassThrough] (const JuceCoefficients::Ptr& c)
                    {
                        // Exact comparison works here, since the pass-through sections are built
                        // from literal ones and zeros and divided by an a0 of 1.
                        const bool passes = c->coefficients[0] == 1.0f && c->coefficients[1] == 0.0f
                                            && c->coefficients[2] == 0.0f && c->coefficients[3] == 0.0f
                                            && c->coefficients[4] == 0.0f;
                        return bankPassThrough && passes ? BiquadChainBank::passThrough : raw (c);
                    };
                    bank.setCoefficients (k, given (chains[(size_t) k].first), given (chains[(size_t) k].second));
                    for (int row = 0; row < 2; ++row)
                    {
                        firsts[(size_t) k][(size_t) row].coefficients = chains[(size_t) k].first;
                        seconds[(size_t) k][(size_t) row].coefficients = chains[(size_t) k].second;
                        // The reset follows the assignment because it sizes the filter's state for
                        // the order of the coefficients then in place.
                        firsts[(size_t) k][(size_t) row].reset();
                        seconds[(size_t) k][(size_t) row].reset();
                    }
                }
                // Plain bool arrays, because std::vector<bool> packs its bits and cannot hand out
                // a bool pointer.
                std::unique_ptr<bool[]> active (new bool[(size_t) chainCount]), read (new bool[(size_t) chainCount]);

                // Differences are counted and reported once per configuration, as a single early
                // error could otherwise print thousands of failures.
                int mismatches = 0;
                for (int block = 0; block < 5; ++block)
                {
                    // In the second block some chains rest: their state must stay.
                    // In the third no output is read, in the fourth only some
                    // (none of the first sixteen): the states must still run on.
                    for (int k = 0; k < chainCount; ++k)
                    {
                        // In block 1 chains 1, 4, 7 and so on rest, while a bank of one chain
                        // keeps running.
                        active[(size_t) k] = block != 1 || k % 3 != 1;
                        // In block 3, 23 chains give outputs 16, 18, 20 and 22 to read, while
                        // banks of 1, 7 or 11 chains give none. The last block reads all of them,
                        // which exposes a state that went wrong in the unread blocks.
                        read[(size_t) k] = block == 2 ? false : block != 3 || (k >= 16 && k % 2 == 0);
                    }

                    std::vector<std::vector<float>> in (2, std::vector<float> ((size_t) blockSize));
                    for (int row = 0; row < 2; ++row)
                        for (int i = 0; i < blockSize; ++i)
                            in[(size_t) row][(size_t) i] = inputSample (row, block * blockSize + i, hostile);

                    std::vector<std::vector<std::vector<float>>> bankOut (2, std::vector<std::vector<float>> ((size_t) chainCount));
                    for (int start = 0; start < blockSize; start += BiquadChainBank::chunkSize)
                    {
                        // The last chunk takes whatever is left of the block, so its length can be
                        // ragged.
                        const int count = juce::jmin (BiquadChainBank::chunkSize, blockSize - start);
                        const float* inputs[2] = { in[0].data() + start, in[1].data() + start };
                        bank.process (inputs, numRows, count, active.get(), read.get());
                        // Outputs are copied out after each chunk, because the next process call
                        // writes from the start of the same buffers again. Entries for resting or
                        // unread chains are copied too, which keeps the indices aligned, but are
                        // not compared.
                        for (int row = 0; row < numRows; ++row)
                            for (int k = 0; k < chainCount; ++k)
                                bankOut[(size_t) row][(size_t) k].insert (bankOut[(size_t) row][(size_t) k].end(),
                                                                          bank.getOutput (row, k), bank.getOutput (row, k) + count);
                    }
                    // Called once after the whole block, not per chunk, since the JUCE filters
                    // round their state once at the end of process. Rounding at chunk borders
                    // would change the bits of long blocks.
                    bank.snapToZero (numRows, active.get());

                    for (int row = 0; row < numRows; ++row)
                        for (int k = 0; k < chainCount; ++k)
                        {
                            // The reference filters of a resting chain are left alone as well, so
                            // their state stands still just as the bank's must.
                            if (! active[(size_t) k])
                                continue;
                            // A fresh copy for each chain, because the replacing context filters
                            // in place: the second filter reads what the first wrote.
                            auto expected = in[(size_t) row];
                            float* data = expected.data();
                            juce::dsp::AudioBlock<float> audio (&data, 1, (size_t) blockSize);
                            const juce::dsp::ProcessContextReplacing<float> context (audio);
                            firsts[(size_t) k][(size_t) row].process (context);
                            seconds[(size_t) k][(size_t) row].process (context);
                            // The references have already run by this point even if the output is
                            // unread, as their states must keep pace with the bank's.
                            for (int i = 0; i < blockSize; ++i)
                                if (read[(size_t) k] && ! same (expected[(size_t) i], bankOut[(size_t) row][(size_t) k][(size_t) i]))
                                    ++mismatches;
                            // By the fifth block the bad samples are four block ends in the past,
                            // so a value that is still not finite means the state never recovered.
                            if (hostile && block == 4)
                            {
                                EXPECT_TRUE (std::isfinite (bankOut[(size_t) row][(size_t) k].back()))
                                    << "chain " << k << " stays damaged";
                            }
                        }
                }
                EXPECT_EQ (mismatches, 0) << rate << " Hz, blocks of " << blockSize << ", " << chainCount << " chains"
                                          << (hostile ? ", hostile" : "") << ", " << bits << "-bit registers, "
                                          << numRows << " row(s)"
                                          << (bankPassThrough ? ", the bank's pass-through" : "");
            }
}

// The bank is driven with half its chains active, an empty chunk and arguments beyond its limits,
// and must neither allocate nor wait for a lock. Afterwards a reset has to clear all state,
// including that of chains that sat out.
TEST (BiquadChainBank, ProcessingAllocatesNothingAndOddCallsAreSafe)
{
    const auto chains = designs (44100.0, 31);
    BiquadChainBank bank;
    bank.prepare (2, 31);
    for (int k = 0; k < 31; ++k)
        bank.setCoefficients (k, raw (chains[(size_t) k].first), raw (chains[(size_t) k].second));
    // Chains outside the bank are ignored rather than written past it.
    bank.setCoefficients (-1, BiquadChainBank::passThrough, BiquadChainBank::passThrough);
    bank.setCoefficients (1000, BiquadChainBank::passThrough, BiquadChainBank::passThrough);

    std::vector<float> left (BiquadChainBank::chunkSize, 0.3f), right (BiquadChainBank::chunkSize, -0.3f);
    const float* inputs[2] = { left.data(), right.data() };
    std::unique_ptr<bool[]> active (new bool[31]);
    for (int k = 0; k < 31; ++k)
        active[(size_t) k] = k % 2 == 0;

    // Created after the bank and the vectors are set up, so their allocations stay out of the
    // count. Anything that allocates must stay above this line or below the two expectations.
    const kova::test::ScopedAllocationCounter counter;
    bank.process (inputs, 2, BiquadChainBank::chunkSize, active.get());
    bank.process (inputs, 2, 0, active.get());
    // The array holds two row pointers, each to one chunk of samples, so this call depends on both
    // limits being applied before any input is read.
    bank.process (inputs, 7, BiquadChainBank::chunkSize * 4, active.get()); // rows and length clamped
    bank.snapToZero (2, active.get());
    bank.reset();
    EXPECT_EQ (counter.getAllocations(), 0u);
    EXPECT_EQ (counter.getLockWaits(), 0u);

    // Reset brings every chain back to rest: silence in, silence out.
    std::vector<float> silence (BiquadChainBank::chunkSize, 0.0f);
    const float* silentInputs[2] = { silence.data(), silence.data() };
    for (int k = 0; k < 31; ++k)
        active[(size_t) k] = true;
    bank.process (silentInputs, 2, BiquadChainBank::chunkSize, active.get());
    // The first sample is enough to look at: with silent input it consists of nothing but leftover
    // state.
    for (int row = 0; row < 2; ++row)
        for (int k = 0; k < 31; ++k)
            EXPECT_EQ (bank.getOutput (row, k)[0], 0.0f);
}

// The weighted sum of chain outputs gives, at every register width, the bits
// of adding the terms one after the other over the span: constant gains,
// sample-by-sample ramps and a first term that overwrites, over spans that
// fill whole registers and ragged ones.
TEST (BiquadChainBank, MixingOutputsGivesTheBitsOfAddingTermByTerm)
{
    constexpr int chains = 31;
    const auto designsAt = designs (48000.0, chains);
    std::vector<float> ramp (BiquadChainBank::chunkSize);
    for (size_t k = 0; k < ramp.size(); ++k)
        ramp[k] = 0.25f + 0.013f * (float) k;

    struct Case { int count; bool overwriteFirst; int numTerms; };
    // The counts cover full and partial registers. 128 samples fill registers of 4, 8 or 16 floats
    // evenly, 127 leaves 3, 7 or 15 over, 67 leaves 3 at each width, and 3 or 1 never fill even
    // the narrowest.
    const Case cases[] = { { 128, false, 31 }, { 128, true, 31 }, { 127, false, 17 }, { 67, true, 5 },
                           { 64, false, 1 }, { 16, true, 2 }, { 3, false, 9 }, { 1, true, 31 } };
    for (int bits : { 128, 256, 512 })
    {
        if (bits > BiquadChainBank::widestRegisterBits())
            continue;
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (bits) + "-bit registers, " + juce::String (c.count) + " samples, "
                          + juce::String (c.numTerms) + " terms" + (c.overwriteFirst ? ", overwriting" : ""));
            BiquadChainBank bank;
            bank.prepare (2, chains);
            bank.setRegisterBits (bits);
            for (int k = 0; k < chains; ++k)
                bank.setCoefficients (k, raw (designsAt[(size_t) k].first), raw (designsAt[(size_t) k].second));
            std::vector<float> left ((size_t) c.count), right ((size_t) c.count);
            for (int i = 0; i < c.count; ++i)
            {
                left[(size_t) i] = inputSample (0, i, false);
                right[(size_t) i] = inputSample (1, i, false);
            }
            const float* inputs[2] = { left.data(), right.data() };
            std::unique_ptr<bool[]> active (new bool[chains]);
            std::fill_n (active.get(), chains, true);
            bank.process (inputs, 2, c.count, active.get());

            // Every other band ramps; the gains spread over a wide range.
            std::vector<BiquadChainBank::OutputTerm> terms;
            // 7 and 31 share no factor, so up to 31 terms pick distinct chains in scattered order:
            // 0, 7, 14, 21, 28, 4 and so on. Constant gains run from 0.5 to 90.5, and odd terms
            // carry a ramp that takes the place of their gain. Overwriting is limited to term 0,
            // as a later one would discard the sum before it.
            for (int t = 0; t < c.numTerms; ++t)
                terms.push_back ({ (t * 7) % chains, 0.5f + 3.0f * (float) t, t % 2 == 1 ? ramp.data() : nullptr,
                                   t == 0 && c.overwriteFirst });

            for (int row = 0; row < 2; ++row)
            {
                std::vector<float> mixed ((size_t) c.count), expected ((size_t) c.count);
                // Both buffers start from the same non-zero content, so a term that overwrites
                // when it should add, or the reverse, changes the result.
                for (int i = 0; i < c.count; ++i)
                    mixed[(size_t) i] = expected[(size_t) i] = 0.1f * inputSample (row, i + 500, false);
                bank.mixOutputs (row, mixed.data(), c.count, terms.data(), (int) terms.size());
                // Terms are added in list order, because float addition rounds after each step and
                // another order could give different bits.
                for (const auto& term : terms)
                {
                    const float* y = bank.getOutput (row, term.chain);
                    for (int i = 0; i < c.count; ++i)
                    {
                        const float gain = term.ramp != nullptr ? term.ramp[i] : term.gain;
                        expected[(size_t) i] = term.overwrite ? y[i] * gain : expected[(size_t) i] + y[i] * gain;
                    }
                }
                int mismatches = 0;
                for (int i = 0; i < c.count; ++i)
                    mismatches += same (mixed[(size_t) i], expected[(size_t) i]) ? 0 : 1;
                EXPECT_EQ (mismatches, 0) << "row " << row;
                const int last = c.count - 1;
                // If the chains were silent, the adding cases would match while leaving the buffer
                // untouched. The last sample is the one checked because it falls in the ragged
                // tail when there is one.
                EXPECT_NE (mixed[(size_t) last], 0.1f * inputSample (row, last + 500, false)) << "nothing was added";
            }
        }
    }
}
