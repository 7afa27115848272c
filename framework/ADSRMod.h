#pragma once

#include "framework/AutoMod.h"

// Attack-decay-sustain-release envelope (kind 3) with curved stages,
// tempo-syncable times and a level trigger. In a modulator list each state
// runs its own envelope, opened and closed by its input level crossing the
// trigger level. Effects drive it directly on its own displayed state
// (startAttack, startRelease, getNextValue, applyEnvelope).
class ADSRMod : public AutoMod,
                public juce::ChangeListener
{
public:
    ADSRMod();
    ~ADSRMod() override;

    void trigger (ModState* state, bool restart) override;
    void retrigger (bool restart) override;
    void process (ModState& state) override;
    void loadState (const juce::ValueTree& tree) override;
    void saveState (juce::ValueTree& tree) const override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    // Direct drive.
    void setSampleRate (int rate);
    void startAttack (bool restart, ModState* state = nullptr);
    void startRelease (bool soft);
    float getNextValue (int numSamples);
    bool isActive() const;
    // Multiplies every channel of the buffer by the envelope, sample by sample.
    void applyEnvelope (juce::AudioBuffer<float>& buffer);

    void updateTimes();
    float getLevel (const ModState& state) const;
    float findStageTime (const ModState* state) const;

    // shape (u, k) = 2k(u - u²) + u²: straight at k = 0.5.
    static float shape (float u, float k);

    MidiParam& getAttackParam()       { return *attack; }
    MidiParam& getDecayParam()        { return *decay; }
    MidiParam& getSustainParam()      { return *sustain; }
    MidiParam& getReleaseParam()      { return *release; }
    MidiParam& getAttackSlopeParam()  { return *attackSlope; }
    MidiParam& getDecaySlopeParam()   { return *decaySlope; }
    MidiParam& getReleaseSlopeParam() { return *releaseSlope; }

    float getAttackTime() const  { return attackTime; }
    float getDecayTime() const   { return decayTime; }
    float getReleaseTime() const { return releaseTime; }
    float getSustainLevel() const { return sustainLevel; }
    float getSampleRate() const  { return sampleRate; }

    std::atomic<float> lastInputLevel { 0.0f };
    float triggerLevel = 0.5f;
    bool envelopeEnabled = true;
    bool hasDecayStage = true;
    std::atomic<float> outputLevel { 0.0f };

private:
    float stageDuration (int stage) const;
    float levelAt (const ModState& state, int stage, float time) const;
    // Moves a state on by one sample (stage time already advanced); false when it stopped.
    void advanceStages (ModState& state) const;
    // Moves a driven state on by numSamples and returns its new level.
    float advanceBy (ModState& state, int numSamples) const;
    float timeFor (const MidiParam& param, float current) const;

    // Worked out wherever a knob moves (a load runs on its own thread) and
    // read by the audio thread.
    std::atomic<float> attackTime { 1000.0f }, decayTime { 1000.0f }, releaseTime { 1000.0f };
    std::atomic<float> sustainLevel { 0.1f };
    std::atomic<float> sampleRate { 44100.0f };
    std::unique_ptr<MidiParam> attack, decay, sustain, release, attackSlope, decaySlope, releaseSlope;
};
