#include <gtest/gtest.h>

#include "effects/dynamics/TesselEQAP.h"
#include "effects/dynamics/TesselEditor.h"
#include "services/MySharedData.h"
#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "support/TestEnvironment.h"

#include <cmath>

namespace
{
// The editor's pieces in a desktop window where editors count as painted.
class TesselOnScreen : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
            GTEST_SKIP() << "no display";
        shared->editorPainting = true;
        window.setSize (820, 420);
        window.addToDesktop (0);
        window.setVisible (true);
    }

    void TearDown() override
    {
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
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (c, i, 0.2f * (random.nextFloat() - 0.5f));
            eq.processBlock (buffer, midi);
        }
    }

    kova::test::ScopedDataFolders folders;
    std::shared_ptr<MySharedData> shared = getSharedData();
    bool paintingBefore = shared->editorPainting.load();
    juce::Component window;
    TesselEQAP eq;
    juce::Random random { 3 };
};

TEST_F (TesselOnScreen, DraggingABandMovesItsFrequencyAndSecondParameter)
{
    ParaFreqGraph graph (eq);
    graph.setBounds (0, 0, 700, 400);
    window.addAndMakeVisible (graph);

    const auto from = graph.getBandPosition (1, true);
    const juce::Point<float> to (from.x + 120.0f, from.y - 60.0f);
    const float freqBefore = eq.bandParameter (1, 0).getPlainValue();
    kova::test::dragOn (graph, from, to);

    EXPECT_EQ (graph.getActiveBand(), 1);
    EXPECT_EQ (eq.getSelectedBand(), 1);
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
        graph.mouseDoubleClick (juce::MouseEvent (source, at, juce::ModifierKeys::leftButtonModifier, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                                  &graph, &graph, now, at, now, 2, false));
    };

    const juce::Point<float> free (600.0f, 100.0f);
    doubleClick (free);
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
    EXPECT_NEAR (graph.getTop(), 28.8f, 0.01f);
    EXPECT_NEAR (graph.getBottom(), -24.0f, 0.01f);

    auto& boost = eq.bandParameter (0, 1);
    boost.setPlainValue (24.0f);
    graph.updateLevelWindow();
    EXPECT_NEAR (graph.getTop(), 31.44f, 0.01f);

    boost.setPlainValue (0.0f);
    for (int frame = 0; frame < 29; ++frame)
        graph.updateLevelWindow();
    EXPECT_NEAR (graph.getTop(), 31.44f, 0.01f) << "held";
    for (int frame = 0; frame < 200; ++frame)
        graph.updateLevelWindow();
    EXPECT_NEAR (graph.getTop(), 28.8f, 0.01f) << "eased back";
}

TEST_F (TesselOnScreen, OpeningTheLimiterStripWritesNothingAndTheUsersChangesDo)
{
    eq.outputLimiter.setThreshold (0.0f); // outside the strip's range
    eq.outputLimiter.setAttack (250.0f);
    eq.outputLimiter.setRelease (10000.0f);
    shared->preparedSampleRate = 48000.0f;

    LimiterControl strip (eq.outputLimiter);
    strip.setBounds (0, 0, 66, 300);
    window.addAndMakeVisible (strip);
    strip.refresh();
    eq.outputLimiter.sendSynchronousChangeMessage();
    kova::test::runMessageLoop (50);

    EXPECT_FLOAT_EQ (eq.outputLimiter.getThreshold(), 0.0f);
    EXPECT_FLOAT_EQ (eq.outputLimiter.getAttack(), 250.0f);
    EXPECT_FLOAT_EQ (eq.outputLimiter.getRelease(), 10000.0f);
    EXPECT_NEAR (strip.getAttackKnob().getValue(), 5.21, 0.01);
    EXPECT_NEAR (strip.getReleaseKnob().getValue(), 208.3, 0.1);

    strip.getThresholdSlider().setValue (-9.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (eq.outputLimiter.getThreshold(), -9.0f);
    strip.getAttackKnob().setValue (10.0, juce::sendNotificationSync);
    EXPECT_NEAR (eq.outputLimiter.getAttack(), 480.0f, 0.01f);
    strip.getEnableButton().triggerClick();
    kova::test::runMessageLoopUntil ([&] { return ! eq.outputLimiter.isEnabled(); }, 2000);
    EXPECT_FALSE (eq.outputLimiter.isEnabled());
}

TEST (LimiterControlDepth, TwelveDecibelsOfReductionFillHalfTheBar)
{
    EXPECT_FLOAT_EQ (LimiterControl::reductionDepth (1.0f), 0.0f);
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

    const int combId = FilterTypes::comb + 1;
    controls.getTopologyBox().setSelectedId (combId, juce::sendNotificationSync);
    EXPECT_EQ (eq.getBandTopology (2), FilterTypes::comb);
    for (int k = 0; k < 4; ++k)
    {
        const auto info = getFilterParameterInfo (k, FilterTypes::comb, eq.getBandMode (2));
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
    ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] { return editor.getSidePanelWidth() == 70.0f; }, 5000));
    EXPECT_EQ (button.getButtonText(), ">>");
    EXPECT_EQ (editor.getLimiterControl().getWidth(), 66);
    button.triggerClick();
    ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] { return editor.getSidePanelWidth() == 24.0f; }, 5000));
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
    // A +6 dB low shelf and a -9 dB peak: the whole curve (y in dB) leaves 0 dB both ways.
    const auto whole = eq.getResponsePath (-1).getBounds();
    EXPECT_GT (whole.getBottom(), 4.0f);
    EXPECT_LT (whole.getY(), -6.0f);
    // Something other than the background is drawn in the graph.
    const auto background = image.getPixelAt (400, 5);
    int differing = 0;
    for (int x = 10; x < 700; x += 7)
        for (int y = 10; y < 390; y += 7)
            if (image.getPixelAt (x, y) != background)
                ++differing;
    EXPECT_GT (differing, 100);
}
} // namespace
