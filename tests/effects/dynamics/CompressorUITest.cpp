/*
 * Checks the compressor panel and its two graphs against the processor they edit: simulated clicks
 * and drags go in, and parameters, atomics, component bounds or rendered pixels are read back.
 * Tests of a single graph build a processor and that graph alone, while tests of the whole panel
 * share a fixture that puts it in a desktop window. Data also runs the other way, with audio or
 * raw levels fed to the processor and the graphs rendered so that they take it up. The shared data
 * object outlives a single test, so changes to its painting flag and play head have to be undone.
 */
#include <gtest/gtest.h>

#include "effects/dynamics/CompressorProcessor.h"
#include "effects/dynamics/CompressorTestSupport.h"
#include "effects/dynamics/CompressorUI.h"
#include "services/MySharedData.h"
#include "ui/AP_Editor.h"
#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "effects/PictureChecks.h"
#include "support/TestEnvironment.h"

#include <cmath>

using kova::test::compressor::PlayingTransport;

namespace
{
// A compressorUIClick as the button's own mouse handling would make it.
void compressorUIClick (juce::Button& button)
{
    // The state flips without notification, so the handler runs once, below, and already sees the
    // new state.
    if (button.getClickingTogglesState())
        button.setToggleState (! button.getToggleState(), juce::dontSendNotification);
    // A button may have no handler, and calling an empty std::function would throw.
    if (button.onClick)
        button.onClick();
}

// A sine whose level swells and falls, so the history has a shape.
void compressorUIPlay (CompressorProcessor& comp, int blocks, int& clock)
{
    // At 48 kHz, 480 samples are 10 ms, so 100 blocks make one second of signal.
    juce::AudioBuffer<float> buffer (2, 480);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        // The buffer is refilled for each block because processBlock works in place. The caller's
        // clock advances with every sample, so the sine and the swell carry on smoothly over
        // blocks and calls.
        for (int i = 0; i < 480; ++i, ++clock)
        {
            // The squared cosine keeps the amplitude between 0.05 and 0.65 and repeats about every
            // 2.1 s. It starts loud, is quietest near 1.05 s and is loud again at 2 s, where the
            // amplitude is about 0.64.
            const float swell = 0.05f + 0.6f * (float) std::pow (std::cos (clock / 48000.0 * 1.5), 2.0);
            const float x = swell * (float) std::sin (juce::MathConstants<double>::twoPi * 1000.0 * clock / 48000.0);
            buffer.setSample (0, i, x);
            // The right channel is a little quieter, so left and right differ and the side signal
            // is not silent.
            buffer.setSample (1, i, 0.8f * x);
        }
        comp.processBlock (buffer, midi);
    }
}

} // namespace

TEST (CompressorGraphsTest, TheTransferCurveSetsThresholdFromHeightAndRatioFromWidth)
{
    kova::test::ScopedDataFolders folders;
    CompressorProcessor comp;
    std::unique_ptr<TransferCurve> curve (comp.createTransferCurve());
    curve->setSize (300, 200);
    struct Case { float x, y, threshold, ratio; };
    // The middle case pins the level scale, which is not linear: halfway down is -60 * 0.5^1.5 =
    // -21.21 dB, not -30. The ratio is linear in width, from 0.1 at the left to 1 at the right, so
    // the middle gives 0.1 + 0.9 * 0.5 = 0.55.
    for (const auto& c : { Case { 300, 0, 0.0f, 1.0f }, Case { 0, 200, -60.0f, 0.1f }, Case { 150, 100, -21.21f, 0.55f } })
    {
        // Press and release share one point, so the values must come from the position itself and
        // not from a distance moved.
        kova::test::dragOn (*curve, { c.x, c.y }, { c.x, c.y });
        EXPECT_NEAR (comp.threshold.getPlainValue(), c.threshold, 0.02f) << c.y;
        EXPECT_NEAR (comp.ratio.getPlainValue(), c.ratio, 0.01f) << c.x;
    }
    // The fraction is measured downwards from 0 dB at the top, and levels under -60 dB stay at 1,
    // the bottom edge.
    EXPECT_FLOAT_EQ (TransferCurve::levelFraction (0.0f), 0.0f);
    EXPECT_FLOAT_EQ (TransferCurve::levelFraction (-80.0f), 1.0f);
    EXPECT_NEAR (TransferCurve::fractionToLevel (TransferCurve::levelFraction (-13.0f)), -13.0f, 1.0e-4f);
}

