/*
 * Opens modulator editors on modulators of their own and checks that the two stay in step.
 * Gestures and control values on the editor have to change what the modulator puts out, which is
 * measured by running blocks at various sample rates and block sizes, and values in the modulator
 * have to show in meters, markers and history. Layout tests pin the pixel bounds of the controls.
 * The closing tests cover which class of editor a modulator gets, and that an open editor shares
 * ownership of its modulator, which is freed once the editor closes.
 */
#include <gtest/gtest.h>

#include "editors/ADSRModUI.h"
#include "editors/AudioModUI.h"
#include "editors/AutoModUI.h"
#include "editors/CurveModUI.h"
#include "editors/EnvFollModUI.h"
#include "editors/SeqModUI.h"
#include "editors/WaveGenModUI.h"
#include "framework/ADSRMod.h"
#include "framework/AudioMod.h"
#include "framework/CurveMod.h"
#include "framework/EnvFollMod.h"
#include "framework/MetaMod.h"
#include "framework/MidiMod.h"
#include "framework/MidiParam.h"
#include "framework/SeqMod.h"
#include "framework/WaveGenMod.h"
#include "support/Snapshot.h"
#include "ModEditorTestSupport.h"

#include <algorithm>
#include <cmath>
#include <numeric>

using kova::test::dragOn;
using kova::test::FramedEditor;
using kova::test::makeConsumer;
using kova::test::mouseAt;
using kova::test::runBlock;
using kova::test::runInBlocks;
using kova::test::runMessageLoop;
using kova::test::runMessageLoopUntil;
using kova::test::SharedTiming;

namespace
{
// Averages the absolute values: { -0.5, 0.5 } gives 0.5, where a plain mean would give 0. v must
// not be empty, because the sum is divided by its size.
float meanMagnitude (const std::vector<float>& v)
{
    return std::accumulate (v.begin(), v.end(), 0.0f, [] (float a, float b) { return a + std::abs (b); }) / (float) v.size();
}
} // namespace

//==============================================================================
TEST (LfoEditor, TheWaveMenuPicksTheShapeTheLfoPlays)
{
    // The modulator is reference counted and the editor shares it, so it is created in a Ptr.
    // owner comes before ui and is therefore released after it.
    AutoMod::Ptr owner (new WaveGenMod());
    auto& lfo = static_cast<WaveGenMod&> (*owner);
    lfo.getAmpParam().setPlainValue (100.0f);
    lfo.getFreqParam().setPlainValue (10.0f);
    FramedEditor<WaveGenModUI> ui (&lfo, 450, 250);
    auto& menu = ui->getGraph().getWaveMenu();

    // Full depth bipolar: the wave spans -0.5..0.5; over whole cycles a sine's
    // mean magnitude is 2/pi of its peak, a triangle's half, a square's all.
    struct Case { int wave; float meanOfPeak; };
    for (auto c : { Case { 4, 1.0f }, Case { 3, 0.5f }, Case { 0, 2.0f / juce::MathConstants<float>::pi } })
    {
        menu.setSelectedIndex (c.wave);
        // The menu applies a choice later, so the generator is polled; measuring sooner could
        // still see the previous shape.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return lfo.getGenerator().waveType.load() == c.wave; })) << c.wave;
        for (float rate : { 44100.0f, 48000.0f, 96000.0f })
        {
            SharedTiming timing (rate);
            const auto v = runInBlocks (lfo, (int) rate, rate == 96000.0f ? 8192 : 32, 0.0f); // ten cycles
            // The expected means are 0.5 for the square, 0.25 for the triangle and 0.318 for the
            // sine.
            EXPECT_NEAR (meanMagnitude (v), 0.5f * c.meanOfPeak, 0.015f) << c.wave << " at " << rate;
        }
    }
    // menu lives in the editor, so its job has to be over before ui is destroyed.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! menu.isJobRunning(); }));
}

