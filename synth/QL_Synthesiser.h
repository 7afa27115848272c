#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

class KovaAP;

// Allocates notes to the synth's voices; mono play glides voice 0 from note
// to note, and the pitch wheel moves the synth's "Pitch Bend" parameter.
class QL_Synthesiser : public juce::MPESynthesiser
{
public:
    QL_Synthesiser (KovaAP& synth, juce::MPEInstrument& instrument);

    void noteAdded (juce::MPENote note) override;
    void handleMidiEvent (const juce::MidiMessage& message) override;

    using juce::MPESynthesiser::voices;

private:
    KovaAP& synth;
    float lastMonoNote = -1.0f;
};
