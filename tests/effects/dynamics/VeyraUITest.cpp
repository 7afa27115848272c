/*
 * Tests the VeyraUI editor: where its parts stand, how clicks and drags reach the processor, and
 * what it draws for a running signal. Layout and drag tests build the editor directly on the
 * fixture's processor, while tests that need painting or refreshes open it in a desktop window
 * through openWindow. Changes travel both ways: a control writes to the processor at once, but the
 * curve graph follows later from the message loop, so those checks wait for it. Audio is pushed in
 * by play and drawn by render, which empties the queues between the two.
 */
#include <gtest/gtest.h>

#include "effects/dynamics/VeyraAP.h"
#include "effects/dynamics/VeyraUI.h"
#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "support/TestEnvironment.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
constexpr double veyraUIRate = 48000.0;
constexpr int veyraUIBlockSize = 480;

class VeyraUITest : public ::testing::Test
{
protected:
    void SetUp() override { veyra.prepareToPlay (veyraUIRate, veyraUIBlockSize); }

    // A sine whose level swells and falls, so the history has a shape.
    void play (int blocks, float peak = 0.5f)
    {
        // The buffer is refilled for every block because the processor overwrites it in place.
        juce::AudioBuffer<float> buffer (2, veyraUIBlockSize);
        juce::MidiBuffer midi;
        for (int b = 0; b < blocks; ++b)
        {
            // The level swings between 0.1 and 1 times the peak. Dividing the phase by the block
            // size gives the whole block number, so the level is constant within a block and one
            // swell takes about 126 blocks, or 1.26 s.
            const float level = peak * (0.55f + 0.45f * (float) std::sin (0.05 * (phase / veyraUIBlockSize)));
            // The phase is a member and runs on between calls, so consecutive calls to play form
            // one continuous tone.
            for (int i = 0; i < veyraUIBlockSize; ++i, ++phase)
            {
                const float x = level * (float) std::sin (juce::MathConstants<double>::twoPi * 440.0 * (double) phase / veyraUIRate);
                buffer.setSample (0, i, x);
                buffer.setSample (1, i, x);
            }
            veyra.processBlock (buffer, midi);
        }
    }

    // The editor in its frame in a desktop window, once it paints on screen.
    VeyraUI* openWindow()
    {
        // The created editor is an outer frame and VeyraUI sits two levels down inside it, hence
        // the search. The frame owns what is returned, so the pointer is valid only until
        // TearDown. A null result means that the editor was not found or never became active on
        // screen, so callers must check it.
        frame.reset (veyra.createEditor());
        frame->addToDesktop (0);
        frame->setVisible (true);
        VeyraUI* editor = nullptr;
        for (auto* child : frame->getChildren())
            for (auto* inner : child->getChildren())
                if (auto* found = dynamic_cast<VeyraUI*> (inner))
                    editor = found;
        if (editor != nullptr && ! kova::test::runMessageLoopUntil ([&] { return editor->historyGraph.isActiveOnScreen(); }))
            return nullptr;
        return editor;
    }

    void TearDown() override
    {
        // The window is closed and the editor deleted while the processor still exists; an editor
        // refers to its processor and must go first.
        if (frame != nullptr)
            frame->removeFromDesktop();
        frame.reset();
    }

    kova::test::ScopedDataFolders folders;
    VeyraAP veyra;
    std::unique_ptr<juce::AudioProcessorEditor> frame;
    long phase = 0;
};

