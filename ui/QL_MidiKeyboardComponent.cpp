/*
 * Shows a piano keyboard and plays it from the mouse, touch and computer keys. Input becomes
 * noteOn and noteOff calls on a shared MidiKeyboardState, whose callbacks raise a flag; the timer
 * then repaints the keys that differ, so notes from other sources show up the same way. Drawing
 * and hit-testing both rest on getKeyPos, which works along the keyboard whatever the orientation.
 * The scroll offset and black-key length it all depends on are set in resized, so a change of key
 * width or first key has to pass through there.
 */
#include "ui/QL_MidiKeyboardComponent.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <algorithm>

namespace
{
using KeyboardColours = juce::MidiKeyboardComponent;

// Semitones above C. The two tables together hold each of the twelve once.
constexpr int whiteNotes[] = { 0, 2, 4, 5, 7, 9, 11 };
constexpr int blackNotes[] = { 1, 3, 6, 8, 10 };

// Left edges and widths of the twelve keys of an octave, in white-key widths.
constexpr float keyPositions[] = { 0.0f, 0.58f, 1.0f, 1.72f, 2.0f, 3.0f, 3.51f, 4.0f, 4.65f, 5.0f, 5.79f, 6.0f };
// Neighbours overlap: key 3 runs from 1.72 to 2.42, over the end of key 2 and the start of key 4.
// That is why black keys are painted last and hit-tested first.
constexpr float keyWidths[] = { 1.0f, 0.7f, 1.0f, 0.7f, 1.0f, 1.0f, 0.7f, 1.0f, 0.7f, 1.0f, 0.7f, 1.0f };

// The characters of two rows of a computer keyboard, laid out like the
// white and black keys from C upwards.
constexpr const char* defaultComputerKeys = "awsedftgyhujkolp;";
} // namespace

QL_MidiKeyboardComponent::QL_MidiKeyboardComponent (juce::MidiKeyboardState& s, int orientationToUse)
    : state (s), orientation (orientationToUse)
{
    // Both buttons start hidden; resized shows them when the keys need scrolling.
    addChildComponent (scrollDown);
    addChildComponent (scrollUp);

    // The position in the string is the offset in semitones: 'a' is 0, 'w' is 1 and 'k' is 12, the
    // next C.
    for (int i = 0; defaultComputerKeys[i] != 0; ++i)
        setKeyPressForNote (juce::KeyPress (defaultComputerKeys[i], 0, 0), i);

    // -1 means that the finger is over no key, or holds none down.
    mouseOverNotes.fill (-1);
    mouseDownNotes.fill (-1);

    setOpaque (true);
    setWantsKeyboardFocus (true);
    // The destructor unregisters from the state, so the state has to outlive this component.
    state.addListener (this);
    startTimer (50);
}

QL_MidiKeyboardComponent::~QL_MidiKeyboardComponent()
{
    state.removeListener (this);
}

void QL_MidiKeyboardComponent::setKeyWidth (float widthInPixels)
{
    // A width of zero or less is ignored. A new width moves every key, so the scroll offset has to
    // be worked out again.
    if (widthInPixels > 0.0f && widthInPixels != keyWidth)
    {
        keyWidth = widthInPixels;
        resized();
    }
}

void QL_MidiKeyboardComponent::setLowestVisibleKey (float note)
{
    // The fraction is kept so that small wheel steps add up: going from 60.2 to 60.7 is just
    // stored, while reaching 61 moves the keys and tells the listeners.
    note = juce::jlimit ((float) rangeStart, (float) rangeEnd, note);
    if (note == firstKey)
        return;

    const bool keyChanged = (int) note != (int) firstKey;
    firstKey = note;
    if (keyChanged)
    {
        sendChangeMessage();
        resized();
    }
}

