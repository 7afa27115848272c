#pragma once

#include "framework/AutoMod.h"

// The envelope follower (kind 2): the level of the state's input in decibels,
// mapped through a decibel window to 0..1, with rise, fall and hold times.
class EnvFollMod : public AutoMod
{
public:
    EnvFollMod();

    void process (ModState& state) override;
    void loadState (const juce::ValueTree& tree) override;
    void saveState (juce::ValueTree& tree) const override;

    // Keeps the window at least this wide, so that it always maps.
    static constexpr float minimumWindow = 1.0f;
    // Sets the window; a narrower or inverted window is widened downwards.
    void setWindow (float bottomDb, float topDb);
    float getWindowBottom() const { return windowBottom; }
    float getWindowTop() const    { return windowTop; }

    MidiParam& getAttackParam()       { return *attack; }
    MidiParam& getReleaseParam()      { return *release; }
    MidiParam& getAttackSlopeParam()  { return *attackSlope; }
    MidiParam& getReleaseSlopeParam() { return *releaseSlope; }
    MidiParam& getHoldParam()         { return *hold; }

private:
    std::atomic<float> windowBottom { -60.0f }, windowTop { 0.0f };
    std::unique_ptr<MidiParam> attack, release, attackSlope, releaseSlope, hold;
};
