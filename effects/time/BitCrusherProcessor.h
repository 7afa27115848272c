#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "effects/time/StereoizerProcessor.h"
#include "framework/InternalPlugin.h"
#include "framework/LockFreeQueue.h"
#include "synth/FlowFilterProcessor.h"

// The "BitCrusher" (effect type 17): fewer bits and a lower sample rate,
// Gaussian noise (constant or following the signal) through a nested filter
// with an LFO of its own, then the stereo image narrowed or, above 100 %
// "Spread", widened by a nested stereoizer. Every tenth output sample goes
// to the editor's goniometer.
class BitCrusherProcessor : public InternalPlugin,
                            private juce::AudioProcessorListener
{
public:
    static constexpr int effectTypeNumber = 17;
    static constexpr int scopeSize = 1000;

    BitCrusherProcessor();
    ~BitCrusherProcessor() override;

    const juce::String getName() const override { return "BitCrusher"; }
    void prepareInternal (double sampleRate, int blockSize) override;
    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void setPlayHead (juce::AudioPlayHead* head) override;
    void readExtraState (juce::ValueTree tree) override;
    void writeExtraState (juce::ValueTree tree) override;
    juce::AudioProcessorEditor* createEditor() override;
    juce::Component* createInternalEditor() override;

    // Without a device sample rate (nothing set up yet) blocks pass untouched.
    bool isWaitingForDeviceRate() const;

    // One channel's Gaussian noise for a block of n (at most the prepared
    // block size): n values made in pairs (Box-Muller) from noiseRandom's
    // next draws, two per pair, a first draw of 0 drawn again. Audio thread.
    const std::vector<float>& drawNoise (int n);
    // Moves noiseRandom on exactly as drawNoise (n) would, without making
    // the values (for a block whose noise is silent). Audio thread.
    void skipNoise (int n);

    FlowFilterProcessor filter;
    StereoizerProcessor stereoizer;
    LockFreeQueue::Ptr leftScope { new LockFreeQueue() }, rightScope { new LockFreeQueue() };
    // The noise's draw source; tests seed it.
    juce::Random noiseRandom;
    // Tests clear it to hold the draws and the bit reduction to the
    // four-lane road also where the processor has the eight-lane one (both
    // give the same bits).
    bool wideNoiseDraws = true;

    MidiParam enabled { "intPlugEnabled", enabledParam };
    MidiParam mix { "Mix", mixParam };
    MidiParam noise { "Noise", { -100.0f, 0.0f } };
    MidiParam bits { "Bits", { 2.0f, 32.0f } };
    MidiParam rateReduction { "Rate Reduction", { 1.0f, 200.0f } };
    MidiParam noiseMode { "Noise Mode", { 0.0f, 1.0f } };
    MidiParam spread { "Spread", { 0.0f, 200.0f } };
    std::vector<std::unique_ptr<MidiParam>> filterParams;
    AutoMod::Ptr lfo;

private:
    // The nested filter restores on a job of its own, which switches on the
    // parameters it reads, after this effect's own load told its slot: its
    // end is passed on, so the slot's switch has the last word.
    void audioProcessorChanged (juce::AudioProcessor* processor, const juce::AudioProcessorListener::ChangeDetails& details) override;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

    void describeRanges();

    // Quantises one channel of the work block to steps of 2^-bits; wide
    // lets it take the eight-lane road where the processor has it.
    static void quantise (float* x, int n, float bits, bool wide);
    // The draws of drawNoise (n), n within the prepared size: fills the
    // pairs' two uniform numbers, moves noiseRandom on, returns the pairs.
    int drawUniforms (int n);

    juce::AudioBuffer<float> work { 2, 512 }, noiseBlock { 2, 512 };
    std::vector<float> noiseValues;
    // Per pair of a block's draws: the two uniform numbers, then the radius,
    // sine and cosine made from them.
    std::vector<float> firstDraws, secondDraws, radii, sines, cosines;
    // The top 32 bits of each pair's two draws.
    std::vector<std::uint32_t> firstTops, secondTops;
    // Every tenth output sample of a block, handed to the scopes at once.
    std::vector<float> leftScopeValues, rightScopeValues;
    int scopePhase = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BitCrusherProcessor)
};
