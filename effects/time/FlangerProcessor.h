#pragma once

#include "effects/time/WaveGenProcessor.h"

// The "Flanger" effect (type 8): per channel a feedback delay of 1.5 ms plus
// up to "Depth" that the nested LFO sweeps, read with Catmull-Rom
// interpolation, spread in mid/side and added to the input, both at 0.5.
class FlangerProcessor : public InternalPlugin
{
public:
    FlangerProcessor();
    ~FlangerProcessor() override;

    static constexpr int type = 8;
    static constexpr float baseDelayMs = 1.5f;

    const juce::String getName() const override { return "Flanger"; }
    void prepareInternal (double sampleRate, int blockSize) override;
    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void setPlayHead (juce::AudioPlayHead* head) override;
    void readExtraState (juce::ValueTree tree) override;
    void writeExtraState (juce::ValueTree tree) override { lfo.writeExtraState (tree); }
    juce::AudioProcessorEditor* createEditor() override;
    juce::Component* createInternalEditor() override;

    int getRingLength() const { return ring.getNumSamples(); }

    WaveGenProcessor lfo;
    MidiParam mix { "Mix", mixParam };
    MidiParam depth { "Amp", { 0.1f, 20.0f } };
    MidiParam feedback { "Feedback", { 0.0f, 50.0f } };
    MidiParam freq { lfo.freq };
    MidiParam warp { lfo.warp };
    MidiParam tear { lfo.tone };
    MidiParam tone { lfo.toneDepth };
    MidiParam spread { "Spread", { 0.0f, 200.0f } };

private:
    // The LFO runs at full amplitude; "Depth" scales the sweep instead.
    void pinLfoAmplitude();
    void setFeedbackRange();

    juce::AudioBuffer<float> ring { 2, 2048 };
    juce::AudioBuffer<float> wet { 2, 2048 };
    float writePosition = 0.0f;
    float lastHalfDepth = 0.0f;
    double rate = 44100.0;
};
