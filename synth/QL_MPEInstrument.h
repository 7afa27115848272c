#pragma once

#include "synth/MPENoteSnapshot.h"

#include <juce_audio_basics/juce_audio_basics.h>

// JUCE's MPE instrument with a mono mode: a stack of held keys with
// last-note priority, so releasing the newest key brings back the one held
// before it.
//
// JUCE's note list grows on every note-on and shrinks whenever it falls
// under half its capacity, each time through realloc on the audio thread.
// The list is therefore kept at least half full of placeholder entries (no
// channel, never matched by a MIDI message, never reported as playing): then
// it neither shrinks nor, up to maxHeldNotes real notes, grows.
//
// Only the thread that plays the instrument may read its notes; any other
// thread reads the copy it publishes, getNoteSnapshot.
class QL_MPEInstrument : public juce::MPEInstrument
{
public:
    QL_MPEInstrument();
    ~QL_MPEInstrument() override;

    void noteOn (int midiChannel, int midiNoteNumber, juce::MPEValue midiNoteOnVelocity) override;
    void noteOff (int midiChannel, int midiNoteNumber, juce::MPEValue midiNoteOffVelocity) override;

    // JUCE's releaseAllNotes empties the list and frees it: after it (and
    // after anything that calls it: zone layout, legacy mode, bend range,
    // sample rate changes) the list is refilled here, off the audio thread,
    // while the audio thread does not play this instrument.
    void prepareNoteStorage();
    // The notes being played, without the placeholders (the playing thread).
    int getNumPlayingNotes() const noexcept;
    // The playing notes as any thread may read them.
    const MPENoteSnapshot& getNoteSnapshot() const noexcept { return noteSnapshot; }

    // Every key of a keyboard, held by the sustain pedal.
    static constexpr int maxHeldNotes = 128;

    std::atomic<bool> poly { true };

    struct HeldKey
    {
        int note;
        float velocity;
    };
    // Never shrunk below every key of a keyboard: the stack never reallocates.
    using MonoStack = juce::Array<HeldKey, juce::DummyCriticalSection, maxHeldNotes>;
    const MonoStack& getMonoStack() const { return monoStack; }

private:
    void releaseEveryNote();

    MonoStack monoStack;
    MPENoteSnapshot noteSnapshot;
};
