/*
 * Checks the filter graph against a real filter processor: the curve it computes and paints, the
 * decibel axis that grows and settles, the grid, the two choosers, and how often it repaints. A
 * fixture puts a 400 x 300 graph in the desktop window, and most tests change the processor, call
 * the graph's update or drawing step directly, then compare pixels, bounds or values with numbers
 * worked out by hand. Because the steps are called directly, a setting has to reach the filter
 * before the curve is sampled, and the axis moves one step per settleWindow call. The grid and
 * layout tests build further graphs of their own, since they need other sizes.
 */
#include <gtest/gtest.h>

#include <limits>

#include "services/KovaConstants.h"
#include "support/ComponentTestSupport.h"
#include "ui/FilterGraph.h"
#include "ui/FilterGraphTestSupport.h"
#include "FrameDriver.h"

using kova::test::expectedY;
using kova::test::render;
using kova::test::shownGainDb;

namespace
{
struct FilterGraphTest : kova::test::FilterOnScreen
{
    void SetUp() override
    {
        FilterOnScreen::SetUp();
        // GTEST_SKIP in the base SetUp returns from that function alone, so without this check the
        // graph would still be built on a machine with no display.
        if (IsSkipped())
            return;
        graph = std::make_unique<FilterGraph> (filter.get());
        // At this size the starting 48 dB axis gives 6.25 pixels per decibel, with 0 dB at y =
        // 150; the fixed pixel positions in the tests rest on that.
        graph->setBounds (0, 0, 400, 300);
        window.addAndMakeVisible (*graph);
    }

    // Replaces the stored curve with attenuations in dB, so the sign is reversed against the
    // display: 36 is a notch at -36 dB and -30 a peak at +30 dB.
    void setResponse (std::initializer_list<double> attenuations)
    {
        filter->getFilter().responseCurve.clearQuick();
        for (const double a : attenuations)
            filter->getFilter().responseCurve.add (a);
    }

