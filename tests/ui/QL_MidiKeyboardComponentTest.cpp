/*
 * Drives QL_MidiKeyboardComponent with synthetic mouse events, finger calls, simulated computer
 * keys and notes set on a juce::MidiKeyboardState, then compares recorded note events, layout
 * values and rendered pixels with expected ones. TestKeyboard opens the component to the tests,
 * and the note recorder listens to the same state the keyboard plays into, so order and velocity
 * can be compared. Mouse, finger and key input takes effect within the call. Button clicks, change
 * messages and notes from another thread arrive through the message loop, so those tests must pump
 * it before they look.
 */
#include <gtest/gtest.h>

#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "ui/QL_MidiKeyboardComponent.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

using kova::test::render;
using kova::test::runMessageLoopUntil;
using KeyboardColours = juce::MidiKeyboardComponent;

namespace
{
// A keyboard whose computer keys are held by the test, not by the real
// keyboard, and whose finger handling the test can drive directly.
struct TestKeyboard : QL_MidiKeyboardComponent
{
    using QL_MidiKeyboardComponent::QL_MidiKeyboardComponent;
    using QL_MidiKeyboardComponent::isNoteDrawnDown;
    // The index names the finger whose held note is tracked. With isDown false the call lifts that
    // finger, or just hovers if it held nothing.
    void finger (int index, juce::Point<float> at, bool isDown) { updateNoteUnderMouse (at, isDown, index); }

    // The component asks this while keyStateChanged() runs, so press() and release() change no
    // notes until the test calls keyStateChanged() itself.
    bool isKeyCurrentlyDown (const juce::KeyPress& key) const override { return held.count (key.getKeyCode()) > 0; }

    // The char widens to the int key code that juce::KeyPress holds for the same character, so 'a'
    // here matches a mapping made with KeyPress ('a', 0, 0).
    void press (char c) { held.insert (c); }
    void release (char c) { held.erase (c); }

    // Finds a scroll button among the child components by its direction, -1 for down and 1 for up.
    // The keyboard keeps ownership. A delta that no child has ends in an exception, which
    // GoogleTest reports as a failure of the running test.
    QL_MidiKeyboardUpDownButton& button (int delta)
    {
        for (auto* child : getChildren())
            if (auto* b = dynamic_cast<QL_MidiKeyboardUpDownButton*> (child); b != nullptr && b->delta == delta)
                return *b;
        throw std::logic_error ("no such button");
    }

    // Key codes that count as held. Being a set, it needs one release() to undo repeated press()
    // calls for the same key.
    std::set<int> held;
};

// One listener call kept as plain data, so a whole sequence can be written as a brace list in the
// order on, channel, note, velocity.
struct MidiKeyboardComponentNoteEvent
{
    bool on;
    int channel;
    int note;
    float velocity;
};

// Stores the callbacks in the order they arrive. The state calls its listeners on the thread that
// changes it and nothing here is locked, so events may be read only once such a thread has been
// joined.
struct MidiKeyboardComponentNoteRecorder : juce::MidiKeyboardState::Listener
{
    void handleNoteOn (juce::MidiKeyboardState*, int channel, int note, float velocity) override
    {
        events.push_back ({ true, channel, note, velocity });
    }
    void handleNoteOff (juce::MidiKeyboardState*, int channel, int note, float velocity) override
    {
        events.push_back ({ false, channel, note, velocity });
    }
    std::vector<MidiKeyboardComponentNoteEvent> events;
};

// A ChangeBroadcaster delivers its messages later on the message thread and may merge several into
// one callback. Tests therefore pump the loop until the count is above zero and don't expect an
// exact number.
struct MidiKeyboardComponentChangeCounter : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    int count = 0;
};

// Compares two sequences position by position, so a right set of events in the wrong order fails
// too.
void expectEvents (const std::vector<MidiKeyboardComponentNoteEvent>& actual, const std::vector<MidiKeyboardComponentNoteEvent>& expected)
{
    // A fatal failure leaves just this helper, not the calling test. It is needed here because the
    // loop indexes actual by the size of expected and would read past the end of a shorter
    // sequence.
    ASSERT_EQ (actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (actual[i].on, expected[i].on) << "event " << i;
        EXPECT_EQ (actual[i].channel, expected[i].channel) << "event " << i;
        EXPECT_EQ (actual[i].note, expected[i].note) << "event " << i;
        // Velocities come from divisions such as 70 / 80, so they are compared with a small
        // tolerance.
        EXPECT_NEAR (actual[i].velocity, expected[i].velocity, 1.0e-5f) << "event " << i;
    }
}

