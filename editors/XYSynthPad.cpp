/*
 * Turns the pointer's place on the pad into whole MIDI notes on channel 1 and a separate Y value.
 * A press or drag stores the point as two 0..1 parameter values and the dot, then X goes through
 * noteForX, which reads the three menus, and on to sendNote. currentNote holds the last note
 * started, or -1 after a release, and together with touching it decides whether a note is started,
 * kept or released. The keyboard state is held by reference and must outlive the pad, whose
 * destructor may still send it a release.
 */
#include "editors/XYSynthPad.h"

#include "framework/MidiParam.h"

#include <cmath>

XYSynthPad::XYSynthPad (juce::MidiKeyboardState& keyboardState)
    : state (keyboardState),
      yParameter (std::make_unique<MidiParam> ("- set -", juce::NormalisableRange<float> (0.0f, 1.0f))),
      xParameter (std::make_unique<MidiParam> ("- set -", juce::NormalisableRange<float> (0.0f, 1.0f)))
{
    xParameter->addChangeListener (this);

    const char* keys[] = { "C ", "C#", "D ", "Eb", "E ", "F ", "F#", "G ", "Ab", "A ", "Bb", "B " };
    // Ids start at 1 because a JUCE combo box uses 0 for no selection; noteForX reads the
    // zero-based index instead, so C is 0 and B is 11.
    for (int i = 0; i < 12; ++i)
        keyMenu.addItem (keys[i], i + 1);

    // Each id is the scale's bit mask itself, so noteForX needs no lookup: Min Pent is 1193 = 1024
    // + 128 + 32 + 8 + 1, semitones 0, 3, 5, 7 and 10.
    const std::pair<const char*, int> scales[] = { { "none", none }, { "semis", semis }, { "Major", major },
                                                   { "Minor", minor }, { "Maj Pent", majPent }, { "Min Pent", minPent },
                                                   { "Maj Blue", majBlue }, { "Min Blue", minBlue } };
    for (const auto& [text, id] : scales)
        scaleMenu.addItem (text, id);
    scaleMenu.setTextWhenNothingSelected ("scale");

    for (int range : { 12, 24, 36 })
        rangeMenu.addItem ("+/- " + juce::String (range), range);

    keyMenu.setSelectedId (1, juce::sendNotificationAsync);
    scaleMenu.setSelectedId (minPent, juce::sendNotificationAsync);
    rangeMenu.setSelectedId (12, juce::sendNotificationAsync);
    for (auto* menu : { &keyMenu, &scaleMenu, &rangeMenu })
        addAndMakeVisible (menu);

    setOpaque (false);
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    setColourShift (-0.2f, 1.01f);
}

XYSynthPad::~XYSynthPad()
{
    xParameter->removeChangeListener (this);
    // A pad deleted while it is held would otherwise leave its note sounding.
    if (touching && currentNote >= 0)
        state.noteOff (1, currentNote, 0.0f);
}

void XYSynthPad::setFromPosition (float x, float y)
{
    // A pad without size counts as one pixel, which keeps the divisions valid, and a result that
    // is not finite becomes 0. Y is flipped because pixels count downwards.
    const float w = (float) juce::jmax (1, getWidth()), h = (float) juce::jmax (1, getHeight());
    auto proportion = [] (float v) { return std::isfinite (v) ? juce::jlimit (0.0f, 1.0f, v) : 0.0f; };
    const float fx = proportion (x / w), fy = proportion (1.0f - y / h);

    xParameter->beginGesture();
    xParameter->setValueNormalised (fx, true);
    yParameter->beginGesture();
    yParameter->setValueNormalised (fy, true);
    dot = { fx, fy };
    playNoteForX (xParameter->getPlainValue());
}