TEST (LfoEditor, TheGraphDragsRateAcrossAndDepthUp)
{
    AutoMod::Ptr owner (new WaveGenMod());
    auto& lfo = static_cast<WaveGenMod&> (*owner);
    FramedEditor<WaveGenModUI> ui (&lfo, 450, 250);
    auto& graph = ui->getGraph();
    const float w = (float) graph.getWidth(), h = (float) graph.getHeight();

    // Across, the value is the fraction of the width. Upwards it is counted from the bottom, so a
    // pointer at a quarter of the height from the top gives a depth of 0.75.
    dragOn (graph, { 0.5f * w, 0.5f * h }, { 0.25f * w, 0.25f * h });
    EXPECT_NEAR (lfo.getFreqParam().getValue(), 0.25f, 1e-5f);
    EXPECT_NEAR (lfo.getAmpParam().getValue(), 0.75f, 1e-5f);
    {
        SharedTiming timing (48000.0f);
        const auto v = runInBlocks (lfo, 48000 * 4, 512, 0.0f);
        // Depth is a percentage and the wave is bipolar, so the peak is half of it: a depth of 75
        // would peak at 0.375.
        EXPECT_NEAR (*std::max_element (v.begin(), v.end()), 0.5f * lfo.getAmpParam().getPlainValue() / 100.0f, 0.01f);
    }

    // Beyond the bounds the values clamp; NaN and a graph of no size change nothing.
    dragOn (graph, { 0.0f, 0.0f }, { 10.0f * w, -10.0f * h });
    EXPECT_FLOAT_EQ (lfo.getFreqParam().getValue(), 1.0f);
    EXPECT_FLOAT_EQ (lfo.getAmpParam().getValue(), 1.0f);
    // The press at the left edge takes the rate from 1 to 0, so the result shows which of the two
    // events was used.
    dragOn (graph, { 0.0f, 0.0f }, { std::nanf (""), std::nanf ("") });
    EXPECT_FLOAT_EQ (lfo.getFreqParam().getValue(), 0.0f) << "the press counts, the NaN drag does not";
    graph.setSize (0, 0);
    dragOn (graph, { 5.0f, 5.0f }, { 50.0f, 50.0f });
    EXPECT_FLOAT_EQ (lfo.getFreqParam().getValue(), 0.0f);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! graph.getWaveMenu().isJobRunning(); }));
}

TEST (LfoEditor, Layout)
{
    AutoMod::Ptr owner (new WaveGenMod());
    FramedEditor<WaveGenModUI> ui (static_cast<WaveGenMod*> (owner.get()), 450, 250);
    // The graph takes 0.6 of the height, 150 of 250, inset by 4 px at the sides. Below a 4 px gap
    // remain 96 px for the knobs, and each of the two stacked switches gets half of that, 48.
    EXPECT_EQ (ui->getGraph().getBounds(), juce::Rectangle<int> (4, 0, 442, 150));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (ui->getKnob (i).getBounds(), juce::Rectangle<int> (i * 100, 154, 100, 96)) << i;
    EXPECT_EQ (ui->getKnob (4).getBounds(), juce::Rectangle<int> (402, 154, 48, 48));
    EXPECT_EQ (ui->getKnob (5).getBounds(), juce::Rectangle<int> (402, 202, 48, 48));
    EXPECT_TRUE (ui->getKnob (4).getLabel().isVisible());
    // In a low rack the switches are too small for a caption under them.
    ui->setSize (242, 100);
    EXPECT_EQ (ui->getKnob (4).getHeight(), 18);
    EXPECT_FALSE (ui->getKnob (4).getLabel().isVisible());
    EXPECT_FALSE (ui->getKnob (5).getLabel().isVisible());
    // Full size first, so that the bounds found after the narrow resize are those of 450 by 250.
    ui->setSize (450, 250);
    ui->setSize (40, 250);
    EXPECT_EQ (ui->getKnob (4).getBounds(), juce::Rectangle<int> (402, 154, 48, 48)) << "too narrow: only the graph moves";
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! ui->getGraph().getWaveMenu().isJobRunning(); }));
}

