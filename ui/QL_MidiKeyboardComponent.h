#pragma once

#include "ui/BeatTimer.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/QL_MidiKeyboardUpDownButton.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <bitset>

// The program's piano keyboard. It plays mouse presses, drags and computer
// keys into a juce::MidiKeyboardState and shows the notes that state holds
// as pressed keys. The state may report notes from the audio thread; those
// callbacks only raise a flag that the message-thread timer picks up. Sends
// a change message when its lowest visible key changes.
class QL_MidiKeyboardComponent : public ColorShiftingComponent,
                                 public juce::MidiKeyboardState::Listener,
                                 public juce::ChangeBroadcaster,
                                 public BeatTimer
{
public:
    enum Orientation
    {
        horizontalKeyboard = 0,
        verticalKeyboardFacingLeft = 1,
        verticalKeyboardFacingRight = 2
    };

    QL_MidiKeyboardComponent (juce::MidiKeyboardState& state, int orientation);
    ~QL_MidiKeyboardComponent() override;

    int getOrientation() const noexcept { return orientation; }
    int getMidiChannel() const noexcept { return midiChannel; }
    float getVelocity() const noexcept { return velocity; }
    int getRangeStart() const noexcept { return rangeStart; }
    int getRangeEnd() const noexcept { return rangeEnd; }
    int getBlackNoteLength() const noexcept { return blackNoteLength; }

    float getKeyWidth() const noexcept { return keyWidth; }
    void setKeyWidth (float widthInPixels);

    float getLowestVisibleKey() const noexcept { return firstKey; }
    // Clamped to the range; a new integer key sends a change message.
    void setLowestVisibleKey (float note);

    bool areScrollButtonsShown() const noexcept { return scrollDown.isVisible(); }

    // A key's left edge and width along the keyboard at the given white-key
    // width, with note 0 at 0.
    virtual juce::Range<int> getKeyPosition (int midiNoteNumber, float whiteKeyWidth) const;
    // The same, scrolled: relative to the first key of the range, less the offset.
    juce::Range<int> getKeyPos (int midiNoteNumber) const;
    int getKeyStartPosition (int midiNoteNumber) const;
    // The box a key is repainted in: the key's span over the whole key length.
    juce::Rectangle<int> getRectangleForKey (int midiNoteNumber) const;

    // The note under a point of the component and the velocity its position
    // gives (0 at the far end of the key, 1 at its near end); −1 for none.
    int xyToNote (juce::Point<float> position, float& mousePositionVelocity) const;

    // Maps a computer key to a note offset from the C of the key-mapping
    // octave, replacing any key that offset had.
    void setKeyPressForNote (const juce::KeyPress& key, int midiNoteOffsetFromC);
    void removeKeyPressForNote (int midiNoteOffsetFromC);
    // The key mapped to an offset; an invalid key press when there is none.
    juce::KeyPress getKeyPressForNote (int midiNoteOffsetFromC) const;

    // Releases every note held by computer keys or the mouse.
    void resetAnyKeysInUse();

    virtual void drawWhiteNote (int midiNoteNumber, juce::Graphics& g, juce::Rectangle<int> area,
                                bool isDown, bool isOver, juce::Colour lineColour, juce::Colour textColour);
    virtual void drawBlackNote (int midiNoteNumber, juce::Graphics& g, juce::Rectangle<int> area,
                                bool isDown, bool isOver, juce::Colour noteFillColour);
    virtual juce::String getWhiteNoteText (int midiNoteNumber);
    virtual void drawUpDownButton (juce::Graphics& g, int w, int h, bool isMouseOver, bool isButtonPressed,
                                   bool movesOctavesUp);
    // Asked before a press plays a key; false leaves the key alone.
    virtual bool mouseDownOnKey (int midiNoteNumber, const juce::MouseEvent& e);
    virtual void mouseDraggedToKey (int midiNoteNumber, const juce::MouseEvent& e);

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    bool keyStateChanged (bool isKeyDown) override;
    void focusLost (FocusChangeType cause) override;
    void lookAndFeelChanged() override;

    void handleNoteOn (juce::MidiKeyboardState*, int midiChannel, int midiNoteNumber, float velocity) override;
    void handleNoteOff (juce::MidiKeyboardState*, int midiChannel, int midiNoteNumber, float velocity) override;

protected:
    // Whether a computer key is held now; tests stand in for the real keyboard.
    virtual bool isKeyCurrentlyDown (const juce::KeyPress& key) const;
    // Whether the key is drawn pressed as the state last showed it.
    bool isNoteDrawnDown (int midiNoteNumber) const { return keysCurrentlyDrawnDown[(size_t) midiNoteNumber]; }
    // Plays or releases the key under a point for one finger (0 to 9).
    void updateNoteUnderMouse (juce::Point<float> position, bool isDown, int finger);

private:
    static constexpr int maxFingers = 10;

    void timerCallback() override;
    int remappedXYToNote (juce::Point<float> position, float& mousePositionVelocity) const;
    void updateNoteUnderMouse (const juce::MouseEvent& e, bool isDown);
    void releaseFingerNote (int finger);
    void repaintNote (int midiNoteNumber);
    bool isNoteShownDown (int midiNoteNumber) const;
    bool isMouseOverNote (int midiNoteNumber) const;

    juce::MidiKeyboardState& state;
    int xOffset = 0;
    int blackNoteLength = 1;
    float keyWidth = 16.0f;
    const int orientation;
    int midiChannel = 1;
    int midiInChannelMask = 0xffff;
    float velocity = 1.0f;
    std::array<int, maxFingers> mouseOverNotes;
    std::array<int, maxFingers> mouseDownNotes;
    std::bitset<128> keysPressed;
    std::bitset<128> keysCurrentlyDrawnDown;
    std::atomic<bool> shouldCheckState { false };
    int rangeStart = 0;
    int rangeEnd = 127;
    float firstKey = 48.0f;
    bool canScroll = true;
    bool useMousePositionForVelocity = true;
    bool shouldCheckMousePos = false;
    QL_MidiKeyboardUpDownButton scrollDown { *this, -1 };
    QL_MidiKeyboardUpDownButton scrollUp { *this, 1 };
    juce::Array<juce::KeyPress> keyPresses;
    juce::Array<int> keyPressNotes;
    int keyMappingOctave = 6;
    int octaveNumForMiddleC = 3;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QL_MidiKeyboardComponent)
};
