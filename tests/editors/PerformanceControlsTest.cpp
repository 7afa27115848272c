/*
 * Drives the XY pad, the two wheels and the MPE note display as a player would, and checks the
 * notes, MIDI messages, sound and pixels that come out. Mouse events are built by hand and go
 * straight into the components, and a recorder on the keyboard state or a message handler collects
 * what they send. The wheel tests then follow a gesture into parameters and rendered audio, while
 * the display tests change an instrument and measure the circle in a rendered picture. Spring and
 * display ticks are mostly called directly, so those results don't depend on timer timing. The
 * last test plays the instrument on a second thread while the display keeps reading it.
 */
#include <gtest/gtest.h>

#include "editors/MPE_NoteDisplay.h"
#include "editors/ModWheel.h"
#include "editors/PitchWheel.h"
#include "editors/XYSynthPad.h"
#include "framework/MidiParam.h"
#include "services/MySharedData.h"
#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "support/TestEnvironment.h"
#include "synth/KovaAP.h"
#include "synth/QL_MPEInstrument.h"
#include "synth/QL_Synthesiser.h"
#include "synth/SynthTestSupport.h"
#include "ui/QL_MidiKeyboardComponent.h"
#include "../ui/RepaintCounter.h"
#include "../ui/StyledFrame.h"

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

using kova::test::render;

namespace
{
struct NoteEvent
{
    bool on;
    int note;
    bool operator== (const NoteEvent& other) const { return on == other.on && note == other.note; }
};

// Lets gtest print a failed event list as text such as "on 60" instead of raw bytes. It has to
// stay in the same namespace as NoteEvent, because gtest finds it by argument-dependent lookup.
std::ostream& operator<< (std::ostream& os, const NoteEvent& e)
{
    return os << (e.on ? "on " : "off ") << e.note;
}

// Stores note events in the order they arrive, so a test can compare a whole gesture with an
// expected list. It registers itself with the state on construction and removes itself on
// destruction, so it must be declared after the state and destroyed before it.
struct NoteRecorder : juce::MidiKeyboardState::Listener
{
    explicit NoteRecorder (juce::MidiKeyboardState& s) : state (s) { state.addListener (this); }
    ~NoteRecorder() override { state.removeListener (this); }
    void handleNoteOn (juce::MidiKeyboardState*, int channel, int note, float) override
    {
        EXPECT_EQ (channel, 1);
        events.push_back ({ true, note });
    }
    void handleNoteOff (juce::MidiKeyboardState*, int channel, int note, float) override
    {
        EXPECT_EQ (channel, 1);
        events.push_back ({ false, note });
    }
    juce::MidiKeyboardState& state;
    std::vector<NoteEvent> events;
};

// Builds a left-button event without a real pointer. The position is also passed as the mouse-down
// position and the time as the mouse-down time, so a drag event made here reports no distance from
// its start; only the dragged flag tells it apart from a click.
juce::MouseEvent mouseAt (juce::Component& component, juce::Point<float> at, bool dragged)
{
    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (source, at, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &component, &component, now, at, now, 1, dragged);
}

void selectQuietly (juce::ComboBox& box, int id)
{
    // Without a notification the box's change callbacks don't run, so a pad passes only if it
    // reads the choice from the menu when it works out a note.
    box.setSelectedId (id, juce::dontSendNotification);
}

// A pad filling a frame in the program's colours.
struct FramedPad
{
    FramedPad (int width, int height) : frame (width, height), pad (state)
    {
        frame.addAndMakeVisible (pad);
        pad.setBounds (frame.getLocalBounds());
    }

    // The order matters: the pad is built from the state, so the state comes first. The pad is
    // also destroyed before the frame that shows it.
    juce::MidiKeyboardState state;
    kova::test::StyledFrame frame;
    XYSynthPad pad;
};

class PerformanceControlsTest : public ::testing::Test
{
protected:
    // Declared before the shared data, so the folders are in place when getSharedData runs and
    // remain until this fixture has let go of its pointer.
    kova::test::ScopedDataFolders folders;
    std::shared_ptr<MySharedData> shared = getSharedData();
};
} // namespace

