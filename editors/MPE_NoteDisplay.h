#pragma once

#include "ui/BeatTimer.h"
#include "ui/ColorShiftingComponent.h"

class MPENoteSnapshot;
class QL_MidiKeyboardComponent;
class QL_MPEInstrument;

// Lies over the on-screen keyboard and draws each playing note of the synth's
// MPE instrument as a circle: across at the note plus its bend, up with its
// timbre, as large as its pressure. It reads only the notes the instrument
// publishes for other threads (the audio thread plays the instrument while
// the display reads). Takes no clicks; repaints every 66 ms
// while notes play and once more after the last one ends, only where a
// circle was drawn or is to be drawn (the keyboard under it is not painted
// again where nothing of the display changes).
class MPE_NoteDisplay : public ColorShiftingComponent,
                        private BeatTimer
{
public:
    MPE_NoteDisplay (const QL_MPEInstrument& instrument, QL_MidiKeyboardComponent& keyboard);
    ~MPE_NoteDisplay() override;

    // What one 66 ms tick does: counts the playing notes and answers whether
    // the display must be drawn again (notes play now or played last time).
    bool tick();
    // The timer's work: a tick, then the repaint of the circles' old and new
    // places when it asks for one.
    void refresh();

    // The note numbers at the display's left and right edges, from the
    // keyboard's key positions; an empty range when those cannot be known.
    juce::Range<float> getVisibleNotes() const;

    void paint (juce::Graphics& g) override;

    // Where the circles of the notes playing now lie, each bounded with a
    // pixel to spare for smoothing (the display's own coordinates).
    juce::RectangleList<int> getCircleArea() const;

    static constexpr int tickMs = 66;

private:
    void timerCallback() override;

    const MPENoteSnapshot& notes;
    QL_MidiKeyboardComponent& keyboard;
    int lastCount = 0;
    // What the last paint drew circles over: a tick repaints it with the new
    // circles' area, so a circle that moved or ended is cleared.
    juce::RectangleList<int> drawnArea;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MPE_NoteDisplay)
};
