#pragma once

#include "framework/InternalPlugin.h"

// The simplest built-in effect: one "Gain" knob in dB, ramped per block.
class GainProcessor : public InternalPlugin
{
public:
    GainProcessor();
    ~GainProcessor() override;

    const juce::String getName() const override { return "Gain"; }
    void prepareInternal (double, int) override {}
    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    static constexpr int type = 43;

    MidiParam gain { "Gain", { -100.0f, 24.0f } };

private:
    // The linear gain reached at the end of the last block; a new effect
    // fades in from silence.
    float lastGain = 0.0f;
};
