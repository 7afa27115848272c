/*
 * Exercises an XY graph through two real parameters, from value-to-pixel mapping and mouse drags
 * to trail, buffers and repainting. The fixture owns the parameters, the processor and the graph
 * separately, so a test can delete one of them while the others live on and see how the graph
 * reacts. Tests of the cursor draw it alone into a cleared image, where an alpha of 0 proves that
 * nothing was drawn. Tests of the rendering put the window on the desktop and count calls to the
 * subclass's drawing. The view shows a rendering one paint after it is made, so those tests paint
 * twice before they look at pixels.
 */
#include <gtest/gtest.h>

#include <limits>

#include "framework/MidiParam.h"
#include "services/MySharedData.h"
#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "support/TestProcessor.h"
#include "ui/XY_Graph.h"
#include "FrameDriver.h"

namespace
{
using kova::test::PassThroughProcessor;

// Tests that need a window call this first and fail without a display rather than skip, so a run
// that could not check the rendering never passes.
bool xyGraphHasDisplay()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

// A graph that renders a diagonal band, counting its renders.
class BandGraph : public XY_Graph
{
public:
    using XY_Graph::XY_Graph;

    // The band runs from the bottom left to the top right. In a 200 by 200 graph its centre line
    // holds the points where x + y = 200, so (150, 50) is on the band and (60, 60) is on the
    // background.
    void drawGraph() override
    {
        ++renders;
        auto& back = getBackBuffer();
        juce::Graphics g (back);
        g.fillAll (juce::Colour (0xff101820));
        g.setColour (juce::Colour (0xff40a0ff));
        g.drawLine (0.0f, (float) back.getHeight(), (float) back.getWidth(), 0.0f, 6.0f);
    }

    void mouseDrag (const juce::MouseEvent& e) override
    {
        // The base class handles the drag first, so the hook sees the state a drag leaves behind:
        // gestures open, values set, cursor changed.
        XY_Graph::mouseDrag (e);
        if (duringDrag)
            duringDrag();
    }

    int renders = 0;
    std::function<void()> duringDrag;
};

// The band graph telling what it draws: only its size, colours and cursor.
class StillBandGraph : public BandGraph
{
public:
    using BandGraph::BandGraph;

protected:
    // The key is returned as it came, because the band depends on nothing beyond what the base
    // graph already knows. BandGraph keeps the base class's answer, and the last test compares the
    // two.
    bool describePicture (PictureKey&) override { return true; }
};

// Only the cursor, drawn into a cleared image of the graph's size.
juce::Image cursorImage (XY_Graph& graph)
{
    // The final argument clears the image. Without it, the checks for an alpha of 0 would read
    // undefined pixels.
    juce::Image image (juce::Image::ARGB, graph.getWidth(), graph.getHeight(), true);
    juce::Graphics g (image);
    graph.drawCursor (g);
    return image;
}

// A processor with an X and a Y parameter at indices 0 and 1, and a graph
// bound to them on a desktop window.
struct BoundGraph : ::testing::Test
{
    BoundGraph()
    {
        // The processor gets plain pointers while the fixture keeps ownership. The order of these
        // two calls gives X index 0 and Y index 1, which the graph is then built with.
        processor->addParam (x.get());
        processor->addParam (y.get());
        // Both start at 0.5, which puts the cursor at pixel (100, 100) of the 200 by 200 graph.
        // Many expectations below start from that point.
        x->setValueNormalised (0.5f, true);
        y->setValueNormalised (0.5f, true);
        graph = std::make_unique<BandGraph> (processor.get(), 0, 1);
        graph->setSize (200, 200);
        window.setSize (200, 200);
        window.addAndMakeVisible (*graph);
    }

    void showOnDesktop() { window.addToDesktop (0); }

