#pragma once

#include "effects/time/ChorusProcessor.h"
#include "effects/time/FlangerProcessor.h"
#include "effects/time/StereoizerProcessor.h"
#include "effects/time/WaveGenProcessor.h"

// The "RingMod" effect (type 35): the input times a carrier from the nested
// LFO, doubled, then through a Flanger, a Chorus and a Stereoizer, each only
// while switched on. Every control is a parameter of the RingMod sharing its
// value with the carrier's or a section's, so one preset and one automation
// list cover the whole chain.
class RingModProcessor : public InternalPlugin
{
public:
    RingModProcessor();
    ~RingModProcessor() override;

    static constexpr int type = 35;

    const juce::String getName() const override { return "RingMod"; }
    juce::AudioProcessorEditor* createEditor() override;
    void setPlayHead (juce::AudioPlayHead* head) override;
    bool isLoading() const override;
    void prepareInternal (double sampleRate, int blockSize) override;
    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    juce::Component* createInternalEditor() override;
    void readExtraState (juce::ValueTree tree) override;
    void writeExtraState (juce::ValueTree tree) override;

    // The sections in processing order.
    std::array<InternalPlugin*, 3> getSections() { return { &flanger, &chorus, &stereo }; }

    WaveGenProcessor carrier;
    StereoizerProcessor stereo;
    FlangerProcessor flanger;
    ChorusProcessor chorus;

    MidiParam enable { "intPlugEnabled", enabledParam };
    MidiParam mix { "Mix", mixParam };
    MidiParam freq { carrier.freq };
    MidiParam warp { carrier.warp };
    MidiParam phase { carrier.phase };
    MidiParam tone { carrier.tone };
    MidiParam toneDepth { carrier.toneDepth };
    MidiParam flangerEnable { "Flanger Enable", flanger.enabledParam };
    MidiParam flangerMix { "Flanger Mix", flanger.mix };
    MidiParam flangerFreq { "Flanger F", flanger.freq };
    MidiParam flangerFeedback { "Flanger Feedback", flanger.feedback };
    MidiParam chorusEnable { "Chorus Enable", chorus.enabledParam };
    MidiParam chorusMix { "Chorus Mix", chorus.mix };
    MidiParam chorusFreq { "Chorus F", chorus.freq };
    MidiParam chorusDepth { "Chorus Depth", chorus.depth };
    MidiParam stereoEnable { "Stereo Enable", stereo.enabledParam };
    MidiParam stereoMix { "Stereo Mix", stereo.mix };
    MidiParam stereoWidth { "Stereo Width", stereo.width };
    MidiParam stereoMin { "Stereo Min", stereo.minFreq };
    MidiParam stereoMax { "Stereo Max", stereo.maxFreq };

    const juce::AudioBuffer<float>& getCarrierBuffer() const { return carrierBuffer; }

private:
    juce::AudioBuffer<float> carrierBuffer { 2, 1000 };
    juce::AudioBuffer<float> workBuffer { 2, 1000 };
};
