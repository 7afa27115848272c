#pragma once

#include "framework/AutoMod.h"
#include "framework/Curve.h"

// Plays its curve over a length in bars (kind 6): looping, free-running or
// locked to the host position, or as a one-shot that the state's input level
// fires above the trigger level and that holds the curve's end value until
// the level falls back.
class CurveMod : public AutoMod,
                 public juce::ChangeListener
{
public:
    CurveMod();
    ~CurveMod() override;

    void trigger (ModState* state, bool restart) override;
    void retrigger (bool restart) override;
    void process (ModState& state) override;
    void loadState (const juce::ValueTree& tree) override;
    void saveState (juce::ValueTree& tree) const override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    // The displayed state's play position, 0..1.
    float getPlayPosition() const;
    // The curve's length in milliseconds at the present tempo.
    float getLengthMs() const;

    Curve& getCurve() { return curve; }
    MidiParam& getLengthParam() { return *length; }

    std::atomic<float> lastInputLevel { 0.0f };
    float triggerLevel = 0.5f;

private:
    bool isLooping() const;
    bool isSynced() const;
    float getLengthBars() const;
    float positionOf (const ModState& state, const LoopClock& clock, float lengthMs) const;
    float mapOutput (float curveValue) const;

    std::unique_ptr<MidiParam> length;
    Curve curve;
};
