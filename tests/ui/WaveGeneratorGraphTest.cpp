#include <gtest/gtest.h>

#include "framework/MidiParam.h"
#include "framework/ModulatorTestSupport.h"
#include "framework/WaveGenMod.h"
#include "support/AudioLoopThread.h"
#include "services/MySharedData.h"
#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "ui/StyleSheet.h"
#include "ui/SyncRepaintComponent.h"
#include "ui/WaveGeneratorGraph.h"
#include "RepaintCounter.h"

namespace
{
using kova::test::runMessageLoopUntil;

constexpr float waveGeneratorGraphTwoPi = juce::MathConstants<float>::twoPi;

// The y the graph draws a sample value at, for a graph h high.
float valueToY (float v, float h) { return 8.0f + (v + 1.2f) / 2.4f * (h - 16.0f); }

// The points of the path's first sub-path, in order.
std::vector<juce::Point<float>> curvePoints (const juce::Path& path)
{
    std::vector<juce::Point<float>> points;
    for (juce::Path::Iterator it (path); it.next();)
    {
        if (it.elementType == juce::Path::Iterator::startNewSubPath && ! points.empty())
            break;
        if (it.elementType == juce::Path::Iterator::startNewSubPath || it.elementType == juce::Path::Iterator::lineTo)
            points.emplace_back (it.x1, it.y1);
    }
    return points;
}

// A sine generator at a slow rate, drawn by a 200 x 100 graph.
struct WaveGraph : ::testing::Test
{
    WaveGraph()
    {
        generator->setFrequency (waveGeneratorGraphTwoPi * 2.0f / 44100.0f);
        generator->displayPhase = 1.0f;
        window.setLookAndFeel (&sheet);
        window.setSize (200, 100);
        graph = std::make_unique<WaveGeneratorGraph> (generator);
        graph->setBounds (0, 0, 200, 100);
        window.addAndMakeVisible (*graph);
    }

    ~WaveGraph() override
    {
        EXPECT_TRUE (runMessageLoopUntil ([&] { return ! graph->getWaveMenu().isJobRunning(); }));
        graph.reset();
        window.setLookAndFeel (nullptr);
    }

