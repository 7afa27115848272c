#pragma once

#include "effects/time/GrainBuffer.h"
#include "effects/time/VarispeedPlayer.h"
#include "framework/ChannelNode.h"
#include "framework/InternalPlugin.h"

#include <atomic>
#include <memory>
#include <vector>

// The "Stutter" effect (type 52): records the input into a ring one bar long,
// aligned to the bar position of the shared play head, and while it is on
// loops a grain cut out of that bar ("Grain Position", "Grain Length")
// through a variable-speed player ("Grain Freq"), optionally moving it along
// the bar after each repeat ("Grain Move"). A grain given up hands its rest
// to fading tails. The dry ("thru") and looped ("stutter") paths have nodes
// of their own; the output is their sum.
//
// Every buffer is sized in prepare for the longest bar it supports and the
// prepared block: tempo, grain length and speed changes only move lengths
// inside them, so the audio thread never allocates and the editor's view of
// the ring stays valid while the audio thread writes it.
class StutterProcessor : public InternalPlugin
{
public:
    StutterProcessor();
    ~StutterProcessor() override;

    static constexpr int type = 52;
    // Bars longer than this (very slow tempi, long bars) are recorded over
    // this length only.
    static constexpr double longestBarSeconds = 24.0;
    // The fastest grain playback: +24 semitones.
    static constexpr float fastestSpeed = 4.0f;

    const juce::String getName() const override { return "Stutter"; }
    juce::AudioProcessorEditor* createEditor() override;
    juce::Component* createInternalEditor() override;
    void prepareInternal (double sampleRate, int blockSize) override;
    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void readExtraState (juce::ValueTree tree) override;
    void parameterValueChanged (int index, float value) override;

    // Grain length L, window W and the part of the bar one grain covers
    // (L × playback speed), in samples.
    float getGrainLengthSamples() const;
    float getGrainWindowSamples() const;
    float getGrainSpanSamples() const;
    bool isStutterOn() const { return onSwitch.getPlainValue() != 0.0f; }

    // Starts the grain at a ring position (-1: where the recording is now),
    // snapped to the window grid; a position inside the current grain
    // changes nothing. Any thread.
    void setStutterPosition (int position);

    // What the editor draws. The recording stays valid while held, even
    // across a prepare; its ring and snapshot hold getBarLength() samples.
    struct Recording
    {
        juce::AudioBuffer<float> ring, snapshot;
    };
    std::shared_ptr<const Recording> getRecording() const;
    int getBarLength() const { return barLength.load(); }
    int getRecordPosition() const { return recordPos.load(); }
    int getStutterStart() const { return stutterStart.load(); }
    float getReadPosition() const { return readPos.load(); }
    int getCapturedGrainLength() const { return grainLength; }
    const juce::AudioBuffer<float>& getGrain() const { return grain; }

    // The editor's "Gate" and "Dynamics" buttons.
    std::atomic<bool> gateEnabled { false }, levelMatch { false };
    // Where the gate value is heading (kept for the "Gate" button; no audio path uses it).
    std::atomic<float> gateTarget { 1.0f };

    ChannelNode thru { "thru" }, stutter { "stutter" };

    MidiParam onSwitch { enabledParam };
    MidiParam mix { mixParam };
    MidiParam grainLengthParam { "Grain Length", { 0.01f, 500.0f } };
    MidiParam grainWindow { "Grain Window", { 0.01f, 500.0f } };
    MidiParam grainFreq { "Grain Freq", { 50.0f, 200.0f } };
    MidiParam grainMove { "Grain Move", { -4.0f, 4.0f } };
    MidiParam grainPosition { "Grain Position", { 0.0f, 100.0f } };
    MidiParam fadeLength { "Fade Length", { 0.0f, 100.0f } };
    MidiParam thruLevel { "Thru", thru.volume };
    MidiParam stutterLevel { "Stutters", stutter.volume };

private:
    float toSamples (const MidiParam& length) const;
    float speedTarget() const;
    int wantedGrainLength() const;
    void processChunk (juce::AudioBuffer<float>& buffer);
    void followBar (int bar);
    double barFraction() const;
    void recordInput (const juce::AudioBuffer<float>& input, int n);
    void playGrain (int n);
    void matchLevel (float inRms, int n);
    void captureGrain (bool release);
    void releaseGrain();
    void applyRequests();

    VarispeedPlayer player;
    GrainBuffer tails;
    std::vector<float> speeds;
    juce::LinearSmoothedValue<float> speedSmoother { 1.0f }, gateSmoother { 1.0f }, levelSmoother { 1.0f };

    std::shared_ptr<Recording> recording;
    juce::AudioBuffer<float> grain, scratch, out;
    juce::AudioBuffer<float> grainView, scratchView, outView;
    int capacity = 0;
    int maxBlock = 0;
    int grainLength = 0;
    double rate = 44100.0;
    bool wasOn = false;
    // The speed of the last sample played; 0 before any, which adds no tail.
    float lastSpeed = 0.0f;

    std::atomic<int> barLength { 0 }, recordPos { 0 }, stutterStart { 0 };
    std::atomic<float> readPos { 0.0f };
    // Set on other threads, taken by the next block.
    std::atomic<bool> restartRequested { false };
};
