#include "editors/MPE_NoteDisplay.h"

#include "ui/QL_MidiKeyboardComponent.h"

#include <cmath>

namespace
{
// The instrument's real notes. The synth's instrument keeps its note list
// padded with channel-0 placeholders so it never reallocates; those, and
// notes already off, are not playing.
template <typename Visit>
void forEachPlayingNote (const juce::MPEInstrument& instrument, Visit&& visit)
{
    const int size = instrument.getNumPlayingNotes();
    for (int i = 0; i < size; ++i)
    {
        const auto note = instrument.getNote (i);
        if (note.midiChannel > 0 && note.keyState != juce::MPENote::off)
            visit (note);
    }
}
} // namespace

MPE_NoteDisplay::MPE_NoteDisplay (juce::MPEInstrument& instrumentToShow, QL_MidiKeyboardComponent& keyboardToFollow)
    : instrument (instrumentToShow), keyboard (keyboardToFollow)
{
    setInterceptsMouseClicks (false, false);
    setOpaque (false);
    startTimer (tickMs);
}

MPE_NoteDisplay::~MPE_NoteDisplay()
{
    stopTimer();
}

bool MPE_NoteDisplay::tick()
{
    int count = 0;
    forEachPlayingNote (instrument, [&count] (const juce::MPENote&) { ++count; });
    const bool redraw = count > 0 || lastCount > 0;
    lastCount = count;
    return redraw;
}

void MPE_NoteDisplay::timerCallback()
{
    if (tick())
        repaint();
}

juce::Range<float> MPE_NoteDisplay::getVisibleNotes() const
{
    const float x0 = (float) keyboard.getKeyStartPosition (0);
    const float x127 = (float) keyboard.getKeyStartPosition (127);
    const float span = (float) (keyboard.getRangeEnd() - keyboard.getRangeStart());
    if (x127 <= x0 || span <= 0.0f)
        return {};
    return { (0.0f - x0) * span / (x127 - x0), ((float) getWidth() - x0) * span / (x127 - x0) };
}

void MPE_NoteDisplay::paint (juce::Graphics& g)
{
    updateColours();
    const auto visible = getVisibleNotes();
    const int w = getWidth(), h = getHeight();
    if (visible.isEmpty() || w <= 0 || h <= 0)
        return;

    const float lo = visible.getStart(), hi = visible.getEnd();
    const auto base = findColour (10005).withAlpha (0.5f);
    forEachPlayingNote (instrument, [&] (const juce::MPENote& note)
    {
        const float p = (float) note.initialNote + (float) note.totalPitchbendInSemitones;
        if (! (lo < p && p < hi))
            return;
        const float r = note.pressure.asUnsignedFloat() * (float) (h / 4);
        if (r <= 0.0f)
            return;
        const float x = (p - lo) * (float) w / (hi - lo);
        const float y = (float) (2 * h / 3) - note.timbre.asUnsignedFloat() * (float) (h / 3);
        g.setColour (base.withRotatedHue (r / 150.0f));
        g.fillEllipse (x - r, y - r, 2.0f * r, 2.0f * r);
    });
}
