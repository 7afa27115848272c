#pragma once

#include "effects/time/SweptDelayEffect.h"

// The "Chorus" effect (type 15): each channel read from a one-second ring at
// a delay the nested LFO sweeps around "Delay" (with the anti-alias filter
// on) and added to the input, both at 0.7.
class ChorusProcessor : public SweptDelayEffect
{
public:
    ChorusProcessor();
    ~ChorusProcessor() override;

    static constexpr int type = 15;

    const juce::String getName() const override { return "Chorus"; }
    void prepareInternal (double sampleRate, int blockSize) override;
    void readExtraState (juce::ValueTree tree) override;
    void parameterValueChanged (int index, float value) override;
    juce::AudioProcessorEditor* createEditor() override;
    juce::Component* createInternalEditor() override;

    MidiParam mix { "Mix", mixParam };
    MidiParam freq { lfo.freq };
    MidiParam delay { "Delay", { 10.0f, 40.0f } };
    MidiParam depth { lfo.amp };
    MidiParam stereo { "Stereo", { 0.0f, 1.0f } };

    static constexpr float level = 0.7f;

private:
    void mixWet (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>& delayed) override;
    void setDepthRange();
};