// Measures from note 0, without range or scroll. Note 61 at a key width of 16 is octave 5, key 1:
// 560 + 9.28 rounds to 569, and its width of 11.2 rounds to 11.
juce::Range<int> QL_MidiKeyboardComponent::getKeyPosition (int midiNoteNumber, float whiteKeyWidth) const
{
    const int octave = midiNoteNumber / 12;
    const int n = midiNoteNumber % 12;
    const int x = juce::roundToInt ((float) octave * 7.0f * whiteKeyWidth + keyPositions[n] * whiteKeyWidth);
    return juce::Range<int>::withStartAndLength (x, juce::roundToInt (keyWidths[n] * whiteKeyWidth));
}

juce::Range<int> QL_MidiKeyboardComponent::getKeyPos (int midiNoteNumber) const
{
    // The first key of the range lies at -xOffset, so a larger offset moves the keys towards the
    // start of the component.
    return getKeyPosition (midiNoteNumber, keyWidth) - xOffset - getKeyPosition (rangeStart, keyWidth).getStart();
}

int QL_MidiKeyboardComponent::getKeyStartPosition (int midiNoteNumber) const
{
    return getKeyPos (midiNoteNumber).getStart();
}

juce::Rectangle<int> QL_MidiKeyboardComponent::getRectangleForKey (int midiNoteNumber) const
{
    const auto pos = getKeyPos (midiNoteNumber);
    const int x = pos.getStart();
    const int w = pos.getLength();
    // Notes run down the component when it faces left and up when it faces right, so the latter is
    // mirrored: in a height of 400, a key at 100 with a width of 16 has its top at 284.
    switch (orientation)
    {
        case verticalKeyboardFacingLeft:  return { 0, x, getWidth(), w };
        case verticalKeyboardFacingRight: return { 0, getHeight() - x - w, getWidth(), w };
        default:                          return { x, 0, w, getHeight() };
    }
}

int QL_MidiKeyboardComponent::xyToNote (juce::Point<float> position, float& mousePositionVelocity) const
{
    mousePositionVelocity = 0.0f;
    if (! getLocalBounds().toFloat().contains (position))
        return -1;

    // Turned so that x runs along the keys from the low end and y away from the edge where the
    // black keys begin. Facing left that edge is the right one, hence width minus x.
    auto p = position;
    if (orientation == verticalKeyboardFacingLeft)
        p = { position.y, (float) getWidth() - position.x };
    else if (orientation == verticalKeyboardFacingRight)
        p = { (float) getHeight() - position.y, position.x };

    // The scroll is added back because remappedXYToNote compares against unscrolled key positions.
    return remappedXYToNote (p + juce::Point<float> ((float) xOffset, 0.0f), mousePositionVelocity);
}

int QL_MidiKeyboardComponent::remappedXYToNote (juce::Point<float> position, float& mousePositionVelocity) const
{
    // Black keys lie over the white ones, so they are tried first while the
    // point is within their length.
    auto findKey = [&] (const auto& offsets) -> int
    {
        // Starts at the C at or below the range: a first note of 21 starts at 12, and the test
        // below drops 12 to 20.
        for (int octaveStart = 12 * (rangeStart / 12); octaveStart <= rangeEnd; octaveStart += 12)
            for (const int offset : offsets)
            {
                const int note = octaveStart + offset;
                if (note < rangeStart || note > rangeEnd)
                    continue;
                // Adding xOffset cancels the one that getKeyPos subtracts, so the result does not
                // depend on the scroll; resized relies on this.
                const auto pos = getKeyPos (note) + xOffset;
                if (position.x >= (float) pos.getStart() && position.x < (float) pos.getEnd())
                    return note;
            }
        return -1;
    };

    // A point this far up that lies between the black keys falls through to the white ones.
    if (position.y < (float) blackNoteLength)
        if (const int note = findKey (blackNotes); note >= 0)
        {
            // Velocity grows towards the player's end of the key: 35 pixels down a black key of 70
            // gives 0.5.
            mousePositionVelocity = position.y / (float) blackNoteLength;
            return note;
        }

    if (const int note = findKey (whiteNotes); note >= 0)
    {
        // White keys span the whole component across the keyboard, which is its width in the
        // vertical orientations.
        const int keyLength = orientation == horizontalKeyboard ? getHeight() : getWidth();
        mousePositionVelocity = position.y / (float) keyLength;
        return note;
    }

    mousePositionVelocity = 0.0f;
    return -1;
}