// Builds an event as if the main mouse were at a point in the component's own coordinates. It is
// passed straight to a handler such as mouseDown(), so no window or real pointer is involved.
juce::MouseEvent midiKeyboardComponentMouseAt (juce::Component& component, juce::Point<float> at, bool buttonDown)
{
    const auto now = juce::Time::getCurrentTime();
    const auto mods = buttonDown ? juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier) : juce::ModifierKeys();
    // The component is both target and originator. Press time and press position equal the current
    // ones, with one click and no drag, so the event reads as a plain click.
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, mods,
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &component, &component, now, at, now, 1, false);
}

// Largest difference of the colour channels.
int colourDistance (juce::Colour a, juce::Colour b)
{
    // Alpha is ignored. For (10, 20, 30) and (13, 20, 28) the differences are 3, 0 and 2, so the
    // distance is 3.
    return juce::jmax (std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                       std::abs (a.getBlue() - b.getBlue()));
}

// A 600 × 80 keyboard from note 48: the down button takes the first 12
// pixels, so C3 (48) starts at 12, E3 (52) covers 44..59, G3 (55) 76..91,
// C#3 (49) 21..31; black keys are 56 pixels long.
struct MidiKeyboardFixture : ::testing::Test
{
    MidiKeyboardFixture()
    {
        state.addListener (&recorder);
        // Setting the size runs the layout. Without it the keys have no length and points can't be
        // mapped to notes.
        keyboard.setSize (600, 80);
    }
    // The recorder is detached before the members are destroyed, so the state can't call a
    // listener that has gone.
    ~MidiKeyboardFixture() override { state.removeListener (&recorder); }

    // Must be declared before the keyboard, which is built on it. Members are destroyed in
    // reverse, so the keyboard goes first and the state outlives it.
    juce::MidiKeyboardState state;
    MidiKeyboardComponentNoteRecorder recorder;
    TestKeyboard keyboard { state, QL_MidiKeyboardComponent::horizontalKeyboard };
};

TEST (QL_MidiKeyboardComponent, ANewKeyboardHasItsDefaults)
{
    juce::MidiKeyboardState state;
    // No size is set, so these are the values from construction, before a layout could move the
    // lowest key or show the buttons.
    TestKeyboard keyboard (state, QL_MidiKeyboardComponent::horizontalKeyboard);

    EXPECT_EQ (keyboard.getLowestVisibleKey(), 48.0f);
    EXPECT_EQ (keyboard.getMidiChannel(), 1);
    EXPECT_EQ (keyboard.getVelocity(), 1.0f);
    EXPECT_EQ (keyboard.getKeyWidth(), 16.0f);
    EXPECT_EQ (keyboard.getRangeStart(), 0);
    EXPECT_EQ (keyboard.getRangeEnd(), 127);
    EXPECT_TRUE (keyboard.isOpaque());
    EXPECT_TRUE (keyboard.getWantsKeyboardFocus());
    EXPECT_FALSE (keyboard.areScrollButtonsShown());
    EXPECT_TRUE (keyboard.isTimerRunning());
    EXPECT_EQ (keyboard.getTimerInterval(), 50);

    // The position in the string is the semitone offset: 'a' is 0, 'w' is 1, 'k' is 12 and ';' is
    // 16. Offset 17 is the first without a key.
    const juce::String keys ("awsedftgyhujkolp;");
    for (int offset = 0; offset < keys.length(); ++offset)
        EXPECT_EQ (keyboard.getKeyPressForNote (offset), juce::KeyPress (keys[offset], 0, 0)) << offset;
    EXPECT_FALSE (keyboard.getKeyPressForNote (17).isValid());
}