    StyleSheet sheet;
    juce::Component window;
    std::shared_ptr<WaveGenerator> generator = std::make_shared<WaveGenerator>();
    std::unique_ptr<WaveGeneratorGraph> graph;
};

TEST_F (WaveGraph, DrawsTheGeneratorsShapeAroundItsPhase)
{
    graph->updateSamples();
    const auto& samples = graph->getSamples();
    ASSERT_EQ (samples.size(), 200);

    // One column per pixel, spanning 100 phase increments per column and
    // centred on the generator's phase, upside down (y grows downwards).
    const float span = generator->frequency * 100.0f * 200.0f;
    for (int i : { 0, 57, 100, 199 })
    {
        const float phase = std::fmod (1.0f - span / 2.0f + span * (float) i / 199.0f + waveGeneratorGraphTwoPi, waveGeneratorGraphTwoPi);
        EXPECT_NEAR (samples[i], -generator->getDisplaySample (phase), 1.0e-4f) << "column " << i;
    }

    const auto points = curvePoints (graph->makePath (100.0f));
    ASSERT_EQ (points.size(), 200u);
    for (int i : { 0, 100, 199 })
    {
        EXPECT_FLOAT_EQ (points[(size_t) i].x, (float) i);
        EXPECT_NEAR (points[(size_t) i].y, valueToY (samples[i], 100.0f), 1.0e-3f);
    }

    // The span covers most of a cycle: the curve swings both ways.
    const auto range = juce::FloatVectorOperations::findMinAndMax (samples.begin(), samples.size());
    EXPECT_LT (range.getStart(), -0.5f);
    EXPECT_GT (range.getEnd(), 0.5f);
}

TEST_F (WaveGraph, ThePlayPositionStaysInTheMiddleColumn)
{
    // The middle of the graph shows the generator's current phase, wherever it is.
    for (float phase : { 0.3f, 2.0f, 4.5f })
    {
        generator->displayPhase = phase;
        graph->updateSamples();
        const float span = generator->frequency * 100.0f * 200.0f;
        const float middle = phase - span / 2.0f + span * 99.5f / 199.0f;
        EXPECT_NEAR (0.5f * (graph->getSamples()[99] + graph->getSamples()[100]),
                     -generator->getDisplaySample (middle), 0.02f) << "phase " << phase;
    }
}

TEST_F (WaveGraph, QueueValuesScrollInNewestLast)
{
    auto queue = LockFreeQueue::Ptr (new LockFreeQueue());
    queue->resize (1024);
    graph->valueQueue = queue;

    // More values than columns: only the newest 200 are kept.
    std::vector<float> values (300);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = (float) i / 300.0f;
    queue->write (values.data(), (int) values.size());
    graph->updateSamples();
    EXPECT_EQ (queue->getNumReady(), 0);
    EXPECT_EQ (graph->getWriteIndex(), 0) << "a full ring wraps back to where it started";

    auto points = curvePoints (graph->makePath (100.0f));
    ASSERT_EQ (points.size(), 200u);
    EXPECT_NEAR (points.front().y, valueToY (100.0f / 300.0f, 100.0f), 1.0e-3f) << "oldest kept value first";
    EXPECT_NEAR (points.back().y, valueToY (299.0f / 300.0f, 100.0f), 1.0e-3f) << "newest value last";

    // Ten more values push the trace ten columns to the left.
    const std::vector<float> more (10, -1.0f);
    queue->write (more.data(), 10);
    graph->updateSamples();
    EXPECT_EQ (graph->getWriteIndex(), 10);
    points = curvePoints (graph->makePath (100.0f));
    EXPECT_NEAR (points[0].y, valueToY (110.0f / 300.0f, 100.0f), 1.0e-3f);
    EXPECT_NEAR (points[189].y, valueToY (299.0f / 300.0f, 100.0f), 1.0e-3f);
    EXPECT_NEAR (points[190].y, valueToY (-1.0f, 100.0f), 1.0e-3f);
}

TEST_F (WaveGraph, ANarrowLayoutKeepsTheSamplesAndMenu)
{
    graph->updateSamples();
    const auto before = graph->getSamples();
    const auto menuBefore = graph->getWaveMenu().getBounds();
    EXPECT_EQ (menuBefore.getTopLeft(), juce::Point<int> (168, 2));
    EXPECT_EQ (menuBefore.getWidth(), 30);

    graph->setSize (10, 100);
    EXPECT_EQ (graph->getSamples(), before);
    EXPECT_EQ (graph->getWaveMenu().getBounds(), menuBefore);

    graph->setSize (120, 60);
    EXPECT_EQ (graph->getSamples().size(), 120);
    EXPECT_EQ (graph->getWaveMenu().getBounds().getTopLeft(), juce::Point<int> (88, 2));
}

TEST_F (WaveGraph, MenuAndGeneratorFollowEachOther)
{
    EXPECT_EQ (graph->getWaveMenu().getName(), "wave");
    EXPECT_FALSE (graph->getWaveMenu().isVisible());
    EXPECT_EQ (graph->getWaveMenu().getSelectedIndex(), 0);

    graph->getWaveMenu().setSelectedIndex (3);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return generator->waveType.load() == 3; }));

    generator->setWaveType (2);
    generator->sendChangeMessage();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return graph->getWaveMenu().getSelectedIndex() == 2; }));
    kova::test::runMessageLoop (50);
    EXPECT_EQ (generator->waveType.load(), 2) << "the menu's own echo must not undo the change";
}