void QL_MidiKeyboardComponent::setKeyPressForNote (const juce::KeyPress& key, int midiNoteOffsetFromC)
{
    // Each offset has at most one key, so a new one replaces the old. The two arrays are parallel
    // and have to change together.
    removeKeyPressForNote (midiNoteOffsetFromC);
    keyPresses.add (key);
    keyPressNotes.add (midiNoteOffsetFromC);
}

void QL_MidiKeyboardComponent::removeKeyPressForNote (int midiNoteOffsetFromC)
{
    // Goes backwards so that a removal does not shift entries still to be visited.
    for (int i = keyPressNotes.size(); --i >= 0;)
    {
        if (keyPressNotes.getUnchecked (i) == midiNoteOffsetFromC)
        {
            keyPressNotes.remove (i);
            keyPresses.remove (i);
        }
    }
}

juce::KeyPress QL_MidiKeyboardComponent::getKeyPressForNote (int midiNoteOffsetFromC) const
{
    const int index = keyPressNotes.indexOf (midiNoteOffsetFromC);
    return index >= 0 ? keyPresses[index] : juce::KeyPress();
}

//==============================================================================
void QL_MidiKeyboardComponent::resized()
{
    // After the swap w runs along the keyboard and h across it, in all three orientations.
    int w = getWidth();
    int h = getHeight();
    if (orientation != horizontalKeyboard)
        std::swap (w, h);
    if (w <= 0 || h <= 0)
        return;

    blackNoteLength = juce::roundToInt ((float) h * 0.7f);

    auto endOfLastKey = getKeyPos (rangeEnd).getEnd();
    // The old xOffset is in both terms and cancels out, so this length is right before the offset
    // is reset.
    const int keysLength = endOfLastKey - getKeyPos (rangeStart).getStart();
    // When all the keys fit there is nothing to scroll, so the view goes back to the first key.
    if ((int) firstKey != rangeStart && keysLength <= w)
    {
        firstKey = (float) rangeStart;
        sendChangeMessage();
        repaint();
    }

    // Judged on the whole length of the keys, not on the current scroll, so
    // scrolling down to the first key does not hide the way back up.
    const bool showScrollButtons = canScroll && ((int) firstKey > rangeStart || keysLength > w);
    scrollDown.setVisible (showScrollButtons);
    scrollUp.setVisible (showScrollButtons);
    // The positions read below have to be unscrolled, so the offset is cleared before they are
    // used.
    xOffset = 0;

    if (showScrollButtons)
    {
        // The buttons take 12 pixels each, or half the length each when there is less than 24.
        const int s = juce::jmin (12, w / 2);
        switch (orientation)
        {
            case verticalKeyboardFacingLeft:
                scrollDown.setBounds (0, 0, getWidth(), s);
                scrollUp.setBounds (0, getHeight() - s, getWidth(), s);
                break;
            case verticalKeyboardFacingRight:
                scrollDown.setBounds (0, getHeight() - s, getWidth(), s);
                scrollUp.setBounds (0, 0, getWidth(), s);
                break;
            default:
                scrollDown.setBounds (0, 0, s, getHeight());
                scrollUp.setBounds (getWidth() - s, 0, s, getHeight());
                break;
        }

        // The first key may not be so high that space is left after the last.
        endOfLastKey = getKeyPos (rangeEnd).getEnd();
        float unusedVelocity = 0.0f;
        // The keys share w - 2 * s pixels. With keys ending at 1200, w = 424 and s = 12, that is
        // 400, so the point is 800; the note found there plus one is the highest first key
        // allowed.
        const int lastStartKey = remappedXYToNote ({ (float) (endOfLastKey + 2 * s - w), 0.0f }, unusedVelocity) + 1;
        if (lastStartKey >= 0 && lastStartKey < (int) firstKey)
        {
            firstKey = (float) juce::jlimit (rangeStart, rangeEnd, lastStartKey);
            sendChangeMessage();
        }

        // Puts the start of the first visible key at s, just past the scroll-down button.
        xOffset = getKeyPos ((int) firstKey).getStart() - s;
    }
    else
    {
        // Without buttons the offset stays 0, so the first key has to be the start of the range to
        // match what is drawn.
        firstKey = (float) rangeStart;
    }

    repaint();
}