TEST (QL_MidiKeyboardComponent, KeyPositionsFollowThePianoLayout)
{
    // A white key starts at its count of white keys from note 0 times the key width. Note 127 has
    // ten octaves and four white keys below it, so 10 * 7 + 4 = 74, and 74 * 16 = 1184. Black keys
    // are 0.7 as wide, 11 pixels for 16 and 7 for 10, and straddle the gap between their
    // neighbours.
    struct Case { int note; float keyWidth; int x; int w; };
    const Case cases[] = {
        { 0, 16.0f, 0, 16 },    { 1, 16.0f, 9, 11 },    { 2, 16.0f, 16, 16 },   { 3, 16.0f, 28, 11 },
        { 4, 16.0f, 32, 16 },   { 5, 16.0f, 48, 16 },   { 6, 16.0f, 56, 11 },   { 8, 16.0f, 74, 11 },
        { 10, 16.0f, 93, 11 },  { 11, 16.0f, 96, 16 },  { 60, 16.0f, 560, 16 }, { 61, 16.0f, 569, 11 },
        { 127, 16.0f, 1184, 16 }, { 61, 10.0f, 356, 7 }, { 127, 10.0f, 740, 10 },
    };

    juce::MidiKeyboardState state;
    TestKeyboard keyboard (state, QL_MidiKeyboardComponent::horizontalKeyboard);
    for (const auto& c : cases)
    {
        const auto pos = keyboard.getKeyPosition (c.note, c.keyWidth);
        EXPECT_EQ (pos.getStart(), c.x) << c.note << " at " << c.keyWidth;
        EXPECT_EQ (pos.getLength(), c.w) << c.note << " at " << c.keyWidth;
    }
}

TEST (QL_MidiKeyboardComponent, ANarrowKeyboardShowsButtonsAndScrollsByOctaves)
{
    juce::MidiKeyboardState state;
    TestKeyboard keyboard (state, QL_MidiKeyboardComponent::horizontalKeyboard);
    MidiKeyboardComponentChangeCounter changes;
    keyboard.addChangeListener (&changes);

    // 75 white keys need 1200 pixels: the first key drops to the highest
    // one that still fills the width.
    keyboard.setSize (1000, 80);
    // Two 12-pixel buttons leave 976 of the 1000 pixels for keys. The last 976 of 1200 begin at
    // pixel 224, where note 24 starts, and the layout's limit is the note after that one.
    EXPECT_TRUE (keyboard.areScrollButtonsShown());
    EXPECT_EQ (keyboard.getLowestVisibleKey(), 25.0f);
    EXPECT_EQ (keyboard.getKeyStartPosition (25), 12);
    EXPECT_EQ (keyboard.button (-1).getBounds(), juce::Rectangle<int> (0, 0, 12, 80));
    EXPECT_EQ (keyboard.button (1).getBounds(), juce::Rectangle<int> (988, 0, 12, 80));
    // Waits for the message from the resize, so that it can't be taken for the answer to the first
    // click below.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return changes.count > 0; }));

    // A click goes to the next multiple of 12 in its direction, not 12 notes on: down from 25
    // gives 24, then 12. Each step starts from where the one before it ended, so the order of the
    // table matters.
    struct Step { int delta; float expected; };
    // Up from 24 would leave space after the last key: the layout pulls it
    // back to 25. Down to 0 keeps both buttons, the keys still don't fit.
    const Step steps[] = { { -1, 24.0f }, { -1, 12.0f }, { 1, 24.0f }, { 1, 25.0f },
                           { -1, 24.0f }, { -1, 12.0f }, { -1, 0.0f }, { 1, 12.0f } };
    for (const auto& step : steps)
    {
        // Has to come before the click. triggerClick() is handled later by the message loop, and a
        // count left from the last step would end the wait too early.
        changes.count = 0;
        keyboard.button (step.delta).triggerClick();
        EXPECT_TRUE (runMessageLoopUntil ([&] { return changes.count > 0; })) << step.expected;
        EXPECT_EQ (keyboard.getLowestVisibleKey(), step.expected);
        // Whichever key is lowest starts right after the down button, at pixel 12.
        EXPECT_EQ (keyboard.getKeyStartPosition ((int) step.expected), 12);
        EXPECT_TRUE (keyboard.areScrollButtonsShown());
    }

    keyboard.removeChangeListener (&changes);
}

TEST (QL_MidiKeyboardComponent, AKeyboardThatFitsTheRangeHidesTheButtonsAndStartsAtTheBottom)
{
    juce::MidiKeyboardState state;
    TestKeyboard keyboard (state, QL_MidiKeyboardComponent::horizontalKeyboard);
    keyboard.setSize (1000, 80);
    // Proves that the buttons were there first. Otherwise the check that they are hidden could
    // pass on a keyboard that hadn't shown any.
    ASSERT_TRUE (keyboard.areScrollButtonsShown());

    // All 75 white keys need 1200 pixels, so 1210 holds the full range. The first key returns to
    // note 0 and starts at pixel 0, since no button takes up room.
    keyboard.setSize (1210, 80);
    EXPECT_FALSE (keyboard.areScrollButtonsShown());
    EXPECT_EQ (keyboard.getLowestVisibleKey(), 0.0f);
    EXPECT_EQ (keyboard.getKeyStartPosition (0), 0);
    // Black keys take 0.7 of the depth: 80 * 0.7 = 56.
    EXPECT_EQ (keyboard.getBlackNoteLength(), 56);
}

