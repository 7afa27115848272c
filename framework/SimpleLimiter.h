#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <atomic>

// A linked peak limiter without look-ahead, applied in place. The settings
// are set from the message thread or a load thread while the audio thread
// processes, so each is a single atomic value.
class SimpleLimiter : public juce::ChangeBroadcaster
{
public:
    SimpleLimiter();

    void process (juce::AudioBuffer<float>& buffer);

    void setThreshold (float dB)            { threshold.store (dB); }
    void setAttack (float samples);
    void setRelease (float samples)         { release.store (samples); }
    void setEnabled (bool shouldBeEnabled)  { enabled.store (shouldBeEnabled); }

    float getThreshold() const  { return threshold.load(); }
    float getAttack() const     { return attack.load(); }
    float getRelease() const    { return release.load(); }
    bool isEnabled() const      { return enabled.load(); }
    int getHoldLength() const   { return holdLength.load(); }
    float getGain() const       { return gain; }

    void readState (const juce::ValueTree& tree);
    void writeState (juce::ValueTree& tree) const;

private:
    std::atomic<bool> enabled { true };
    juce::LinearSmoothedValue<float> gainSmoother;
    std::atomic<float> attack { 100.0f };
    std::atomic<float> release { 10000.0f };
    std::atomic<float> threshold { -6.0f };
    float gain = 1.0f;
    bool attacking = true;
    float heldPeak = 0.0f;
    int holdCounter = 0;
    std::atomic<int> holdLength { 50 };
};
