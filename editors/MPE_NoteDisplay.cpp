/*
 * Turns the published notes into circles and limits repainting to the places they touch. The timer
 * calls refresh(), which asks tick() whether a redraw is due, then invalidates the circles'
 * present places together with drawnArea, the places the last paint covered. paint() reads the
 * notes again and records what it really drew for the next refresh. Measuring and painting both go
 * through forEachCircle, so their geometry agrees.
 */
#include "editors/MPE_NoteDisplay.h"

#include "synth/QL_MPEInstrument.h"
#include "ui/QL_MidiKeyboardComponent.h"

#include <cmath>

namespace
{
// The playing notes, oldest first (the order the circles are drawn in).
template <typename Visit>
void forEachPlayingNote (const MPENoteSnapshot& notes, Visit&& visit)
{
    MPENoteSnapshot::Notes playing;
    const int count = notes.read (playing);
    for (int i = 0; i < count; ++i)
        visit (playing[(size_t) i]);
}
} // namespace

MPE_NoteDisplay::MPE_NoteDisplay (const QL_MPEInstrument& instrumentToShow, QL_MidiKeyboardComponent& keyboardToFollow)
    : notes (instrumentToShow.getNoteSnapshot()), keyboard (keyboardToFollow)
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
    MPENoteSnapshot::Notes playing;
    const int count = notes.read (playing);
    // Counts of 2, 0, 0 on successive ticks answer true, true, false: the second true clears the
    // last circles.
    const bool redraw = count > 0 || lastCount > 0;
    lastCount = count;
    return redraw;
}

void MPE_NoteDisplay::timerCallback()
{
    refresh();
}

void MPE_NoteDisplay::refresh()
{
    if (! tick())
        return;
    auto area = getCircleArea();
    area.add (drawnArea);
    for (const auto& r : area)
        repaint (r);
}

juce::Range<float> MPE_NoteDisplay::getVisibleNotes() const
{
    const float x0 = (float) keyboard.getKeyStartPosition (0);
    const float x127 = (float) keyboard.getKeyStartPosition (127);
    const float span = (float) (keyboard.getRangeEnd() - keyboard.getRangeStart());
    // Guards the divisions below; the empty range makes forEachCircle visit nothing.
    if (x127 <= x0 || span <= 0.0f)
        return {};
    // Scales pixels to notes, counted from key 0. With x0 = -200, x127 = 1070, a span of 127 and a
    // width of 635, a note is 10 px wide and the result is 20 to 83.5.
    return { (0.0f - x0) * span / (x127 - x0), ((float) getWidth() - x0) * span / (x127 - x0) };
}

namespace
{
struct Circle
{
    float x, y, r;
};

// The circle of each playing note inside the visible range of notes.
template <typename Visit>
void forEachCircle (const MPE_NoteDisplay& display, const MPENoteSnapshot& notes, juce::Range<float> visible, Visit&& visit)
{
    const int w = display.getWidth(), h = display.getHeight();
    if (visible.isEmpty() || w <= 0 || h <= 0)
        return;
    const float lo = visible.getStart(), hi = visible.getEnd();
    forEachPlayingNote (notes, [&] (const MPENoteSnapshot::Note& note)
    {
        const float p = (float) note.noteNumber + note.bend;
        // Written as a negated test so that a NaN position is dropped too; a note exactly on an
        // edge is not drawn.
        if (! (lo < p && p < hi))
            return;
        // For a height of 120, pressure 0.5 gives a radius of 15, and timbre moves y from 80 (at
        // 0) up to 40 (at 1).
        const float r = note.pressure * (float) (h / 4);
        if (r <= 0.0f)
            return;
        const float x = (p - lo) * (float) w / (hi - lo);
        const float y = (float) (2 * h / 3) - note.timbre * (float) (h / 3);
        visit (Circle { x, y, r });
    });
}

juce::Rectangle<int> boundsOf (const Circle& c)
{
    return juce::Rectangle<float> (c.x - c.r, c.y - c.r, 2.0f * c.r, 2.0f * c.r).getSmallestIntegerContainer().expanded (1);
}
} // namespace

juce::RectangleList<int> MPE_NoteDisplay::getCircleArea() const
{
    juce::RectangleList<int> area;
    forEachCircle (*this, notes, getVisibleNotes(), [&] (const Circle& c) { area.add (boundsOf (c).getIntersection (getLocalBounds())); });
    return area;
}

void MPE_NoteDisplay::paint (juce::Graphics& g)
{
    updateColours();
    drawnArea.clear();
    const auto base = findColour (10005).withAlpha (0.5f);
    forEachCircle (*this, notes, getVisibleNotes(), [&] (const Circle& c)
    {
        // The hue turns with the radius: 15 px is a tenth of the colour circle.
        g.setColour (base.withRotatedHue (c.r / 150.0f));
        g.fillEllipse (c.x - c.r, c.y - c.r, 2.0f * c.r, 2.0f * c.r);
        drawnArea.add (boundsOf (c).getIntersection (getLocalBounds()));
    });
}