//==============================================================================
void QL_MidiKeyboardComponent::paint (juce::Graphics& g)
{
    updateColours();
    g.fillAll (findColour (KeyboardColours::whiteNoteColourId));

    const auto lineColour = findColour (KeyboardColours::keySeparatorLineColourId);
    const auto textColour = findColour (KeyboardColours::textLabelColourId);
    const auto blackColour = findColour (KeyboardColours::blackNoteColourId);

    // The last octave would run to note 131; the range test drops what lies beyond the final key.
    for (int octave = 0; octave < 128; octave += 12)
        for (const int offset : whiteNotes)
            if (const int note = octave + offset; note >= rangeStart && note <= rangeEnd)
                drawWhiteNote (note, g, getRectangleForKey (note), isNoteShownDown (note), isMouseOverNote (note),
                               lineColour, textColour);

    const int width = getWidth();
    const int height = getHeight();
    const int keysEnd = getKeyPos (rangeEnd).getEnd();

    // A shadow falls from the far edge of the keys.
    juce::Point<float> shadowFrom, shadowTo;
    juce::Rectangle<int> shadowStrip, edgeLine;
    switch (orientation)
    {
        // The shadow starts at the edge where the black keys begin, and the line runs along the
        // opposite edge, where the white keys end.
        case verticalKeyboardFacingLeft:
            shadowFrom = { (float) width - 1.0f, 0.0f };
            shadowTo = { (float) width - 10.0f, 0.0f };
            shadowStrip = { width - 10, 0, 10, keysEnd };
            edgeLine = { 0, 0, 1, keysEnd };
            break;
        case verticalKeyboardFacingRight:
            shadowFrom = { 0.0f, 0.0f };
            shadowTo = { 10.0f, 0.0f };
            shadowStrip = { 0, 0, 10, keysEnd };
            edgeLine = { width - 1, 0, 1, keysEnd };
            break;
        default:
            shadowFrom = { 0.0f, 0.0f };
            shadowTo = { 0.0f, 10.0f };
            shadowStrip = { 0, 0, keysEnd, 10 };
            edgeLine = { 0, height - 1, keysEnd, 1 };
            break;
    }
    // Fades from opaque to clear over 10 pixels.
    const juce::ColourGradient shadow (blackColour.withAlpha (1.0f), shadowFrom, blackColour.withAlpha (0.0f), shadowTo, false);
    g.setGradientFill (shadow);
    g.fillRect (shadowStrip);

    g.setColour (lineColour);
    g.fillRect (edgeLine);

    for (int octave = 0; octave < 128; octave += 12)
        for (const int offset : blackNotes)
        {
            const int note = octave + offset;
            if (note < rangeStart || note > rangeEnd)
                continue;
            const auto pos = getKeyPos (note);
            const int x = pos.getStart();
            const int w = pos.getLength();
            juce::Rectangle<int> area;
            // The same layout as getRectangleForKey, but only blackNoteLength deep from the
            // shadowed edge.
            switch (orientation)
            {
                case verticalKeyboardFacingLeft:  area = { width - blackNoteLength, x, blackNoteLength, w }; break;
                case verticalKeyboardFacingRight: area = { 0, height - x - w, blackNoteLength, w }; break;
                default:                          area = { x, 0, w, blackNoteLength }; break;
            }
            drawBlackNote (note, g, area, isNoteShownDown (note), isMouseOverNote (note), blackColour);
        }

    // This second pass also shades the black keys, which were painted after the first. Past its 10
    // pixels the gradient stays clear, so filling everything changes just the edge.
    g.setGradientFill (shadow);
    g.fillAll();
}