//==============================================================================
TEST (CurveEditorUI, PointsAddedAndMovedShapeTheCurveAndItsOutput)
{
    AutoMod::Ptr owner (new CurveMod());
    auto& mod = static_cast<CurveMod&> (*owner);
    mod.getRangeParam().setValueNormalised (0.0f, false); // unipolar: the curve's own values
    FramedEditor<CurveModUI> ui (&mod, 400, 250);
    auto& editor = ui->getCurveEditor();
    auto& curve = mod.getCurve();
    ASSERT_NEAR (curve.evaluate (0.5f, false), 0.5f, 1e-4f) << "the default ramp";

    const auto at = editor.pointToPixel (0.5f, 0.9f);
    // The default ramp has two points, so a double click on free space makes it three.
    // pointToPixel gave the pixel that stands for x = 0.5 and a value of 0.9.
    editor.mouseDoubleClick (mouseAt (editor, at, at, false, 2));
    ASSERT_EQ (curve.getNumPoints(), 3);
    EXPECT_NEAR (curve.evaluate (0.5f, false), 0.9f, 0.01f);

    // A free-running loop of one bar: its middle plays the new point.
    auto outputAtMiddle = [&] (float rate, int block)
    {
        // Four beats at 120 bpm last 2 s, so rate samples, one second, stop at the middle of the
        // bar and the last value is the curve's at 0.5.
        SharedTiming timing (rate, 120.0, 4);
        const auto v = runInBlocks (mod, (int) rate, block, 0.0f);
        return v.back();
    };
    for (auto [rate, block] : { std::pair { 44100.0f, 32 }, std::pair { 48000.0f, 8192 }, std::pair { 96000.0f, 333 } })
        EXPECT_NEAR (outputAtMiddle (rate, block), 0.9f, 0.01f) << rate;

    const auto to = editor.pointToPixel (0.5f, 0.2f);
    // The press lands on the point added above and picks it up; the drag then carries its value
    // from 0.9 to 0.2 at the same x.
    editor.mouseDown (mouseAt (editor, at, at));
    editor.mouseDrag (mouseAt (editor, to, at, true));
    editor.mouseUp (mouseAt (editor, to, at, true));
    EXPECT_NEAR (curve.evaluate (0.5f, false), 0.2f, 0.01f);
    EXPECT_NEAR (outputAtMiddle (48000.0f, 512), 0.2f, 0.01f);
}

TEST (CurveEditorUI, TheMarkerFollowsThePlayPosition)
{
    SharedTiming timing (48000.0f, 120.0, 4);
    AutoMod::Ptr owner (new CurveMod());
    auto& mod = static_cast<CurveMod&> (*owner);
    FramedEditor<CurveModUI> ui (&mod, 400, 250);
    auto state = makeConsumer (mod);
    runBlock (mod, *state, 28800, 0.0f); // 0.3 of the 96000-sample bar
    // Puts the marker at the start, so that the checks can pass only if it is moved again.
    // updatePlayMarker is called directly instead of waiting for a timer.
    mod.getCurve().setLastPosition (0.0f);
    ui->updatePlayMarker();
    EXPECT_NEAR (mod.getCurve().getLastPosition(), mod.getPlayPosition(), 1e-6f);
    EXPECT_NEAR (mod.getCurve().getLastPosition(), 0.3f, 0.01f);
    mod.removeModState (state.get());
}

