#pragma once

#include <juce_dsp/juce_dsp.h>

#include <vector>

// Oversampling by 2^stages with cascaded half-band polyphase allpass stages,
// at the quality and with the arithmetic of JUCE's maximum-quality IIR
// oversampler, sample for sample. A stage whose input is silent while its
// filters are at rest writes silence and leaves them at rest, so an idle
// engine pays next to nothing for its oversampling.
class HalfBandOversampler
{
public:
    HalfBandOversampler (size_t numChannels, size_t numStages);

    // Sizes every buffer for host blocks of up to this many samples and resets.
    void initProcessing (size_t maximumHostSamples);
    void reset() noexcept;
    size_t getOversamplingFactor() const noexcept { return (size_t) 1 << stages.size(); }

    // The input at the oversampled rate, in the last stage's buffer; the
    // block stays valid until the next call.
    juce::dsp::AudioBlock<float> processSamplesUp (const juce::dsp::AudioBlock<const float>& input) noexcept;
    // Takes the oversampled block the last processSamplesUp returned (as
    // processing left it) back down into the output's samples.
    void processSamplesDown (juce::dsp::AudioBlock<float>& output) noexcept;

    // Whether every filter of the way up (or down, with its delays) holds +0:
    // silence in then gives silence out and leaves them so, and a caller may
    // skip the stages altogether.
    bool isUpAtRest() const noexcept;
    bool isDownAtRest() const noexcept;
    // The last stage's buffer for a block of this many host samples: what
    // processSamplesDown takes, for a caller that skipped the way up and
    // then has samples to bring down after all.
    juce::dsp::AudioBlock<float> getOversampledBlock (size_t hostSamples) noexcept;
    // Every sample +0, bit for bit.
    static bool isPlusZeroBlock (const float* samples, size_t numSamples) noexcept;

private:
    struct Stage
    {
        std::vector<float> coefficientsUp, coefficientsDown;
        juce::AudioBuffer<float> buffer;   // this stage's output going up, input coming down
        juce::AudioBuffer<float> stateUp, stateDown;
        std::vector<float> delayDown;
    };

    void upStage (Stage& stage, const juce::dsp::AudioBlock<const float>& input) noexcept;
    void downStage (Stage& stage, juce::dsp::AudioBlock<float>& output) noexcept;

    size_t numChannels;
    std::vector<Stage> stages;
    bool ready = false;
    // Found at rest, and no stage's filters run since: an idle engine asks
    // every block, and only a filter that ran can have left rest.
    mutable bool upKnownAtRest = false, downKnownAtRest = false;
};