TEST (CompressorGraphsTest, TheZoomButtonSetsTheHistoryRate)
{
    kova::test::ScopedDataFolders folders;
    CompressorProcessor comp;
    CompHistGraph graph (comp);
    auto& zoom = graph.getZoomButton();
    struct Case { float dx, dy, rate; };
    // Right and up raise the rate, left and down lower it, and a diagonal of one pixel each way
    // cancels out. One pixel up adds 200 to the starting 100, while the long drags end at the
    // limits, 2000 and 20.
    for (const auto& c : { Case { 10, 0, 2000 }, Case { 1, 1, 100 }, Case { 0, -1, 300 }, Case { -5, 0, 20 } })
    {
        // A drag changes the rate it finds, so each case has to start from the same 100.
        comp.historyRateHz = 100.0f;
        kova::test::dragOn (zoom, { 10, 10 }, { 10 + c.dx, 10 + c.dy });
        EXPECT_FLOAT_EQ (comp.historyRateHz.load(), c.rate) << c.dx << " " << c.dy;
    }
}

TEST (CompressorGraphsTest, TheHistoryBandsFollowTheSeparatorAndTheThreshold)
{
    kova::test::ScopedDataFolders folders;
    CompressorProcessor comp;
    CompHistGraph graph (comp);
    graph.setSize (400, 300);
    const float s = graph.getSeparatorProportion();
    EXPECT_FLOAT_EQ (s, 0.33f);
    // With a height of 300 the separator lies at 300 * 0.33 = 99. The level band runs from 10 px
    // under it, y = 109, down to 296, and the gain band from 4 to 16 px above it, y = 83.
    EXPECT_FLOAT_EQ (graph.levelToY (0.0f), 300 * s + 10);
    EXPECT_FLOAT_EQ (graph.levelToY (6.0f), 300 * s + 10) << "above 0 dB on the top line";
    EXPECT_FLOAT_EQ (graph.levelToY (-60.0f), 296.0f);
    EXPECT_NEAR (graph.yToLevel (graph.levelToY (-24.0f)), -24.0f, 0.6f);
    EXPECT_FLOAT_EQ (graph.gainToY (0.0f), 4.0f);
    EXPECT_FLOAT_EQ (graph.gainToY (3.0f), 4.0f) << "boosts count as no change";

    comp.threshold.setPlainValue (-2.0f); // the gain band spans -3 dB
    EXPECT_NEAR (graph.gainToY (-3.0f), 300 * s - 16, 1.0e-3f);
    // A reduction deeper than the band's span stays on its bottom line, so -10 dB lands where -3
    // dB does.
    EXPECT_NEAR (graph.gainToY (-10.0f), 300 * s - 16, 1.0e-3f);
    comp.threshold.setPlainValue (-40.0f); // ... and -60 dB here
    EXPECT_LT (graph.gainToY (-30.0f), 300 * s - 16);
    EXPECT_NEAR (graph.gainToY (-60.0f), 300 * s - 16, 1.0e-3f);
}

// Puts a CompressorUI in a real window at its natural size. Member order matters: the shared data
// must exist before its painting flag is read, and the processor is declared before the panel that
// refers to it, so it is destroyed after it.
class CompressorOnScreen : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The failure leaves SetUp at once and the test body is skipped, but TearDown still runs,
        // so it has to cope with a panel that was never made.
        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
            GTEST_FAIL() << "no display: window tests run under xvfb-run";
        shared->editorPainting = true;
        comp.prepareToPlay (48000.0, 480);
        window.setSize (CompressorUI::naturalWidth, CompressorUI::naturalHeight);
        window.addToDesktop (0);
        window.setVisible (true);
        panel = std::make_unique<CompressorUI> (comp);
        // The window only refers to the panel as a child; the unique_ptr keeps ownership.
        window.addAndMakeVisible (*panel);
        panel->refreshControls();
    }

    void TearDown() override
    {
        // The panel goes first, while the window and the processor it uses still exist. A test may
        // already have reset it, which makes this a no-op.
        panel = nullptr;
        window.removeAllChildren();
        shared->editorPainting = paintingBefore;
    }

    kova::test::ScopedDataFolders folders;
    std::shared_ptr<MySharedData> shared = getSharedData();
    // Read while the fixture is constructed, before SetUp turns painting on, so TearDown can
    // restore the earlier value.
    bool paintingBefore = shared->editorPainting.load();
    CompressorProcessor comp;
    juce::Component window;
    std::unique_ptr<CompressorUI> panel;
};