    // Declared before the graph, so it is destroyed after it and the graph's pointer stays valid
    // during teardown.
    std::unique_ptr<FlowFilterProcessor> filter = std::make_unique<FlowFilterProcessor>();
    std::unique_ptr<FilterGraph> graph;
};

TEST_F (FilterGraphTest, CurveIsTheFiltersMagnitudeOnTheMelAxis)
{
    // The frequency axis is the spectrum's mel scale, 800 Hz in the middle.
    EXPECT_NEAR (spectrumFrequencyRange.convertFrom0to1 (0.5f), 800.0f, 1.0f);

    struct Case { const char* name; int type, mode; };
    const Case cases[] = {
        { "Clean low-pass", FilterTypes::linearSVF, FilterModes::lowpass },
        { "Metallic comb", FilterTypes::advancedComb, FilterModes::lowpass },
        { "Vintage Ladder high-pass", FilterTypes::ladder, FilterModes::highpass },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        useTopology (*filter, c.type, c.mode);
        filter->freq.setPlainValue (1000.0f);
        // The handler is called directly because no message loop runs here to deliver the update
        // before the curve is sampled.
        filter->handleAsyncUpdate();

        graph->drawGraph(); // samples width / 2 points
        const int k = filter->getFilter().responseCurve.size();
        ASSERT_EQ (k, 200);

        const auto path = graph->createResponsePath();
        juce::Path::Iterator it (path);
        float minDb = 100.0f, maxDb = -100.0f;
        for (int i = 0; i < k && it.next(); ++i)
        {
            // Point i stands for the right end of its step: with 200 points the first lies at x =
            // 2 and the last at the right edge, x = 400.
            const float proportion = (float) (i + 1) / (float) k;
            const float hz = spectrumFrequencyRange.convertFrom0to1 (proportion);
            const float db = shownGainDb (*filter, hz);
            minDb = juce::jmin (minDb, db);
            maxDb = juce::jmax (maxDb, db);
            EXPECT_NEAR (it.x1, 400.0f * proportion, 1e-3f) << i;
            // The expected height is worked out apart from the graph's own mapping: 12 dB on this
            // axis gives (1 - 36 / 48) * 300 = 75.
            EXPECT_NEAR (it.y1, expectedY (db, 24.0f, -24.0f, 300.0f), 0.02f) << i << " at " << hz << " Hz";
        }
        // Each response really has a shape, not a flat line.
        EXPECT_GT (maxDb - minDb, 12.0f);
    }
}

TEST_F (FilterGraphTest, RendersTheCurveIntoItsBuffer)
{
    useTopology (*filter, FilterTypes::linearSVF, FilterModes::lowpass);
    filter->freq.setPlainValue (800.0f);
    filter->handleAsyncUpdate();
    graph->drawGraph();

    const auto& image = graph->getBackBuffer();
    // The corner at y = 2 is about 23.7 dB, far above a low-pass curve without a strong peak, so
    // it serves as the background sample.
    const auto background = image.getPixelAt (2, 2);
    // Far below the cutoff the curve is at 0 dB, the middle of the axis; far
    // above it lies on the floor at the bottom edge, filled up to 0 dB.
    const int passX = 40, stopX = 380;
    EXPECT_NE (image.getPixelAt (passX, 150), background) << "the curve at 0 dB";
    EXPECT_EQ (image.getPixelAt (passX, 100), background) << "nothing above it";
    EXPECT_EQ (image.getPixelAt (passX, 250), background) << "nothing below it";
    EXPECT_EQ (image.getPixelAt (stopX, 100), background);
    EXPECT_NE (image.getPixelAt (stopX, 280), background) << "the stop band under 0 dB";
}

TEST_F (FilterGraphTest, VerticalMappingPutsAValueAtItsDecibels)
{
    // On the starting axis (-24..24 dB) a value p sits at 48 p - 24 dB.
    for (const float p : { 0.0f, 0.25f, 0.5f, 1.0f })
    {
        // For p = 0.25 both sides give -12 dB, which is y = 225.
        EXPECT_NEAR (graph->proportionToY (p), graph->gainToY (48.0f * p - 24.0f), 1e-4f);
        EXPECT_NEAR (graph->yToProportion (graph->proportionToY (p)), p, 1e-5f);
    }
    EXPECT_FLOAT_EQ (graph->proportionToY (0.5f), 150.0f);

    // After the axis has grown to 28.8 dB the same value keeps its decibels.
    for (int frame = 0; frame < 200; ++frame)
        graph->settleWindow ({ 28.8f, -24.0f });
    // The knob's value stays tied to the fixed -24..24 dB span while the axis now covers 52.8 dB,
    // so 0 dB moves from y = 150 down to about 163.6.
    EXPECT_NEAR (graph->proportionToY (0.5f), expectedY (0.0f, 28.8f, -24.0f, 300.0f), 1e-3f);
    EXPECT_NEAR (graph->yToProportion (expectedY (12.0f, 28.8f, -24.0f, 300.0f)), 0.75f, 1e-5f);
    // The top edge is now 28.8 dB, which would be (28.8 + 24) / 48 = 1.1 as a knob value.
    EXPECT_EQ (graph->yToProportion (0.0f), 1.0f) << "above 24 dB clamps";
}

TEST_F (FilterGraphTest, TargetRangeCoversResponseAndSecondKnob)
{
    struct Case { const char* name; std::initializer_list<double> attenuation; float y; float top, bottom; };
    // The expected ranges start from -24..24 dB, widen to hold the response and the knob's level
    // with 3 dB to spare, then add a tenth of the span on top. The notch spans -36..24, so its top
    // is 24 + 6 = 30. The knob at its maximum needs 27, a span of 51, so its top is 27 + 5.1 =
    // 32.1.
    const Case cases[] = {
        { "within +-24 dB", { 0.0, 12.0, 24.0 }, 0.5f, 28.8f, -24.0f },
        { "a 30 dB peak", { -30.0, 0.0, 24.0 }, 0.5f, 35.4f, -24.0f },
        { "a deep notch", { 0.0, 36.0 }, 0.5f, 30.0f, -36.0f },
        { "knob at the top", { 0.0 }, 1.0f, 32.1f, -24.0f },
        { "knob at the bottom", { 0.0 }, 0.0f, 29.1f, -27.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        setResponse (c.attenuation);
        filter->res.setValueNormalised (c.y, true);
        const auto target = graph->getTargetWindow();
        EXPECT_NEAR (target.top, c.top, 1e-4f);
        EXPECT_NEAR (target.bottom, c.bottom, 1e-4f);
    }
}

TEST_F (FilterGraphTest, AxisWaitsFiveFramesThenEasesAndSnaps)
{
    // The gap to the starting top of 24 dB is 4.8 dB, so the first easing step, on the sixth call,
    // is 0.48 dB.
    const FilterGraph::Window target { 28.8f, -24.0f };
    for (int frame = 0; frame < 5; ++frame)
    {
        graph->settleWindow (target);
        EXPECT_EQ (graph->getWindow().top, 24.0f) << frame;
    }
    graph->settleWindow (target);
    EXPECT_NEAR (graph->getWindow().top, 24.48f, 1e-4f) << "a tenth of the way";

    // Starts at one because the step checked above already belongs to the easing. The limit of 200
    // ends the loop if the axis fails to arrive.
    int frames = 1;
    while (! (graph->getWindow() == target) && frames < 200)
    {
        graph->settleWindow (target);
        ++frames;
    }
    EXPECT_EQ (graph->getWindow().top, 28.8f) << "snaps within 0.01 dB";
    // 4.8 dB shrinks by 0.9 a frame until under 0.01 dB.
    EXPECT_EQ (frames, (int) std::ceil (std::log (0.01 / 4.8) / std::log (0.9)));

    // The bottom follows a lower target the same way.
    for (int frame = 0; frame < 200; ++frame)
        graph->settleWindow ({ 28.8f, -30.0f });
    EXPECT_EQ (graph->getWindow().bottom, -30.0f);
}

TEST_F (FilterGraphTest, AxisHoldsStillWhileAMouseButtonIsDown)
{
    // The modifiers are a static shared by the whole process, so the old value is kept and put
    // back for the tests that follow.
    const auto before = juce::ModifierKeys::currentModifiers;
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
    for (int frame = 0; frame < 50; ++frame)
        graph->settleWindow ({ 28.8f, -24.0f });
    EXPECT_EQ (graph->getWindow().top, 24.0f);

    // Released: the full wait starts again.
    juce::ModifierKeys::currentModifiers = before;
    // Time spent with the button down must not count towards the wait: after 50 held frames, five
    // more still leave the axis alone and the sixth moves it.
    for (int frame = 0; frame < 5; ++frame)
        graph->settleWindow ({ 28.8f, -24.0f });
    EXPECT_EQ (graph->getWindow().top, 24.0f);
    graph->settleWindow ({ 28.8f, -24.0f });
    EXPECT_GT (graph->getWindow().top, 24.0f);
}

TEST_F (FilterGraphTest, GridNeedsRoomAndTheInfoButton)
{
    struct Case { int w, h; bool toggled, allowed, grid; };
    // The first row meets every condition, and each later row breaks one of them: width, height,
    // the button's toggle, or permission for the grid.
    const Case cases[] = {
        { 300, 300, true, true, true },
        { 149, 300, true, true, false },
        { 300, 140, true, true, false },
        { 300, 300, false, true, false },
        { 300, 300, true, false, false },
    };
    for (const auto& c : cases)
    {
        FilterGraph other (filter.get());
        other.gridAllowed = c.allowed;
        other.getOptionsButton().setToggleState (c.toggled, juce::dontSendNotification);
        other.setSize (c.w, c.h);
        EXPECT_EQ (other.isGridVisible(), c.grid) << c.w << " x " << c.h;
        // The button follows the permission alone: it stays visible when the graph is too small
        // for a grid or the toggle is off.
        EXPECT_EQ (other.getOptionsButton().isVisible(), c.allowed);
    }

    // The grid's frequency lines: 1 kHz sits where the mel axis puts it.
    graph->setColour (10006, juce::Colours::white);
    // The image starts out transparent, so alpha above zero at a pixel can come only from the
    // overlay. The samples a few pixels beside a line show that it is thin and the area is not
    // filled.
    juce::Image image (juce::Image::ARGB, 400, 300, true);
    {
        juce::Graphics g (image);
        graph->paintOverlay (g);
    }
    const int x1k = juce::roundToInt (400.0f * spectrumFrequencyRange.convertTo0to1 (1000.0f));
    EXPECT_GT (image.getPixelAt (x1k, 60).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (x1k + 6, 60).getAlpha(), 0);
    // And the 0 dB line in the middle.
    EXPECT_GT (image.getPixelAt (200, 150).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (200, 146).getAlpha(), 0);
}

// The two choosers sit in the top right corner and the "i" button in the top
// left: however narrow the graph, the topology chooser keeps out of the
// button's way and ends where the mode box begins.
TEST_F (FilterGraphTest, TheTopologyChooserLeavesTheInfoButtonItsRoomAtEveryWidth)
{
    struct Case { int w; bool allowed; int topologyX, topologyWidth; };
    // The chooser's right end is w - 35 and its full width 120; its left end stops at 22 with the
    // button and at 2 without. At 177 that gives 177 - 35 - 120 = 22 exactly, and at 160 the width
    // shrinks to 125 - 22 = 103.
    const Case cases[] = {
        { 400, true, 245, 120 },  // wide: the whole chooser left of the mode box
        { 177, true, 22, 120 },   // just wide enough for the whole chooser beside the button
        { 160, true, 22, 103 },   // narrow: what is left between the button and the mode box
        { 90, true, 22, 33 },
        { 160, false, 5, 120 },   // no button: the chooser may start at the edge
        { 100, false, 2, 63 },
    };
    for (const auto& c : cases)
    {
        FilterGraph other (filter.get());
        other.gridAllowed = c.allowed;
        other.setSize (c.w, 200);
        const auto topology = other.getTopologyBox().getBounds();
        const auto mode = other.getModeBox().getBounds();
        EXPECT_EQ (mode, juce::Rectangle<int> (c.w - 35, 2, 35, 24)) << c.w;
        EXPECT_EQ (topology, juce::Rectangle<int> (c.topologyX, 2, c.topologyWidth, 24)) << c.w << (c.allowed ? " with" : " without") << " the button";
        EXPECT_FALSE (topology.intersects (mode)) << c.w;
        if (c.allowed)
        {
            EXPECT_TRUE (other.getOptionsButton().isVisible());
            EXPECT_EQ (other.getOptionsButton().getBounds(), juce::Rectangle<int> (0, 0, 20, 20));
            EXPECT_GE (topology.getX(), other.getOptionsButton().getRight() + 2) << c.w;
        }
    }
}

TEST_F (FilterGraphTest, BuildsTheModeListOfTheTopologyFamily)
{
    struct Case { const char* name; int type; bool running; std::vector<int> ids; int modeAfter; };
    const Case cases[] = {
        { "Metamorph, running", FilterTypes::metamorph, true, { 9, 10, 11 }, FilterModes::lpBpHp },
        { "Morph, pending", FilterTypes::morph, false, { 9, 10, 11 }, FilterModes::lpBpHp },
        { "Analog, pending", FilterTypes::saturatedSVF, false, { 1, 2, 3, 4, 7, 5, 6 }, FilterModes::lowpass },
        { "Clean, running", FilterTypes::linearSVF, true, { 1, 2, 3, 4, 7, 5, 6 }, FilterModes::lowpass },
    };
    // The cases run in order on one processor, so each inherits the mode left by the one before.
    // High-pass is not among the blends and gives way to the first of them, the second case keeps
    // that blend, and the third has to drop it for low-pass.
    filter->setFilterType (FilterModes::highpass);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        filter->setTopology (c.type);
        // In the pending cases the change is left unapplied, so the list has to follow the
        // requested topology and not the one still running.
        if (c.running)
            filter->applyPendingTypeChange();
        graph->fillFilterModeMenu();
        auto& box = graph->getModeBox();
        std::vector<int> ids;
        for (int i = 0; i < box.getNumItems(); ++i)
            ids.push_back (box.getItemId (i));
        EXPECT_EQ (ids, c.ids);
        EXPECT_EQ (filter->getFilterMode(), c.modeAfter) << "a mode the list offers";
        EXPECT_EQ (box.getItemId (box.getSelectedIndex()), c.modeAfter);
    }
}

TEST_F (FilterGraphTest, FollowsTheProcessorsTypeAndMode)
{
    ASSERT_TRUE (graph->isActiveOnScreen());
    filter->setTopology (FilterTypes::ladder);
    filter->setFilterType (FilterModes::bandpass);
    graph->updateFromFilter();
    // Chooser ids are the type plus one, because a JUCE ComboBox reserves id 0 for no selection.
    EXPECT_EQ (graph->getTopologyBox().getSelectedId(), FilterTypes::ladder + 1);
    auto& box = graph->getModeBox();
    EXPECT_EQ (box.getItemId (box.getSelectedIndex()), FilterModes::bandpass);

    // Another processor: the boxes follow it.
    FlowFilterProcessor other;
    other.setTopology (FilterTypes::saturatedSVF);
    graph->setFilterProcessor (&other);
    EXPECT_EQ (graph->getTopologyBox().getSelectedId(), FilterTypes::saturatedSVF + 1);
    EXPECT_EQ (box.getItemId (box.getSelectedIndex()), FilterModes::lowpass);
    // The other processor is a local that ends with this test while the graph lives on in the
    // fixture, so the graph is handed back its first processor.
    graph->setFilterProcessor (filter.get());
}

TEST_F (FilterGraphTest, WithItsProcessorGoneDrawsNothing)
{
    filter.reset();
    // Its layout and change handling drop the spectrum that read the processor.
    graph->setSize (300, 300);
    EXPECT_EQ (graph->getSpectrum(), nullptr);
    EXPECT_TRUE (graph->hasLostProcessor());
    // Red marks the buffer, so any drawing at the sampled pixel by the calls below would show.
    graph->getBackBuffer().clear (graph->getBackBuffer().getBounds(), juce::Colours::red);

    graph->updateFromFilter();
    graph->fillFilterModeMenu();
    graph->drawGraph();
    EXPECT_EQ (graph->getBackBuffer().getPixelAt (150, 150), juce::Colours::red) << "nothing rendered";
    EXPECT_TRUE (graph->createResponsePath().isEmpty());
    graph->getTopologyBox().setSelectedId (3, juce::sendNotificationSync);
    // This choice is notified asynchronously, unlike the one above, so the message loop has to run
    // further down for its handler to meet the missing processor.
    graph->getModeBox().setSelectedIndex (2);

    const auto image = render (*graph);
    kova::test::runMessageLoop (50);
    EXPECT_EQ (image.getPixelAt (200, 150).getAlpha(), 0);
}
} // namespace

// A filter nobody changes is not repainted; a new cutoff is, until the
// response and the axis have settled on it, and then no more.
TEST_F (FilterGraphTest, AStillFilterIsNotRepaintedAndANewSettingIsUntilItSettles)
{
    FrameDriver frames (dynamic_cast<SyncRepaintComponent&> (graph->getCanvas()), &window);
    // A count below the number of frames run shows that painting did not go on throughout; the
    // following run then has to stay at zero.
    EXPECT_LT (frames.run (400), 400) << "the first picture and the axis settle";
    EXPECT_EQ (frames.run (100), 0) << "a still filter";

    // NaN is unequal even to itself, so a plain comparison of old and new cutoff would see a
    // change on every frame. The graph must come to rest after it as well.
    for (const float cutoff : { 0.1f, 0.9f, std::numeric_limits<float>::quiet_NaN() })
    {
        graph->getXParameter()->setValueNormalised (cutoff, true);
        EXPECT_GE (frames.run (400), 2) << cutoff;
        EXPECT_EQ (frames.run (100), 0) << cutoff;
    }
}