TEST_F (WaveGraph, DrawsTheCurveOnScreen)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_FAIL() << "no display: window tests run under xvfb-run";
    auto shared = getSharedData();
    const bool paintingBefore = shared->editorPainting.load();
    shared->editorPainting = true;
    window.addToDesktop (0);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return graph->isActiveOnScreen(); }));

    graph->drawGraph();
    const auto& image = graph->getBackBuffer();
    ASSERT_EQ (image.getWidth(), 200);
    // The stroke passes through the middle column at the sample's height.
    const int y = juce::roundToInt (valueToY (graph->getSamples()[100], 100.0f));
    bool drawn = false;
    for (int dy = -2; dy <= 2; ++dy)
        drawn = drawn || image.getPixelAt (100, y + dy).getAlpha() > 100;
    EXPECT_TRUE (drawn) << "no stroke near y " << y;
    EXPECT_EQ (image.getPixelAt (2, 2).getAlpha(), 0) << "cleared to transparent away from the curve";

    kova::test::render (window);
    kova::test::render (window);
    EXPECT_TRUE (graph->hasRenderedContent());
    kova::test::snapshot (*graph);

    window.removeFromDesktop();
    shared->editorPainting = paintingBefore;
}
} // namespace

namespace
{
// Pixels where two pictures differ and that no repaint area covers, and all
// pixels where they differ.
struct WaveGeneratorGraphDifference
{
    int outside = 0, changed = 0;
};

WaveGeneratorGraphDifference waveGeneratorGraphCompare (const juce::Image& before, const juce::Image& after, const juce::RectangleList<int>& areas)
{
    WaveGeneratorGraphDifference d;
    for (int y = 0; y < after.getHeight(); ++y)
        for (int x = 0; x < after.getWidth(); ++x)
            if (before.getPixelAt (x, y) != after.getPixelAt (x, y))
            {
                ++d.changed;
                if (! areas.containsPoint ({ x, y }))
                    ++d.outside;
            }
    return d;
}
} // namespace

// While only the phase moves, a frame repaints the rows the curve and its
// fill took in the pictures it swaps, not the whole graph: what lies under
// the transparent canvas is painted again only there. Every pixel that does
// change lies inside what the frame repainted; a change of the cursor
// repaints the whole canvas.
TEST_F (WaveGraph, APhaseStepRepaintsOnlyTheRowsOfTheCurve)
{
    MidiParam rate ("Rate", { 0.0f, 1.0f }), depth ("Depth", { 0.0f, 1.0f });
    rate.setValueNormalised (0.5f, false);
    depth.setValueNormalised (0.2f, false); // the curve swings a fifth of its full height
    graph->setParameterObjects (&rate, &depth);
    window.addToDesktop (0);
    window.setVisible (true);
    // Graphs draw only while an editor is painting.
    auto shared = getSharedData();
    const bool wasPainting = shared->editorPainting.exchange (true);

    auto& canvas = dynamic_cast<SyncRepaintComponent&> (graph->getCanvas());
    double now = 0.0;
    canvas.setClock ([&] { return now; });
    auto* counter = new RepaintCounter();
    canvas.setCachedComponentImage (counter); // owned by the canvas

    // A vertical blank whose frame is due, then the paint it asked for.
    auto frame = [&]
    {
        now += 1.0;
        counter->count = 0;
        counter->wholeCount = 0;
        counter->areas.clear();
        canvas.handleVerticalBlank();
        return kova::test::render (canvas);
    };

    // Each paint shows the picture the one before drew (and draws the next).
    juce::Image before;
    for (int i = 0; i < 3; ++i)
    {
        generator->displayPhase = generator->displayPhase.load() + 0.1f;
        before = frame();
    }

    const float h = (float) graph->getHeight();
    for (float step : { 0.3f, 0.3f, 1.0f, 2.5f })
    {
        SCOPED_TRACE (step);
        generator->displayPhase = std::fmod (generator->displayPhase + step, waveGeneratorGraphTwoPi);
        const auto after = frame();
        EXPECT_GT (counter->count, 0);
        EXPECT_EQ (counter->wholeCount, 0);
        const auto d = waveGeneratorGraphCompare (before, after, counter->areas);
        EXPECT_GT (d.changed, 50) << "the curve moved on screen";
        EXPECT_EQ (d.outside, 0);
        // A fifth of the swing: about a fifth of the rows, with the strokes' margin.
        const auto bounds = counter->areas.getBounds();
        EXPECT_LE (bounds.getY(), (int) valueToY (-0.2f, h) - 1);
        EXPECT_GE (bounds.getBottom(), (int) valueToY (0.2f, h) + 1);
        EXPECT_LT (bounds.getHeight(), graph->getHeight() / 3);
        before = after;
    }

    // The marker of the depth moves: the whole canvas repaints, for the
    // picture it shows now and for the one drawn behind it.
    depth.setValueNormalised (0.6f, false);
    auto after = frame();
    EXPECT_EQ (counter->wholeCount, 1);
    EXPECT_EQ (waveGeneratorGraphCompare (before, after, juce::RectangleList<int> (graph->getLocalBounds())).outside, 0);
    frame();
    EXPECT_EQ (counter->wholeCount, 1);

    graph->setParameterObjects (nullptr, nullptr);
    shared->editorPainting = wasPainting;
}

