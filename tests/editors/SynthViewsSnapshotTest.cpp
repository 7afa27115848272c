/*
 * Puts the synth's views on a dark backdrop, brings them into a chosen state, and renders the
 * result to a picture. A real synth feeds the panel, the wheels and the scope, while the pad works
 * from a bare keyboard state. State is set before the snapshot, because the picture records what
 * the views hold at that moment. The checks are coarse: a share of pixels that differ from the
 * background, a dot's position or a count of held notes.
 */
#include <gtest/gtest.h>

#include "dsp/WavetableManager.h"
#include "editors/MPE_NoteDisplay.h"
#include "editors/ModWheel.h"
#include "editors/PitchWheel.h"
#include "editors/SynthOscScope.h"
#include "editors/WavetableVoiceEditor.h"
#include "editors/XYSynthPad.h"
#include "services/MySharedData.h"
#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "support/TestEnvironment.h"
#include "synth/KovaAP.h"
#include "synth/QL_MPEInstrument.h"
#include "ui/QL_MidiKeyboardComponent.h"
#include "../ui/StyledFrame.h"

#include <cmath>

namespace
{
// What lies behind the synth's views in its editor: the scope's dark face.
struct SynthViewsSnapshotBackdrop : kova::test::StyledFrame
{
    using StyledFrame::StyledFrame;
    void paint (juce::Graphics& g) override { g.fillAll (findColour (10034)); }
};

class SynthViewsSnapshotTest : public ::testing::Test
{
protected:
    // Members are built in this order and destroyed in reverse, so the scoped folders exist before
    // the shared data is fetched, and the reference to it goes before they do.
    kova::test::ScopedDataFolders folders;
    std::shared_ptr<MySharedData> shared = getSharedData();
};

// Fraction of the pixels in an area that stand out from the backdrop's colour.
float inkShare (const juce::Image& image, juce::Rectangle<int> area, juce::Colour backdrop)
{
    int inked = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            const int difference = std::abs ((int) p.getRed() - (int) backdrop.getRed())
                                 + std::abs ((int) p.getGreen() - (int) backdrop.getGreen())
                                 + std::abs ((int) p.getBlue() - (int) backdrop.getBlue());
            // The three channel differences are summed, so 4 + 4 + 4 = 12 still counts as backdrop
            // and 5 + 4 + 4 = 13 counts as ink. Alpha is not compared.
            inked += difference > 12 ? 1 : 0;
        }
    // The divisor is at least 1, so an empty area gives 0 rather than a division by zero.
    return (float) inked / (float) juce::jmax (1, area.getWidth() * area.getHeight());
}
} // namespace

TEST_F (SynthViewsSnapshotTest, OscillatorPanelWithTheDefaultTable)
{
    KovaAP synth;
    auto store = WavetableManager::getInstance();
    // The wait has to come before prepareToPlay, which picks up the table the store has finished;
    // it gives up after 20 seconds.
    ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] { return store->isIdle(); }, 20000));
    synth.prepareToPlay (48000.0, 512); // takes the rendered table
    synth.parameter (KovaAP::wavetablePosition).setValueNormalised (0.4f, true);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    synth.processBlock (buffer, midi); // the voice takes the position

    SynthViewsSnapshotBackdrop frame (317, 387);
    WavetableVoiceEditor editor (synth);
    frame.addAndMakeVisible (editor);
    editor.setBounds (frame.getLocalBounds());
    const auto image = kova::test::snapshot (frame);

    // The frames fill the graph's middle band.
    const auto graph = editor.getGraph().getBounds();
    // The editor fills the frame from its origin, so the graph's bounds serve as picture
    // coordinates. The strip is 20 pixels high, starts at half the graph's height and leaves out
    // 10 pixels at the left and 70 at the right.
    EXPECT_GT (inkShare (image, { graph.getX() + 10, graph.getY() + graph.getHeight() / 2, graph.getWidth() - 80, 20 },
                         editor.getGraph().findColour (10034)), 0.05f);
}

TEST_F (SynthViewsSnapshotTest, PadOverTheEditor)
{
    juce::MidiKeyboardState state;
    SynthViewsSnapshotBackdrop frame (1066, 560);
    XYSynthPad pad (state);
    frame.addAndMakeVisible (pad);
    pad.setBounds (frame.getLocalBounds());
    pad.setFromPosition (700.0f, 180.0f);
    kova::test::snapshot (frame);
    // The dot's x is a fraction of the pad's width: 700 of 1066 pixels is about 0.657.
    EXPECT_NEAR (pad.getDot().x, 700.0f / 1066.0f, 1e-4f);
}

