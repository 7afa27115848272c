#pragma once

#include <memory>

#include "dsp/WaveGenerator.h"
#include "framework/InternalPlugin.h"
#include "framework/LockFreeQueue.h"

class WaveGeneratorGraph;

// The low-frequency oscillator that the modulation effects carry inside
// them (type 9, never made on its own by the factory): every block it
// renders the same 0-centred wave on two channels of its work buffer, which
// the owner reads after processing. On top of the plain wave: a tempo-synced
// rate in bars, a phase offset and a "tear" oscillator hard-synced at a pitch
// ratio whose jumps are smoothed by band-limited step corrections.
class WaveGenProcessor : public InternalPlugin
{
public:
    WaveGenProcessor();
    ~WaveGenProcessor() override;

    static constexpr int type = 9;

    const juce::String getName() const override { return "LFO"; }
    void prepareInternal (double sampleRate, int blockSize) override;
    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void readExtraState (juce::ValueTree tree) override;
    void writeExtraState (juce::ValueTree tree) override;
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    // The rate in Hz that "Freq" stands for now, and the phase increment the
    // next block ramps to (recomputed from "Freq" and the tempo).
    double getRateHz() const { return currentRate; }
    void updateRate();

    // A graph of the generator that shows this LFO's output. The caller owns it.
    WaveGeneratorGraph* createGraph();
    void setGeneratorFlag (bool on);

    juce::AudioBuffer<float>& getWorkBuffer() { return work; }
    std::shared_ptr<WaveGenerator> getGenerator() const { return generator; }
    LockFreeQueue::Ptr getDisplayQueue() const { return displayQueue; }
    float getMasterPhase() const { return masterPhase; }

    MidiParam freq { "Freq", { 1.0f / 64.0f, 1.0f } };
    MidiParam amp { "Amp", { 0.0f, 100.0f } };
    MidiParam warp { "Warp", { -100.0f, 100.0f } };
    MidiParam phase { "Phase", { -180.0f, 180.0f } };
    MidiParam tone { "Tone", { 0.0f, 24.0f } };
    MidiParam toneDepth { "Tone Depth", { 0.0f, 100.0f } };
    MidiParam pitchOffset { "Pitch Offset", { -24.0f, 24.0f } };

private:
    struct Ramp
    {
        double current = 0.0, target = 0.0, step = 0.0;
        int remaining = 0, length = 0;
        void setTarget (double value);
        void snap() { current = target; remaining = 0; }
        double next();
    };

    struct DiscontinuitySlot
    {
        double delay = -1.0, position = -1.0;
        float height[2] {};
        float level = 0.0f;
        bool isFree() const { return delay < 0.0 && position < 0.0; }
        void clear() { delay = position = -1.0; }
    };

    void renderBlock (int numSamples);
    float sampleAt (const WavetableGrid::Ptr& table, double radians) const;
    void addDiscontinuity (double time, float height, float level);
    void applyDiscontinuities (float* left, float* right, int numSamples);
    double tempo() const;
    int beatsPerBar() const;
    void applyToneAndOffset();
    // The generator settings a parameter change moves.
    void changeGenerator (juce::ChangeBroadcaster* source);

    std::shared_ptr<WaveGenerator> generator;
    LockFreeQueue::Ptr displayQueue;
    juce::AudioBuffer<float> work;
    Ramp increment, offset, gains[2];
    DiscontinuitySlot slots[2];
    float masterPhase = 0.0f;
    double syncedPhase = 0.0;
    float lastOutput[2] {};
    double kernelSpeed = 0.0;
    double currentRate = 0.0;
    double rate = 44100.0;
    int displayStep = 44;
    bool wasPlaying = false;
};
