#pragma once

#include "effects/time/SweptDelayEffect.h"

// The "Vibrato" effect (type 38): each channel read back from a two-second
// ring at a delay the nested LFO sweeps, so the pitch follows the delay's
// slope. Only the delayed signal comes out; "Mix" blends in the dry one.
class VibratoProcessor : public SweptDelayEffect
{
public:
    VibratoProcessor();
    ~VibratoProcessor() override;

    static constexpr int type = 38;

    const juce::String getName() const override { return "Vibrato"; }
    void readExtraState (juce::ValueTree tree) override;
    juce::AudioProcessorEditor* createEditor() override;
    juce::Component* createInternalEditor() override;

    MidiParam mix { "Mix", mixParam };
    MidiParam delay { "Delay", { 10.0f, 40.0f } };
    MidiParam depth { "Depth", { 0.0f, 100.0f } };
    MidiParam freq { lfo.freq };
    MidiParam skew { lfo.warp };

private:
    void mixWet (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>& delayed) override;
    // The LFO always runs at full amplitude; "Depth" scales the delay instead.
    void pinLfoAmplitude();
};