    // Members are destroyed in reverse order: the graph goes first, then the window, the processor
    // and last the parameters. Keep the graph below what it is bound to.
    std::unique_ptr<MidiParam> x = std::make_unique<MidiParam> ("Cutoff", juce::NormalisableRange<float> (0.0f, 1.0f));
    std::unique_ptr<MidiParam> y = std::make_unique<MidiParam> ("Resonance", juce::NormalisableRange<float> (0.0f, 1.0f));
    std::unique_ptr<PassThroughProcessor> processor = std::make_unique<PassThroughProcessor>();
    juce::Component window;
    std::unique_ptr<BandGraph> graph;
};

TEST_F (BoundGraph, FindsItsParametersByIndex)
{
    EXPECT_EQ (graph->getXParameter(), x.get());
    EXPECT_EQ (graph->getYParameter(), y.get());

    struct Case { const char* name; int xIndex, yIndex; bool linked; };
    const Case cases[] = {
        { "no indices", -1, -1, false },
        { "only X", 0, -1, false },
        { "Y out of range", 0, 7, false },
    };
    // The graph counts as linked only when both lookups succeed, so a valid X with a missing or
    // out-of-range Y is expected to be unlinked.
    for (const auto& c : cases)
    {
        BandGraph other (processor.get(), c.xIndex, c.yIndex);
        EXPECT_EQ (other.getXParameter() != nullptr && other.getYParameter() != nullptr, c.linked) << c.name;
    }
    EXPECT_EQ (processor->getNumParams(), 2) << "looking up an index adds no placeholder";
}

// Y runs upward while pixels run downward, so a Y of 0 sits at pixel 200 and a Y of 1 at pixel 0.
// Each case checks both directions of the mapping, then looks for the drawn marker at the same
// place.
TEST_F (BoundGraph, MapsValuesToPixelsAtTheCornersAndCentre)
{
    struct Case { float nx, ny; juce::Point<float> pixel; };
    const Case cases[] = {
        { 0.0f, 0.0f, { 0.0f, 200.0f } },
        { 1.0f, 0.0f, { 200.0f, 200.0f } },
        { 0.0f, 1.0f, { 0.0f, 0.0f } },
        { 1.0f, 1.0f, { 200.0f, 0.0f } },
        { 0.5f, 0.5f, { 100.0f, 100.0f } },
    };

    for (const auto& c : cases)
    {
        EXPECT_FLOAT_EQ (graph->proportionToX (c.nx), c.pixel.x);
        EXPECT_FLOAT_EQ (graph->proportionToY (c.ny), c.pixel.y);
        EXPECT_FLOAT_EQ (graph->xToProportion (c.pixel.x), c.nx);
        EXPECT_FLOAT_EQ (graph->yToProportion (c.pixel.y), c.ny);

        // The base marker is drawn there, in the graph's colour 10005.
        graph->setColour (10005, juce::Colour (0xffff8000));
        x->setValueNormalised (c.nx, true);
        y->setValueNormalised (c.ny, true);
        const auto image = cursorImage (*graph);
        // Pixel 200 lies outside a 200-pixel image, so the sample moves 2 pixels inward. For
        // values (1, 0) the marker's centre is (200, 200) and the sample is (198, 198); for the
        // centre case it is (98, 102).
        const auto inside = c.pixel + juce::Point<float> (c.nx < 0.5f ? 2.0f : -2.0f, c.ny < 0.5f ? -2.0f : 2.0f);
        const auto marker = image.getPixelAt ((int) inside.x, (int) inside.y);
        EXPECT_GT (marker.getAlpha(), 100) << c.nx << ", " << c.ny;
        EXPECT_GT (marker.getRed(), marker.getBlue()) << "orange";
        // The far sample lies on the opposite side of the graph: for the marker at (0, 200) it is
        // (170, 30).
        EXPECT_EQ (image.getPixelAt (c.nx < 0.5f ? 170 : 30, c.ny < 0.5f ? 30 : 170).getAlpha(), 0) << "nothing far away";
    }

    // Outside the graph the proportions clamp.
    EXPECT_EQ (graph->xToProportion (-30.0f), 0.0f);
    EXPECT_EQ (graph->xToProportion (250.0f), 1.0f);
    EXPECT_EQ (graph->yToProportion (-30.0f), 1.0f);
    EXPECT_EQ (graph->yToProportion (250.0f), 0.0f);
}

TEST_F (BoundGraph, AModulatedPositionShowsItsMarkerBeyond8PixelsAndALineBeyond14)
{
    // A blue base marker and a red modulation tint let a single pixel tell which of the two
    // markers covers it.
    graph->setColour (10005, juce::Colour (0xff0000ff));
    x->setModulationTint (juce::Colour (0xffff0000));
    y->setModulationTint (juce::Colour (0xffff0000));

    struct Case { float pixels; bool marker; bool line; };
    const Case cases[] = { { 7.0f, false, false }, { 12.0f, true, false }, { 30.0f, true, true } };
    for (const auto& c : cases)
    {
        // Modulation is a share of the graph's width, so 12 pixels are 12 / 200 = 0.06. With the
        // value at 0.5, the modulated position is then x = 112, and the sample below reads x =
        // 113.
        x->getValueObject()->displayedModulation = c.pixels / 200.0f;
        const auto image = cursorImage (*graph);
        const auto atMarker = image.getPixelAt (100 + (int) c.pixels + 1, 100);
        EXPECT_EQ (atMarker.getAlpha() > 0 && atMarker.getRed() > atMarker.getBlue(), c.marker) << c.pixels;
        if (c.line)
        {
            // With 30 pixels the markers are centred at 100 and 130, so column 115 is halfway
            // between them. A line centred on y = 100 touches rows 99 and 100, hence the sum of
            // both.
            EXPECT_GT (image.getPixelAt (115, 99).getAlpha() + image.getPixelAt (115, 100).getAlpha(), 0) << "the line between";
        }
        EXPECT_GT (image.getPixelAt (100, 100).getBlue(), 100) << "the base marker stays";
    }

    // Just past 8 pixels the modulated marker fades in with the distance.
    auto markerAlphaAt = [&] (int pixels)
    {
        x->getValueObject()->displayedModulation = (float) pixels / 200.0f;
        return cursorImage (*graph).getPixelAt (100 + pixels, 100).getAlpha();
    };
    EXPECT_LT (markerAlphaAt (9), markerAlphaAt (16) / 4);
}

TEST_F (BoundGraph, ADragSetsBothParametersInsideGestures)
{
    // A press alone sets both values where it lands.
    kova::test::dragOn (*graph, { 50.0f, 150.0f }, { 50.0f, 150.0f });
    // Pixel (50, 150) gives 50 / 200 = 0.25 across and 1 - 150 / 200 = 0.25 up.
    EXPECT_NEAR (x->getValue(), 0.25f, 1.0e-6f);
    EXPECT_NEAR (y->getValue(), 0.25f, 1.0e-6f);

    bool gesturesOpen = false;
    juce::MouseCursor cursorWhileDragging;
    graph->duringDrag = [&]
    {
        // Gestures have to be sampled from inside the drag, as they are closed again by the time
        // dragOn returns.
        gesturesOpen = x->isGestureActive() && y->isGestureActive();
        cursorWhileDragging = graph->getMouseCursor();
    };
    kova::test::dragOn (*graph, { 50.0f, 150.0f }, { 250.0f, -20.0f });
    EXPECT_TRUE (gesturesOpen);
    EXPECT_EQ (cursorWhileDragging, juce::MouseCursor (juce::MouseCursor::NoCursor));
    EXPECT_EQ (x->getValue(), 1.0f) << "past the edge: clamped";
    EXPECT_EQ (y->getValue(), 1.0f);

    EXPECT_FALSE (x->isGestureActive());
    EXPECT_FALSE (y->isGestureActive());
    EXPECT_EQ (graph->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::DraggingHandCursor));
}

