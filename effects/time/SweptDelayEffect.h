#pragma once

#include "effects/time/ModulatedDelay.h"
#include "effects/time/WaveGenProcessor.h"

// What the vibrato and the chorus share: a nested LFO sweeping the delay of
// a two-channel ring by depth × delay time, read back into a work buffer that
// the effect then turns into its output (mixWet).
class SweptDelayEffect : public InternalPlugin
{
public:
    // The ring holds `ringSeconds` of audio; `antiAlias` switches the reader's low-pass.
    SweptDelayEffect (double ringSeconds, bool antiAlias);

    void prepareInternal (double sampleRate, int blockSize) override;
    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) final;
    void setPlayHead (juce::AudioPlayHead* head) override;
    void writeExtraState (juce::ValueTree tree) override { lfo.writeExtraState (tree); }

    const ModulatedDelay& getDelayLine() const { return line; }

    WaveGenProcessor lfo;

protected:
    // The sweep in samples is `depth` (normalised) × `delayMs` (plain, ms);
    // both belong to the subclass and outlive its processing.
    void sweepWith (const MidiParam& depth, const MidiParam& delayMs);

    // Writes the block's output from the delayed signal (two channels, the block's length).
    virtual void mixWet (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>& delayed) = 0;

private:
    ModulatedDelay line;
    juce::AudioBuffer<float> wet { 2, 2048 };
    const MidiParam* depthParam = nullptr;
    const MidiParam* delayParam = nullptr;
    double rate = 44100.0;
    const double ringSeconds;
    const bool antiAlias;
};
