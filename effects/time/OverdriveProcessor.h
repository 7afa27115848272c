#pragma once

#include <array>

#include "effects/dynamics/CompressorProcessor.h"
#include "effects/dynamics/MultiBandEQProcessor.h"
#include "effects/time/HarmonicStage.h"
#include "framework/InternalPlugin.h"

// "Overdrive 5" (effect type 18): a soft clipper (Fatten) and four
// oversampled harmonic generators (Dist B..E, the 2nd to the 5th harmonic)
// added onto the signal, a 5 Hz DC blocker, then a nested four-band
// equaliser and a nested compressor. The frame's input node volume is the
// drive into it ("Drive"), its output node volume the make-up ("Post Gain").
class OverdriveProcessor : public InternalPlugin
{
public:
    static constexpr int type = 18;
    static constexpr int stageCount = 4;
    // The output's bound, +12 dBFS: the loudest sample the synth hands its host.
    static constexpr float loudestOutput = 4.0f;

    OverdriveProcessor();
    ~OverdriveProcessor() override;

    const juce::String getName() const override { return "Overdrive 5"; }
    void prepareInternal (double sampleRate, int blockSize) override;
    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void setPlayHead (juce::AudioPlayHead* head) override;
    void readExtraState (juce::ValueTree tree) override;
    void writeExtraState (juce::ValueTree tree) override;
    juce::AudioProcessorEditor* createEditor() override;
    juce::Component* createInternalEditor() override;

    // The soft clipper: (k + 1) x / (k |x| + 1); k = 12 is Fatten at 100 %.
    static float fattenSample (float x, float k);

    MultiBandEQProcessor equaliser;
    CompressorProcessor compressor;

    // Parameters, in the order of the parameter list.
    MidiParam enabled { "intPlugEnabled", enabledParam };
    MidiParam mix { "Mix", mixParam };
    MidiParam drive { "PreGain", inNode.volume };
    MidiParam fatten { "Fatten", { 0.0f, 100.0f } };
    std::array<MidiParam, stageCount> dist { MidiParam { "Dist B", { 0.0f, 100.0f } }, MidiParam { "Dist C", { 0.0f, 100.0f } },
                                             MidiParam { "Dist D", { 0.0f, 100.0f } }, MidiParam { "Dist E", { 0.0f, 100.0f } } };
    MidiParam low { "Low", equaliser.low };
    MidiParam mid { "Mid", equaliser.mid };
    MidiParam midHi { "Mid Hi", equaliser.midHi };
    MidiParam hi { "Hi", equaliser.hi };
    MidiParam threshold { "Threshold", compressor.threshold };
    MidiParam ratio { "Ratio", compressor.ratio };
    MidiParam attack { "Attack", compressor.attack };
    MidiParam release { "Release", compressor.release };
    MidiParam postGain { "Gain", outNode.volume };

private:
    void describeDrive();

    std::array<HarmonicStage, stageCount> stages;
    std::array<juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>, stageCount> stageGains;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> fattenAmount;
    juce::AudioBuffer<float> work { 2, 512 }, stageBuffer { 2, 512 }, harmonicSum { 2, 512 };
    std::array<juce::IIRFilter, 2> dcBlockers;
    int capacity = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OverdriveProcessor)
};