void QL_MidiKeyboardComponent::drawWhiteNote (int midiNoteNumber, juce::Graphics& g, juce::Rectangle<int> area,
                                              bool isDown, bool isOver, juce::Colour lineColour, juce::Colour textColour)
{
    // A pressed key takes the key-down colour outright, whereas the mouse-over colour is blended
    // on top, so a pressed key under the mouse shows both. The hue then turns by x / 15000: at x =
    // 300 that is 0.02 of a full turn.
    auto c = findColour (KeyboardColours::whiteNoteColourId);
    if (isDown)
        c = findColour (KeyboardColours::keyDownOverlayColourId);
    if (isOver)
        c = c.overlaidWith (findColour (KeyboardColours::mouseOverKeyOverlayColourId));
    // Each key a shade apart along the keyboard.
    c = c.withRotatedHue ((float) area.getX() / 15000.0f);

    g.setColour (c);
    g.fillRect (area);

    const int x = area.getX();
    const int y = area.getY();
    const int w = area.getWidth();
    const int h = area.getHeight();

    if (const auto text = getWhiteNoteText (midiNoteNumber); text.isNotEmpty())
    {
        g.setColour (textColour);
        g.setFont (juce::Font (juce::jmin (12.0f, keyWidth * 0.9f)).withHorizontalScale (0.8f));
        const auto justification = orientation == verticalKeyboardFacingLeft    ? juce::Justification::centredLeft
                                   : orientation == verticalKeyboardFacingRight ? juce::Justification::centredRight
                                                                                : juce::Justification::centredBottom;
        // The text loses 2 pixels on every side, so a key of 10 pixels or less in height gets no
        // label.
        if (h > 10)
            g.drawFittedText (text, x + 2, y + 2, w - 4, h - 4, justification, 1);
    }

    // Each key draws just the line on its low side, so neighbours do not draw the same border
    // twice.
    g.setColour (lineColour);
    switch (orientation)
    {
        case verticalKeyboardFacingLeft:  g.fillRect (x, y, w, 1); break;
        case verticalKeyboardFacingRight: g.fillRect (x, y + h - 1, w, 1); break;
        default:                          g.fillRect (x, y, 1, h); break;
    }

    // No key follows the last one, so it also draws the line on its high side, one pixel outside
    // its own area.
    if (midiNoteNumber == rangeEnd)
    {
        switch (orientation)
        {
            case verticalKeyboardFacingLeft:  g.fillRect (x, y + h, w, 1); break;
            case verticalKeyboardFacingRight: g.fillRect (x, y - 1, w, 1); break;
            default:                          g.fillRect (x + w, y, 1, h); break;
        }
    }
}

void QL_MidiKeyboardComponent::drawBlackNote (int, juce::Graphics& g, juce::Rectangle<int> area,
                                              bool isDown, bool isOver, juce::Colour noteFillColour)
{
    auto c = noteFillColour;
    if (isDown)
        c = c.overlaidWith (findColour (KeyboardColours::keyDownOverlayColourId));
    if (isOver)
        c = c.overlaidWith (findColour (KeyboardColours::mouseOverKeyOverlayColourId));

    g.setColour (c);
    g.fillRect (area);

    const int x = area.getX();
    const int y = area.getY();
    const int w = area.getWidth();
    const int h = area.getHeight();
    // Too small for a visible face, so the key stays a plain block.
    if (h < 10)
        return;

    // A pressed key is flat with an outline; without the lighter face below it looks pushed in.
    if (isDown)
    {
        g.setColour (noteFillColour);
        g.drawRect (area, 1);
        return;
    }

    g.setColour (c.withMultipliedBrightness (1.6f));
    // An area of 11 by 70 gives an inset of 1 and a face 9 wide and 61 long. The 9 pixels left
    // over at the player's end keep the darker colour and read as the front of the key.
    const int inset = juce::jmax (1, juce::jmin (w, h) / 8);
    switch (orientation)
    {
        case verticalKeyboardFacingLeft:  g.fillRect (x + w / 8, y + inset, w - w / 8, h - 2 * inset); break;
        case verticalKeyboardFacingRight: g.fillRect (x, y + inset, w * 7 / 8, h - 2 * inset); break;
        default:                          g.fillRect (x + inset, y, w - 2 * inset, h * 7 / 8); break;
    }
}

