#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <vector>

// Many independent chains of two second-order sections (transposed direct
// form II, the first section then the second) run side by side, several
// chains to a SIMD register. Each lane does exactly the arithmetic of a
// juce::dsp::IIR::Filter<float> of order two, in the same order, so a chain
// gives the same bits as two such filters one after the other: the bank only
// takes the chains' sample-to-sample latency out of the way.
//
// The chains come in rows, one row per input signal; every row has the same
// number of chains with the same coefficients (a stereo filter bank has two
// rows). prepare() allocates; everything else is for the audio thread and
// allocates nothing.
class BiquadChainBank
{
public:
    using Coefficients = std::array<float, 5>; // b0 b1 b2 a1 a2, normalised
    // Passes its input through exactly (its states stay zero), written with
    // b2 == b0 like every low- and high-pass: chains whose sections all have
    // b2 == b0 take one product for both, with the same bits.
    static constexpr Coefficients passThrough { 1.0f, 0.0f, 1.0f, 0.0f, 1.0f };
    // The most samples one process() call takes.
    static constexpr int chunkSize = 128;

    // Every chain passes its input through, from rest.
    void prepare (int numRows, int chainsPerRow);

    int getNumRows() const noexcept { return rows; }
    int getChainsPerRow() const noexcept { return chainsPerRow; }

    // The chain's sections in every row; its state stays.
    void setCoefficients (int chain, const Coefficients& first, const Coefficients& second) noexcept;
    void reset() noexcept;

    // Runs count (up to chunkSize) samples of inputs[row] through the chains
    // of the first numRows rows. A chain whose entry in active is false keeps
    // its state as it was, and its output is undefined. With read given, only
    // the outputs of chains whose entry there is true need be written (the
    // states of all active chains still run on); the others are undefined.
    void process (const float* const* inputs, int numRows, int count, const bool* active,
                  const bool* read = nullptr) noexcept;

    // One chain's output as a term of a weighted sum (mixOutputs): weighted
    // by gain, or sample by sample by ramp[k] when ramp is given; a term that
    // overwrites replaces the sum so far instead of adding to it.
    struct OutputTerm
    {
        int chain = 0;
        float gain = 0.0f;
        const float* ramp = nullptr;
        bool overwrite = false;
    };

    // For k < count (at most the last process() call's): destination[k]
    // takes the terms in their order, each as destination[k] + output * gain
    // (or output * gain when it overwrites): the bits of doing so term by
    // term over the whole span, with the running sum kept in registers.
    void mixOutputs (int row, float* destination, int count, const OutputTerm* terms, int numTerms) const noexcept;

    // Rounds the active chains' states in the first numRows rows as a JUCE
    // filter does at the end of each block (tiny and non-finite values become 0).
    void snapToZero (int numRows, const bool* active) noexcept;

    // The widest registers the chains run in: 128, 256 (pairs of groups) or
    // 512 bits (four groups), as far as the processor has them; the same bits
    // at every width. The widest there are by default.
    static int widestRegisterBits() noexcept;
    void setRegisterBits (int bits) noexcept { registerBits = juce::jmin (bits, widestRegisterBits()); }
    int getRegisterBits() const noexcept { return registerBits; }

    // The last process() call's output of a chain, count samples.
    const float* getOutput (int row, int chain) const noexcept
    {
        return outputs.data() + ((size_t) row * (size_t) paddedChains + (size_t) chain) * (size_t) chunkSize;
    }

private:
    using Vector = juce::dsp::SIMDRegister<float>;
    static constexpr int lanes = (int) Vector::SIMDNumElements;

    struct Group
    {
        // Section 1 then section 2: b0 b1 b2 a1 a2 each.
        std::array<Vector, 10> coefficients;
        // Whether every lane's sections have b2 equal to b0, bit for bit.
        bool symmetric = false;
    };
    struct State
    {
        Vector s1a, s2a, s1b, s2b;
        Vector& operator[] (int which) noexcept;
    };

    template <int count, bool store = true>
    void runGroups (int row, int firstGroup, const float* input, int numSamples) noexcept;
    template <int pairs, bool store = true>
    void runGroupPairs (int row, int firstGroup, const float* input, int numSamples) noexcept;
    template <int count, bool store, bool symmetric>
    void runPairsAcrossRows (const int* pairRows, const int* pairGroups, const float* const* inputs, int numSamples) noexcept;
    void turnPairOutputs (int slot, int row, int group, int numSamples) noexcept;
    float* pairOutputSlot (int slot) noexcept;
    // Whether any chain of groups first .. first + length - 1 is flagged.
    bool anyChainOf (const bool* flags, int first, int length) const noexcept;
    void runPairs (const float* const* inputs, int numRows, int count, const bool* active, const bool* read) noexcept;
    template <int numRows, int quads, bool store, bool symmetric>
    void runGroupQuads (int firstGroup, const float* const* inputs, int numSamples) noexcept;
    template <int quads>
    void runQuadsOfAllRows (int firstGroup, const float* const* inputs, int numRows, int numSamples, bool store) noexcept;
    template <int stripe>
    void mixStripe (int row, float* destination, int first, const OutputTerm* terms, int numTerms) const noexcept;
    template <int stripe>
    void mixStripeAvx (int row, float* destination, int first, const OutputTerm* terms, int numTerms) const noexcept;
    void mixStripeWide (int row, float* destination, int first, const OutputTerm* terms, int numTerms) const noexcept;
    template <bool store>
    void runGroupRun (int row, int firstGroup, int length, const float* input, int numSamples) noexcept;

    int rows = 0, chainsPerRow = 0, groupsPerRow = 0, paddedChains = 0;
    int registerBits = widestRegisterBits();
    std::vector<Group> groups;            // per group of a row (shared by the rows)
    // Two consecutive groups' coefficients side by side, for 256-bit registers.
    struct PairCoefficients
    {
        alignas (32) float values[10][2 * lanes];
    };
    std::vector<PairCoefficients> pairCoefficients; // per pair of groups (the last one maybe half)
    std::vector<State> states, saved;     // per row and group
    // The last pair loop's outputs, per pair in it (three slots) and sample,
    // eight chains each.
    std::vector<float> sampleOutputs;
    std::vector<float> outputs;           // per row and chain, chunkSize each
};