TEST_F (PerformanceControlsTest, PadSweepPlaysTheScaleReleasingEachNoteBeforeTheNext)
{
    FramedPad framed (480, 300);
    auto& pad = framed.pad;
    auto& state = framed.state;
    NoteRecorder recorder (state);

    // The scale, key and range fix the expected notes below, so a changed default stops the test
    // here rather than producing a confusing list of wrong notes.
    ASSERT_EQ (pad.getScaleMenu().getSelectedId(), XYSynthPad::minPent) << "key C, Min Pent, +/- 12 by default";
    ASSERT_EQ (pad.getKeyMenu().getText(), "C ");
    ASSERT_EQ (pad.getRangeMenu().getSelectedId(), 12);

    // With a range of 12 either side of 60, 480 pixels cover notes 48 to 72, or 20 pixels per
    // semitone. Moving one pixel at a time makes sure no scale step is jumped over.
    pad.mouseDown (mouseAt (pad, { 0.0f, 150.0f }, false));
    for (int x = 1; x <= 480; ++x)
        pad.mouseDrag (mouseAt (pad, { (float) x, 150.0f }, true));
    pad.mouseUp (mouseAt (pad, { 480.0f, 150.0f }, true));

    const int scale[] = { 48, 51, 53, 55, 58, 60, 63, 65, 67, 70, 72 };
    std::vector<NoteEvent> expected;
    // Builds on 48, off 48, on 51, off 51 and so on. The off comes before the next on, so a pad
    // that overlapped two notes would fail even with the right pitches. Eleven notes give 22
    // events, counting the final off 72 from the release.
    for (size_t i = 0; i < std::size (scale); ++i)
    {
        if (i > 0)
            expected.push_back ({ false, scale[i - 1] });
        expected.push_back ({ true, scale[i] });
    }
    expected.push_back ({ false, 72 });
    EXPECT_EQ (recorder.events, expected);
    // -1 means no note is held; it can't be mistaken for a MIDI note, since those start at 0.
    EXPECT_EQ (pad.getCurrentNote(), -1);
    for (int n = 0; n < 128; ++n)
        EXPECT_FALSE (state.isNoteOn (1, n)) << "nothing left hanging: " << n;
}

TEST_F (PerformanceControlsTest, PadSendsANoteOncePerTouchAndAgainOnTheNextTouch)
{
    juce::MidiKeyboardState state;
    XYSynthPad pad (state);
    pad.setSize (480, 300);
    NoteRecorder recorder (state);

    // x 240 is note 60 in C Min Pent; a few pixels either side still are.
    pad.mouseDown (mouseAt (pad, { 240.0f, 100.0f }, false));
    // x 242 gives 60.1, which is cut to 60. x 239 gives 59.95, cut to 59, which isn't in the scale
    // and so goes up to 60. Both drags therefore stay on the held note and must not play it again.
    pad.mouseDrag (mouseAt (pad, { 242.0f, 200.0f }, true));
    pad.mouseDrag (mouseAt (pad, { 239.0f, 20.0f }, true));
    // The parameter's late change messages, delivered while the finger stays.
    kova::test::runMessageLoop (30);
    EXPECT_EQ (recorder.events, (std::vector<NoteEvent> { { true, 60 } }));
    // Y runs from 0 at the bottom to 1 at the top, so 20 pixels down a height of 300 gives about
    // 0.933.
    EXPECT_NEAR (pad.getYParameter().getValue(), 1.0f - 20.0f / 300.0f, 1e-4f) << "Y follows the finger";

    pad.mouseUp (mouseAt (pad, { 239.0f, 20.0f }, true));
    kova::test::runMessageLoop (30);
    EXPECT_EQ (recorder.events, (std::vector<NoteEvent> { { true, 60 }, { false, 60 } }))
        << "a change message after the release starts nothing";

    // The same spot must sound again: the release has to forget the held note, or the check
    // against repeats would swallow this touch.
    pad.mouseDown (mouseAt (pad, { 240.0f, 100.0f }, false));
    pad.mouseUp (mouseAt (pad, { 240.0f, 100.0f }, false));
    EXPECT_EQ (recorder.events, (std::vector<NoteEvent> { { true, 60 }, { false, 60 }, { true, 60 }, { false, 60 } }));
}

