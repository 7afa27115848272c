#pragma once

#include "effects/time/WaveGenProcessor.h"

// The "Tremolo" effect (type 37): both channels multiplied by a gain that
// its nested LFO moves; the knobs are the LFO's own parameters.
class TremoloProcessor : public InternalPlugin
{
public:
    TremoloProcessor();
    ~TremoloProcessor() override;

    static constexpr int type = 37;

    const juce::String getName() const override { return "Tremolo"; }
    void prepareInternal (double sampleRate, int blockSize) override;
    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void setPlayHead (juce::AudioPlayHead* head) override;
    void readExtraState (juce::ValueTree tree) override { lfo.readExtraState (tree); }
    void writeExtraState (juce::ValueTree tree) override { lfo.writeExtraState (tree); }
    juce::AudioProcessorEditor* createEditor() override;
    juce::Component* createInternalEditor() override;

    WaveGenProcessor lfo;
    MidiParam mix { "Mix", mixParam };
    MidiParam depth { lfo.amp };
    MidiParam freq { lfo.freq };
    MidiParam skew { lfo.warp };
};