TEST (CurveEditorUI, Layout)
{
    AutoMod::Ptr owner (new CurveMod());
    FramedEditor<CurveModUI> ui (static_cast<CurveMod*> (owner.get()), 300, 200);
    // Same split as the LFO editor: 0.6 of 200 is 120, then 4 px, then 76 px, which the last two
    // controls share at 38 each.
    EXPECT_EQ (ui->getCurveEditor().getBounds(), juce::Rectangle<int> (4, 0, 292, 120));
    EXPECT_EQ (ui->getKnob (0).getBounds(), juce::Rectangle<int> (0, 124, 76, 76));
    EXPECT_EQ (ui->getKnob (1).getBounds(), juce::Rectangle<int> (148, 124, 76, 76));
    EXPECT_EQ (ui->getKnob (2).getBounds(), juce::Rectangle<int> (224, 124, 76, 38));
    EXPECT_EQ (ui->getKnob (3).getBounds(), juce::Rectangle<int> (224, 162, 76, 38));
    EXPECT_TRUE (ui->getKnob (0).textOnly);
    // Too narrow to lay out, so the controls keep the bounds they had at 300 by 200.
    ui->setSize (39, 200);
    EXPECT_EQ (ui->getKnob (3).getBounds(), juce::Rectangle<int> (224, 162, 76, 38));
}

//==============================================================================
TEST (FollowerEditor, TheRangeSliderSetsTheWindowTheOutputMapsThrough)
{
    AutoMod::Ptr owner (new EnvFollMod());
    auto& follower = static_cast<EnvFollMod&> (*owner);
    // Short times let the follower settle within the 4800 samples run below, which are only 50 ms
    // at 96 kHz.
    follower.getAttackParam().setPlainValue (0.1f);
    follower.getReleaseParam().setPlainValue (1.0f);
    follower.getHoldParam().setPlainValue (0.1f);
    FramedEditor<EnvFollModUI> ui (&follower, 400, 200);
    auto& range = ui->getRange();
    EXPECT_EQ (range.getMinValue(), -60.0);
    EXPECT_EQ (range.getMaxValue(), 0.0);

    struct Case { float lo, hi, expectLo, expectHi; };
    const float nan = std::nanf ("");
    // The cases run in order on one follower. Ends that meet or cross are spread to 1 dB, upwards
    // from the low end, or downwards when the low end is already at 0. Values outside -60..0 are
    // clamped, and the NaN case keeps the -10..-9 left by the case before it. The last case leaves
    // the window -40..-10 that the measurement below relies on.
    for (auto c : { Case { -20.0f, -20.0f, -20.0f, -19.0f }, Case { 0.0f, 0.0f, -1.0f, 0.0f },
                    Case { -60.0f, -60.0f, -60.0f, -59.0f }, Case { -80.0f, 5.0f, -60.0f, 0.0f },
                    Case { -10.0f, -30.0f, -10.0f, -9.0f }, Case { nan, 0.0f, -10.0f, -9.0f },
                    Case { -40.0f, -10.0f, -40.0f, -10.0f } })
    {
        range.applyRange (c.lo, c.hi);
        EXPECT_EQ (follower.getWindowBottom(), c.expectLo) << c.lo << " " << c.hi;
        EXPECT_EQ (follower.getWindowTop(), c.expectHi) << c.lo << " " << c.hi;
    }

    // The window -40..-10 dB: -25 dB maps to the middle, -10 dB to the top.
    for (float rate : { 44100.0f, 48000.0f, 96000.0f })
    {
        SharedTiming timing (rate);
        for (auto [db, expected] : { std::pair { -25.0f, 0.5f }, std::pair { -10.0f, 1.0f }, std::pair { -50.0f, 0.0f } })
        {
            // pow turns dB into a gain, so -25 dB is 0.056. The output is the place in the window:
            // (-25 + 40) / 30 = 0.5, while -50 dB lies below the window and gives 0.
            const auto v = runInBlocks (follower, 4800, rate == 44100.0f ? 32 : 8192, std::pow (10.0f, db / 20.0f));
            EXPECT_NEAR (v.back(), expected, 1e-3f) << db << " dB at " << rate;
        }
    }
}