TEST_F (PerformanceControlsTest, PadNotesForEveryScaleKeyAndRange)
{
    juce::MidiKeyboardState state;
    XYSynthPad pad (state);

    // x is a fraction of the pad's width, and the note is a float because the scale "none" doesn't
    // snap. The position before snapping is 60 + (key - 1) + (x - 0.5) * 2 * range, so key 10 at
    // 0.55 with range 12 gives 69 + 1.2 = 70.2. With a scale chosen, that is cut to a whole note
    // and then raised to the next note of the scale.
    struct Case { int key, scale, range; float x, note; };
    const Case cases[] = {
        { 1, XYSynthPad::minPent, 12, 0.5f, 60.0f },
        { 1, XYSynthPad::minPent, 12, 0.6f, 63.0f },   // 62.4 → 62 → up to the minor third
        { 1, XYSynthPad::minPent, 12, 1.0f, 72.0f },
        { 1, XYSynthPad::semis, 12, 0.5208333f, 60.0f }, // between 60 and 61: the lower
        { 1, XYSynthPad::none, 12, 0.5208333f, 60.5f },
        { 1, XYSynthPad::major, 24, 0.0f, 36.0f },
        { 1, XYSynthPad::major, 24, 0.53f, 62.0f },     // 61.44 → 61 → D
        { 1, XYSynthPad::minBlue, 36, 0.75f, 78.0f },   // 78 = F#, the blue note
        { 10, XYSynthPad::minPent, 12, 0.5f, 69.0f },   // key A: its root at the centre
        { 10, XYSynthPad::minPent, 12, 0.55f, 72.0f },  // 70.2 → 70 → C, A's minor third
        { 12, XYSynthPad::majPent, 12, 0.5f, 71.0f },
        { 1, XYSynthPad::majBlue, 12, 0.55f, 62.0f },   // 61.2 → 61 → D
    };
    for (const auto& c : cases)
    {
        selectQuietly (pad.getKeyMenu(), c.key);
        selectQuietly (pad.getScaleMenu(), c.scale);
        selectQuietly (pad.getRangeMenu(), c.range);
        EXPECT_NEAR (pad.noteForX (c.x), c.note, 1e-3f) << "key " << c.key << " scale " << c.scale << " x " << c.x;
    }

    // Hostile positions stay inside the pad.
    pad.setSize (300, 200);
    // Attached after the table has run, so it hears only what the extreme positions play.
    NoteRecorder recorder (state);
    for (float x : { std::nanf (""), -1.0e30f, 1.0e30f, std::numeric_limits<float>::infinity() })
        pad.setFromPosition (x, x);
    for (const auto& e : recorder.events)
        EXPECT_TRUE (e.note >= 0 && e.note <= 127) << e;
    // A NaN fails both comparisons, so this also proves that the dot never took over the NaN that
    // was passed in.
    EXPECT_TRUE (pad.getDot().x >= 0.0f && pad.getDot().x <= 1.0f);
}

TEST_F (PerformanceControlsTest, ANewPadDrawsItsDotAtTheCentre)
{
    FramedPad framed (400, 300);
    auto& pad = framed.pad;
    EXPECT_EQ (pad.getDot(), juce::Point<float> (0.5f, 0.5f));

    const auto image = render (pad);
    // Takes the strongest alpha in a 3 x 3 block, so a line that antialiasing spreads or shifts by
    // a pixel is still found. The checks for empty places read a single pixel instead, because a
    // neighbouring line would spoil a block.
    auto drawnNear = [&] (int x, int y)
    {
        int alpha = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                alpha = juce::jmax (alpha, (int) image.getPixelAt (x + dx, y + dy).getAlpha());
        return alpha;
    };
    // The pad is 400 x 300, so the dot's centre is at (200, 150) and the ring is expected about 5
    // pixels from it.
    EXPECT_GT (drawnNear (200, 145), 60) << "the ring's top";
    EXPECT_GT (drawnNear (205, 150), 60) << "the ring's right";
    EXPECT_EQ (image.getPixelAt (200, 150).getAlpha(), 0) << "hollow";
    EXPECT_EQ (image.getPixelAt (200, 20).getAlpha(), 0) << "no background";
    EXPECT_GT (drawnNear (20, 1), 60) << "a corner bracket";
}