TEST_F (CompressorOnScreen, AFreshPanelShowsTheHistoryViewAndTheViewButtonsSwitch)
{
    auto& p = *panel;
    EXPECT_EQ (p.getView(), CompressorUI::View::history);
    EXPECT_FALSE (p.transferCurve->isVisible());
    EXPECT_FALSE (p.compressButton.isVisible());
    // The width of 715 is split into twelve columns of about 59.6 px. The graph starts after one
    // column, at 60, and spans ten, 596 px.
    EXPECT_EQ (p.historyGraph.getBounds(), juce::Rectangle<int> (60, 0, 596, 520)); // c = 715 / 12

    compressorUIClick (p.inputButton);
    compressorUIClick (p.responseButton);
    EXPECT_EQ (p.getView(), CompressorUI::View::response) << "response replaces a lit input";
    EXPECT_FALSE (p.inputButton.getToggleState());
    EXPECT_TRUE (p.transferCurve->isVisible());
    EXPECT_TRUE (p.peakButton.isVisible());
    EXPECT_EQ (p.historyGraph.getHeight(), 520 - 84);
    // The curve's top edge sits on the history's 0 dB line, so moving one without the other breaks
    // the alignment.
    EXPECT_EQ (p.transferCurve->getY(), (int) p.historyGraph.levelToY (0.0f));
    // Clicking the lit view button again turns it off and falls back to the history view.
    compressorUIClick (p.responseButton);
    EXPECT_EQ (p.getView(), CompressorUI::View::history);
}

TEST_F (CompressorOnScreen, ModeButtonsPickTheCurveMode)
{
    // Two button pairs share one mode number: up alone is 1, expand alone is 2 and both together
    // are 3. Each click must change its own pair and keep the other pair's choice.
    auto& p = *panel;
    compressorUIClick (p.responseButton);
    EXPECT_TRUE (p.downButton.getToggleState());
    compressorUIClick (p.expandButton);
    EXPECT_EQ (comp.compressorMode.load(), 2) << "Down lit: expand downwards";
    compressorUIClick (p.upButton);
    EXPECT_EQ (comp.compressorMode.load(), 3);
    compressorUIClick (p.compressButton);
    EXPECT_EQ (comp.compressorMode.load(), 1) << "Up lit: compress upwards";
    EXPECT_TRUE (p.upButton.getToggleState() && p.compressButton.getToggleState());
    EXPECT_FALSE (p.downButton.getToggleState() || p.expandButton.getToggleState());

    compressorUIClick (p.peakButton);
    EXPECT_EQ (comp.usePeak.getPlainValue(), 1.0f);
    compressorUIClick (p.rmsButton);
    EXPECT_EQ (comp.usePeak.getPlainValue(), 0.0f);
    EXPECT_TRUE (p.rmsButton.getToggleState());
}

TEST_F (CompressorOnScreen, TheInputViewSwapsStereoLinkForTheRoutingBlock)
{
    auto& p = *panel;
    compressorUIClick (p.inputButton);
    // The knob is found by its index, so reordering the panel's knobs breaks this test.
    auto& link = *p.knobs[13];
    EXPECT_TRUE (link.isVisible());
    EXPECT_FALSE (p.midBySideButton.isVisible());
    EXPECT_TRUE (p.stereoButton.getButtonText().startsWith ("Left "));

    compressorUIClick (p.stereoButton);
    EXPECT_TRUE (comp.useMidSideMode.load());
    EXPECT_FALSE (link.isVisible());
    EXPECT_TRUE (p.midBySideButton.isVisible());
    EXPECT_TRUE (p.stereoButton.getButtonText().startsWith ("Mid "));

    // Mid row, "S": the side detector; clicked again, nothing compresses the mid.
    comp.midCompBy = 0;
    // The value was written straight to the processor, so the buttons have to be brought in step
    // with it before the click.
    p.refreshControls();
    compressorUIClick (p.midBySideButton);
    EXPECT_EQ (comp.midCompBy.load(), 1);
    EXPECT_TRUE (p.midBySideButton.getToggleState());
    EXPECT_FALSE (p.midByMidButton.getToggleState());
    compressorUIClick (p.midBySideButton);
    // 2 stands for no detector, so both buttons of the row are dark; 0 is the mid detector and 1
    // the side detector.
    EXPECT_EQ (comp.midCompBy.load(), 2);
    EXPECT_FALSE (p.midBySideButton.getToggleState() || p.midByMidButton.getToggleState());

    // The synchronous notification runs the box's handler inside this call, so the parameter can
    // be read on the next line.
    p.triggerBox.setSelectedItemIndex (1, juce::sendNotificationSync);
    EXPECT_EQ (comp.sidechain.getPlainValue(), 1.0f);
}