// Without parameters the graph must stay inert: the shared processor's values keep their 0.5, and
// the mouse cursor remains the default one rather than the dragging hand.
TEST_F (BoundGraph, AnUnboundGraphIgnoresTheMouseAndDrawsNoCursor)
{
    BandGraph unbound (processor.get(), -1, -1);
    unbound.setSize (200, 200);
    kova::test::dragOn (unbound, { 10.0f, 10.0f }, { 190.0f, 190.0f });
    EXPECT_EQ (x->getValue(), 0.5f);
    EXPECT_EQ (y->getValue(), 0.5f);
    EXPECT_EQ (unbound.getMouseCursor(), juce::MouseCursor());
    EXPECT_FALSE (kova::test::anyPixelDrawn (cursorImage (unbound)));
}

TEST_F (BoundGraph, AGraphMadeWithoutAProcessorEditsTheOneItIsBoundToLater)
{
    BandGraph later (nullptr, -1, -1);
    later.setSize (200, 200);
    // The indices are swapped on purpose: the horizontal axis edits parameter 1 and the vertical
    // one parameter 0. Releasing at (150, 180) therefore gives y 150 / 200 = 0.75 and x 1 - 180 /
    // 200 = 0.1.
    later.setProcessor (processor.get(), 1, 0);
    EXPECT_EQ (later.getXParameter(), y.get());
    EXPECT_EQ (later.getYParameter(), x.get());
    kova::test::dragOn (later, { 100.0f, 100.0f }, { 150.0f, 180.0f });
    EXPECT_NEAR (y->getValue(), 0.75f, 1.0e-6f) << "the horizontal axis";
    EXPECT_NEAR (x->getValue(), 0.1f, 1.0e-6f) << "the vertical axis";
    EXPECT_FALSE (y->isGestureActive());

    processor->enabledParam.setValueNormalised (0.0f, true);
    EXPECT_FALSE (later.isActive()) << "it follows the bound processor's power";
    processor->enabledParam.setValueNormalised (1.0f, true);

    // Unbinding leaves it as it was made.
    later.setProcessor (nullptr, 0, 1);
    EXPECT_EQ (later.getXParameter(), nullptr);
    kova::test::dragOn (later, { 10.0f, 10.0f }, { 20.0f, 20.0f });
    EXPECT_NEAR (y->getValue(), 0.75f, 1.0e-6f);
    // A graph unbound on purpose is not a graph that lost its processor. Only the deletion of a
    // bound processor, tested below, may report a loss.
    EXPECT_FALSE (later.hasLostProcessor());

    later.setProcessor (processor.get(), 0, 1);
    processor.reset();
    EXPECT_TRUE (later.hasLostProcessor()) << "a bound processor that goes is seen gone";
}