TEST (QL_MidiKeyboardComponent, TheLowestVisibleKeyStaysInTheRangeAndFillsTheWidth)
{
    juce::MidiKeyboardState state;
    TestKeyboard keyboard (state, QL_MidiKeyboardComponent::horizontalKeyboard);
    keyboard.setSize (400, 80);

    // At 400 pixels the last key (G9) ends the view when E7 (88) is first.
    struct Case { float requested; float expected; };
    // The buttons leave 376 pixels, so the view's last position starts at 1200 - 376 = 824, inside
    // note 88, and a request for 200 is cut to 89. A request for -5 is raised to the start of the
    // range, and values in between are kept.
    const Case cases[] = { { 60.0f, 60.0f }, { 200.0f, 89.0f }, { -5.0f, 0.0f }, { 36.0f, 36.0f } };
    for (const auto& c : cases)
    {
        keyboard.setLowestVisibleKey (c.requested);
        EXPECT_EQ (keyboard.getLowestVisibleKey(), c.expected) << c.requested;
        EXPECT_TRUE (keyboard.areScrollButtonsShown());
        EXPECT_EQ (keyboard.getKeyStartPosition ((int) c.expected), 12) << c.requested;
    }
}

TEST (QL_MidiKeyboardComponent, TheWheelScrollsAlongTheKeys)
{
    struct Case { int orientation; float deltaX; float deltaY; float expected; };
    // A delta of 0.25 moves the view by four notes from 48. The sign depends on the orientation.
    // In the second row both axes move: the result 52 comes from deltaX, so on a horizontal
    // keyboard deltaX wins when it isn't zero.
    const Case cases[] = {
        { QL_MidiKeyboardComponent::horizontalKeyboard, 0.0f, -0.25f, 44.0f },
        { QL_MidiKeyboardComponent::horizontalKeyboard, -0.25f, -1.0f, 52.0f },
        { QL_MidiKeyboardComponent::verticalKeyboardFacingLeft, 0.0f, 0.25f, 44.0f },
        { QL_MidiKeyboardComponent::verticalKeyboardFacingRight, 0.0f, 0.25f, 52.0f },
    };
    for (const auto& c : cases)
    {
        juce::MidiKeyboardState state;
        TestKeyboard keyboard (state, c.orientation);
        if (c.orientation == QL_MidiKeyboardComponent::horizontalKeyboard)
            keyboard.setSize (400, 80);
        else
            keyboard.setSize (80, 400);

        juce::MouseWheelDetails wheel {};
        wheel.deltaX = c.deltaX;
        wheel.deltaY = c.deltaY;
        // The button isn't held, and the position lies within the keyboard in all the orientations
        // used here.
        keyboard.mouseWheelMove (midiKeyboardComponentMouseAt (keyboard, { 40.0f, 40.0f }, false), wheel);
        EXPECT_EQ (keyboard.getLowestVisibleKey(), c.expected) << c.orientation << " " << c.deltaX << " " << c.deltaY;
    }
}

TEST_F (MidiKeyboardFixture, APressPlaysTheKeyWithTheVelocityOfItsPositionAndTheReleaseStopsIt)
{
    ASSERT_EQ (keyboard.getKeyStartPosition (48), 12);

    struct Case { juce::Point<float> at; int note; float velocity; };
    // Velocity is the distance from the far edge divided by the key's length: 60 / 80 = 0.75 on a
    // white key, 28 / 56 = 0.5 on a black one. At y = 70 the point is past the 56-pixel black key,
    // so the white key answers with 70 / 80 = 0.875. At the edge 0 is raised to 1 / 127, because a
    // note-on with velocity 0 means note-off in MIDI.
    const Case cases[] = {
        { { 52.0f, 60.0f }, 52, 0.75f },  // white key, three quarters down
        { { 26.0f, 28.0f }, 49, 0.5f },   // black key, halfway along it
        { { 26.0f, 70.0f }, 48, 0.875f }, // below the black key: the white key under it
        { { 26.0f, 14.0f }, 49, 0.25f },  // near the far end of a black key
        { { 52.0f, 0.0f }, 52, 1.0f / 127.0f }, // the very edge still sounds, softly
    };
    for (const auto& c : cases)
    {
        // The recorder belongs to the fixture and collects across cases, so it is emptied for each
        // one.
        recorder.events.clear();
        keyboard.mouseDown (midiKeyboardComponentMouseAt (keyboard, c.at, true));
        EXPECT_TRUE (state.isNoteOn (1, c.note)) << c.note;
        keyboard.mouseUp (midiKeyboardComponentMouseAt (keyboard, c.at, false));
        EXPECT_FALSE (state.isNoteOn (1, c.note)) << c.note;
        expectEvents (recorder.events, { { true, 1, c.note, c.velocity }, { false, 1, c.note, 0.0f } });
    }
}