juce::String QL_MidiKeyboardComponent::getWhiteNoteText (int midiNoteNumber)
{
    // Only the Cs are named, and only when keys are wider than 14 pixels. Note 60 carries the
    // octave number octaveNumForMiddleC.
    if (keyWidth > 14.0f && midiNoteNumber % 12 == 0)
        return juce::MidiMessage::getMidiNoteName (midiNoteNumber, true, true, octaveNumForMiddleC);
    return {};
}

void QL_MidiKeyboardComponent::drawUpDownButton (juce::Graphics& g, int w, int h, bool isMouseOver,
                                                 bool isButtonPressed, bool movesOctavesUp)
{
    g.fillAll (findColour (KeyboardColours::upDownButtonBackgroundColourId));

    // The arrow points the way the keys move: along the keyboard.
    float turns = movesOctavesUp ? 0.0f : 0.5f;
    // Rotation is clockwise, so 0.25 points down. Facing left, higher notes lie further down, so
    // the octave-up arrow points that way; facing right it is the reverse.
    if (orientation == verticalKeyboardFacingLeft)
        turns = movesOctavesUp ? 0.25f : 0.75f;
    else if (orientation == verticalKeyboardFacingRight)
        turns = movesOctavesUp ? 0.75f : 0.25f;

    juce::Path arrow;
    // Points right before it is turned about its centre, which matches the upward direction of a
    // horizontal keyboard.
    arrow.addTriangle (0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.5f);
    arrow.applyTransform (juce::AffineTransform::rotation (juce::MathConstants<float>::twoPi * turns, 0.5f, 0.5f));

    const float alpha = isButtonPressed ? 1.0f : (isMouseOver ? 0.6f : 0.4f);
    g.setColour (findColour (KeyboardColours::upDownButtonArrowColourId).withAlpha (alpha));
    // Scaled into the button with its proportions kept and two pixels taken off each dimension.
    g.fillPath (arrow, arrow.getTransformToScaleToFit (1.0f, 1.0f, (float) w - 2.0f, (float) h - 2.0f, true));
}

// mouseDown asks this before it plays a note; an answer of false leaves the press without effect.
bool QL_MidiKeyboardComponent::mouseDownOnKey (int, const juce::MouseEvent&)
{
    return true;
}

// mouseDrag calls this for each drag event over a key, before the sounding note changes.
void QL_MidiKeyboardComponent::mouseDraggedToKey (int, const juce::MouseEvent&)
{
}

//==============================================================================
void QL_MidiKeyboardComponent::updateNoteUnderMouse (const juce::MouseEvent& e, bool isDown)
{
    // Only the first fingers are tracked; further ones play nothing.
    updateNoteUnderMouse (e.position, isDown, e.source.getIndex());
}

// The one place where a pointer starts or stops notes. Hover and press are kept apart for each
// finger: mouseOverNotes drives the highlight, mouseDownNotes the sound.
void QL_MidiKeyboardComponent::updateNoteUnderMouse (juce::Point<float> position, bool isDown, int finger)
{
    if (finger < 0 || finger >= maxFingers)
        return;

    float positionVelocity = 0.0f;
    const int newNote = xyToNote (position, positionVelocity);
    const int oldNote = mouseOverNotes[(size_t) finger];
    const int oldNoteDown = mouseDownNotes[(size_t) finger];

    if (newNote != oldNote)
    {
        // Both the key left and the key entered need redrawing; a -1 for no key is outside the
        // range and is skipped by repaintNote.
        repaintNote (oldNote);
        repaintNote (newNote);
        mouseOverNotes[(size_t) finger] = newNote;
    }

    if (! isDown)
    {
        releaseFingerNote (finger);
        return;
    }

    // Moving within the same key does not strike it again.
    if (newNote == oldNoteDown)
        return;

    // The old note ends before the next begins, so a drag plays one key after another. Dragging
    // off the keys gives -1, which ends the note and starts none.
    releaseFingerNote (finger);
    if (newNote >= 0)
    {
        // A press on the key's very edge plays softly: a velocity of 0 would
        // be a note-off, leaving a key drawn down that makes no sound.
        const float v = useMousePositionForVelocity ? positionVelocity : 1.0f;
        // With position used, halfway down the key and a velocity of 0.8 give 0.4; without it the
        // result is 0.8 anywhere on the key.
        state.noteOn (midiChannel, newNote, juce::jmax (1.0f / 127.0f, v * velocity));
        mouseDownNotes[(size_t) finger] = newNote;
    }
}

