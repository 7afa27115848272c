#pragma once

#include "effects/time/ChanceSequence.h"
#include "framework/ADSRMod.h"
#include "framework/ChannelNode.h"
#include "framework/InternalPlugin.h"

// The "Chance Gate" (effect type 32): on each sixteenth note of the shared
// play head a step of the chance sequence is drawn; a firing step restarts
// the gate envelope's attack, any other lets it release. The envelope level
// is the volume of a gain stage the whole signal passes (closed is -80 dB,
// open holds at the envelope's sustain, -12 dB).
class GaterProcessor : public InternalPlugin
{
public:
    static constexpr int effectTypeNumber = 32;

    GaterProcessor();
    ~GaterProcessor() override;

    const juce::String getName() const override { return "Chance Gate"; }
    void prepareInternal (double sampleRate, int blockSize) override;
    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    juce::Component* createInternalEditor() override;
    void readExtraState (juce::ValueTree tree) override;
    void writeExtraState (juce::ValueTree tree) override;

    ChanceSequence sequence;
    ADSRMod envelope;
    ChannelNode gate { {} };
    MidiParam attack { "Attack", envelope.getAttackParam() };
    MidiParam release { "Release", envelope.getReleaseParam() };

    float getLastLevel() const { return lastLevel; }

private:
    float lastPosition = 0.0f;
    float lastLevel = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GaterProcessor)
};
