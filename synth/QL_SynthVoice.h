#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// The program's MPE voice: a JUCE MPE voice that the synthesiser can also
// glide from one note to another and move by a pitch offset.
class QL_SynthVoice : public juce::MPESynthesiserVoice
{
public:
    ~QL_SynthVoice() override;

    // A mono note follows another: newNote is about to start on this voice,
    // previousNote is the note number played before it (negative: none).
    virtual void glide (float newNote, float previousNote) = 0;
    // The voice moves from one pitch to another (note numbers) while it keeps
    // sounding, as when a chord's notes are handed to the voices already playing.
    virtual void setPitchOffset (float from, float to) = 0;
};