TEST_F (BoundGraph, TheAudioRateTrailKeepsTheLast48Entries)
{
    auto& xo = *x->getValueObject();
    auto& yo = *y->getValueObject();
    // Fills the ring with scale times 1 to 5 in turn. No entry is zero, so each one within reach
    // makes a dot. The index is stored as the running total of writes, not wrapped to the ring's
    // size.
    auto write = [] (ParameterValueObject& object, int count, float scale)
    {
        for (int k = 0; k < count; ++k)
            object.audioRateHistory[(size_t) (k % ParameterValueObject::historySize)] = scale * (float) (k % 5 + 1);
        object.historyWriteIndex = count;
    };

    struct Case { const char* name; int xWrites, yWrites; size_t expectedDots; };
    const Case cases[] = {
        { "nothing written", 0, 0, 0 },
        { "ten blocks", 10, 10, 10 },
        { "a full ring and more", 200, 200, 48 },
        { "only Y modulated", 0, 30, 30 },
    };
    // Slots are not cleared between cases. In the last case X's ring still holds values from the
    // 200 writes before, and only its write index of 0 keeps them out of the trail.
    for (const auto& c : cases)
    {
        write (xo, c.xWrites, 0.01f);
        write (yo, c.yWrites, -0.02f);
        const auto trail = graph->getTrail (0.5f, 0.5f);
        ASSERT_EQ (trail.size(), c.expectedDots) << c.name;
        if (trail.empty())
            continue;

        // Oldest first: dots grow fainter toward the past and larger.
        EXPECT_NEAR (trail.front().sizeFactor, 2.9f, 1.0e-5f) << c.name;
        EXPECT_NEAR (trail.front().alphaFactor, 0.02f, 1.0e-5f) << c.name;
        EXPECT_GT (trail.back().alphaFactor, trail.front().alphaFactor) << c.name;

        // The newest entry sits at the modulated position plus its own offsets.
        const int newest = juce::jmax (c.xWrites, c.yWrites) - 1;
        const float cx = newest < c.xWrites ? 0.01f * (float) (newest % 5 + 1) : 0.0f;
        const float cy = -0.02f * (float) (newest % 5 + 1);
        EXPECT_NEAR (trail.back().centre.x, 200.0f * (0.5f + cx), 1.0e-3f) << c.name;
        EXPECT_NEAR (trail.back().centre.y, 200.0f * (1.0f - (0.5f + cy)), 1.0e-3f) << c.name;
    }

    // Entries where neither parameter moved leave no dot.
    write (xo, 20, 0.0f);
    write (yo, 20, 0.0f);
    // One of the 20 entries moves, and only in X, which is enough for a dot. Older values in slots
    // past 19 do not count, because the write index is 20.
    xo.audioRateHistory[19] = 0.1f;
    EXPECT_EQ (graph->getTrail (0.5f, 0.5f).size(), 1u);
}