void QL_MidiKeyboardComponent::releaseFingerNote (int finger)
{
    const int note = mouseDownNotes[(size_t) finger];
    if (note < 0)
        return;

    // Cleared before the search, which would otherwise find this finger's own entry and never send
    // the note-off.
    mouseDownNotes[(size_t) finger] = -1;
    // Another finger on the same key keeps it sounding.
    if (std::find (mouseDownNotes.begin(), mouseDownNotes.end(), note) == mouseDownNotes.end())
        state.noteOff (midiChannel, note, 0.0f);
}

void QL_MidiKeyboardComponent::mouseMove (const juce::MouseEvent& e)
{
    // With isDown false this also ends any note the finger still holds.
    updateNoteUnderMouse (e, false);
    shouldCheckMousePos = false;
}

void QL_MidiKeyboardComponent::mouseDrag (const juce::MouseEvent& e)
{
    float unusedVelocity = 0.0f;
    // The velocity is not needed here, as updateNoteUnderMouse looks the key up again.
    if (const int note = xyToNote (e.position, unusedVelocity); note >= 0)
        mouseDraggedToKey (note, e);
    updateNoteUnderMouse (e, true);
}

void QL_MidiKeyboardComponent::mouseDown (const juce::MouseEvent& e)
{
    float unusedVelocity = 0.0f;
    const int note = xyToNote (e.position, unusedVelocity);
    if (note >= 0 && mouseDownOnKey (note, e))
    {
        updateNoteUnderMouse (e, true);
        shouldCheckMousePos = true;
    }
}

void QL_MidiKeyboardComponent::mouseUp (const juce::MouseEvent& e)
{
    // The note ends even if the pointer was let go outside the keys, because the release goes by
    // the stored note, not by the position.
    updateNoteUnderMouse (e, false);
    shouldCheckMousePos = false;
}

void QL_MidiKeyboardComponent::mouseEnter (const juce::MouseEvent& e)
{
    updateNoteUnderMouse (e, false);
}

void QL_MidiKeyboardComponent::mouseExit (const juce::MouseEvent& e)
{
    // A position outside the component gives -1, which takes the highlight off the last key.
    updateNoteUnderMouse (e, false);
}

void QL_MidiKeyboardComponent::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    // Facing left, turning the wheel up moves towards the lower notes at the top. Otherwise deltaY
    // is negated, so that turning up moves towards higher notes.
    const float amount = (orientation == horizontalKeyboard && wheel.deltaX != 0.0f)
                             ? wheel.deltaX
                             : (orientation == verticalKeyboardFacingLeft ? wheel.deltaY : -wheel.deltaY);
    // The step is in notes: an amount of 0.1 at a key width of 16 lowers the first key by 1.6,
    // from 60 to 58.4.
    setLowestVisibleKey (firstKey - amount * keyWidth);
}

//==============================================================================
bool QL_MidiKeyboardComponent::isKeyCurrentlyDown (const juce::KeyPress& key) const
{
    return key.isCurrentlyDown();
}

