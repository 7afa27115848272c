#pragma once

#include <array>

#include "framework/ADSRMod.h"
#include "framework/InternalPlugin.h"
#include "framework/LockFreeQueue.h"

// The envelope follower (made for effect type 1; not offered in the rack):
// the level of each block, against a threshold, opens and closes a nested
// ADSR envelope. The audio passes unchanged. Each block's level (dB) and
// envelope value go to two queues that the editor's graph reads.
class EnvFollowerProcessor : public InternalPlugin
{
public:
    static constexpr int effectTypeNumber = 1;
    static constexpr int historySize = 1024;

    EnvFollowerProcessor();
    ~EnvFollowerProcessor() override;

    const juce::String getName() const override { return "Envelope Follower"; }
    void prepareInternal (double sampleRate, int blockSize) override;
    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    juce::Component* createInternalEditor() override;
    void parameterValueChanged (int index, float value) override;

    // The level the last block was judged by, in dB (-100 at most quiet).
    float getLastLevelDb() const { return lastLevelDb; }
    float getEnvelopeValue() const { return envelopeValue[0]; }
    bool isReleasing() const;

    ADSRMod follower;
    MidiParam mode { "Mode", { 0.0f, 1.0f } };
    MidiParam threshold { "Threshold", { -100.0f, -6.0f } };
    MidiParam attack { "Attack", follower.getAttackParam() };
    MidiParam decay { "Decay", follower.getDecayParam() };
    MidiParam sustain { "Sustain", follower.getSustainParam() };
    MidiParam release { "Release", follower.getReleaseParam() };
    MidiParam attackSlope { "Attack Slope", follower.getAttackSlopeParam() };
    MidiParam releaseSlope { "Release Slope", follower.getReleaseSlopeParam() };

    // Made with the processor, so the graph always finds them.
    LockFreeQueue::Ptr levelHistoryQueue { new LockFreeQueue() };
    LockFreeQueue::Ptr envelopeHistoryQueue { new LockFreeQueue() };

private:
    std::array<MidiParam*, 8> allParameters()
    {
        return { &mode, &threshold, &attack, &decay, &sustain, &release, &attackSlope, &releaseSlope };
    }

    std::array<float, 2> blockLevel {};
    std::array<float, 2> envelopeValue {};
    float lastLevelDb = -100.0f;
    bool rateKnown = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EnvFollowerProcessor)
};