TEST_F (PerformanceControlsTest, ReleasedPitchWheelSpringsBackSendingEveryTick)
{
    KovaAP synth;
    auto& bend = synth.parameter (KovaAP::pitchBend);
    kova::test::StyledFrame frame (30, 200);
    PitchWheel wheel ("bend", &bend, &synth.getSynthesiser(), &synth.getEditorMidiInbox());
    frame.addAndMakeVisible (wheel);
    wheel.setBounds (0, 0, 30, 200);
    std::vector<juce::MidiMessage> sent;
    wheel.midiHandler = [&] (const juce::MidiMessage& m) { sent.push_back (m); };

    // Grab and let go: the spring starts.
    kova::test::dragOn (wheel, { 15.0f, 100.0f }, { 15.0f, 0.0f });
    EXPECT_TRUE (wheel.isSpringRunning());
    // Overwrites whatever the drag left, so that the decay starts from exactly 1 and can be
    // compared tick by tick.
    bend.setPlainValue (1.0f);
    ASSERT_NEAR (bend.getPlainValue(), 1.0f, 1e-6f);

    std::vector<float> values;
    // Ticks by hand instead of waiting for the timer. The limit of 100 keeps a spring that never
    // settles from hanging the test; it then fails on the check after the loop.
    for (int tick = 0; tick < 100 && wheel.isSpringRunning(); ++tick)
    {
        // Cleared before each tick so the count covers that tick alone. The last tick's messages
        // are still there after the loop, where the centre value is checked.
        sent.clear();
        wheel.springTick();
        values.push_back (bend.getPlainValue());
        ASSERT_EQ (sent.size(), 16u) << "legacy mode: every channel";
        for (int c = 0; c < 16; ++c)
        {
            EXPECT_TRUE (sent[(size_t) c].isPitchWheel());
            EXPECT_EQ (sent[(size_t) c].getChannel(), c + 1);
            // The cast cuts the fraction off rather than rounding: at rest the parameter is 0.5,
            // and 0.5 * 16383 = 8191.5 becomes 8191, not 8192.
            EXPECT_EQ (sent[(size_t) c].getPitchWheelValue(), (int) (bend.getValue() * 16383.0f));
        }
    }
    EXPECT_FALSE (wheel.isSpringRunning()) << "the spring stops at the centre";

    // 0.7^k while the value before the tick is not yet under 0.01 / 0.9:
    // 0.7^13 = 0.0097 is the last step, the tick after it ends at 0.
    std::vector<float> expected;
    // The value is pushed after the multiplication, so the list starts at 0.7, just as the
    // recorded values are read after a tick. At 0.7^12 = 0.0138 the test gives 0.0125 and allows
    // one more step; at 0.0097 it gives 0.0087 and stops. Thirteen steps and the final 0 make 14.
    for (float v = 1.0f; std::abs (0.9f * v) >= 0.01f;)
        expected.push_back (v *= 0.7f);
    expected.push_back (0.0f);
    EXPECT_EQ (expected.size(), 14u);
    ASSERT_EQ (values.size(), expected.size());
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_NEAR (values[i], expected[i], 2e-4f) << "tick " << i;
    EXPECT_NEAR (values[0], 0.7f, 2e-4f);
    EXPECT_NEAR (values[1], 0.49f, 2e-4f);
    EXPECT_NEAR (values[2], 0.343f, 2e-4f);
    EXPECT_EQ (sent.back().getPitchWheelValue(), 8191) << "the centre";

    synth.setMPE (true);
    sent.clear();
    wheel.sendPitchWheel();
    ASSERT_EQ (sent.size(), 1u) << "MPE: the master channel only";
    EXPECT_EQ (sent[0].getChannel(), 1);

    // Has a parameter but no synthesiser to ask for the channel mode, so sending must do nothing
    // rather than follow the null pointer.
    PitchWheel unbound ("bend", &bend, nullptr, nullptr);
    unbound.midiHandler = [&] (const juce::MidiMessage& m) { sent.push_back (m); };
    sent.clear();
    unbound.sendPitchWheel();
    EXPECT_TRUE (sent.empty()) << "no synthesiser, nothing sent";
}

TEST_F (PerformanceControlsTest, TheRealSpringTimerBringsTheWheelHome)
{
    KovaAP synth;
    auto& bend = synth.parameter (KovaAP::pitchBend);
    PitchWheel wheel ("bend", &bend, &synth.getSynthesiser(), &synth.getEditorMidiInbox());
    wheel.setSize (30, 200);
    kova::test::dragOn (wheel, { 15.0f, 100.0f }, { 15.0f, 190.0f });
    EXPECT_LT (bend.getPlainValue(), -0.5f) << "dragged down";
    // Here the message loop delivers the timer's ticks, so this covers what the hand-driven test
    // bypasses. The wait gives up after 5000 ms.
    EXPECT_TRUE (kova::test::runMessageLoopUntil ([&] { return ! wheel.isSpringRunning(); }, 5000));
    // An exact comparison, because the spring's last step sets the value to 0; multiplying by 0.7
    // alone would leave a small remainder.
    EXPECT_EQ (bend.getPlainValue(), 0.0f);
    EXPECT_NEAR (synth.parameter (KovaAP::pitchBend).getValue(), 0.5f, 1e-4f);
}

namespace
{
// Renders `seconds` of the synth and returns the left channel.
std::vector<float> play (KovaAP& synth, double seconds, std::initializer_list<juce::MidiMessage> events = {})
{
    // Renders in blocks of 480 samples at 48 kHz, so 0.6 seconds is 60 blocks. The synth keeps its
    // state between calls: the note started in the first call is never released and is the one
    // measured in the later ones.
    std::vector<float> left;
    kova::test::renderLeft (synth, left, (int) (seconds * 48000.0 / 480.0), 480, events);
    return left;
}
} // namespace