// Each routing button's tooltip names what its compressorUIClick routes: the detector
// it sets and the signal that detector then compresses.
TEST_F (CompressorOnScreen, RoutingButtonsAreLabelledWithWhatTheyRoute)
{
    auto& p = *panel;
    compressorUIClick (p.inputButton);
    compressorUIClick (p.stereoButton);
    struct Case { juce::TextButton* button; const char* tooltip; std::atomic<int>* routed; int detector; };
    const Case cases[] = { { &p.midByMidButton, "Use Mid to compress Mid", &comp.midCompBy, 0 },
                           { &p.midBySideButton, "Use Side to compress Mid", &comp.midCompBy, 1 },
                           { &p.sideByMidButton, "Use Mid to compress Side", &comp.sideCompBy, 0 },
                           { &p.sideBySideButton, "Use Side to compress Side", &comp.sideCompBy, 1 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.tooltip);
        EXPECT_EQ (c.button->getTooltip(), c.tooltip);
        *c.routed = 2;
        // Each case starts from 2, with its row unlit. If the button's own detector were already
        // chosen, the click would switch it off and leave 2.
        p.refreshControls();
        compressorUIClick (*c.button);
        EXPECT_EQ (c.routed->load(), c.detector);
    }
}

TEST_F (CompressorOnScreen, AutoSwitchesGreyOutTheirKnobsAndTheViewIsRemembered)
{
    auto& p = *panel;
    comp.autoRelease.setPlainValue (1.0f);
    comp.autoMakeup.setPlainValue (1.0f);
    p.refreshControls();
    EXPECT_FALSE (p.knobs[6]->isEnabled());
    ASSERT_NE (p.outputMeter.getGainSlider(), nullptr);
    EXPECT_FALSE (p.outputMeter.getGainSlider()->isEnabled());

    compressorUIClick (p.responseButton);
    // The first panel is gone before the second is built, so the view must have been kept outside
    // the panel.
    panel = nullptr;
    CompressorUI again (comp);
    EXPECT_EQ (again.getView(), CompressorUI::View::response);
}

TEST_F (CompressorOnScreen, BelowItsNaturalSizeOnlyTheGraphsShow)
{
    auto& p = *panel;
    // One pixel under the natural width is enough to drop the controls. The transfer curve then
    // shows although the history view is selected, and leaves 20 px at its left: 714 - 20 = 694.
    p.setSize (714, 520);
    EXPECT_EQ (p.historyGraph.getBounds(), juce::Rectangle<int> (0, 0, 714, 520)) << "its scale inside the panel";
    EXPECT_TRUE (p.transferCurve->isVisible());
    EXPECT_EQ (p.transferCurve->getBounds(), juce::Rectangle<int> (20, juce::roundToInt (p.historyGraph.levelToY (0.0f)), 694,
                                                                   520 - juce::roundToInt (p.historyGraph.levelToY (0.0f))));
    p.setSize (715, 520);
    EXPECT_EQ (p.historyGraph.getBounds(), juce::Rectangle<int> (60, 0, 596, 520));
}