TEST (FollowerEditor, TheHistoryScrollsTheOutputIn)
{
    AutoMod::Ptr owner (new EnvFollMod());
    auto& follower = static_cast<EnvFollMod&> (*owner);
    FramedEditor<EnvFollModUI> ui (&follower, 400, 200);
    auto& history = ui->getHistory();
    ASSERT_EQ (history.getImage().getWidth(), 355);
    ASSERT_EQ (history.getImage().getHeight(), 100);

    // The follower's own state at full output: a bright trace at the top.
    follower.getDisplayedStateRef()->phase = 1.0f;
    follower.publishDisplayedValues (*follower.getDisplayedState()); // as its block would end
    for (int i = 0; i < 4; ++i)
        kova::test::render (history);
    const auto& image = history.getImage();
    const float top = history.yOf (1.0f), bottom = history.yOf (0.0f);
    // Read near the right edge, where the trace comes in. The check below takes the absolute
    // difference, so it does not matter whether the trace or the ground is brighter.
    const auto atTop = image.getPixelAt (image.getWidth() - 2, (int) top);
    const auto atBottom = image.getPixelAt (image.getWidth() - 2, (int) bottom - 10);
    EXPECT_GT (std::abs (atTop.getBrightness() - atBottom.getBrightness()), 0.1f);

    // Small sizes keep the image; huge ones cap it.
    history.setSize (60, 30);
    EXPECT_EQ (history.getImage().getWidth(), 355);
    history.setSize (5000, 3000);
    EXPECT_EQ (history.getImage().getWidth(), 1280);
    EXPECT_EQ (history.getImage().getHeight(), 720);
    // From here on nothing is compared: the renders have to get through a NaN output and a
    // component of no size.
    follower.getDisplayedStateRef()->phase = std::nanf ("");
    follower.publishDisplayedValues (*follower.getDisplayedState());
    kova::test::render (history);
    history.setSize (0, 0);
    kova::test::render (history);
}

TEST (FollowerEditor, Layout)
{
    AutoMod::Ptr owner (new EnvFollMod());
    FramedEditor<EnvFollModUI> ui (static_cast<EnvFollMod*> (owner.get()), 400, 200);
    EXPECT_EQ (ui->getRange().getBounds(), juce::Rectangle<int> (5, 22, 20, 160));
    EXPECT_EQ (ui->getHistory().getBounds(), juce::Rectangle<int> (45, 0, 355, 100));
    EXPECT_EQ (ui->getKnob (0).getBounds(), juce::Rectangle<int> (35, 104, 50, 50));
    EXPECT_EQ (ui->getKnob (1).getBounds(), juce::Rectangle<int> (89, 104, 50, 50));
    EXPECT_EQ (ui->getKnob (2).getBounds(), juce::Rectangle<int> (143, 104, 50, 50));
    // The small controls are centred under the first two knobs: 48 + 12 and 35 + 25 are both 60.
    EXPECT_EQ (ui->getKnob (3).getBounds(), juce::Rectangle<int> (48, 158, 24, 24));
    EXPECT_EQ (ui->getKnob (4).getBounds(), juce::Rectangle<int> (102, 158, 24, 24));
    EXPECT_FALSE (ui->getKnob (5).isVisible());
}

//==============================================================================
namespace
{
// Describes two stereo sources in a block of four channels. The last field is the first channel of
// the pair, so the sidechain starts at channel 2.
juce::Array<AudioSourceInfo> inputAndSidechain()
{
    juce::Array<AudioSourceInfo> sources;
    sources.add ({ "input", "Input", 0 });
    sources.add ({ "sidechain", "Sidechain", 2 });
    return sources;
}
} // namespace