TEST_F (PerformanceControlsTest, TheSynthHearsTheWheels)
{
    KovaAP synth;
    synth.setPlayConfigDetails (2, 2, 48000.0, 480);
    // The rate and block size must match those used by play, or the measured pitches and durations
    // would be off.
    synth.prepareToPlay (48000.0, 480);

    kova::test::StyledFrame frame (60, 200);
    PitchWheel pitch ("bend", &synth.parameter (KovaAP::pitchBend), &synth.getSynthesiser(), &synth.getEditorMidiInbox());
    ModWheel mod ("mod", &synth.parameter (KovaAP::modWheel));
    pitch.parameterOwner = &synth;
    mod.parameterOwner = &synth;
    frame.addAndMakeVisible (pitch);
    frame.addAndMakeVisible (mod);
    pitch.setBounds (0, 0, 30, 200);
    mod.setBounds (30, 0, 30, 200);

    // The tone's period by self-similarity: the default table may carry
    // harmonics, which would add zero crossings.
    auto pitchOf = [] (const std::vector<float>& left)
    {
        // Measures the last 12000 samples, a quarter of a second, so the glide or attack at the
        // start of a render has passed. The range of 380 to 560 Hz holds both the plain A and the
        // bent note, and excludes their octaves.
        return kova::test::measurePitch (left, left.size() - 12000, left.size(), 48000.0, 380.0, 560.0);
    };
    auto levelAt = [] (const std::vector<float>& left, double hz)
    {
        // 9600 samples are 0.2 seconds, which is exactly 88 cycles of 440 Hz.
        return kova::test::toneAmplitude (left, left.size() - 9600, 9600, 48000.0, hz);
    };

    const auto centre = play (synth, 0.6, { juce::MidiMessage::noteOn (1, 69, (juce::uint8) 110) });
    const double a4 = pitchOf (centre);
    EXPECT_NEAR (a4, 440.0, 3.0);
    const double openLevel = levelAt (centre, 440.0);
    // Stops on near silence, since the later comparison with a tenth of this level would mean
    // nothing.
    ASSERT_GT (openLevel, 1.0e-3);

    // Held at the top, the wheel sends full bend: two semitones up.
    pitch.mouseDown (mouseAt (pitch, { 15.0f, 100.0f }, false));
    // The drag goes 20 pixels past the top edge, and the parameter must stop at 1 instead of
    // running beyond its range.
    pitch.mouseDrag (mouseAt (pitch, { 15.0f, -20.0f }, true));
    EXPECT_NEAR (synth.parameter (KovaAP::pitchBend).getPlainValue(), 1.0f, 1e-4f);
    pitch.sendPitchWheel();
    const auto bent = play (synth, 0.4);
    // 440 * 2^(2/12) is about 493.9 Hz. One semitone would give 466.2, so a tolerance of 3 Hz
    // clearly tells the two apart.
    EXPECT_NEAR (pitchOf (bent), 440.0 * std::pow (2.0, 2.0 / 12.0), 3.0);

    // Let go: the spring brings it back and the note returns to A.
    pitch.mouseUp (mouseAt (pitch, { 15.0f, -20.0f }, true));
    // 40 ticks are ample: from full bend the spring needs 14.
    for (int tick = 0; tick < 40 && pitch.isSpringRunning(); ++tick)
        pitch.springTick();
    const auto back = play (synth, 0.4);
    // Compared with the pitch measured earlier rather than with 440, so a small constant measuring
    // error cancels out and the tolerance can be tighter.
    EXPECT_NEAR (pitchOf (back), a4, 1.0);

    // The mod wheel is the filter frequency: at the bottom it closes the
    // filter far below the note.
    const float frequencyBefore = synth.parameter (KovaAP::filterFreq).getPlainValue();
    kova::test::dragOn (mod, { 15.0f, 100.0f }, { 15.0f, 199.0f });
    // 199 of 200 pixels down leaves 1 - 199/200 = 0.005.
    EXPECT_NEAR (synth.parameter (KovaAP::modWheel).getValue(), 0.005f, 0.006f);
    EXPECT_LT (synth.parameter (KovaAP::filterFreq).getPlainValue(), frequencyBefore * 0.1f);
    const auto closed = play (synth, 0.5);
    // Measuring at 440 Hz works only because the bend is back at the centre by now; a note still
    // bent would also look quieter here.
    EXPECT_LT (levelAt (closed, 440.0), openLevel * 0.1) << "the filter takes the note down by over 20 dB";
}