TEST_F (VeyraUITest, TheLargeViewPlacesItsPartsAroundTheHistoryAndItsCurveOverTheLevelBand)
{
    // A stored separator would move the curve graph, so it is removed to make the editor start at
    // its default of 0.15.
    veyra.getSettingsTree().removeProperty ("graph_separator_prop", nullptr);
    VeyraUI editor (veyra);
    ASSERT_EQ (editor.getBounds(), juce::Rectangle<int> (0, 0, 700, 450));
    // There is one knob for each parameter, so a knob can be looked up by index, as with the Mix
    // knob below.
    ASSERT_EQ (editor.knobs.size(), veyra.getNumParams());
    EXPECT_EQ (editor.fftBand.getBounds(), juce::Rectangle<int> (0, 0, 636, 30));
    EXPECT_EQ (editor.auditionButton.getBounds(), juce::Rectangle<int> (660, 5, 20, 20));
    EXPECT_EQ (editor.historyGraph.getBounds(), juce::Rectangle<int> (0, 38, 636, 416));
    EXPECT_EQ (editor.inputMeter.getBounds(), juce::Rectangle<int> (640, 42, 30, 205));
    EXPECT_EQ (editor.outputMeter.getBounds(), juce::Rectangle<int> (670, 42, 30, 205));
    EXPECT_EQ (editor.autoMakeupButton.getBounds(), juce::Rectangle<int> (670, 251, 30, 15));
    EXPECT_EQ (editor.knobs[1]->getBounds(), juce::Rectangle<int> (640, 270, 60, 50)) << "the Mix knob";
    EXPECT_EQ (editor.limiterControl.getBounds(), juce::Rectangle<int> (640, 324, 60, 126));
    EXPECT_EQ (editor.morphContainer.getBounds(), juce::Rectangle<int> (226, 371, 120, 75));
    EXPECT_EQ (editor.controlContainer.getBounds(), juce::Rectangle<int> (354, 371, 200, 75));
    EXPECT_TRUE (editor.getProperties()["miniview"]);

    // The curve graph spans 0..-60 dB of the history's level band, so the
    // two share their level scale.
    const float s = editor.historyGraph.getSeparatorProportion();
    // Asserted because the numbers below build on it: 416 * 0.15 + 10 puts 0 dB at y = 72.4, so
    // the curve graph starts 72 pixels down and ends at 406, where -60 dB lies.
    ASSERT_FLOAT_EQ (s, 0.15f);
    auto& history = editor.historyGraph;
    EXPECT_NEAR (history.levelToY (0.0f), 416.0f * s + 10.0f, 1e-3f);
    EXPECT_NEAR (history.levelToY (-60.0f), 406.0f, 1e-3f);
    EXPECT_NEAR (history.gainToY (60.0f), 4.0f, 1e-3f);
    EXPECT_NEAR (history.gainToY (-60.0f), 416.0f * s - 16.0f, 1e-3f);
    EXPECT_EQ (editor.curveGraph.getBounds(), juce::Rectangle<int> (20, 38 + 72, 424, 406 - 72));
    const auto& curve = editor.curveGraph;
    // Component bounds are whole pixels while the level scale is not, so the two graphs may differ
    // by a pixel or so after rounding.
    for (float db : { -3.0f, -24.0f, -48.0f })
        EXPECT_NEAR (curve.getY() + curve.levelToY (db), history.getY() + history.levelToY (db), 1.5f) << db;

    // The small view: only the history and the curve, filling the panel, the
    // history's scale inside it and the curve right of the scale.
    editor.setSize (500, 300);
    EXPECT_EQ (editor.historyGraph.getBounds(), juce::Rectangle<int> (0, 0, 500, 300));
    // 300 * 0.15 + 10 = 55, so the curve graph is 245 pixels high here. The separator keeps its
    // share of the height when the panel shrinks.
    const int top = juce::roundToInt (300.0f * s + 10.0f);
    EXPECT_EQ (editor.curveGraph.getBounds(), juce::Rectangle<int> (20, top, 480, 300 - top));
    EXPECT_TRUE (editor.historyGraph.isVisible() && editor.curveGraph.isVisible());
    // The casts give the list a single element type; pointers to different component classes would
    // not let the compiler deduce one.
    for (juce::Component* hidden : { (juce::Component*) &editor.limiterControl, (juce::Component*) &editor.controlContainer,
                                     (juce::Component*) &editor.morphContainer, (juce::Component*) &editor.fftBand,
                                     (juce::Component*) &editor.inputMeter, (juce::Component*) &editor.outputMeter,
                                     (juce::Component*) &editor.auditionButton, (juce::Component*) &editor.autoMakeupButton,
                                     (juce::Component*) editor.knobs[1] })
        EXPECT_FALSE (hidden->isVisible()) << hidden->getName();
    EXPECT_EQ (editor.morphContainer.getBounds(), juce::Rectangle<int> (226, 371, 120, 75)) << "floating panels keep their place";

    // Back at full size everything shows again where it was.
    editor.setSize (700, 450);
    for (juce::Component* shown : { (juce::Component*) &editor.limiterControl, (juce::Component*) &editor.controlContainer,
                                    (juce::Component*) &editor.morphContainer, (juce::Component*) &editor.fftBand,
                                    (juce::Component*) &editor.inputMeter, (juce::Component*) editor.knobs[1] })
        EXPECT_TRUE (shown->isVisible()) << shown->getName();
    EXPECT_EQ (editor.limiterControl.getBounds(), juce::Rectangle<int> (640, 324, 60, 126));
    EXPECT_EQ (editor.historyGraph.getBounds(), juce::Rectangle<int> (0, 38, 636, 416));
}