TEST (AudioEditor, TheSourceChosenIsTheSignalFollowed)
{
    AutoMod::Ptr owner (new AudioMod());
    auto& mod = static_cast<AudioMod&> (*owner);
    mod.setSources (inputAndSidechain());
    FramedEditor<AudioModUI> ui (&mod, 400, 160);
    auto& selector = ui->getSourceSelector();
    ASSERT_EQ (selector.getNumItems(), 2);
    EXPECT_EQ (selector.getItemText (1), "Sidechain");
    EXPECT_EQ (selector.getSelectedIndex(), 0);

    // Four channels: the input pair holds 0.1, the sidechain pair 0.3.
    auto followed = [&] (int blockSize)
    {
        // Each channel is constant, so the last output sample tells which pair was read, whatever
        // the block size.
        juce::AudioBuffer<float> block (4, blockSize);
        for (int c = 0; c < 4; ++c)
            juce::FloatVectorOperations::fill (block.getWritePointer (c), c < 2 ? 0.1f : 0.3f, blockSize);
        mod.processAudioBlock (block, 48000.0, 120.0);
        return mod.getOutput()[(size_t) blockSize - 1];
    };
    EXPECT_NEAR (followed (32), 0.1f, 1e-6f);
    selector.setSelectedIndex (1);
    // Read at once: unlike the wave menu, this choice needs no message loop.
    EXPECT_EQ (mod.getSourceIndex(), 1);
    for (int block : { 32, 512, 8192 })
        EXPECT_NEAR (followed (block), 0.3f, 1e-6f) << block;
    selector.setSelectedIndex (0);
    EXPECT_NEAR (followed (64), 0.1f, 1e-6f);
}

TEST (AudioEditor, WithoutSourcesTheSelectorOffersInputAndSidechain)
{
    AutoMod::Ptr owner (new AudioMod());
    auto& mod = static_cast<AudioMod&> (*owner);
    mod.loadState (juce::ValueTree ("mod").setProperty ("sourceIndex", 5, nullptr));
    ASSERT_EQ (mod.getSourceIndex(), 5);
    FramedEditor<AudioModUI> ui (&mod, 400, 160);
    auto& selector = ui->getSourceSelector();
    ASSERT_EQ (selector.getNumItems(), 2);
    EXPECT_EQ (selector.getItemText (0), "Input");
    EXPECT_EQ (selector.getItemText (1), "Sidechain");
    EXPECT_EQ (selector.getSelectedIndex(), 1) << "index 5 shows the last item";
    EXPECT_EQ (mod.getSourceIndex(), 5) << "showing the index never writes it back";
}

TEST (AudioEditor, ShapeControlPresetsAndDrag)
{
    AutoMod::Ptr owner (new AudioMod());
    auto& mod = static_cast<AudioMod&> (*owner);
    auto& shape = mod.getShapeParam();
    using Shape = AudioModUI::ShapeControl;
    struct Named { float value; const char* name; };
    // The presets lie at -100, 0 and 100. Values halfway between two go to the lower one, so -50
    // is Punch and 50 is Smooth, and NaN counts as Smooth.
    for (auto c : { Named { 0.0f, "Smooth" }, Named { 100.0f, "Bloom" }, Named { -50.0f, "Punch" }, Named { 50.0f, "Smooth" },
                    Named { -100.0f, "Punch" }, Named { std::nanf (""), "Smooth" } })
        EXPECT_EQ (Shape::presetName (Shape::nearestPreset (c.value)), c.name) << c.value;

    Shape control (mod);
    control.setSize (200, 120);
    struct Step { float from, to; };
    // A click moves to the preset after the nearest one, wrapping from 100 to -100. From -30 the
    // nearest is 0, so the next is 100.
    for (auto c : { Step { 0.0f, 100.0f }, Step { 100.0f, -100.0f }, Step { -30.0f, 100.0f }, Step { -100.0f, 0.0f } })
    {
        shape.setPlainValue (c.from);
        kova::test::clickOn (control, { 100.0f, 10.0f });
        EXPECT_FLOAT_EQ (shape.getPlainValue(), c.to) << c.from;
    }

    shape.setPlainValue (0.0f);
    // The drag is relative to the value at the press: 0 is 0.5 normalised, and 50 of 200 px add
    // 0.25. The 10 px downwards do not count.
    dragOn (control, { 60.0f, 60.0f }, { 110.0f, 70.0f });
    EXPECT_NEAR (shape.getValue(), 0.75f, 1e-5f);
    dragOn (control, { 60.0f, 60.0f }, { 6000.0f, 70.0f });
    EXPECT_FLOAT_EQ (shape.getValue(), 1.0f);
    control.setSize (8, 120);
    dragOn (control, { 0.0f, 60.0f }, { -600.0f, 70.0f });
    EXPECT_FLOAT_EQ (shape.getValue(), 1.0f) << "a control under 10 pixels wide does not drag";
}