// The graph of an LFO draws while the audio thread runs the LFO block after
// block (writing its rate, amount, skew and display phase): the graph's
// picture checks and samples read what the audio thread published. Once it
// stops, the shape is centred on the phase its last block ended at, at the
// rate of its "Freq".
TEST (WaveGraphThreads, TheShapeFollowsWhatTheAudioThreadPublished)
{
    for (const float rate : { 44100.0f, 48000.0f, 96000.0f })
        for (const int block : { 32, 8192 })
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, blocks of " + juce::String (block));
            kova::test::SharedTiming timing (rate);
            AutoMod::Ptr owner (new WaveGenMod());
            auto& lfo = static_cast<WaveGenMod&> (*owner);
            lfo.getFreqParam().setPlainValue (3.0f);
            lfo.getSkewParam().setPlainValue (20.0f);
            lfo.getAmpParam().setPlainValue (80.0f);
            auto state = kova::test::makeConsumer (lfo);

            StyleSheet sheet;
            juce::Component window;
            window.setLookAndFeel (&sheet);
            window.setSize (200, 100);
            {
                WaveGeneratorGraph graph (lfo.getGeneratorPointer());
                graph.setBounds (0, 0, 200, 100);
                window.addAndMakeVisible (graph);
                auto shared = getSharedData();
                const bool wasPainting = shared->editorPainting.exchange (true);
                auto& canvas = dynamic_cast<SyncRepaintComponent&> (graph.getCanvas());
                double now = 0.0;
                canvas.setClock ([&] { return now; });

                {
                    kova::test::AudioLoopThread audio ([&]
                    {
                        state->blockLength = block;
                        lfo.process (*state);
                    });
                    for (int i = 0; i < 40 && audio.blocks() < 400; ++i)
                    {
                        now += 1.0;
                        canvas.handleVerticalBlank(); // the picture check
                        kova::test::render (canvas);  // the drawing, and its samples
                        graph.updateSamples();
                    }
                    EXPECT_TRUE (audio.waitForBlocks (5));
                }

                // What the last block published, and the graph's shape around it.
                const auto& generator = lfo.getGenerator();
                EXPECT_NEAR (generator.frequency.load(), waveGeneratorGraphTwoPi * 3.0f / rate, 1.0e-7f);
                EXPECT_NEAR (generator.skew.load(), 0.2f, 1.0e-6f);
                EXPECT_NEAR (generator.volume.load(), 0.8f, 1.0e-6f);
                EXPECT_NEAR (generator.displayPhase.load(), state->phase, 1.0e-5f) << "no phase offset";

                graph.updateSamples();
                const auto& samples = graph.getSamples();
                ASSERT_EQ (samples.size(), 200);
                const float span = generator.frequency.load() * 100.0f * 200.0f;
                for (int i : { 0, 50, 100, 199 })
                {
                    const float phase = std::fmod (generator.displayPhase.load() - span / 2.0f + span * (float) i / 199.0f + waveGeneratorGraphTwoPi, waveGeneratorGraphTwoPi);
                    EXPECT_NEAR (samples[i], -generator.getDisplaySample (phase), 1.0e-4f) << "column " << i;
                }
                canvas.setClock (&SyncRepaintComponent::highResolutionSeconds);
                shared->editorPainting = wasPainting;
                EXPECT_TRUE (runMessageLoopUntil ([&] { return ! graph.getWaveMenu().isJobRunning(); }));
            }
            window.setLookAndFeel (nullptr);
        }
}