TEST_F (MidiKeyboardFixture, APressOutsideTheKeysPlaysNothing)
{
    // The keyboard ends at x = 600, so no key lies under 700.
    keyboard.mouseDown (midiKeyboardComponentMouseAt (keyboard, { 700.0f, 40.0f }, true));
    keyboard.mouseUp (midiKeyboardComponentMouseAt (keyboard, { 700.0f, 40.0f }, false));
    EXPECT_TRUE (recorder.events.empty());
}

TEST_F (MidiKeyboardFixture, ADragMovesTheHeldNoteFromKeyToKey)
{
    // The old note has to stop before the new one starts, and the end of the drag has to release
    // the second note.
    kova::test::dragOn (keyboard, { 52.0f, 70.0f }, { 84.0f, 70.0f });
    expectEvents (recorder.events, { { true, 1, 52, 0.875f }, { false, 1, 52, 0.0f },
                                     { true, 1, 55, 0.875f }, { false, 1, 55, 0.0f } });
    // The mask 0xffff covers all 16 channels, so a note left hanging on a channel other than the
    // keyboard's would be noticed as well.
    EXPECT_FALSE (state.isNoteOnForChannels (0xffff, 52));
    EXPECT_FALSE (state.isNoteOnForChannels (0xffff, 55));
}

TEST_F (MidiKeyboardFixture, AKeyHeldByTwoFingersSoundsUntilBothLeave)
{
    const juce::Point<float> e3 { 52.0f, 70.0f };
    keyboard.finger (0, e3, true);
    keyboard.finger (1, e3, true);
    keyboard.finger (1, e3, false);
    EXPECT_TRUE (state.isNoteOn (1, 52));

    keyboard.finger (0, e3, false);
    EXPECT_FALSE (state.isNoteOn (1, 52));
    // Both presses send a note-on, but the first finger to leave sends nothing. That gives on, on,
    // off, with the single note-off coming from the last finger.
    ASSERT_EQ (recorder.events.size(), 3u);
    EXPECT_FALSE (recorder.events.back().on);

    // Fingers past the tracked ten play nothing.
    keyboard.finger (10, e3, true);
    EXPECT_FALSE (state.isNoteOn (1, 52));
}

TEST_F (MidiKeyboardFixture, ComputerKeysPlayFromTheMappingOctave)
{
    struct Case { char key; int note; };
    // The offset in the key mapping is added to note 72: 'w' is offset 1 and gives 73, ';' is
    // offset 16 and gives 88.
    const Case cases[] = { { 'a', 72 }, { 'w', 73 }, { 'k', 84 }, { ';', 88 } };
    for (const auto& c : cases)
    {
        recorder.events.clear();
        keyboard.press (c.key);
        // The return value tells whether the call changed a note. It is true for a new press or
        // release and false when nothing differs from the last call.
        EXPECT_TRUE (keyboard.keyStateChanged (true)) << c.key;
        EXPECT_TRUE (state.isNoteOn (1, c.note)) << c.key;
        // Still held: nothing new to send.
        EXPECT_FALSE (keyboard.keyStateChanged (true)) << c.key;

        keyboard.release (c.key);
        EXPECT_TRUE (keyboard.keyStateChanged (false)) << c.key;
        expectEvents (recorder.events, { { true, 1, c.note, 1.0f }, { false, 1, c.note, 0.0f } });
    }

    recorder.events.clear();
    // A key outside the mapping must be left unhandled, so that it can serve another purpose.
    keyboard.press ('z');
    EXPECT_FALSE (keyboard.keyStateChanged (true));
    EXPECT_TRUE (recorder.events.empty());
}