TEST (AudioEditor, MetersShowTheInputLevelAndTheOutputRange)
{
    AutoMod::Ptr owner (new AudioMod());
    auto& mod = static_cast<AudioMod&> (*owner);
    AudioModUI::InputLevelMeter meter (mod);
    struct Level { bool log; float peak, fill; };
    // In log mode the fill is the peak itself, cut off at 1. Without it small peaks are lifted, so
    // 0.001 shows as 0.0138, and NaN shows as empty.
    for (auto c : { Level { false, 0.0f, 0.0f }, Level { false, 1.0f, 1.0f }, Level { false, 0.001f, 0.0138f },
                    Level { true, 0.5f, 0.5f }, Level { true, 3.0f, 1.0f }, Level { false, std::nanf (""), 0.0f } })
    {
        mod.getLogModeParam().setValueNormalised (c.log ? 1.0f : 0.0f, false);
        mod.peak = c.peak;
        EXPECT_NEAR (meter.getFill(), c.fill, 1e-3f) << c.log << " " << c.peak;
    }

    AudioModUI::OutputRangeIndicator indicator (mod);
    indicator.setSize (20, 100);
    struct Span { float range, lo, hi, top, bottom, base; };
    // On 100 px, range 0 maps 0..1 from the bottom up, so 0.5 is at 50 and -0.2 is cut off at 100.
    // Range 1 puts zero in the middle: 0.6 is at 50 - 50 * 0.6 = 20. A span that does not reach
    // zero is still drawn from the base, so 0.2..0.6 ends at 50 and not at 40.
    for (auto c : { Span { 0.0f, -0.2f, 0.5f, 50.0f, 100.0f, 100.0f }, Span { 0.0f, 0.0f, 3.0f, 0.0f, 100.0f, 100.0f },
                    Span { 1.0f, 0.2f, 0.6f, 20.0f, 50.0f, 50.0f }, Span { 1.0f, -0.5f, -0.1f, 50.0f, 75.0f, 50.0f },
                    Span { 1.0f, -0.5f, 0.5f, 25.0f, 75.0f, 50.0f } })
    {
        mod.getRangeParam().setValueNormalised (c.range, false);
        mod.rangeLow = c.lo;
        mod.rangeHigh = c.hi;
        const auto bar = indicator.getBar();
        EXPECT_NEAR (bar.top, c.top, 1e-4f) << c.range << " " << c.lo << " " << c.hi;
        EXPECT_NEAR (bar.bottom, c.bottom, 1e-4f) << c.range << " " << c.lo << " " << c.hi;
        EXPECT_NEAR (bar.base, c.base, 1e-4f);
    }
}

TEST (AudioEditor, Layout)
{
    AutoMod::Ptr owner (new AudioMod());
    FramedEditor<AudioModUI> ui (static_cast<AudioMod*> (owner.get()), 400, 160);
    EXPECT_EQ (ui->getSourceSelector().getBounds(), juce::Rectangle<int> (4, 4, 42, 24));
    EXPECT_EQ (ui->getInputMeter().getBounds(), juce::Rectangle<int> (4, 28, 42, 128));
    EXPECT_EQ (ui->getKnob (2).getBounds(), juce::Rectangle<int> (54, 4, 92, 92));
    EXPECT_EQ (ui->getKnob (5).getBounds(), juce::Rectangle<int> (54, 64, 92, 92));
    EXPECT_EQ (ui->getShapeControl().getBounds(), juce::Rectangle<int> (154, 4, 92, 92));
    EXPECT_EQ (ui->getKnob (3).getBounds(), juce::Rectangle<int> (154, 130, 92, 20));
    EXPECT_EQ (ui->getKnob (0).getBounds(), juce::Rectangle<int> (254, 4, 92, 92));
    EXPECT_EQ (ui->getKnob (4).getBounds(), juce::Rectangle<int> (254, 64, 92, 92));
    EXPECT_EQ (ui->getOutputIndicator().getBounds(), juce::Rectangle<int> (350, 4, 42, 110));
    EXPECT_EQ (ui->getKnob (1).getBounds(), juce::Rectangle<int> (350, 118, 42, 42));
    ui->setSize (59, 160);
    EXPECT_EQ (ui->getKnob (1).getBounds(), juce::Rectangle<int> (350, 118, 42, 42));
}