TEST_F (VeyraUITest, BankButtonsChooseTheBankThatTheCurveGraphEditsAndMorphSwitchSetsTheProcessor)
{
    VeyraUI editor (veyra);
    auto& morph = editor.morphContainer;
    EXPECT_EQ (editor.curveGraph.getBank(), 0);
    EXPECT_TRUE (morph.aButton.getToggleState());

    // Set silently and then clicked by hand, so the handler runs exactly once and finds the new
    // state in place.
    morph.enabledButton.setToggleState (true, juce::dontSendNotification);
    morph.enabledButton.onClick();
    EXPECT_TRUE (veyra.morph.isEnabled());
    // The fallback is the opposite of what is expected, here and in the checks below, so a
    // property that is missing cannot pass.
    EXPECT_TRUE ((bool) veyra.getStateProperty ("morphEnabled", false));
    EXPECT_TRUE (morph.aButton.isEnabled() && morph.bButton.isEnabled() && morph.morphKnob.isEnabled());

    morph.bButton.onClick();
    EXPECT_TRUE (veyra.isBankBSelected());
    EXPECT_TRUE ((bool) veyra.getStateProperty ("bankB", false));
    EXPECT_FALSE (morph.aButton.getToggleState());
    // The processor changes at once, but the graph takes over the bank from the message loop, so
    // the test has to let it run.
    ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] { return editor.curveGraph.getBank() == 1; }));

    morph.aButton.onClick();
    EXPECT_FALSE (veyra.isBankBSelected());
    EXPECT_FALSE ((bool) veyra.getStateProperty ("bankB", true));
    ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] { return editor.curveGraph.getBank() == 0; }));

    morph.enabledButton.setToggleState (false, juce::dontSendNotification);
    morph.enabledButton.onClick();
    EXPECT_FALSE (veyra.morph.isEnabled());
    EXPECT_FALSE ((bool) veyra.getStateProperty ("morphEnabled", true));
    // False only if not one of the three is enabled.
    EXPECT_FALSE (morph.aButton.isEnabled() || morph.bButton.isEnabled() || morph.morphKnob.isEnabled());
}

TEST_F (VeyraUITest, AuditionButtonSetsBandOnlyAndTheSpectrumStripDragsTheBand)
{
    VeyraUI editor (veyra);
    editor.auditionButton.setToggleState (true, juce::dontSendNotification);
    editor.auditionButton.onClick();
    EXPECT_TRUE (veyra.bandOnly.load());

    veyra.loCrossover.setValueNormalised (0.3f, true);
    veyra.hiCrossover.setValueNormalised (0.6f, true);
    auto& band = editor.fftBand;
    // Positions along the strip are fractions of its width and match the normalised edge values,
    // so a drag over a tenth of the width moves an edge by 0.1.
    const float w = (float) band.getWidth();
    // Right from the middle moves both edges together.
    kova::test::dragOn (band, { 0.45f * w, 15.0f }, { 0.45f * w + 0.1f * w, 15.0f });
    EXPECT_NEAR (veyra.loCrossover.getPlainValueNormalised(), 0.4f, 0.005f);
    EXPECT_NEAR (veyra.hiCrossover.getPlainValueNormalised(), 0.7f, 0.005f);

    // Dragging the left edge far right stops 0.01 short of the right edge.
    kova::test::dragOn (band, { 0.4f * w, 15.0f }, { w, 15.0f });
    EXPECT_NEAR (veyra.loCrossover.getPlainValueNormalised(), 0.69f, 0.005f);
    EXPECT_NEAR (veyra.hiCrossover.getPlainValueNormalised(), 0.7f, 0.005f);

    // Down widens the band around its middle.
    veyra.loCrossover.setValueNormalised (0.3f, true);
    veyra.hiCrossover.setValueNormalised (0.6f, true);
    // Only the height changes: 40 pixels down move each edge outwards by 0.1, and the middle stays
    // at 0.45.
    kova::test::dragOn (band, { 0.45f * w, 5.0f }, { 0.45f * w, 45.0f });
    EXPECT_NEAR (veyra.loCrossover.getPlainValueNormalised(), 0.2f, 0.005f);
    EXPECT_NEAR (veyra.hiCrossover.getPlainValueNormalised(), 0.7f, 0.005f);
}

