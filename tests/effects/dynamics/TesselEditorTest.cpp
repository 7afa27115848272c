/*
 * Drives the equaliser's graph, limiter strip and whole editor as live components in a desktop
 * window and checks that processor and picture agree. The fixture holds one processor, the shared
 * data and the window; a test builds its view on that processor, adds it to the window, acts
 * through mouse events, menu results, sliders or buttons, then reads back parameters, bounds or
 * pixels. Tests that read response curves first play noise through the processor. Views are built
 * and released inside the test body, while the processor still exists. Asynchronous clicks and
 * repaints take effect once the message loop has run, hence the waits.
 */
#include <gtest/gtest.h>

#include "effects/dynamics/TesselEQAP.h"
#include "effects/dynamics/TesselEditor.h"
#include "services/MySharedData.h"
#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "support/TestEnvironment.h"
#include "ui/AP_Layout.h"
#include "ui/ModLinkViewer.h"

#include <cmath>

namespace
{
// The editor's pieces in a desktop window where editors count as painted.
class TesselOnScreen : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip leaves SetUp here and the test body does not run, yet googletest still calls
        // TearDown. Restoring the flag works even then, because paintingBefore was read when the
        // fixture was constructed.
        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
            GTEST_SKIP() << "no display";
        // The flag sits in data shared beyond this fixture, so it is changed for the length of one
        // test and put back in TearDown.
        shared->editorPainting = true;
        window.setSize (820, 420);
        window.addToDesktop (0);
        window.setVisible (true);
    }

    void TearDown() override
    {
        // Detaches children without deleting them. Views that were locals of the test are already
        // destroyed by now and, being JUCE components, took themselves out of their parent.
        window.removeAllChildren();
        shared->editorPainting = paintingBefore;
    }

    // Noise through the equaliser, so the analysers and curves have something to show.
    void play (int blocks)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        for (int b = 0; b < blocks; ++b)
        {
            // Refilled for each block because processBlock works in place and leaves its output in
            // the buffer. nextFloat gives 0 up to just under 1, so the samples lie between -0.1
            // and 0.1, drawn separately for each channel.
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (c, i, 0.2f * (random.nextFloat() - 0.5f));
            eq.processBlock (buffer, midi);
        }
    }

    // Member order matters: the folders are set up before the shared data and the processor are
    // created and outlive both, and paintingBefore can be read because shared is initialised
    // before it.
    kova::test::ScopedDataFolders folders;
    std::shared_ptr<MySharedData> shared = getSharedData();
    bool paintingBefore = shared->editorPainting.load();
    juce::Component window;
    TesselEQAP eq;
    // The fixed seed makes the noise the same in each run, so curve and pixel checks see
    // repeatable input.
    juce::Random random { 3 };
};

TEST_F (TesselOnScreen, DraggingABandMovesItsFrequencyAndSecondParameter)
{
    ParaFreqGraph graph (eq);
    graph.setBounds (0, 0, 700, 400);
    window.addAndMakeVisible (graph);

    const auto from = graph.getBandPosition (1, true);
    // Screen y grows downwards, so subtracting 60 drags the node up while adding 120 drags it to
    // the right.
    const juce::Point<float> to (from.x + 120.0f, from.y - 60.0f);
    const float freqBefore = eq.bandParameter (1, 0).getPlainValue();
    kova::test::dragOn (graph, from, to);

    EXPECT_EQ (graph.getActiveBand(), 1);
    EXPECT_EQ (eq.getSelectedBand(), 1);
    // getValue is the normalised value, directly comparable with the graph's proportion;
    // getPlainValue further down is in the parameter's own unit.
    EXPECT_NEAR (eq.bandParameter (1, 0).getValue(), graph.xToProportion (to.x), 1e-3f);
    EXPECT_NEAR (eq.bandParameter (1, 1).getValue(), graph.yToProportion (to.y), 1e-3f);
    EXPECT_GT (eq.bandParameter (1, 0).getPlainValue(), freqBefore * 1.5f) << "to the right is higher";
    // The node follows to where the pointer let go.
    EXPECT_NEAR (graph.getBandPosition (1, true).x, to.x, 1.5f);
    EXPECT_NEAR (graph.getBandPosition (1, true).y, to.y, 1.5f);
    EXPECT_NEAR (eq.bandParameter (0, 0).getPlainValue(), 94.4f, 0.2f) << "other bands stay";
}