bool QL_MidiKeyboardComponent::keyStateChanged (bool)
{
    bool used = false;
    // The call does not say which key changed, so each mapped key is polled and compared with what
    // was sounding.
    for (int i = keyPresses.size(); --i >= 0;)
    {
        // A mapping octave of 6 and an offset of 4 give note 76.
        const int note = 12 * keyMappingOctave + keyPressNotes.getUnchecked (i);
        // An offset that reaches past the MIDI notes plays nothing.
        if (note < 0 || note > 127)
            continue;

        const auto index = (size_t) note;
        if (isKeyCurrentlyDown (keyPresses.getReference (i)))
        {
            // A held key reports again through auto-repeat; the stored flag keeps it from sounding
            // twice.
            if (! keysPressed[index])
            {
                keysPressed.set (index);
                state.noteOn (midiChannel, note, velocity);
                used = true;
            }
        }
        else if (keysPressed[index])
        {
            keysPressed.reset (index);
            state.noteOff (midiChannel, note, 0.0f);
            used = true;
        }
    }
    // True just when a note started or stopped, so key changes that play nothing remain available
    // to other components.
    return used;
}

void QL_MidiKeyboardComponent::resetAnyKeysInUse()
{
    // Ends the notes this component started from keys or fingers; notes that others hold in the
    // shared state are left sounding.
    for (int note = 127; note >= 0; --note)
        if (keysPressed[(size_t) note])
            state.noteOff (midiChannel, note, 0.0f);
    keysPressed.reset();

    for (size_t finger = 0; finger < (size_t) maxFingers; ++finger)
    {
        if (mouseDownNotes[finger] >= 0)
            state.noteOff (midiChannel, mouseDownNotes[finger], 0.0f);
        mouseDownNotes[finger] = -1;
        mouseOverNotes[finger] = -1;
    }
}

void QL_MidiKeyboardComponent::focusLost (FocusChangeType)
{
    // Key releases go to the component that now has the focus, so a note still held would
    // otherwise never end.
    resetAnyKeysInUse();
}

void QL_MidiKeyboardComponent::lookAndFeelChanged()
{
    // Sets the default look's white as this component's own colour, replacing one set on it
    // before.
    setColour (KeyboardColours::whiteNoteColourId,
               juce::LookAndFeel::getDefaultLookAndFeel().findColour (KeyboardColours::whiteNoteColourId));
}

//==============================================================================
void QL_MidiKeyboardComponent::handleNoteOn (juce::MidiKeyboardState*, int, int, float)
{
    // The state calls its listeners on whichever thread played the note, possibly the audio
    // thread, so nothing is repainted here.
    shouldCheckState = true;
}

void QL_MidiKeyboardComponent::handleNoteOff (juce::MidiKeyboardState*, int, int, float)
{
    shouldCheckState = true;
}

void QL_MidiKeyboardComponent::timerCallback()
{
    // The flag is cleared before the scan, so a note that changes during it raises the flag again
    // and is caught at the next tick.
    if (! shouldCheckState.exchange (false))
        return;

    for (int note = rangeStart; note <= rangeEnd; ++note)
    {
        const bool isOn = isNoteShownDown (note);
        // Comparing with the last drawn state limits the repaint to keys that changed. A note that
        // starts and ends between two ticks causes none.
        if (keysCurrentlyDrawnDown[(size_t) note] != isOn)
        {
            keysCurrentlyDrawnDown.set ((size_t) note, isOn);
            repaintNote (note);
        }
    }
}

void QL_MidiKeyboardComponent::repaintNote (int midiNoteNumber)
{
    // Notes outside the range have no key on screen, and -1 stands for no note.
    if (midiNoteNumber >= rangeStart && midiNoteNumber <= rangeEnd)
        repaint (getRectangleForKey (midiNoteNumber));
}

bool QL_MidiKeyboardComponent::isNoteShownDown (int midiNoteNumber) const
{
    // Lit by a note on any channel in the mask, which is separate from midiChannel, the one this
    // keyboard plays on.
    return state.isNoteOnForChannels (midiInChannelMask, midiNoteNumber);
}

bool QL_MidiKeyboardComponent::isMouseOverNote (int midiNoteNumber) const
{
    // One finger over the key is enough to highlight it.
    return std::find (mouseOverNotes.begin(), mouseOverNotes.end(), midiNoteNumber) != mouseOverNotes.end();
}