namespace
{
// A lower MPE zone like the synth's: 15 member channels bending ±48.
void useMpeZone (QL_MPEInstrument& instrument)
{
    juce::MPEZoneLayout layout;
    // JUCE gives a lower zone channel 1 as master and the channels after it as members, here 2 to
    // 16. That is why the tests play their notes on channel 2 and up.
    layout.setLowerZone (15, 48, 2);
    instrument.setZoneLayout (layout);
    instrument.prepareNoteStorage();
}

juce::MPEValue bendOf (float semitones)
{
    // Turns semitones into a 14-bit value around the centre 8192, for the zone's range of 48. Two
    // semitones give 341.3, rounded to 341, so 8533. -48 gives 0, while +48 would give 16384 and
    // is limited to 16383.
    return juce::MPEValue::from14BitInt (juce::jlimit (0, 16383, 8192 + juce::roundToInt (semitones / 48.0f * 8192.0f)));
}

// Where a drawn circle lies and how wide it is, in pixels. Check the pixel count before using the
// rest: at 0 the other fields keep their zeros and say nothing about a position.
struct Blob
{
    int pixels = 0;
    float cx = 0.0f, cy = 0.0f, width = 0.0f;
};

Blob findBlob (const juce::Image& image)
{
    Blob blob;
    int left = image.getWidth(), right = -1;
    double sx = 0.0, sy = 0.0, total = 0.0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (const auto a = image.getPixelAt (x, y).getAlpha(); a > 0)
            {
                ++blob.pixels;
                // Each pixel counts by its alpha, so soft edges pull the centre only a little and
                // it can be found to a fraction of a pixel. The 0.5 refers to the pixel's middle
                // rather than its corner.
                sx += (x + 0.5) * a;
                sy += (y + 0.5) * a;
                total += a;
                // The width ignores faint pixels, which would otherwise make an antialiased circle
                // look a pixel or two wider. With left 10 and right 33 it is 24.
                if (a > 60)
                {
                    left = juce::jmin (left, x);
                    right = juce::jmax (right, x);
                }
            }
    if (total > 0.0)
    {
        blob.cx = (float) (sx / total);
        blob.cy = (float) (sy / total);
        blob.width = (float) (right - left + 1);
    }
    return blob;
}

// A note display over an 800 x 96 keyboard, its instrument in a lower MPE zone.
struct NoteDisplayOverKeys
{
    NoteDisplayOverKeys()
    {
        // The display is added after the keyboard, so it lies on top. Both have the same bounds,
        // so a key's x position can be used as is in the display's pictures.
        useMpeZone (instrument);
        frame.addAndMakeVisible (keyboard);
        frame.addAndMakeVisible (display);
        keyboard.setBounds (0, 0, 800, 96);
        display.setBounds (keyboard.getBounds());
    }

    // The keyboard is built from the state, and the display from the instrument and the keyboard,
    // so both must stay below what they refer to.
    juce::MidiKeyboardState state;
    QL_MPEInstrument instrument;
    kova::test::StyledFrame frame { 800, 96 };
    QL_MidiKeyboardComponent keyboard { state, QL_MidiKeyboardComponent::horizontalKeyboard };
    MPE_NoteDisplay display { instrument, keyboard };
};
} // namespace

TEST_F (PerformanceControlsTest, NoteDisplayShowsBendPressureAndTimbreOverTheKeys)
{
    NoteDisplayOverKeys scene;
    auto& instrument = scene.instrument;
    auto& keyboard = scene.keyboard;
    auto& display = scene.display;

    const int h = 96;
    const float x0 = (float) keyboard.getKeyStartPosition (0), x127 = (float) keyboard.getKeyStartPosition (127);
    // Spreads notes evenly between the starts of keys 0 and 127, so a fractional pitch has a
    // position too. Real keys aren't evenly spaced, which is why the test also checks that the
    // result falls within key 62.
    auto xOfNote = [&] (float p) { return x0 + p * (x127 - x0) / 127.0f; };

    EXPECT_FALSE (display.tick()) << "nothing plays";
    EXPECT_FALSE (kova::test::anyPixelDrawn (render (display)));

    instrument.noteOn (2, 60, juce::MPEValue::from7BitInt (100));
    // The note comes first and its bend and pressure follow on the same channel, as an MPE
    // controller sends them.
    instrument.pitchbend (2, bendOf (2.0f));
    instrument.pressure (2, juce::MPEValue::fromUnsignedFloat (0.5f));
    EXPECT_TRUE (display.tick());

    auto blob = findBlob (render (display));
    ASSERT_GT (blob.pixels, 0);
    EXPECT_NEAR (blob.cx, xOfNote (62.0f), 1.0f) << "at the note plus its bend";
    EXPECT_GE (blob.cx, (float) keyboard.getKeyStartPosition (62));
    EXPECT_LT (blob.cx, (float) keyboard.getKeyStartPosition (62) + keyboard.getKeyWidth());
    // With h = 96 this is 64 - 16 = 48. Timbre hasn't been sent yet, so the circle is expected
    // halfway up its travel of 32 pixels.
    EXPECT_NEAR (blob.cy, (float) (2 * h / 3) - 0.5f * (float) (h / 3), 1.0f) << "centre timbre";
    // The radius is the pressure times h / 4: 0.5 * 24 = 12, so 24 pixels across. At full pressure
    // it becomes 48.
    EXPECT_NEAR (blob.width, 2.0f * 0.5f * (float) (h / 4), 2.0f) << "half pressure: a radius of an eighth";

    // No tick comes between these changes and the next picture, so painting has to pick up the new
    // values by itself.
    instrument.pressure (2, juce::MPEValue::maxValue());
    instrument.timbre (2, juce::MPEValue::maxValue());
    blob = findBlob (render (display));
    EXPECT_NEAR (blob.width, 2.0f * (float) (h / 4), 2.0f) << "full pressure: a quarter of the height";
    EXPECT_NEAR (blob.cy, (float) (2 * h / 3 - h / 3), 1.5f) << "full timbre rises by a third";

    // A note bent below the keys in view draws nothing.
    const auto visible = display.getVisibleNotes();
    // The bend below takes note 60 down to 12. The visible range must start above 13, or the
    // circle could still be partly in view and the check would prove nothing.
    ASSERT_GT (visible.getStart(), 13.0f);
    instrument.pitchbend (2, bendOf (-48.0f));
    EXPECT_FALSE (kova::test::anyPixelDrawn (render (display)));

    instrument.noteOff (2, 60, juce::MPEValue::from7BitInt (0));
    // The note is gone, but its circle was there at the last look, so one tick still has to report
    // a change. The next one has nothing left to clear.
    EXPECT_TRUE (display.tick()) << "one more tick clears the last circle";
    EXPECT_FALSE (kova::test::anyPixelDrawn (render (display)));
    EXPECT_FALSE (display.tick());
    bool clicks = true, childClicks = true;
    display.getInterceptsMouseClicks (clicks, childClicks);
    // Clicks must pass through to the keyboard lying underneath.
    EXPECT_FALSE (clicks || childClicks);
}