TEST_F (TesselOnScreen, DoubleClickOnFreeSpacePlacesTheNextBandThereAndOnANodeOnlySelects)
{
    ParaFreqGraph graph (eq);
    graph.setBounds (0, 0, 700, 400);
    window.addAndMakeVisible (graph);

    auto doubleClick = [&graph] (juce::Point<float> at)
    {
        const auto source = juce::Desktop::getInstance().getMainMouseSource();
        const auto now = juce::Time::getCurrentTime();
        // The event goes straight to the handler, with a click count of 2 and no drag, so no real
        // pointer movement or preceding mouse-down is involved.
        graph.mouseDoubleClick (juce::MouseEvent (source, at, juce::ModifierKeys::leftButtonModifier, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                                  &graph, &graph, now, at, now, 2, false));
    };

    const juce::Point<float> free (600.0f, 100.0f);
    doubleClick (free);
    // Bands 0 to 3 are placed from the start, so the next one is index 4. Band 5 is checked after
    // both double clicks to show that the first placed a single band and the second none.
    EXPECT_TRUE (eq.getBand (4).placed.load() && eq.getBand (4).enabled.load());
    EXPECT_EQ (graph.getActiveBand(), 4);
    EXPECT_NEAR (eq.bandParameter (4, 0).getValue(), graph.xToProportion (free.x), 1e-3f);
    EXPECT_FALSE (eq.getBand (5).placed.load());

    doubleClick (graph.getBandPosition (2, true));
    EXPECT_EQ (graph.getActiveBand(), 2);
    EXPECT_FALSE (eq.getBand (5).placed.load()) << "a node is only selected";
}

TEST_F (TesselOnScreen, TheLevelWindowWidensAtOnceAndEasesBackAfterThirtyFrames)
{
    ParaFreqGraph graph (eq);
    graph.setBounds (0, 0, 700, 400);
    graph.updateLevelWindow();
    // The top is the highest level plus a tenth of its distance to the bottom, with 24 dB as the
    // least level: 24 + (24 + 24) * 0.1 = 28.8.
    EXPECT_NEAR (graph.getTop(), 28.8f, 0.01f);
    EXPECT_NEAR (graph.getBottom(), -24.0f, 0.01f);

    auto& boost = eq.bandParameter (0, 1);
    boost.setPlainValue (24.0f);
    graph.updateLevelWindow();
    // By the same formula 31.44 belongs to a level of 26.4 dB, since 26.4 + 50.4 * 0.1 = 31.44;
    // that is the boost of 24 plus a tenth. One update is enough to widen.
    EXPECT_NEAR (graph.getTop(), 31.44f, 0.01f);

    boost.setPlainValue (0.0f);
    // These 29 updates stay one short of the thirty frames the window is held, so the top must not
    // have moved yet. The 200 further updates leave ample room for the gradual return.
    for (int frame = 0; frame < 29; ++frame)
        graph.updateLevelWindow();
    EXPECT_NEAR (graph.getTop(), 31.44f, 0.01f) << "held";
    for (int frame = 0; frame < 200; ++frame)
        graph.updateLevelWindow();
    EXPECT_NEAR (graph.getTop(), 28.8f, 0.01f) << "eased back";
}

