#pragma once

#include "ui/ColorShiftingComponent.h"

#include <juce_audio_basics/juce_audio_basics.h>

class QL_MidiKeyboardComponent;

// Lies over the on-screen keyboard and draws each playing note of the synth's
// MPE instrument as a circle: across at the note plus its bend, up with its
// timbre, as large as its pressure. Takes no clicks; repaints every 66 ms
// while notes play and once more after the last one ends.
class MPE_NoteDisplay : public ColorShiftingComponent,
                        private juce::Timer
{
public:
    MPE_NoteDisplay (juce::MPEInstrument& instrument, QL_MidiKeyboardComponent& keyboard);
    ~MPE_NoteDisplay() override;

    // What one 66 ms tick does: counts the playing notes and answers whether
    // the display must be drawn again (notes play now or played last time).
    bool tick();

    // The note numbers at the display's left and right edges, from the
    // keyboard's key positions; an empty range when those cannot be known.
    juce::Range<float> getVisibleNotes() const;

    void paint (juce::Graphics& g) override;

    static constexpr int tickMs = 66;

private:
    void timerCallback() override;

    juce::MPEInstrument& instrument;
    QL_MidiKeyboardComponent& keyboard;
    int lastCount = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MPE_NoteDisplay)
};