float XYSynthPad::noteForX (float x) const
{
    const int root = keyMenu.getSelectedItemIndex();
    const int range = juce::jmax (0, rangeMenu.getSelectedId());
    const int scale = juce::jmax (0, scaleMenu.getSelectedId());

    // The middle of the pad gives the key itself and the edges lie one range below and above it:
    // with C and 12, x = 0.75 gives 12 * 0.5 + 0 + 60 = 66.
    float note = (float) range * (2.0f * juce::jlimit (0.0f, 1.0f, x) - 1.0f) + (float) root + 60.0f;
    if (scale > 1)
    {
        // Upwards into the scale: the next semitone at or above the note whose
        // bit is set, counted from the key below the note.
        const int n = (int) note;
        int r = root;
        while ((float) r > note)
            r -= 12;
        // d is the semitone above the key, 0 to 11. For 66 in Min Pent d is 6, the next set bit is
        // 7, and the note becomes 66 - 6 + 7 = 67.
        const int d = (n - r) % 12;
        int k = -1;
        for (int bit = d; bit < 12 && k < 0; ++bit)
            if ((scale >> bit) & 1)
                k = bit;
        // No bit is set from d upwards, so the lowest one an octave higher is taken: for 71 in Min
        // Pent d is 11, bit 0 gives k = 12, and the note is 72.
        for (int bit = 0; bit < 12 && k < 0; ++bit)
            if ((scale >> bit) & 1)
                k = bit + 12;
        note = (float) (n - d + k);
    }
    return note;
}

void XYSynthPad::playNoteForX (float x)
{
    const float note = noteForX (x);
    if (touching && note == (float) currentNote)
        return;

    // The fraction a note has with the scale "none" is dropped: the pad plays
    // whole notes only.
    const int n = juce::jlimit (0, 127, (int) note);
    // Whole notes are compared, so with "none" a drag from 60.2 to 60.8 does not strike 60 again.
    if (n != currentNote)
        sendNote (n);
}

void XYSynthPad::sendNote (int note)
{
    if (currentNote >= 0)
        state.noteOff (1, currentNote, 0.0f);
    state.noteOn (1, note, 1.0f);
    currentNote = note;
}

void XYSynthPad::mouseDown (const juce::MouseEvent& e)
{
    setFromPosition (e.position.x, e.position.y);
    touching = true;
    repaint();
}

void XYSynthPad::mouseDrag (const juce::MouseEvent& e)
{
    setFromPosition (e.position.x, e.position.y);
    repaint();
}

void XYSynthPad::mouseUp (const juce::MouseEvent&)
{
    touching = false;
    xParameter->endGesture();
    yParameter->endGesture();
    if (currentNote >= 0)
        state.noteOff (1, currentNote, 0.0f);
    // No note equals -1, so the next press starts one even at the same place.
    currentNote = -1;
}

// X's change messages arrive later than the move that caused them: after a
// release one would start the last note again and leave it hanging, so only
// a finger on the pad plays from them.
void XYSynthPad::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == xParameter.get() && touching)
        playNoteForX (xParameter->getPlainValue());
}

void XYSynthPad::resized()
{
    // A negative dot has not been placed yet; once set it is a proportion and keeps its relative
    // place at any size.
    if (dot.x < 0.0f || dot.y < 0.0f)
        dot = { 0.5f, 0.5f };

    const int y = getHeight() - 26;
    keyMenu.setBounds (4, y, 60, 22);
    scaleMenu.setBounds (keyMenu.getRight(), y, 100, 22);
    rangeMenu.setBounds (scaleMenu.getRight(), y, 80, 22);
}

void XYSynthPad::paint (juce::Graphics& g)
{
    updateColours();
    const float w = (float) getWidth(), h = (float) getHeight();
    const auto at = dot.x < 0.0f ? juce::Point<float> (0.5f, 0.5f) : dot;

    g.setColour (findColour (10005));
    g.drawEllipse (at.x * w - 5.0f, (1.0f - at.y) * h - 5.0f, 10.0f, 10.0f, 1.0f);

    // Corner brackets, 40 pixels along both edges from each corner.
    g.setColour (findColour (10006).withAlpha (0.5f));
    const float length = 40.0f, thickness = 2.0f;
    // Drawn a pixel in from the edges, so the whole thickness shows.
    for (const auto corner : { juce::Point<float> (1.0f, 1.0f), { w - 1.0f, 1.0f }, { 1.0f, h - 1.0f }, { w - 1.0f, h - 1.0f } })
    {
        // The arms point inwards: on a pad 300 wide the right corners sit at 299 and their arms
        // end at 259.
        const float dx = corner.x > 1.0f ? -1.0f : 1.0f, dy = corner.y > 1.0f ? -1.0f : 1.0f;
        g.drawLine (corner.x, corner.y, corner.x + dx * length, corner.y, thickness);
        g.drawLine (corner.x, corner.y, corner.x, corner.y + dy * length, thickness);
    }
}