TEST_F (CompressorOnScreen, WithASignalRunningTheHistoryAndTheTransferDotsMove)
{
    auto& p = *panel;
    compressorUIClick (p.responseButton);
    comp.threshold.setPlainValue (-24.0f);
    // Lives to the end of the test, and its destructor then sets the shared play head back to
    // stopped for the tests that follow.
    PlayingTransport playing;
    int clock = 0;
    juce::Image image;
    for (int frame = 0; frame < 40; ++frame)
    {
        // 40 frames of 5 blocks at 10 ms each make 2 s of signal. Rendering after each 50 ms lets
        // the graphs take up the values as they arrive.
        compressorUIPlay (comp, 5, clock);
        image = frame == 39 ? kova::test::snapshot (*panel, "signal") : kova::test::render (*panel);
    }
    // The history took one column per meter value: 100 a second for two seconds,
    // less the few still queued; the newest shows the loud end of the swell reduced.
    auto& graph = p.historyGraph;
    EXPECT_NEAR (graph.getWritePosition(), 200, 6);
    // The write position is the next column to fill, so the newest one lies just before it. In
    // historyAt, index 0 is the input level, 1 the output level and 2 the gain change, all in dB.
    const int last = graph.getWritePosition() - 1;
    EXPECT_GT (graph.historyAt (last, 0), -16.0f);
    EXPECT_LT (graph.historyAt (last, 1), graph.historyAt (last, 0) - 2.0f);
    EXPECT_LT (graph.historyAt (last, 2), -2.0f);
    EXPECT_GT (p.transferCurve->getLastInputX(), 0.3f);
    EXPECT_GT (p.transferCurve->getLastOutputY(), 0.2f);
    EXPECT_LT (p.transferCurve->getLastOutputY(), p.transferCurve->getLastInputX()) << "compressed: below the unity line";

    // The curve in the picture: the unity line below the threshold, bent
    // there to the ratio's slope (no knee): above it each dB in gives half a
    // dB out at ratio 0.5. Input runs left to right, output bottom to top, on
    // the curve's own level scale.
    auto& curve = *p.transferCurve;
    ASSERT_TRUE (curve.isVisible());
    comp.knee.setPlainValue (0.0f);
    comp.ratio.setPlainValue (0.5f);
    const auto drawn = kova::test::render (curve);
    const auto stroke = curve.findColour (10020);
    const float threshold = comp.threshold.getPlainValue();
    // The expected points below bend at this threshold, so a different value would make the
    // comparison meaningless.
    ASSERT_FLOAT_EQ (threshold, -24.0f);
    for (const float in : { -50.0f, -36.0f, -12.0f, -3.0f })
    {
        // At -12 dB in, 12 dB above the threshold, the result is -24 + 12 * 0.5 = -18 dB; at -50
        // dB in, the level passes unchanged.
        const float out = in <= threshold ? in : threshold + (in - threshold) * 0.5f;
        // levelFraction grows as the level falls, so it is turned round to put 0 dB at the right
        // edge.
        const int x = juce::roundToInt ((1.0f - TransferCurve::levelFraction (in)) * (float) curve.getWidth());
        const int y = kova::test::rowNearestTo (drawn, x, stroke, 2, curve.getHeight() - 2);
        EXPECT_NEAR ((float) y, curve.levelToY (out), 2.5f) << in << " dB in should leave at " << out << " dB";
    }
}

// The graph lives in an inner scope because its split and info switch are checked in the settings
// after it is destroyed. The split is a float widened to double, so the check compares with
// (double) 0.7f, which differs from 0.7.
TEST (CompressorGraphsTest, DraggingTheHistoryMovesTheThresholdOrTheSeparator)
{
    kova::test::ScopedDataFolders folders;
    CompressorProcessor comp;
    comp.getSettingsTree().setProperty ("graph_separator_prop", 0.9, nullptr);
    juce::Component parent;
    parent.setSize (400, 300);
    {
        CompHistGraph graph (comp);
        EXPECT_FLOAT_EQ (graph.getSeparatorProportion(), 0.9f) << "a stored split is used as stored";
        parent.addAndMakeVisible (graph);
        graph.setSize (400, 300);

        // Grabbing the separator (left edge, info on) limits it to 0.1..0.7.
        ASSERT_TRUE (graph.getInfoButton().getToggleState());
        // The stored split of 0.9 puts the separator at 0.9 * 300 = 270, where the drag starts.
        // Ending at 290 would give about 0.97, so the upper limit of 0.7 applies.
        kova::test::dragOn (graph, { 10.0f, 270.0f }, { 10.0f, 290.0f });
        EXPECT_FLOAT_EQ (graph.getSeparatorProportion(), 0.7f);
        EXPECT_TRUE (graph.needsFullRedraw);

        // Grabbing the threshold line drags the threshold to the level under the pointer.
        comp.threshold.setPlainValue (-15.0f);
        const float y = graph.levelToY (-15.0f);
        // The press is 3 px off the line and still grabs it. The threshold must end at the
        // pointer's own level, without carrying that offset along.
        kova::test::dragOn (graph, { 200.0f, y + 3.0f }, { 200.0f, graph.levelToY (-30.0f) });
        EXPECT_NEAR (comp.threshold.getPlainValue(), -30.0f, 0.5f);

        // Elsewhere a drag changes neither.
        kova::test::dragOn (graph, { 200.0f, 20.0f }, { 200.0f, 60.0f });
        EXPECT_NEAR (comp.threshold.getPlainValue(), -30.0f, 0.5f);
        EXPECT_FLOAT_EQ (graph.getSeparatorProportion(), 0.7f);
        // Switched from its initial on state, so the stored value checked below can only come from
        // this change.
        graph.getInfoButton().setToggleState (false, juce::dontSendNotification);
    }
    // The graph leaves its split and info switch for the next one.
    EXPECT_DOUBLE_EQ ((double) comp.getSettingsTree().getProperty ("graph_separator_prop"), (double) 0.7f);
    EXPECT_FALSE ((bool) comp.getSettingsTree().getProperty ("infoEnabled"));
}

