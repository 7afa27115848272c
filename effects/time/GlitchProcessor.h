#pragma once

#include <atomic>
#include <memory>

#include "effects/time/ChanceSequence.h"
#include "framework/ADSRMod.h"
#include "framework/ChannelNode.h"
#include "framework/InternalPlugin.h"
#include "synth/FlowFilterProcessor.h"

// The "Glitch Machine" (effect type 11): the last two bars of the input are
// recorded into a ring; on sixteenth-note steps drawn from the chance
// sequence a segment of it, from the same step one bar back, is replayed a
// number of times, each repeat quieter, sometimes reversed or pitched and
// gliding back to normal speed. The replay passes a nested band-pass filter,
// an envelope and a wet gain stage and is added to the dry signal.
//
// Threads: the ring is only ever replaced on the message thread (a tempo
// that needs a longer ring than the one made at prepare), under a lock the
// audio thread only tries; meanwhile blocks play dry. The editor reads ring,
// segment and play position without a lock, for display.
class GlitchProcessor : public InternalPlugin,
                        private juce::Timer
{
public:
    static constexpr int effectTypeNumber = 11;

    GlitchProcessor();
    ~GlitchProcessor() override;

    const juce::String getName() const override { return "Glitch Machine"; }
    juce::AudioProcessorEditor* createEditor() override;
    juce::Component* createInternalEditor() override;
    double getTailLengthSeconds() const override;
    void prepareInternal (double sampleRate, int blockSize) override;
    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void setPlayHead (juce::AudioPlayHead* head) override;
    void readExtraState (juce::ValueTree tree) override;
    void writeExtraState (juce::ValueTree tree) override;

    // The play position as a fraction of a bar, for the editor.
    float getPlayPositionInBar() const;

    FlowFilterProcessor filter;
    ADSRMod envelope;
    juce::Random glitchRandom;
    ChannelNode thru { {} };
    ChanceSequence sequence;
    ChannelNode wet { {} };

    // Read by the editor and tests.
    int getRingLength() const { return ringLength; }
    int getWritePosition() const { return writePosition; }
    int getSegmentStart() const { return segmentStart; }
    int getSegmentEnd() const { return segmentEnd; }
    int getRepeatCount() const { return repeatCount; }
    const juce::AudioBuffer<float>* getRing() const { return ring.get(); }

    MidiParam& getLength() { return length; }
    MidiParam& getRepeats() { return repeats; }
    MidiParam& getDecay() { return decay; }
    MidiParam& getReverseChance() { return reverseChance; }
    MidiParam& getPitchChance() { return pitchChance; }
    MidiParam& getPitchShift() { return pitchShift; }
    MidiParam& getPitchRamp() { return pitchRamp; }

private:
    void timerCallback() override;
    void triggerStep (float samplesPerBar);
    void describeParameters();
    void clearRing (int newLength);

    MidiParam enabled { "intPlugEnabled", enabledParam };
    MidiParam dry { "Dry", thru.volume };
    MidiParam wetGain { "Wet", wet.volume };
    MidiParam length { "Length", { 1.0f / 64.0f, 1.0f } };
    MidiParam repeats { "Repeats", { 1.0f, 16.0f } };
    MidiParam decay { "Decay", { 0.0f, 3.0f } };
    MidiParam pan { "Pan", wet.pan };
    MidiParam reverseChance { "Reverse Chance", { 0.0f, 100.0f } };
    MidiParam pitchChance { "Pitch Chance", { 0.0f, 100.0f } };
    MidiParam pitchShift { "Pitch Shift", { -12.0f, 12.0f } };
    MidiParam pitchRamp { "Pitch Ramp", { 0.0f, 100.0f } };
    std::vector<std::unique_ptr<MidiParam>> filterParams;
    std::unique_ptr<MidiParam> adsrAttack, adsrDecay, adsrSustain, adsrRelease;
    AutoMod::Ptr lfo;

    juce::AudioBuffer<float> glitchBlock { 2, 512 };
    std::unique_ptr<juce::AudioBuffer<float>> ring;
    juce::SpinLock ringLock;
    std::atomic<int> wantedRingLength { 0 }; // a length the ring has no room for
    int ringLength = 0;

    int writePosition = 0;
    int segmentStart = 0, segmentEnd = 0;
    int repeatCount = 0;
    float playPosition = 0.0f;
    int lastStep = 0;
    float blockSpeed = 1.0f, targetSpeed = 1.0f;
    float repeatGain = 1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GlitchProcessor)
};