//==============================================================================
namespace
{
// One modulator of each kind that has an editor.
std::vector<AutoMod::Ptr> oneOfEachKind()
{
    // The order matters, as the next test looks the kinds up by index.
    return { new WaveGenMod(), new EnvFollMod(), new ADSRMod(), new SeqMod(), new CurveMod(), new AudioMod() };
}

template <typename Editor>
bool isA (juce::Component* c) { return dynamic_cast<Editor*> (c) != nullptr; }
} // namespace

TEST (ModulatorEditors, EachKindMakesItsOwnEditor)
{
    AutoModUI::registerMaker();
    const auto kinds = oneOfEachKind();
    EXPECT_TRUE (isA<WaveGenModUI> (kinds[0]->createEditor().get()));
    EXPECT_TRUE (isA<EnvFollModUI> (kinds[1]->createEditor().get()));
    EXPECT_TRUE (isA<ADSRModUI> (kinds[2]->createEditor().get()));
    EXPECT_TRUE (isA<SeqModUI> (kinds[3]->createEditor().get()));
    EXPECT_TRUE (isA<CurveModUI> (kinds[4]->createEditor().get()));
    EXPECT_TRUE (isA<AudioModUI> (kinds[5]->createEditor().get()));

    AutoMod::Ptr meta (new MetaMod()), midi (new MidiMod (0, nullptr));
    EXPECT_EQ (meta->createEditor(), nullptr);
    EXPECT_EQ (midi->createEditor(), nullptr);

    // A modulator whose kind and class disagree gets the plain frame.
    AutoMod::Ptr odd (new AutoMod());
    // The kind says envelope, but the object is no ADSRMod, so an ADSR editor would work on the
    // wrong class.
    odd->setModType (AutoMod::adsrKind);
    auto plain = odd->createEditor();
    EXPECT_TRUE (isA<AutoModUI> (plain.get()));
    EXPECT_FALSE (isA<ADSRModUI> (plain.get()));
}

TEST (ModulatorEditors, AnOpenEditorKeepsItsModulatorUntilItCloses)
{
    AutoModUI::registerMaker();
    // A reference, so that clearing modulator below empties the vector's own element; a copy would
    // leave a second owner behind.
    for (auto& modulator : oneOfEachKind())
    {
        kova::test::StyledFrame frame (400, 200);
        auto editor = modulator->createEditor();
        editor->setBounds (frame.getLocalBounds());
        frame.addAndMakeVisible (*editor);
        juce::WeakReference<AutoMod> watch (modulator.get());
        const auto name = modulator->getDisplayName();

        // The rack lets go of the modulator while the editor is open: the
        // editor still paints and its timers still run on a live modulator.
        modulator = nullptr;
        ASSERT_NE (watch.get(), nullptr) << name;
        runMessageLoop (120);
        kova::test::snapshot (frame);
        for (auto size : { juce::Point<int> (0, 0), juce::Point<int> (3, 3), juce::Point<int> (5000, 12) })
        {
            editor->setSize (size.x, size.y);
            kova::test::render (*editor);
        }
        EXPECT_NE (watch.get(), nullptr) << name;

        editor.reset();
        // Gives messages that are still queued a chance to drain before the check.
        runMessageLoop (20);
        EXPECT_EQ (watch.get(), nullptr) << name << " is freed with its last editor";
    }
}