TEST_F (VeyraUITest, TheSeparatorDragMovesTheCurveGraphAndIsKeptAndTheZoomSetsTheHistoryRate)
{
    {
        // This editor lives in its own scope so that it is gone before the second one is made,
        // which can then learn the separator only from what was stored.
        VeyraUI editor (veyra);
        auto& history = editor.historyGraph;
        const float h = (float) history.getHeight();
        // The press must land on the separator, at 0.15 of the height by default; it then follows
        // the pointer to 0.3.
        kova::test::dragOn (history, { 10.0f, 0.15f * h }, { 10.0f, 0.3f * h });
        EXPECT_NEAR (history.getSeparatorProportion(), 0.3f, 0.01f);
        // The curve graph has to move along, or its level scale would no longer line up with the
        // history's.
        EXPECT_EQ (editor.curveGraph.getY(), history.getY() + juce::roundToInt (history.levelToY (0.0f)));
        // Far below the separator nothing moves it.
        kova::test::dragOn (history, { 10.0f, 0.8f * h }, { 10.0f, 0.9f * h });
        EXPECT_NEAR (history.getSeparatorProportion(), 0.3f, 0.01f);

        // The button is reached by its place among the children, so the cast and the check after
        // it catch a changed order.
        auto* zoomButton = dynamic_cast<VeyraUI::HistoryGraph::ZoomButton*> (history.getChildComponent (1));
        ASSERT_NE (zoomButton, nullptr);
        auto& zoom = *zoomButton;
        kova::test::dragOn (zoom, { 5.0f, 5.0f }, { 9.0f, 5.0f });
        EXPECT_FLOAT_EQ (veyra.historyRateHz.load(), 800.0f);
        // The second drag starts from the 800 Hz set by the first and shows that pulling down
        // lowers the rate.
        kova::test::dragOn (zoom, { 5.0f, 5.0f }, { 5.0f, 100.0f });
        EXPECT_FLOAT_EQ (veyra.historyRateHz.load(), 20.0f);
    }
    // The next editor starts from the stored separator.
    VeyraUI editor (veyra);
    EXPECT_NEAR (editor.historyGraph.getSeparatorProportion(), 0.3f, 0.01f);
}

