#pragma once

#include "effects/time/ModulatedDelay.h"
#include "effects/time/WaveGenProcessor.h"

// The "Vibrato" effect (type 38): each channel read back from a two-second
// ring at a delay the nested LFO sweeps, so the pitch follows the delay's
// slope. Only the delayed signal comes out; "Mix" blends in the dry one.
class VibratoProcessor : public InternalPlugin
{
public:
    VibratoProcessor();
    ~VibratoProcessor() override;

    static constexpr int type = 38;

    const juce::String getName() const override { return "Vibrato"; }
    void prepareInternal (double sampleRate, int blockSize) override;
    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void setPlayHead (juce::AudioPlayHead* head) override;
    void readExtraState (juce::ValueTree tree) override;
    void writeExtraState (juce::ValueTree tree) override { lfo.writeExtraState (tree); }
    juce::AudioProcessorEditor* createEditor() override;
    juce::Component* createInternalEditor() override;

    const ModulatedDelay& getDelayLine() const { return line; }

    WaveGenProcessor lfo;
    MidiParam mix { "Mix", mixParam };
    MidiParam delay { "Delay", { 10.0f, 40.0f } };
    MidiParam depth { "Depth", { 0.0f, 100.0f } };
    MidiParam freq { lfo.freq };
    MidiParam skew { lfo.warp };

private:
    // The LFO always runs at full amplitude; "Depth" scales the delay instead.
    void pinLfoAmplitude();

    ModulatedDelay line;
    juce::AudioBuffer<float> wet { 2, 2048 };
    double rate = 44100.0;
};
