#pragma once

#include "dsp/WaveGenerator.h"
#include "framework/AutoMod.h"

// The LFO (kind 1): plays a waveform of its own generator at a rate in Hz or,
// in the tempo mode ("meas"), in bars; free-running per state or locked to the
// host position with "Sync".
class WaveGenMod : public AutoMod
{
public:
    WaveGenMod();

    void process (ModState& state) override;
    void loadState (const juce::ValueTree& tree) override;
    // The waveform's own keys alone, as other trees carry them.
    void loadGeneratorState (const juce::ValueTree& tree);
    void saveState (juce::ValueTree& tree) const override;
    void writeValuesInto (juce::ValueTree& entry, const ObjectPicker& picked) const override;

    // Sets the generator's frequency in radians per sample from "Freq".
    void updateFrequency();
    // The same, for the rate in Hz the caller worked out already.
    void updateFrequency (float rateHz);
    // The rate in Hz that "Freq" stands for now.
    float getRateHz() const;

    // The phase after `samples` steps of the per-sample accumulation
    // (theta += step, less one turn where it reaches a turn), with the very
    // bits that loop gives, in whole runs where it can: a silent block's
    // LFO moves on without a step per sample.
    static double advancePhase (double theta, double step, int samples) noexcept;
    // `count` blocks of `period` samples each: advancePhase, then the phase
    // kept as a block leaves it (a float, wrapped into one turn), with the
    // bits those blocks give. Where the blocks all stay inside one binade
    // below the turn, each adds the same float step and they go at once.
    static double advanceRoundedPeriods (double theta, double step, int period, int count) noexcept;

    WaveGenerator& getGenerator() { return *generator; }
    std::shared_ptr<WaveGenerator> getGeneratorPointer() const { return generator; }

    MidiParam& getFreqParam()   { return *freq; }
    MidiParam& getAmpParam()    { return *amp; }
    MidiParam& getOffsetParam() { return *offset; }
    MidiParam& getPhaseParam()  { return *phase; }
    MidiParam& getSkewParam()   { return *skew; }

private:
    // The volume, skew and phase offset "Amp", "Skew" and "Phase" give the generator.
    WaveGenerator::OwnerValues generatorValues() const;
    // advanceRoundedPeriods, answered from the last call where it repeats
    // one: the processor's own state and the current voice's run in step
    // through silence, so each merged block asks the same thing twice.
    double advanceRoundedPeriodsRemembered (double theta, double step, int period, int count) noexcept;

    struct RoundedPeriods
    {
        double theta = 0.0, step = 0.0;
        int period = 0, count = 0;
        double result = 0.0;
        bool known = false;
    };
    RoundedPeriods lastRoundedPeriods; // audio thread

    std::shared_ptr<WaveGenerator> generator;
    std::unique_ptr<MidiParam> freq, amp, offset, phase, skew;
};

// Hz of a length in bars at a tempo: 0 BPM counts as 120 and 0 beats per bar
// as 4; lengths below 1/256 bar give 1/256 Hz.
float measuresToHz (float bars, float bpm, int beatsPerBar);