// The window's top follows the curve's highest level (the curve's y is its
// level): a deep notch leaves it at 24 dB plus a tenth of the span, a +40 dB
// curve lifts it so the curve stays inside the graph.
TEST_F (TesselOnScreen, TheLevelWindowTopFollowsTheHighestLevelOfTheCurve)
{
    eq.prepareToPlay (48000.0, 512);
    // With the other bands neither placed nor enabled, band 0 alone shapes the whole curve.
    for (int b = 1; b < TesselEQAP::numBands; ++b)
        eq.getBand (b).placed = eq.getBand (b).enabled = false;
    eq.setBandMode (0, FilterModes::notch);
    eq.bandParameter (0, 0).setPlainValue (1000.0f);
    eq.bandParameter (0, 1).setValueNormalised (0.5f, false); // its node at 0 dB
    play (40);

    ParaFreqGraph graph (eq);
    graph.setBounds (0, 0, 700, 400);
    graph.refreshCurves (700);
    // Because y is the level, the bounds' getY is the lowest level and getBottom the highest, the
    // reverse of how they read on screen.
    ASSERT_LT (eq.getResponsePath (-1).getBounds().getY(), -30.0f) << "a deep notch";
    EXPECT_NEAR (graph.getTop(), 28.8f, 0.01f);
    EXPECT_NEAR (graph.getBottom(), -24.0f, 0.01f);

    // Two peaks of +20 dB at the same frequency add up in decibels to about +40. The top then
    // becomes 40 + (40 + 24) * 0.1 = 46.4.
    for (int b : { 0, 1 })
    {
        eq.getBand (b).placed = eq.getBand (b).enabled = true;
        eq.setBandMode (b, FilterModes::peak);
        eq.bandParameter (b, 0).setPlainValue (1000.0f);
        eq.bandParameter (b, 1).setPlainValue (20.0f);
    }
    play (40);
    graph.refreshCurves (700);
    const float highest = eq.getResponsePath (-1).getBounds().getBottom();
    ASSERT_NEAR (highest, 40.0f, 1.0f);
    EXPECT_NEAR (graph.getTop(), highest + (highest + 24.0f) * 0.1f, 0.01f);
    EXPECT_NEAR (graph.getBottom(), -24.0f, 0.01f);
    // The peak's top lies within the graph, a tenth of the span below its top edge.
    EXPECT_NEAR ((1.0f - (highest - graph.getBottom()) / (graph.getTop() - graph.getBottom())) * 400.0f,
                 400.0f * 0.1f / 1.1f, 0.5f);
}

// A node's menu holds the link viewer (11) and the keyboard trigger (223) for
// both of its parameters, and choosing them opens the viewer of that
// parameter for the frame's processor at the pointer, or arms key learning.
TEST_F (TesselOnScreen, TheNodeMenuOpensTheLinkViewerAndLearnsAKey)
{
    // A lambda cannot name itself, so it receives itself as self to descend into submenus. Entries
    // with ID 0 are left out, as JUCE reserves that ID for items that return no choice.
    auto collect = [] (const juce::PopupMenu& menu, auto& self, juce::Array<int>& ids) -> void
    {
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            if (it.getItem().subMenu != nullptr)
                self (*it.getItem().subMenu, self, ids);
            else if (it.getItem().itemID != 0)
                ids.add (it.getItem().itemID);
        }
    };

    // Deliberately a different object from eq, so the getProcessor check below can tell the
    // frame's processor from the one the graph edits.
    TesselEQAP owner; // the processor of the frame around the graph
    AP_Layout layout (nullptr, &owner);
    layout.setBounds (0, 0, 800, 400);
    auto* graph = new ParaFreqGraph (eq);
    graph->setBounds (0, 0, 700, 300);
    layout.addAndMakeVisible (graph);
    window.addAndMakeVisible (layout);

    const auto menu = graph->buildParameterMenus (2);
    juce::Array<int> ids;
    collect (menu, collect, ids);
    // Each parameter's codes are shifted by its own offset, which keeps the same code distinct for
    // both parameters within one menu.
    for (int offset : { ParaFreqGraph::xMenuOffset, ParaFreqGraph::yMenuOffset })
        for (int code : { 11, 12, 221, 222, 223 })
            EXPECT_TRUE (ids.contains (offset + code)) << offset << " + " << code;
    juce::StringArray titles;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        titles.add (it.getItem().text);
    // Titles count bands from one, so index 2 reads as 3.
    EXPECT_EQ (titles.joinIntoString (","), "Freq 3,Res 3");

    auto& second = eq.bandParameter (2, 1);
    ASSERT_FALSE (second.isLearningKey());
    graph->handleMenuResult (2, ParaFreqGraph::yMenuOffset + 223);
    EXPECT_TRUE (second.isLearningKey());
    EXPECT_FALSE (eq.bandParameter (2, 0).isLearningKey());
    // Disarms learning again so the parameter does not stay waiting for a key during the rest of
    // the test.
    second.setLearningKey (false);

    auto findViewer = []() -> ModLinkViewer*
    {
        for (int i = juce::Desktop::getInstance().getNumComponents(); --i >= 0;)
            if (auto* viewer = dynamic_cast<ModLinkViewer*> (juce::Desktop::getInstance().getComponent (i)))
                return viewer;
        return nullptr;
    };
    // No viewer may be open beforehand, otherwise the search after the menu call could return an
    // old one.
    ASSERT_EQ (findViewer(), nullptr);
    graph->handleMenuResult (2, ParaFreqGraph::xMenuOffset + 11);
    // The viewer is a desktop window without a parent, so the test takes ownership and deletes it,
    // before the layout and the owner it points to go away.
    std::unique_ptr<ModLinkViewer> viewer (findViewer());
    ASSERT_NE (viewer, nullptr);
    EXPECT_EQ (viewer->getParameter(), &eq.bandParameter (2, 0));
    EXPECT_EQ (viewer->getProcessor(), &owner);
    const auto mouse = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt();
    // The viewer opens 10 px left of and above the pointer: with the pointer at (300, 200) it sits
    // at (290, 190).
    EXPECT_EQ (viewer->getScreenPosition(), mouse - juce::Point<int> (10, 10));

    graph->handleMenuResult (2, ParaFreqGraph::yMenuOffset + 9999); // the menu's own range: nothing
    EXPECT_EQ (findViewer(), viewer.get());
    viewer.reset();
    // Taken out of the layout first, then deleted by hand, since the graph was created with new
    // and addAndMakeVisible does not take ownership.
    layout.removeChildComponent (graph);
    delete graph;
}