TEST_F (SynthViewsSnapshotTest, WheelsBesideTheKeyboardWithThreeNotes)
{
    KovaAP synth;
    auto& instrument = synth.getInstrument();
    SynthViewsSnapshotBackdrop frame (1078, 143);
    PitchWheel pitch ("bend", &synth.parameter (KovaAP::pitchBend), &synth.getSynthesiser(), &synth.getEditorMidiInbox());
    ModWheel mod ("mod", &synth.parameter (KovaAP::modWheel));
    QL_MidiKeyboardComponent keyboard (synth.keyboardState, QL_MidiKeyboardComponent::horizontalKeyboard);
    MPE_NoteDisplay display (instrument, keyboard);
    // The casts give the list one element type. The display is added last, so it lies above the
    // keyboard whose bounds it shares.
    for (juce::Component* c : { (juce::Component*) &pitch, (juce::Component*) &mod, (juce::Component*) &keyboard,
                                (juce::Component*) &display })
        frame.addAndMakeVisible (c);
    const int h = 143;
    pitch.setBounds (0, 6, 30, h - 6);
    mod.setBounds (30, 6, 30, h - 6);
    // The keyboard spans x = 66 to 1012, which leaves 66 pixels free on both sides; the wheels
    // take the first 60.
    keyboard.setBounds (66, 6, 1078 - 132, h - 6);
    display.setBounds (keyboard.getBounds());

    synth.parameter (KovaAP::pitchBend).setPlainValue (0.35f);
    synth.parameter (KovaAP::modWheel).setValueNormalised (0.7f, true);

    synth.setMPE (true);
    const int notes[] = { 60, 64, 67 };
    const float pressures[] = { 0.3f, 0.6f, 0.9f }, bends[] = { 0.0f, 0.5f, -0.3f };
    for (int i = 0; i < 3; ++i)
    {
        // Bend, pressure and timbre are sent per channel, so each note gets its own channel (2, 3
        // and 4) to keep its expression apart from the others.
        const int channel = 2 + i;
        instrument.noteOn (channel, notes[i], juce::MPEValue::from7BitInt (100));
        // Bends are in semitones over a range of 48 either way, around the centre 8192: 0.5 gives
        // 8192 + 85 = 8277, and -0.3 gives 8192 - 51 = 8141.
        instrument.pitchbend (channel, juce::MPEValue::from14BitInt (8192 + juce::roundToInt (bends[i] / 48.0f * 8192.0f)));
        instrument.pressure (channel, juce::MPEValue::fromUnsignedFloat (pressures[i]));
        instrument.timbre (channel, juce::MPEValue::fromUnsignedFloat (0.3f + 0.2f * (float) i));
        // The keyboard is built on this separate state, so the same keys are pressed here too.
        synth.keyboardState.noteOn (1, notes[i], 0.8f);
    }
    EXPECT_TRUE (display.tick());
    kova::test::runMessageLoop (80); // the keyboard shows the held keys
    kova::test::snapshot (frame);
    EXPECT_EQ (instrument.getNumPlayingNotes(), 3);
}

TEST_F (SynthViewsSnapshotTest, ScopeWithASineTrail)
{
    KovaAP synth;
    SynthViewsSnapshotBackdrop frame (1078, 715);
    SynthOscScope scope (synth);
    frame.addAndMakeVisible (scope);
    scope.setBounds (frame.getLocalBounds());

    // 60 frames of 25 ms of a sine of 3 cycles per 100 ms that swells.
    auto& queue = synth.getOscilloscopeQueue();
    // The phase lives outside the frame loop, so the sine runs on unbroken: 25 values cover 0.75
    // of a cycle, and the next block starts where the last one ended.
    double phase = 0.0;
    for (int frameIndex = 0; frameIndex < 60; ++frameIndex)
    {
        float values[25];
        for (auto& v : values)
        {
            v = (float) (std::sin (phase) * (0.2 + 0.6 * frameIndex / 60.0));
            phase += juce::MathConstants<double>::twoPi * 0.03;
        }
        queue.write (values, 25);
        ASSERT_TRUE (scope.advanceFrame());
    }
    const auto image = kova::test::snapshot (frame);
    // Rows 300 to 419 lie inside the middle fifth of the 715-pixel height (286 to 429), the band
    // the trace is drawn in.
    EXPECT_GT (inkShare (image, { 0, 300, 1078, 120 }, frame.findColour (10034)), 0.05f) << "the trace and its trail";
}
