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
    static constexpr Coefficients passThrough { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f };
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
    // its state as it was, and its output is undefined.
    void process (const float* const* inputs, int numRows, int count, const bool* active) noexcept;

    // Rounds the active chains' states in the first numRows rows as a JUCE
    // filter does at the end of each block (tiny and non-finite values become 0).
    void snapToZero (int numRows, const bool* active) noexcept;

    // Whether pairs of groups run in one 256-bit register where the processor
    // has them (the same bits either way); on by default where there are.
    static bool hasWideRegisters() noexcept;
    void setWideRegisters (bool use) noexcept { wide = use && hasWideRegisters(); }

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
    };
    struct State
    {
        Vector s1a, s2a, s1b, s2b;
        Vector& operator[] (int which) noexcept;
    };

    template <int count>
    void runGroups (int row, int firstGroup, const float* input, int numSamples) noexcept;
    template <int pairs>
    void runGroupPairs (int row, int firstGroup, const float* input, int numSamples) noexcept;

    int rows = 0, chainsPerRow = 0, groupsPerRow = 0, paddedChains = 0;
    bool wide = hasWideRegisters();
    std::vector<Group> groups;            // per group of a row (shared by the rows)
    std::vector<State> states, saved;     // per row and group
    std::vector<float> outputs;           // per row and chain, chunkSize each
};
