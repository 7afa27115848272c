#pragma once

#include "effects/time/WaveGenProcessor.h"

#include <vector>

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

    int getRingLength() const { return ringLength; }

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

    void resizeRing (int length);

    // The ring's samples as left/right pairs, one frame per sample and three
    // more, so that the four neighbours an interpolation reads lie side by
    // side even across the wrap: frame f holds sample (f - 1) modulo the
    // length. Sized at prepare only; the two channels share every position.
    std::vector<float> ring;
    int ringLength = 0;
    juce::AudioBuffer<float> wet { 2, 2048 };
    float writePosition = 0.0f;
    float lastHalfDepth = 0.0f;
    double rate = 44100.0;
};