TEST_F (MidiKeyboardFixture, RemappingAnOffsetReplacesItsKey)
{
    keyboard.setKeyPressForNote (juce::KeyPress ('z', 0, 0), 0);
    EXPECT_EQ (keyboard.getKeyPressForNote (0), juce::KeyPress ('z', 0, 0));

    // The new mapping replaces the old one instead of adding to it, so 'a' no longer plays offset
    // 0.
    keyboard.press ('a');
    EXPECT_FALSE (keyboard.keyStateChanged (true));
    keyboard.release ('a');
    keyboard.press ('z');
    EXPECT_TRUE (keyboard.keyStateChanged (true));
    EXPECT_TRUE (state.isNoteOn (1, 72));

    keyboard.removeKeyPressForNote (1);
    EXPECT_FALSE (keyboard.getKeyPressForNote (1).isValid());
    // 'z' is still held here and already sounding. The false below therefore means that neither it
    // nor the removed 'w' caused a change.
    keyboard.press ('w');
    EXPECT_FALSE (keyboard.keyStateChanged (true));
    EXPECT_FALSE (state.isNoteOn (1, 73));
}

TEST_F (MidiKeyboardFixture, LosingFocusReleasesEveryHeldNote)
{
    // The two computer keys, offsets 0 and 4, give notes 72 and 76, and one keyStateChanged() call
    // starts both. The mouse adds 52, so both kinds of input hold a note when the focus goes.
    keyboard.press ('a');
    keyboard.press ('d');
    ASSERT_TRUE (keyboard.keyStateChanged (true));
    keyboard.mouseDown (midiKeyboardComponentMouseAt (keyboard, { 52.0f, 70.0f }, true));
    for (const int note : { 72, 76, 52 })
        ASSERT_TRUE (state.isNoteOn (1, note)) << note;

    recorder.events.clear();
    keyboard.focusLost (juce::Component::focusChangedDirectly);
    for (const int note : { 72, 76, 52 })
        EXPECT_FALSE (state.isNoteOnForChannels (0xffff, note)) << note;
    // The order is part of the check: notes held by computer keys stop first, from the highest
    // down, then the note under the mouse.
    expectEvents (recorder.events, { { false, 1, 76, 0.0f }, { false, 1, 72, 0.0f }, { false, 1, 52, 0.0f } });

    // Nothing is left to release afterwards.
    recorder.events.clear();
    keyboard.release ('a');
    keyboard.release ('d');
    // The component must have forgotten its held keys when the focus was lost. Otherwise the late
    // key and mouse releases would send note-offs a second time.
    EXPECT_FALSE (keyboard.keyStateChanged (false));
    keyboard.mouseUp (midiKeyboardComponentMouseAt (keyboard, { 52.0f, 70.0f }, false));
    EXPECT_TRUE (recorder.events.empty());
}

TEST_F (MidiKeyboardFixture, NotesFromAnotherThreadAreDrawnPressedAfterTheTimer)
{
    // Rendered before any note is played, as the reference for the unpressed colours.
    const auto up = render (keyboard);

    std::thread player ([this] {
        state.noteOn (1, 52, 1.0f);
        // Channel 3 isn't the channel the keyboard plays on, which is 1, yet its notes are shown
        // as well.
        state.noteOn (3, 49, 1.0f);
    });
    // Joining first makes sure both notes are set. The message loop hasn't run since, so the timer
    // can't have fired before the next check.
    player.join();

    // Only the timer on the message thread picks the notes up.
    EXPECT_FALSE (keyboard.isNoteDrawnDown (52));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return keyboard.isNoteDrawnDown (52) && keyboard.isNoteDrawnDown (49); }));
    EXPECT_FALSE (keyboard.isNoteDrawnDown (50));

    const auto down = render (keyboard);
    const auto white = keyboard.findColour (KeyboardColours::whiteNoteColourId);
    const auto black = keyboard.findColour (KeyboardColours::blackNoteColourId);
    const auto pressed = keyboard.findColour (KeyboardColours::keyDownOverlayColourId);

    // At y = 70 the point is below the 56-pixel black keys and shows white key 52. The limit of 3
    // allows for rounding in blending, and the limit of 20 below makes sure the overlay is visible
    // at all.
    EXPECT_LE (colourDistance (up.getPixelAt (52, 70), white), 3);
    EXPECT_LE (colourDistance (down.getPixelAt (52, 70), white.overlaidWith (pressed)), 3);
    EXPECT_GT (colourDistance (down.getPixelAt (52, 70), white), 20);
    // An unpressed black key carries a highlight 1.6 times as bright as its colour. A pressed one
    // shows the overlay on the plain colour.
    EXPECT_LE (colourDistance (up.getPixelAt (26, 28), black.withMultipliedBrightness (1.6f)), 3);
    EXPECT_LE (colourDistance (down.getPixelAt (26, 28), black.overlaidWith (pressed)), 3);
    // A key nobody plays keeps its colour.
    EXPECT_EQ (down.getPixelAt (68, 70), up.getPixelAt (68, 70));

    std::thread stopper ([this] { state.noteOff (1, 52, 0.0f); });
    stopper.join();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! keyboard.isNoteDrawnDown (52); }));
    EXPECT_TRUE (keyboard.isNoteDrawnDown (49));
    EXPECT_LE (colourDistance (render (keyboard).getPixelAt (52, 70), white), 3);
}

