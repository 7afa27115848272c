#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// JUCE's MPE instrument with a mono mode: a stack of held keys with
// last-note priority, so releasing the newest key brings back the one held
// before it.
class QL_MPEInstrument : public juce::MPEInstrument
{
public:
    QL_MPEInstrument();

    void noteOn (int midiChannel, int midiNoteNumber, juce::MPEValue midiNoteOnVelocity) override;
    void noteOff (int midiChannel, int midiNoteNumber, juce::MPEValue midiNoteOffVelocity) override;

    std::atomic<bool> poly { true };

    struct HeldKey
    {
        int note;
        float velocity;
    };
    const juce::Array<HeldKey>& getMonoStack() const { return monoStack; }

private:
    juce::Array<HeldKey> monoStack;
};