TEST_F (TesselOnScreen, OpeningTheLimiterStripWritesNothingAndTheUsersChangesDo)
{
    eq.outputLimiter.setThreshold (0.0f); // outside the strip's range
    eq.outputLimiter.setAttack (250.0f);
    eq.outputLimiter.setRelease (10000.0f);
    // Set before the strip exists because its knobs convert between the limiter's samples and
    // milliseconds with this rate.
    shared->preparedSampleRate = 48000.0f;

    LimiterControl strip (eq.outputLimiter);
    strip.setBounds (0, 0, 66, 300);
    window.addAndMakeVisible (strip);
    strip.refresh();
    // Refresh, a synchronous change message and 50 ms of message loop exercise the ways the strip
    // updates itself; none may write a value limited to its own range back to the limiter.
    eq.outputLimiter.sendSynchronousChangeMessage();
    kova::test::runMessageLoop (50);

    EXPECT_FLOAT_EQ (eq.outputLimiter.getThreshold(), 0.0f);
    EXPECT_FLOAT_EQ (eq.outputLimiter.getAttack(), 250.0f);
    EXPECT_FLOAT_EQ (eq.outputLimiter.getRelease(), 10000.0f);
    // 250 samples at 48000 Hz are 5.21 ms, and 10000 samples are 208.3 ms. The way back is checked
    // below: 10 ms gives 480 samples.
    EXPECT_NEAR (strip.getAttackKnob().getValue(), 5.21, 0.01);
    EXPECT_NEAR (strip.getReleaseKnob().getValue(), 208.3, 0.1);

    strip.getThresholdSlider().setValue (-9.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (eq.outputLimiter.getThreshold(), -9.0f);
    strip.getAttackKnob().setValue (10.0, juce::sendNotificationSync);
    EXPECT_NEAR (eq.outputLimiter.getAttack(), 480.0f, 0.01f);
    strip.getEnableButton().triggerClick();
    // triggerClick posts the click as a message, so the state changes only once the loop has run.
    kova::test::runMessageLoopUntil ([&] { return ! eq.outputLimiter.isEnabled(); }, 2000);
    EXPECT_FALSE (eq.outputLimiter.isEnabled());
}

TEST (LimiterControlDepth, TwelveDecibelsOfReductionFillHalfTheBar)
{
    EXPECT_FLOAT_EQ (LimiterControl::reductionDepth (1.0f), 0.0f);
    // The argument is a linear gain: -12 dB is about 0.251 and gives 0.5, so the bar spans 24 dB.
    // A gain of 0, endlessly many decibels down, must stop at 1.
    EXPECT_NEAR (LimiterControl::reductionDepth (std::pow (10.0f, -12.0f / 20.0f)), 0.5f, 1e-5f);
    EXPECT_FLOAT_EQ (LimiterControl::reductionDepth (0.0f), 1.0f);
}

TEST_F (TesselOnScreen, BandControlsFollowTheSelectionAndChangeTheBand)
{
    TesselEditor editor (eq);
    window.addAndMakeVisible (editor);
    eq.selectBand (2);
    kova::test::runMessageLoopUntil ([&] { return editor.getBandControls().isVisible(); }, 2000);
    auto& controls = editor.getBandControls();
    ASSERT_TRUE (controls.isVisible());
    EXPECT_EQ (editor.getGraph().getActiveBand(), 2);

    // Stereo, then left only, right only and stereo again.
    const std::pair<bool, bool> expected[] = { { true, false }, { false, true }, { true, true } };
    for (const auto& [left, right] : expected)
    {
        controls.getChannelButton().onClick();
        EXPECT_EQ (eq.getBand (2).useLeft.load(), left);
        EXPECT_EQ (eq.getBand (2).useRight.load(), right);
    }

    // Box IDs are the type's index plus one, because a JUCE ComboBox uses 0 for "nothing
    // selected".
    const int combId = FilterTypes::comb + 1;
    controls.getTopologyBox().setSelectedId (combId, juce::sendNotificationSync);
    EXPECT_EQ (eq.getBandTopology (2), FilterTypes::comb);
    for (int k = 0; k < 4; ++k)
    {
        const auto info = getFilterParameterInfo (k, FilterTypes::comb, eq.getBandMode (2));
        // A type may use fewer than four parameters; those without a name are passed over. The
        // tolerance is 1% of the default but at least 0.01, so 1000 may be off by 10 and 0.5 by
        // 0.01.
        if (info.name.isNotEmpty())
        {
            EXPECT_NEAR (eq.bandParameter (2, k).getPlainValue(), info.defaultValue, 0.01f * juce::jmax (1.0f, std::abs (info.defaultValue))) << k;
        }
    }

    controls.getTopologyBox().setSelectedId (FilterTypes::metamorph + 1, juce::sendNotificationSync);
    EXPECT_EQ (eq.getBandMode (2), FilterModes::lpBpHp) << "a morphing type offers only the blends";
    EXPECT_EQ (controls.getModeBox().getNumItems(), 3);

    const float freq = eq.bandParameter (2, 0).getPlainValue();
    controls.getRemoveButton().onClick();
    EXPECT_FALSE (eq.getBand (2).placed.load());
    // Going by way of band 0 makes the next call a fresh selection of band 2, which places the
    // removed band again.
    eq.selectBand (0);
    eq.selectBand (2);
    EXPECT_TRUE (eq.getBand (2).placed.load());
    EXPECT_FLOAT_EQ (eq.bandParameter (2, 0).getPlainValue(), freq) << "values kept while removed";
}

TEST_F (TesselOnScreen, TheSidePanelOpensAndClosesInSteps)
{
    TesselEditor editor (eq);
    window.addAndMakeVisible (editor);
    auto& button = editor.getSidePanelButton();
    button.triggerClick();
    // The width moves in steps but must land exactly on its end value, as the comparison is exact.
    // The limiter strip stays 4 px narrower than the panel: 66 of 70 open, 20 of 24 closed.
    ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] { return editor.getSidePanelWidth() == 70.0f; }, 30000));
    EXPECT_EQ (button.getButtonText(), ">>");
    EXPECT_EQ (editor.getLimiterControl().getWidth(), 66);
    button.triggerClick();
    ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] { return editor.getSidePanelWidth() == 24.0f; }, 30000));
    EXPECT_EQ (button.getButtonText(), "<<");
    EXPECT_EQ (editor.getLimiterControl().getWidth(), 20);
}