TEST_F (CompressorOnScreen, AThresholdChangeFromAnywhereRedrawsTheWholeHistory)
{
    // With painting paused the request waits for the next paint; otherwise a paint
    // landing before the check would consume it and the test would race.
    shared->editorPainting = false;
    // Cleared after painting is paused, so a request left over from building the panel cannot
    // satisfy the wait below.
    panel->historyGraph.needsFullRedraw = false;
    comp.threshold.setPlainValue (-33.0f);
    // The request arrives through the message loop, so the loop has to run before the flag can be
    // seen.
    EXPECT_TRUE (kova::test::runMessageLoopUntil ([this] { return panel->historyGraph.needsFullRedraw; }));
}

TEST_F (CompressorOnScreen, TheEditorFramesTheCompressorPanelAsAMiniView)
{
    // createEditor hands over ownership, and the editor is destroyed at the end of the test,
    // before the fixture's processor.
    std::unique_ptr<juce::AudioProcessorEditor> editor (comp.createEditor());
    auto* frame = dynamic_cast<AP_Editor*> (editor.get());
    ASSERT_NE (frame, nullptr);
    auto* content = dynamic_cast<CompressorUI*> (frame->getContent());
    ASSERT_NE (content, nullptr);
    EXPECT_TRUE ((bool) content->getProperties().getWithDefault ("miniview", false));
    EXPECT_EQ (&content->compressor, &comp);
}

TEST (CompressorGraphsTest, TheTransferPointFollowsTheRawLevelQueues)
{
    kova::test::ScopedDataFolders folders;
    CompressorProcessor comp;
    std::unique_ptr<TransferCurve> curve (comp.createTransferCurve());
    curve->setSize (300, 200);
    // Writes linear sample levels in pairs, so the input and output queues stay equally long.
    auto offer = [&comp] (int count, float in, float out)
    {
        for (int i = 0; i < count; ++i)
        {
            comp.rawInputQueue->write (&in, 1);
            comp.rawOutputQueue->write (&out, 1);
        }
    };
    // Repeats the curve's level scale by hand, counted from the bottom-left corner. A sample of
    // 0.5 is -6.02 dB and gives about 0.784; 0.25 is -12.04 dB and gives about 0.657.
    auto fraction = [] (float db) { return 1.0f - std::pow (-db / 60.0f, 1.0f / 1.5f); };

    offer (10, 0.5f, 0.25f);
    kova::test::render (*curve);
    EXPECT_NEAR (curve->getLastInputX(), fraction (-6.02f), 1.0e-3f);
    EXPECT_NEAR (curve->getLastOutputY(), fraction (-12.04f), 1.0e-3f);
    EXPECT_EQ (comp.rawInputQueue->getNumReady(), 0);

    offer (4, 0.0f, 0.0f); // too few to draw: they wait
    kova::test::render (*curve);
    EXPECT_NEAR (curve->getLastInputX(), fraction (-6.02f), 1.0e-3f);
    // Four values are left in the queue and the point stays put. The next one makes five, which is
    // enough to move it.
    EXPECT_EQ (comp.rawInputQueue->getNumReady(), 4);

    offer (1, 0.0f, 0.0f); // silence sits in the bottom-left corner
    kova::test::render (*curve);
    EXPECT_FLOAT_EQ (curve->getLastInputX(), 0.0f);
    EXPECT_FLOAT_EQ (curve->getLastOutputY(), 0.0f);
}
