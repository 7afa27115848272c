#pragma once

#include <atomic>
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <memory>

#include "dsp/WavetableManager.h"

// The waveform source of the low-frequency oscillators: holds the waveform
// settings, reads the algorithmic table "ALG_" + wave type at any phase the
// owner computes, draws previews for the waveform menu and saves its settings
// as properties of the owner's tree. Held by shared pointer; its change
// messages tell the graph to redraw.
//
// The owners write the public settings directly as their parameters change.
class WaveGenerator : public juce::ChangeBroadcaster
{
public:
    using Ramp = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    WaveGenerator();

    // The table of the current wave type, fetched again when the type changed
    // and while the store has not rendered it yet (empty until then). Audio
    // thread: takes no lock and allocates nothing.
    WavetableGrid::Ptr getWavetable();
    // Message thread: changes the wave type and asks the store for its table.
    void setWaveType (int type);

    // One sample at a phase in radians; every caller passes ratio 1. Without a
    // rendered table the basic shape of the wave type is played instead.
    float getSample (const WavetableGrid::Ptr& grid, float phase, float ratio = 1.0f) const;
    // getSample for a block: replaces each phase in `samples` by its sample.
    // The frame read is picked once, as nothing it depends on moves in a block.
    void getSamples (const WavetableGrid::Ptr& grid, float* samples, int numSamples) const;
    // The current wave type's table sample at a phase, for the graph.
    float getDisplaySample (float phase, float ratio = 1.0f) const;

    // One and a half cycles of a wave type (−1: the current one) into a
    // one-channel buffer of `numSamples`, for the waveform menu and graph.
    void renderPreview (juce::AudioBuffer<float>& buffer, int numSamples, int type = -1) const;

    // True when nothing would be heard: volume and both level targets at 0.
    bool isSilent() const;

    void setSampleRate (float newSampleRate);
    void setFrequency (float newFrequency);
    // Asks the store for the current wave type's table and tells the graph.
    void refreshWavetable();
    // Sets the tone offset in semitones and the pitch ratio that follows from it.
    void applyToneOffset (float semitones);

    void saveState (juce::ValueTree& tree) const;
    // An owner that sets the volume, skew and phase offset from its own
    // parameters on the audio thread saves those in their place (another
    // thread must not read them mid-block).
    struct OwnerValues { float volume, skew, phaseOffset; };
    void saveState (juce::ValueTree& tree, const OwnerValues& owned) const;
    // Puts in a saved tree the owner's values it holds keys for, those asked
    // for alone; the rest of the tree stays as it was saved.
    struct OwnerKeys { bool volume, skew, phaseOffset; };
    static void rewriteOwnerValues (juce::ValueTree& tree, const OwnerValues& owned, OwnerKeys which);
    void loadState (const juce::ValueTree& tree);

    std::shared_ptr<WavetableManager> manager;

    // The owners' audio threads set these each block while a save reads them.
    // What the graph and the waveform menu show is read from these atomics
    // (relaxed: each a value of its own), never from a block's locals.
    std::atomic<float> overtoneDepth { 50.0f }; // 0 … 100; higher reads fewer harmonics
    std::atomic<float> skew { 0.0f };           // −1 … 1
    std::atomic<float> toneOffset { 0.0f };     // semitones
    // 0 sine, 1 falling ramp, 2 rising ramp, 3 triangle, 4 square, 5 noise;
    // set on the message thread, read by the audio thread.
    std::atomic<int> waveType { 0 };

    std::atomic<float> frequency { 0.0f };
    std::atomic<float> pitchRatio { 1.0f };   // 2^(toneOffset / 12)
    std::atomic<float> displayPhase { 0.0f }; // radians, written by the owners for the graph
    Ramp frequencyMultiplier;
    float effectiveFrequency = 0.1f;
    float sampleRate = 44100.0f;

    std::atomic<float> volume { 1.0f };
    float pan = 0.5f;
    Ramp phaseOffset;            // radians; its target is saved
    Ramp levelRamps[2];          // set by the owners; only their targets are read here

    std::atomic<bool> stereo { false };
    bool hardSync = true;
    bool prepared = false;

private:
    float sampleAt (const WavetableGrid* grid, float phase, int type) const;
    // The frame of the grid that the skew and overtone depth pick.
    const float* playedFrame (const WavetableGrid& grid) const;
    float warpedPhase (float phase) const;
    juce::String tableName (int type) const { return WavetableManager::algorithmicName (type); }

    WavetableGrid::Ptr currentTable;
    int currentTableType = -1;

    JUCE_DECLARE_WEAK_REFERENCEABLE (WaveGenerator)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveGenerator)
};
