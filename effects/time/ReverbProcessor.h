#pragma once

#include "dsp/CombReverb.h"
#include "synth/FlowFilterProcessor.h"

#include <memory>

class WaveGenMod;

// The "Reverb" effect (type 10): JUCE's reverb algorithm (wet only), then a filter
// whose frequency an LFO moves, then a pre-delay, added at half level onto
// the input; the frame's "Mix" step blends that with the dry signal.
class ReverbProcessor : public InternalPlugin
{
public:
    ReverbProcessor();
    ~ReverbProcessor() override;

    static constexpr int type = 10;
    static constexpr double ringSeconds = 0.5;
    static constexpr float wetShare = 0.5f;
    // The input is held within +-this (+60 dB over full scale) before it enters the engine.
    static constexpr float inputLimit = 1000.0f;
    // The rate the engine's delay lengths are given for; it scales them to its own.
    static constexpr double engineTuningRate = 44100.0;
    // Rates the engine is tuned for at most and at least: below, its shortest
    // delay would vanish; above, its combs would grow without use.
    static constexpr double lowestEngineRate = 8000.0, highestEngineRate = 768000.0;
    // The rate the engine runs at for a prepared rate (44.1 kHz for one of nonsense).
    static double engineRateFor (double sampleRate);
    // The engine's damping (0..1 at 44.1 kHz) that takes off as much of each
    // frequency per pass at `rate` as `damping` does at 44.1 kHz, so that the
    // highs die away as fast at every rate.
    static float engineDampingFor (float damping, double rate);

    const juce::String getName() const override { return "Reverb"; }
    // The longest pre-delay plus the time the engine takes to fall by 100 dB
    // at the current Size; without end while frozen.
    double getTailLengthSeconds() const override;
    void setPlayHead (juce::AudioPlayHead* head) override;
    void prepareInternal (double sampleRate, int blockSize) override;
    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    juce::Component* createInternalEditor() override;
    void readExtraState (juce::ValueTree tree) override;
    void writeExtraState (juce::ValueTree tree) override;

    // What the engine is running with (audio thread; tests read it between blocks).
    const juce::Reverb::Parameters& getEngineParameters() const { return engine.getParameters(); }

    FlowFilterProcessor filter;

    MidiParam mix { "Mix", mixParam };
    MidiParam preDelay { "PreDelay", { 0.0f, 200.0f } };
    MidiParam size { "Size", { 0.0f, 100.0f } };
    MidiParam damping { "Damping", { 0.0f, 100.0f } };
    MidiParam width { "Width", { 0.0f, 100.0f } };
    MidiParam freeze { "Freeze", { 0.0f, 1.0f } };
    // Fronts of the filter's eleven parameters; four of them are re-pointed
    // at the reverb's own LFO.
    std::vector<std::unique_ptr<MidiParam>> filterFronts;

    static constexpr int filterFreqIndex = 8, lfoRateIndex = 11, lfoAmountIndex = 12;

    // The LFO on the filter's frequency (null if the modulator list was full).
    WaveGenMod* getLfo() const;

private:
    // The engine's settings from the parameters, set on the audio thread only:
    // the engine is not safe to reconfigure while it processes.
    void updateEngine();

    AutoMod::Ptr lfo;
    CombReverb engine;
    double engineRate = engineTuningRate;
    juce::Reverb::Parameters engineParameters;
    // The last Damping setting (0..1) and rate the engine's damping was worked out for, and what it gave.
    float dampingSetting = -1.0f, dampingForRate = 0.0f;
    double dampingRate = 0.0;
    juce::AudioBuffer<float> work { 2, 512 };
    juce::AudioBuffer<float> preDelayRing { 2, 22050 };
    int preDelayPosition = 0;
};