TEST_F (VeyraUITest, SnapshotOfTheEditorWithBothBanksAndASignalRunning)
{
    // A missing display counts as a failure and not as a skip, so a run without one cannot look
    // like a pass.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_FAIL() << "window tests need a display: run them under xvfb-run";
    // Bank B a harder curve than A, morphing halfway, so both banks show.
    auto& curveB = veyra.curveBanks[1];
    {
        const juce::ScopedLock lock (curveB.getLock());
        curveB.getPoints().clear();
        for (auto [in, out] : { std::pair { -60.0f, -60.0f }, { -30.0f, -30.0f }, { 0.0f, -20.0f } })
        {
            auto* point = curveB.getPoints().add (new CurvePoint());
            point->x = (in + 60.0f) / 60.0f;
            point->y = (out + 60.0f) / 60.0f;
        }
    }
    // The table has to be rebuilt after the points are replaced, as the processor's gain would not
    // otherwise be known to match the new curve.
    veyra.buildCurveTable (1);
    // The stored property and the processor's own switch are both set before the editor is
    // created, so it opens with morphing on.
    veyra.setStateProperty ("morphEnabled", true);
    veyra.morph.setEnabled (true);
    veyra.morph.setPlainValue (50.0f);

    auto* editor = openWindow();
    ASSERT_NE (editor, nullptr);

    // The history takes the queued values once they are there, and the curve
    // graph's trail takes the raw levels.
    for (int round = 0; round < 6; ++round)
    {
        // 60 blocks are 0.6 s of signal. Playing and drawing in turns lets the editor empty the
        // queues before more values arrive; six rounds cover almost three swells.
        play (60);
        kova::test::render (*frame);
    }
    EXPECT_GT (editor->historyGraph.getWritePosition(), 0) << "the history advanced";
    EXPECT_EQ (veyra.rawInputQueue->getNumReady(), 0) << "the curve graph read the dots";
    EXPECT_FALSE (editor->curveGraph.getMorphPath().isEmpty());
    EXPECT_FALSE (editor->curveGraph.getGhostPath().isEmpty());

    // The level traces stand in the level band right of the curve graph, at
    // the height their level gives: 20 dB less moves their top well down.
    const auto history = editor->historyGraph.getScreenBounds() - frame->getScreenPosition();
    // Screen positions are made relative to the frame, because the snapshot's pixels are counted
    // from its corner.
    const auto curve = editor->curveGraph.getScreenBounds() - frame->getScreenPosition();
    const int bandTop = history.getY() + (int) editor->historyGraph.levelToY (0.0f);
    const int bandBottom = history.getY() + (int) editor->historyGraph.levelToY (-60.0f);
    // Over the columns, the highest bright row in the band: its tenth
    // percentile is where the loudest moments of the trace stand.
    auto traceTop = [&] (const juce::Image& image)
    {
        std::vector<int> tops;
        // Looks only right of the curve graph, where nothing but the history stands in this band,
        // and keeps four pixels away from both borders.
        for (int x = curve.getRight() + 4; x < history.getRight() - 4; x += 2)
            for (int y = bandTop; y < bandBottom; ++y)
                if (image.getPixelAt (x, y).getBrightness() > 0.6f)
                {
                    // Rows count downwards, so the first bright pixel found is the highest in its
                    // column and the rest of the column can be left out.
                    tops.push_back (y);
                    break;
                }
        // Too few columns with a trace make a percentile meaningless; -1 lies outside the image
        // and fails the caller's check.
        if (tops.size() < 10)
            return -1;
        // Puts the tenth percentile in its place without sorting the rest. A few stray bright
        // pixels near the top cannot decide the result, as they could with a plain minimum.
        std::nth_element (tops.begin(), tops.begin() + (long) tops.size() / 10, tops.end());
        return tops[tops.size() / 10];
    };
    const int loudTop = traceTop (kova::test::snapshot (*frame));
    ASSERT_GE (loudTop, 0) << "the history shows the signal";

    for (int round = 0; round < 12; ++round)
    {
        // A peak of 0.05 against the earlier 0.5 is 20 dB less. Twice as many rounds are played so
        // that the quiet signal takes the place of the loud one in the history.
        play (60, 0.05f);
        kova::test::render (*frame);
    }
    const int quietTop = traceTop (kova::test::snapshot (*frame));
    ASSERT_GE (quietTop, 0) << "the history shows the quieter signal";
    // A larger y is lower on screen. The limit is a twentieth of the band's height, or 3 dB on its
    // 60 dB scale, well under the 20 dB change at the input.
    EXPECT_GT (quietTop - loudTop, (bandBottom - bandTop) / 20)
        << "20 dB less draws the traces lower: " << loudTop << " then " << quietTop << " in " << bandTop << ".." << bandBottom;
}

TEST_F (VeyraUITest, SwitchingMorphOffSelectsBankAAtTheNextRefresh)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_FAIL() << "window tests need a display: run them under xvfb-run";
    veyra.setStateProperty ("morphEnabled", true);
    veyra.morph.setEnabled (true);
    auto* editor = openWindow();
    ASSERT_NE (editor, nullptr);
    auto& morph = editor->morphContainer;
    morph.bButton.onClick();
    // Bank B has to be in use in the graph first, or the return to bank A below would prove
    // nothing.
    ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] { return editor->curveGraph.getBank() == 1; }));

    morph.enabledButton.setToggleState (false, juce::dontSendNotification);
    morph.enabledButton.onClick();
    EXPECT_TRUE (veyra.isBankBSelected()) << "not before the refresh";
    // Change messages are delivered later from the message loop, so the refresh takes effect only
    // during the wait that follows.
    veyra.sendChangeMessage();
    ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] { return editor->curveGraph.getBank() == 0; }));
    EXPECT_FALSE (veyra.isBankBSelected());
    // Button A shows the bank in use although it cannot be clicked while morphing is off.
    EXPECT_TRUE (morph.aButton.getToggleState());
    EXPECT_FALSE (morph.aButton.isEnabled());
    EXPECT_FALSE (editor->peakButton.isVisible());
}
} // namespace