TEST_F (TesselOnScreen, SnapshotWithFourBandsOfDifferentTypesAndTheSpectra)
{
    eq.prepareToPlay (48000.0, 512);
    eq.setBandTopology (0, FilterTypes::ladder, false);
    eq.setBandMode (0, FilterModes::highpass);
    eq.bandParameter (0, 0).setPlainValue (60.0f);
    eq.setBandMode (1, FilterModes::lowShelf);
    eq.bandParameter (1, 1).setPlainValue (6.0f);
    eq.setBandTopology (2, FilterTypes::saturatedSVF, false);
    eq.bandParameter (2, 1).setPlainValue (-9.0f);
    eq.setBandTopology (3, FilterTypes::mirrorSVF, false);
    eq.setBandMode (3, FilterModes::highShelf);
    eq.bandParameter (3, 1).setPlainValue (4.0f);

    TesselEditor editor (eq);
    window.addAndMakeVisible (editor);
    eq.selectBand (2);
    play (200);
    auto& graph = editor.getGraph();
    // The condition itself feeds noise and asks for a repaint on each poll, so the canvas keeps
    // receiving new data until it has drawn something.
    ASSERT_TRUE (kova::test::runMessageLoopUntil ([&]
    {
        play (4);
        graph.getCanvas().repaint();
        return graph.hasRenderedContent();
    }, 10000));
    // A few frames more, for the spectra's render threads.
    kova::test::runMessageLoopUntil ([&] { play (4); graph.getCanvas().repaint(); return false; }, 600);

    const auto image = kova::test::snapshot (editor);
    ASSERT_EQ (image.getWidth(), 800);
    // A +6 dB low shelf (under a ladder high-pass, 2.5 dB down in its pass
    // band) and a -9 dB peak: the whole curve (y in dB) leaves 0 dB both ways.
    const auto whole = eq.getResponsePath (-1).getBounds();
    EXPECT_GT (whole.getBottom(), 2.0f);
    EXPECT_LT (whole.getY(), -6.0f);
    // The whole curve is stroked where its level puts it: in a few columns
    // the stroke is brighter than the picture 10 px above and below it.
    const auto origin = editor.getLocalPoint (&graph, juce::Point<int>());
    const int n = eq.getNumCurvePoints();
    // At least two points are needed, since the column is found by dividing by n - 1.
    ASSERT_GT (n, 1);
    const float w = (float) graph.getWidth(), h = (float) graph.getHeight();
    int found = 0;
    for (float hz : { 60.0f, 250.0f, 1452.2f, 12000.0f })
    {
        // Finds the curve point nearest in Hz; point k then lies at k / (n - 1) of the graph's
        // width.
        int k = 0;
        for (int i = 1; i < n; ++i)
            if (std::abs (eq.getCurveFrequency (i) - hz) < std::abs (eq.getCurveFrequency (k) - hz))
                k = i;
        const float level = (float) TesselEQAP::levelOf (eq.getCombinedMagnitude (k));
        const int x = origin.x + juce::roundToInt ((float) k * w / (float) (n - 1));
        // Level to row: with a window from 28.8 to -24 dB, a level of 2.4 gives 26.4 / 52.8, half
        // the graph's height.
        const int y = origin.y + juce::roundToInt ((graph.getTop() - level) / (graph.getTop() - graph.getBottom()) * h);
        float onCurve = 0.0f;
        // Taking the brightest of three rows absorbs rounding of the position by a pixel.
        for (int dy = -1; dy <= 1; ++dy)
            onCurve = juce::jmax (onCurve, image.getPixelAt (x, y + dy).getBrightness());
        const float around = juce::jmax (image.getPixelAt (x, y - 10).getBrightness(), image.getPixelAt (x, y + 10).getBrightness());
        // The stroke has to beat the brighter of the two neighbours. A miss is reported without
        // stopping, so the remaining frequencies are still examined.
        if (onCurve > around + 0.015f)
            ++found;
        else
            ADD_FAILURE() << hz << " Hz, " << level << " dB: nothing drawn at y " << y << " (" << onCurve << " against " << around << ")";
    }
    EXPECT_EQ (found, 4);
}
} // namespace