TEST_F (BoundGraph, ShowsItsRenderingAndFreezesWhileTheProcessorIsOff)
{
    if (! xyGraphHasDisplay())
        GTEST_FAIL() << "no display: window tests run under xvfb-run";
    showOnDesktop();

    // The view runs one frame behind: the first paint renders, the second shows it.
    kova::test::render (window);
    const auto shown = kova::test::render (window);
    EXPECT_EQ (graph->renders, 2);
    const auto band = shown.getPixelAt (150, 50);
    const auto background = shown.getPixelAt (60, 60);
    EXPECT_GT (band.getBlue(), background.getBlue() + 50) << "the rendered band across the middle";

    processor->enabledParam.setValueNormalised (0.0f, true);
    // Makes sure that the switch really went off, as the frozen picture below would otherwise
    // prove nothing.
    ASSERT_EQ (processor->enabledParam.getPlainValue(), 0.0f);
    const auto frozen = kova::test::render (window);
    EXPECT_EQ (graph->renders, 2) << "nothing rendered while off";
    EXPECT_EQ (frozen.getPixelAt (150, 50), band) << "the last frame stays";
}

TEST_F (BoundGraph, AGraphWhoseProcessorIsGoneDrawsNothing)
{
    if (! xyGraphHasDisplay())
        GTEST_FAIL() << "no display: window tests run under xvfb-run";
    showOnDesktop();
    kova::test::render (window);
    EXPECT_TRUE (kova::test::anyPixelDrawn (kova::test::render (*graph)));

    processor.reset();
    EXPECT_TRUE (graph->hasLostProcessor());
    // The count is taken after the processor is gone, so the comparison covers exactly the paint
    // that follows.
    const int rendersBefore = graph->renders;
    EXPECT_FALSE (kova::test::anyPixelDrawn (kova::test::render (*graph)));
    EXPECT_EQ (graph->renders, rendersBefore) << "the subclass is not asked to render without its data";
}

TEST_F (BoundGraph, ParametersDeletedLaterAreSeenAsMissing)
{
    // Deleted in the middle of a drag.
    graph->duringDrag = [&]
    {
        x.reset();
        y.reset();
    };
    kova::test::dragOn (*graph, { 50.0f, 50.0f }, { 60.0f, 60.0f });
    EXPECT_EQ (graph->getXParameter(), nullptr);
    EXPECT_FALSE (kova::test::anyPixelDrawn (cursorImage (*graph)));
    EXPECT_TRUE (graph->isActive()) << "the graph itself still renders";
}

TEST_F (BoundGraph, BuffersFollowTheSizeWithinLimits)
{
    // The order of the cases matters: the 40-pixel case expects the 300 by 150 buffers left by the
    // case before it. The buffers stop at 1280 by 720, while the canvas takes the graph's full
    // bounds each time.
    struct Case { int w, h, bufferW, bufferH; };
    const Case cases[] = {
        { 300, 150, 300, 150 },
        { 40, 200, 300, 150 }, // too narrow: the old buffers stay
        { 2000, 2000, 1280, 720 },
    };
    for (const auto& c : cases)
    {
        graph->setSize (c.w, c.h);
        EXPECT_EQ (graph->getBackBuffer().getBounds(), juce::Rectangle<int> (c.bufferW, c.bufferH)) << c.w;
        EXPECT_EQ (graph->getFrontBuffer().getBounds(), juce::Rectangle<int> (c.bufferW, c.bufferH)) << c.w;
        EXPECT_EQ (graph->getCanvas().getBounds(), graph->getLocalBounds());
    }
    EXPECT_EQ (graph->getOptionsButton().getBounds(), juce::Rectangle<int> (0, 0, 20, 20));
    EXPECT_FALSE (graph->getOptionsButton().isVisible());
}