TEST (QL_MidiKeyboardComponent, EveryOrientationMapsPointsToTheKeysItDraws)
{
    // The same keys as the horizontal 600 × 80 keyboard, turned.
    struct Case { int orientation; juce::Point<float> at; int note; float velocity; };
    // Facing left, the keys run down the y axis and depth counts from the right edge: x = 20 gives
    // (80 - 20) / 80 = 0.75. Facing right, the row runs upwards and depth counts from the left: y
    // = 548 lies 600 - 548 = 52 along the keys.
    const Case cases[] = {
        { QL_MidiKeyboardComponent::horizontalKeyboard, { 52.0f, 60.0f }, 52, 0.75f },
        { QL_MidiKeyboardComponent::horizontalKeyboard, { 26.0f, 28.0f }, 49, 0.5f },
        { QL_MidiKeyboardComponent::verticalKeyboardFacingLeft, { 20.0f, 52.0f }, 52, 0.75f },
        { QL_MidiKeyboardComponent::verticalKeyboardFacingLeft, { 52.0f, 26.0f }, 49, 0.5f },
        { QL_MidiKeyboardComponent::verticalKeyboardFacingRight, { 60.0f, 548.0f }, 52, 0.75f },
        { QL_MidiKeyboardComponent::verticalKeyboardFacingRight, { 28.0f, 574.0f }, 49, 0.5f },
    };
    for (const auto& c : cases)
    {
        juce::MidiKeyboardState state;
        TestKeyboard keyboard (state, c.orientation);
        if (c.orientation == QL_MidiKeyboardComponent::horizontalKeyboard)
            keyboard.setSize (600, 80);
        else
            keyboard.setSize (80, 600);

        float velocity = -1.0f;
        EXPECT_EQ (keyboard.xyToNote (c.at, velocity), c.note) << c.orientation << " " << c.at.toString();
        EXPECT_NEAR (velocity, c.velocity, 1.0e-5f) << c.orientation << " " << c.at.toString();
        // A point outside the component gives -1, which callers must handle as no note.
        EXPECT_EQ (keyboard.xyToNote ({ -1.0f, 10.0f }, velocity), -1);

        // The key is drawn where the point is.
        state.noteOn (1, c.note, 1.0f);
        const auto image = render (keyboard);
        const auto pixel = image.getPixelAt ((int) c.at.x, (int) c.at.y);
        const auto pressed = keyboard.findColour (KeyboardColours::keyDownOverlayColourId);
        const auto base = keyboard.findColour (c.note == 52 ? KeyboardColours::whiteNoteColourId
                                                            : KeyboardColours::blackNoteColourId);
        EXPECT_LE (colourDistance (pixel, base.overlaidWith (pressed)), 3) << c.orientation << " " << c.note;
    }
}

TEST (QL_MidiKeyboardComponent, ShortBlackKeysAreDrawnWithoutTheirHighlight)
{
    // Height 13 gives black keys 9 pixels long. The shadow is the black-key
    // colour, so a plain black key stays exactly that colour under it.
    struct Case { int height; int y; bool highlighted; };
    const Case cases[] = { { 80, 28, true }, { 13, 4, false } };
    for (const auto& c : cases)
    {
        juce::MidiKeyboardState state;
        TestKeyboard keyboard (state, QL_MidiKeyboardComponent::horizontalKeyboard);
        // Black keys are 0.7 of the height, so 80 gives 56 pixels and 13 gives 9. The y values 28
        // and 4 lie near the middle of each.
        keyboard.setSize (600, c.height);
        const auto black = keyboard.findColour (KeyboardColours::blackNoteColourId);
        const auto pixel = render (keyboard).getPixelAt (26, c.y); // on C#3
        if (c.highlighted)
            EXPECT_GT (colourDistance (pixel, black), 5) << c.height;
        else
            EXPECT_LE (colourDistance (pixel, black), 3) << c.height;
    }
}

