#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

#include "dsp/WavetableOscillator.h"

// The wavetable drive of one synth voice: its unison spread of up to nine
// detuned copies, its running phase, the per-sample wavetable position of the
// block, the note's transient values and the band-limited oscillator that
// reads the table. Everything is a fixed array: a block of up to
// maxBlockSize samples renders without allocating.
class VoiceOscillator
{
public:
    static constexpr int maxBlockSize = 2048;
    static constexpr int maxUnison = WavetableRenderParams::maxUnisonVoices;

    VoiceOscillator();

    // Pitch ratios and spreads of the first `count` copies from the detune in
    // cents, the spread in percent and the curve (0 linear … 100: power 11,
    // which keeps the inner copies near the note). Copies from `count` on keep
    // their values; a count below 1 changes nothing.
    void updateUnison (int count, float detuneCents, float spreadPercent, float curve);
    double getPitchRatio (int copy) const  { return pitchRatios[(size_t) copy]; }
    float getSpread (int copy) const       { return spreads[(size_t) copy]; }
    double getStartPhase (int copy) const  { return startPhases[(size_t) copy]; }

    // A note that does not continue a sounding one: new start phases, and the
    // running phase back to 0 (which restarts every copy).
    void restartNote (juce::Random& random);
    // The note's transient: a start position of 0 … 2 ms in samples and a rate
    // near 1.
    void startTransient (juce::Random& random, double sampleRate);
    // Sets the transient directly; a negative start switches it off.
    void setTransient (double startPosition, double rateFactor);
    double getTransientStart() const { return transientStart; }
    double getTransientRate() const  { return transientRate; }

    // The block's position modulation, one value per sample (normalised);
    // the owner fills the first n values before render.
    float* getPositionModulation() noexcept { return positionModulation.data(); }
    // The position of each sample of the last block (0 … 1).
    const float* getPositions() const noexcept { return positions.data(); }
    float getDisplayedPosition() const noexcept { return displayedPosition; }

    void setWavetable (WavetableGrid::Ptr grid) { oscillator.setWavetable (std::move (grid)); }
    const WavetableGrid::Ptr& getWavetable() const noexcept { return oscillator.getWavetable(); }

    // Adds `count` unison copies of the note at `frequency` into the first n
    // samples of the output (n at most maxBlockSize), with the positions
    // base + modulation, each limited to 0 … 1. Moves the running phase and
    // the transient on by n samples.
    // The store, when given, keeps the table's coefficients for every voice
    // of the synth (same samples, less memory read per block).
    void render (juce::AudioBuffer<float>& output, int numSamples, double frequency, double sampleRate,
                 int count, float basePosition, LevelFrameStore* store = nullptr) noexcept;

    double getPhase() const noexcept { return phase; }
    const WavetableRenderParams& getLastRequest() const noexcept { return request; }

private:
    WavetableOscillator oscillator;
    std::array<UnisonVoiceState, maxUnison> unisonStates {};
    std::array<double, maxUnison> startPhases {};
    std::array<double, maxUnison> pitchRatios {};
    std::array<float, maxUnison> spreads {};
    std::array<float, maxBlockSize> positionModulation {}, positions {};
    WavetableRenderParams request;
    double phase = 0.0;
    float displayedPosition = 0.0f;
    double transientStart = -1.0, transientRate = 1.0;
    // What the ratios and spreads were last computed from: a voice asks every
    // block, and the settings rarely move.
    int unisonCount = 0;
    float unisonDetune = 0.0f, unisonSpreadPercent = 0.0f, unisonCurve = 0.0f;
};