TEST_F (BoundGraph, SnapshotWithAModulationTrail)
{
    if (! xyGraphHasDisplay())
        GTEST_FAIL() << "no display: window tests run under xvfb-run";
    showOnDesktop();

    // The value sits left of centre, modulated to the right, with a circling
    // audio-rate trail around the modulated position.
    x->setValueNormalised (0.3f, true);
    y->setValueNormalised (0.6f, true);
    for (auto* object : { x->getValueObject(), y->getValueObject() })
    {
        object->displayedModulation = object == x->getValueObject() ? 0.25f : -0.1f;
        object->audioRateMaximum = 0.1f;
        object->setAudioRateColour (juce::Colour (0xffff40c0));
    }
    // The offsets trace a circle with a radius of 0.1, which is 20 pixels. Sixty writes fit into
    // 64 slots, so nothing wraps, and only the latest 48 become dots.
    for (int k = 0; k < 60; ++k)
    {
        const float angle = (float) k * 0.2f;
        x->getValueObject()->audioRateHistory[(size_t) (k % 64)] = 0.1f * std::cos (angle);
        y->getValueObject()->audioRateHistory[(size_t) (k % 64)] = 0.1f * std::sin (angle);
    }
    x->getValueObject()->historyWriteIndex = 60;
    y->getValueObject()->historyWriteIndex = 60;

    kova::test::render (window);
    const auto image = kova::test::snapshot (*graph);
    // The trail surrounds the modulated position, not the base value: 0.3 + 0.25 = 0.55 across and
    // 0.6 - 0.1 = 0.5 up.
    const auto trail = graph->getTrail (0.55f, 0.5f);
    ASSERT_EQ (trail.size(), 48u);
    const auto newest = trail.back().centre.toInt();
    const auto pixel = image.getPixelAt (newest.x, newest.y);
    EXPECT_GT (pixel.getRed(), pixel.getGreen()) << "the pink trail is drawn at its newest dot";
}
} // namespace

// A graph repaints only while what it shows changes: a still one costs no
// paint at all, a moved cursor the two paints that bring it on screen (the
// canvas shows the rendering one paint behind); a graph that cannot tell
// what it draws keeps every frame.
TEST_F (BoundGraph, AStillGraphRepaintsNothingAndAChangeOnlyUntilItIsShown)
{
    if (! xyGraphHasDisplay())
        GTEST_FAIL() << "no display: window tests run under xvfb-run";
    // The fixture's graph has to leave the window first, so that only the still graph is there to
    // be painted.
    graph.reset();
    auto still = std::make_unique<StillBandGraph> (processor.get(), 0, 1);
    still->setSize (200, 200);
    window.addAndMakeVisible (*still);
    showOnDesktop();

    FrameDriver frames (dynamic_cast<SyncRepaintComponent&> (still->getCanvas()), &window);
    EXPECT_GE (frames.run (10), 2) << "the first picture";
    const int renders = still->renders;
    EXPECT_EQ (frames.run (100), 0) << "nothing changed";
    EXPECT_EQ (still->renders, renders);

    const auto before = kova::test::render (window);
    // Each value differs from the one before, so each must cause a change. The last one, 0.8,
    // leaves the marker at x = 160, where the pixel is compared with the picture taken at 0.5.
    for (const float value : { 0.2f, 1.0f, 0.8f })
    {
        x->setValueNormalised (value, true);
        EXPECT_EQ (frames.run (100), 2) << value;
    }
    const auto after = kova::test::render (window);
    EXPECT_NE (after.getPixelAt (160, 100), before.getPixelAt (160, 100)) << "the marker moved there";

    // Hostile values: the graph settles on them as on any other.
    y->setValueNormalised (std::numeric_limits<float>::quiet_NaN(), true);
    EXPECT_LE (frames.run (100), 2);
    EXPECT_EQ (frames.run (100), 0);

    still->setSize (150, 120);
    EXPECT_EQ (frames.run (100), 2) << "a new size";

    // The default, for a graph that cannot tell: every frame.
    window.removeChildComponent (still.get());
    graph = std::make_unique<BandGraph> (processor.get(), 0, 1);
    graph->setSize (200, 200);
    window.addAndMakeVisible (*graph);
    FrameDriver always (dynamic_cast<SyncRepaintComponent&> (graph->getCanvas()), &window);
    EXPECT_EQ (always.run (40), 40);
}