namespace
{
// Pixels where two pictures of the display differ and that no repaint area covers.
int changedOutside (const juce::Image& before, const juce::Image& after, const juce::RectangleList<int>& areas)
{
    // Counts pixels instead of stopping at the first, so a failure shows how much was missed. With
    // no areas at all, any changed pixel counts.
    int outside = 0;
    for (int y = 0; y < after.getHeight(); ++y)
        for (int x = 0; x < after.getWidth(); ++x)
            if (before.getPixelAt (x, y) != after.getPixelAt (x, y) && ! areas.containsPoint ({ x, y }))
                ++outside;
    return outside;
}
} // namespace

// Each tick repaints only where a circle was or now is, so the keyboard under
// the display is not painted again where nothing changes, and every pixel
// that does change lies in what the tick repainted.
TEST_F (PerformanceControlsTest, NoteDisplayRepaintsOnlyWhereItsCirclesWereOrAre)
{
    NoteDisplayOverKeys scene;
    auto& display = scene.display;
    auto& instrument = scene.instrument;
    auto* counter = new RepaintCounter();
    // JUCE tells a component's cached image about its repaints, which is how the counter sees
    // them. The display deletes it, so the raw pointer is good only while the display keeps it.
    display.setCachedComponentImage (counter); // owned by the display

    auto step = [&]
    {
        // Everything is reset before the refresh, so the numbers describe that one refresh.
        counter->count = 0;
        counter->wholeCount = 0;
        counter->areas.clear();
        display.refresh();
    };

    step();
    EXPECT_EQ (counter->count, 0) << "nothing plays";

    // Playing without pressure draws no circle: nothing to repaint.
    instrument.noteOn (2, 60, juce::MPEValue::from7BitInt (100));
    instrument.pressure (2, juce::MPEValue::minValue());
    // This empty picture is what the first case is compared with.
    auto before = render (display);
    step();
    EXPECT_EQ (counter->count, 0);
    EXPECT_FALSE (kova::test::anyPixelDrawn (render (display)));

    struct Case
    {
        const char* what;
        float bend, pressure, timbre;
    };
    // The order matters, since each case is compared with the picture the one before left behind.
    // The last case also drops the circle to the lowest timbre position while it shrinks to a
    // radius of 0.2 * 24 = 4.8 pixels.
    const Case cases[] = { { "a circle appears", 0.0f, 0.5f, 0.5f },
                           { "it grows", 0.0f, 1.0f, 0.5f },
                           { "it moves up", 0.0f, 1.0f, 1.0f },
                           { "it moves across", 7.0f, 1.0f, 1.0f },
                           { "it shrinks", 7.0f, 0.2f, 0.0f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        instrument.pitchbend (2, bendOf (c.bend));
        instrument.pressure (2, juce::MPEValue::fromUnsignedFloat (c.pressure));
        instrument.timbre (2, juce::MPEValue::fromUnsignedFloat (c.timbre));
        step();
        const auto after = render (display);
        ASSERT_TRUE (kova::test::anyPixelDrawn (after));
        // Pixels differ both where the circle has left and where it has arrived, so repainting
        // only the new place would fail here.
        EXPECT_EQ (changedOutside (before, after, counter->areas), 0);
        // The circle is at most a quarter of the height across: far less than the display.
        const auto bounds = counter->areas.getBounds();
        // The limit is 0.2 * 800 * 96 = 15360 pixels. The bounds enclose the old and the new
        // circle together, including any gap between them when the circle moves across.
        EXPECT_LT ((double) bounds.getWidth() * bounds.getHeight(), 0.2 * display.getWidth() * display.getHeight());
        EXPECT_EQ (counter->wholeCount, 0);
        before = after;
    }

    // The note ends: the tick after clears its circle, and that is all it repaints.
    instrument.noteOff (2, 60, juce::MPEValue::from7BitInt (0));
    step();
    const auto cleared = render (display);
    EXPECT_FALSE (kova::test::anyPixelDrawn (cleared));
    EXPECT_GT (counter->count, 0);
    EXPECT_EQ (changedOutside (before, cleared, counter->areas), 0);
    step();
    EXPECT_EQ (counter->count, 0) << "no note and none last time";
}

// The audio thread plays the instrument (notes on and off, bend, pressure and
// timbre on every member channel) while the display ticks, measures and paints
// on this thread: the display reads only what the instrument publishes, never
// the note list the audio thread changes. When the playing stops, the display
// shows the note, bend and pressure it published last.
TEST_F (PerformanceControlsTest, NoteDisplayFollowsNotesPlayedOnAnotherThread)
{
    NoteDisplayOverKeys scene;
    auto& instrument = scene.instrument;
    auto& display = scene.display;

    constexpr int rounds = 6000;
    std::atomic<int> played { 0 };
    std::thread audio ([&]
    {
        for (int round = 0; round < rounds; ++round)
        {
            // Goes round the member channels 2 to 16, while the key runs through 36 to 95. At most
            // five notes sound at once, so no channel ever holds two.
            const int channel = 2 + round % 15;
            const int key = 36 + (round * 7) % 60;
            const auto send = [&] (const juce::MidiMessage& m) { instrument.processNextMidiEvent (m); };
            send (juce::MidiMessage::noteOn (channel, key, (juce::uint8) 100));
            send (juce::MidiMessage::pitchWheel (channel, (round * 389) % 16384));
            send (juce::MidiMessage::channelPressureChange (channel, round % 128));
            send (juce::MidiMessage::controllerEvent (channel, 74, (round * 3) % 128));
            if (round >= 4)
            {
                // Repeats the channel and key formulas for the round four steps back, so the
                // release matches its note: round 4 releases channel 2, key 36. Change one formula
                // and the other must follow.
                const int old = round - 4;
                send (juce::MidiMessage::noteOff (2 + old % 15, 36 + (old * 7) % 60));
            }
            ++played;
        }
        // The last four rounds have no later round to release them. If they kept sounding, the
        // final picture would hold more than the one circle being measured.
        for (int old = rounds - 4; old < rounds; ++old)
            instrument.processNextMidiEvent (juce::MidiMessage::noteOff (2 + old % 15, 36 + (old * 7) % 60));
        // Left playing: key 60 bent up two semitones at half pressure, full timbre.
        instrument.noteOn (2, 60, juce::MPEValue::from7BitInt (100));
        instrument.pitchbend (2, bendOf (2.0f));
        instrument.pressure (2, juce::MPEValue::fromUnsignedFloat (0.5f));
        instrument.timbre (2, juce::MPEValue::maxValue());
    });

    int frames = 0;
    bool circlesInside = true;
    // Until the join, results go into a flag rather than an ASSERT: returning early would destroy
    // a thread that can still be joined, which ends the program.
    while (played.load() < rounds)
    {
        display.tick();
        // At a height of 96 the limit is 51: the 48 pixels of a full-pressure circle and 3 to
        // spare for its edges.
        for (const auto& r : display.getCircleArea())
            circlesInside = circlesInside && display.getLocalBounds().contains (r) && r.getHeight() <= display.getHeight() / 2 + 3;
        // Painting one frame in eight keeps the loop quick, so ticks fall at many different
        // moments of the playing.
        if (frames++ % 8 == 0)
            render (display);
    }
    // The counter reaches its end before the last releases and the final note are sent, so the
    // checks below must wait for the thread itself to finish.
    audio.join();
    EXPECT_TRUE (circlesInside) << "no circle larger than full pressure draws, over " << frames << " frames";

    const int h = display.getHeight();
    const float x0 = (float) scene.keyboard.getKeyStartPosition (0), x127 = (float) scene.keyboard.getKeyStartPosition (127);
    EXPECT_TRUE (display.tick());
    const auto blob = findBlob (render (display));
    ASSERT_GT (blob.pixels, 0);
    EXPECT_NEAR (blob.cx, x0 + 62.0f * (x127 - x0) / 127.0f, 1.0f) << "at the note plus its bend";
    EXPECT_NEAR (blob.cy, (float) (2 * h / 3 - h / 3), 1.5f) << "full timbre";
    EXPECT_NEAR (blob.width, 2.0f * 0.5f * (float) (h / 4), 2.0f) << "half pressure";
}
