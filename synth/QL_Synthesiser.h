#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

class KovaAP;

// Allocates notes to the synth's voices; mono play glides voice 0 from note
// to note, and the pitch wheel moves the synth's "Pitch Bend" parameter.
class QL_Synthesiser : public juce::MPESynthesiser
{
public:
    QL_Synthesiser (KovaAP& synth, juce::MPEInstrument& instrument);

    void noteAdded (juce::MPENote note) override;
    void noteReleased (juce::MPENote note) override;
    void handleMidiEvent (const juce::MidiMessage& message) override;
    // JUCE's heuristics (same note first, then the oldest released, unheld,
    // unprotected voice; the lowest and highest held notes last), without
    // JUCE's list, which it empties and so regrows on every steal.
    juce::MPESynthesiserVoice* findVoiceToSteal (juce::MPENote noteToStealVoiceFor = {}) const override;
    // JUCE's own holds the voices lock while it takes the instrument's, the
    // reverse of a note-on (instrument, then voices): this one never nests them.
    void setCurrentPlaybackSampleRate (double newRate) override;

    // Poly play with glide: notes that arrive within a short window are
    // handed to the voices already sounding, so a chord moves as a chord.
    struct NoteRegrouper
    {
        struct Sounding { int voice; float pitch; };
        struct Arrival { juce::MPENote note; float pitch; };
        struct Assignment { int voice; float from, to; juce::MPENote note; };

        float windowMs = 15.0f;
        bool pending = false;
        float elapsedMs = 0.0f;
        // Sized once with exactly their minimum capacity, below which a
        // removal never shrinks them: the audio thread never reallocates.
        juce::Array<Sounding, juce::DummyCriticalSection, 64> sounding;
        juce::Array<Arrival, juce::DummyCriticalSection, 256> notes;
        juce::Array<Assignment, juce::DummyCriticalSection, 256> assignments;
        juce::Array<juce::uint16, juce::DummyCriticalSection, 256> released;
        double clockMs = 0.0; // double: sessions run for hours
        std::array<double, 64> voiceStartMs {};
    };

    // Once per block with the block's length in milliseconds.
    void advanceRegrouper (float milliseconds);
    const NoteRegrouper& getRegrouper() const { return regrouper; }

    using juce::MPESynthesiser::voices;

private:
    void flushRegrouper();
    void startWithOffset (int voiceIndex, float from, float to, juce::MPENote note);

    KovaAP& synth;
    float lastMonoNote = -1.0f;
    NoteRegrouper regrouper;
};