TEST (QL_MidiKeyboardComponent, APressTheKeyRefusesPlaysNothing)
{
    struct RefusingKeyboard : QL_MidiKeyboardComponent
    {
        using QL_MidiKeyboardComponent::QL_MidiKeyboardComponent;
        // Returning false vetoes the note before it starts. The position below would otherwise
        // play note 52.
        bool mouseDownOnKey (int, const juce::MouseEvent&) override { return false; }
    };

    juce::MidiKeyboardState state;
    RefusingKeyboard keyboard (state, QL_MidiKeyboardComponent::horizontalKeyboard);
    keyboard.setSize (600, 80);
    keyboard.mouseDown (midiKeyboardComponentMouseAt (keyboard, { 52.0f, 70.0f }, true));
    EXPECT_FALSE (state.isNoteOnForChannels (0xffff, 52));
}

TEST (QL_MidiKeyboardComponent, OnlyCKeysOnWideKeysAreLabelled)
{
    juce::MidiKeyboardState state;
    TestKeyboard keyboard (state, QL_MidiKeyboardComponent::horizontalKeyboard);
    // The octave number is the note divided by 12, minus 2: 60 / 12 - 2 = 3.
    EXPECT_EQ (keyboard.getWhiteNoteText (60), "C3");
    EXPECT_EQ (keyboard.getWhiteNoteText (48), "C2");
    EXPECT_EQ (keyboard.getWhiteNoteText (62), "");

    // At 16 pixels the labels appear and at 14 they are gone, so the limit lies between the two.
    keyboard.setKeyWidth (14.0f);
    EXPECT_EQ (keyboard.getWhiteNoteText (60), "");
}

TEST_F (MidiKeyboardFixture, SnapshotWithHeldKeys)
{
    state.noteOn (1, 52, 1.0f);
    state.noteOn (1, 54, 1.0f);
    // A finger that isn't pressed just hovers. It tints note 55, which covers 76 to 91, without
    // playing it.
    keyboard.finger (0, { 84.0f, 70.0f }, false);
    const auto image = kova::test::snapshot (keyboard);

    // The scroll buttons cover both ends.
    const auto buttonBackground = keyboard.findColour (KeyboardColours::upDownButtonBackgroundColourId);
    EXPECT_LE (colourDistance (image.getPixelAt (1, 78), buttonBackground), 3);
    EXPECT_LE (colourDistance (image.getPixelAt (598, 78), buttonBackground), 3);
    // The key under the mouse is tinted.
    const auto white = keyboard.findColour (KeyboardColours::whiteNoteColourId);
    const auto over = keyboard.findColour (KeyboardColours::mouseOverKeyOverlayColourId);
    EXPECT_LE (colourDistance (image.getPixelAt (84, 70), white.overlaidWith (over)), 3);
}

TEST (QL_MidiKeyboardComponent, SnapshotVertical)
{
    juce::MidiKeyboardState state;
    TestKeyboard keyboard (state, QL_MidiKeyboardComponent::verticalKeyboardFacingLeft);
    keyboard.setSize (80, 400);
    state.noteOn (1, 60, 1.0f);
    state.noteOn (1, 61, 1.0f);
    const auto image = kova::test::snapshot (keyboard);

    // Black keys lie along the right edge, away from the player.
    const auto black = keyboard.findColour (KeyboardColours::blackNoteColourId);
    // Black keys are 11 pixels wide, so 5 past the start is the middle.
    const int cSharp = keyboard.getKeyStartPosition (49) + 5;
    EXPECT_LE (colourDistance (image.getPixelAt (60, cSharp), black.withMultipliedBrightness (1.6f)), 3);
    // Black keys reach 56 pixels in from the right edge, to x = 24. At x = 10 the white key shows.
    EXPECT_GT (colourDistance (image.getPixelAt (10, cSharp), black), 40);
}
} // namespace
