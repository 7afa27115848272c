#pragma once

#include "dsp/SectionCascade.h"

#include <limits>

// Linear cascade of up to eight zero-delay-feedback state-variable sections, single
// precision, with a stereo spread on the third knob. Mode changes reach the section gains
// only at the next recomputing parameter update.
class CleanSVF : public SectionCascade
{
public:
    CleanSVF();

    void prepare (const juce::dsp::ProcessSpec& processSpec) override;
    void reset() override;
    float processSample (float input) override;
    // Both channels in one SSE register; the same operations in the same order
    // as processSample, so each channel's result equals its own scalar run.
    void processSamplePair (FilterTopology& partner, float& left, float& right) override;
    // processSamplePair over a run, the states and coefficients held in registers.
    void processBlockPair (FilterTopology& partner, float* left, float* right, int numSamples) override;
    // processBlockPair's states stay in registers from push to push.
    void processPushedPair (FilterTopology& partner, float* left, float* right, int from, int to,
                            const ParameterPush* pushes, int numPushes) override;
    void setParameters (float newCutoff, float newResonance, float drive, float slope) override;
    // Linear with finite coefficients: zero states stay zero on zero input.
    // The idle sections count too, as a new layout may wake them.
    bool isAtRest() const noexcept override;

    // Whether a topology runs exactly this cascade's arithmetic (this class
    // or one that changes only its display and modes).
    static CleanSVF* asCascade (FilterTopology* topology) noexcept;

    // Several twin pairs one after the other over a block, every sample
    // through the first pair, then the second and so on: the operations and
    // their order are processBlockPair's for each pair in turn, so every
    // output and state has the same bits, but the pairs' sample-to-sample
    // chains overlap. The twins of a pair must lay out the same sections,
    // all pairs together at most maxChainedSections. Each pair's output at
    // the block's last sample is reported finite or not in lastFinite.
    // False when it cannot run them so (nothing is changed then).
    static constexpr int maxChainedSections = 8;
    static bool processChainedPairs (CleanSVF* const* lefts, CleanSVF* const* rights, int numPairs,
                                     float* left, float* right, int numSamples, bool* lastFinite) noexcept;
    // Two twin pairs, each over its own block, at once (each pair's own
    // pushes applied where processPushedPair applies them), the four sides
    // side by side in one register: every output has processPushedPair's
    // value, but the two pairs' sample-to-sample chains overlap. All four
    // must lay out the same sections. Stops before a push that lays the
    // sections out again; returns where it stopped (numSamples when done,
    // 0 when it cannot run them so) and counts the pushes taken in taken[].
    // Given `finite`, tells for each pair whether every sample it gave out
    // was finite.
    static int processTwinPairs (CleanSVF* const* sides, float* const* blocks, const ParameterPush* const* pushes,
                                 const int* numPushes, int* taken, int numSamples, bool* finite = nullptr) noexcept;
    void updateCoefficients() override;
    void computeTargets() override;
    void setMode (int newMode) override;

    // The resonance peak, shared out over the sections; 1 in the shelf-set modes.
    float getResonanceFactor() const noexcept;

    float spreadFactor = 1.0f;
    float bandpassMixTargets[8] {};
    float sampleRate = 44100.0f;
    float inverseSampleRate = 1.0f / 44100.0f;
    float cutoffLimit = 0.49f * 44100.0f;
    float s1[8] {}, s2[8] {};
    float spread = 0.0f;
    float c[8] {}, h[8] { 1.0f };
    float lowpassGain[8] {}, bandpassGain[8] {}, highpassGain[8] {};

private:
    // What the resonance factor was last computed from (NaN: not yet), and
    // whether the section dampings need computing again.
    float resonanceFactor = 1.0f;
    float factorResonance = std::numeric_limits<float>::quiet_NaN();
    float factorInverseSections = 0.0f;
    int factorMode = -1;
    bool dampingOutdated = true;
};
