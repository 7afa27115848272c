/*
 * Checks the wavetable graph, the voice editor, the scope and the debug panel by driving them
 * directly and reading back pixels, bounds, sample values and request counts. Most tests build a
 * real synth, and those that load tables or make editors lend the view a local store, so queued
 * requests can be counted before any rendering starts. Table loads go from a drop or the load
 * button to the synth's table name and the store's queue. Scope samples go through the synth's
 * queue and become a picture when a frame is advanced. Synth and store are declared before the
 * views that use them, so they outlive them.
 */
#include <gtest/gtest.h>

#include "dsp/WavetableManager.h"
#include "editors/SynthDebugUI.h"
#include "editors/SynthOscScope.h"
#include "editors/WaveTableGraph.h"
#include "editors/WavetableVoiceEditor.h"
#include "services/MySharedData.h"
#include "support/ComponentTestSupport.h"
#include "support/PlayingThread.h"
#include "support/TestEnvironment.h"
#include "synth/KovaAP.h"
#include "ui/QL_Slider.h"
#include "../ui/StyledFrame.h"

#include <cmath>
#include <limits>
#include <set>

using kova::test::render;

namespace
{
class WavetableViewsTest : public ::testing::Test
{
protected:
    // Built first and destroyed last, so the shared data is fetched and released while the scoped
    // folders stand.
    kova::test::ScopedDataFolders folders;
    std::shared_ptr<MySharedData> shared = getSharedData();

    // A folder of the test's own, removed with the test's data folders.
    juce::File place() const
    {
        // Creating a folder that already exists does no harm, so tests can call this for each file
        // they need.
        const auto folder = folders.userRoot().getChildFile ("tables");
        folder.createDirectory();
        return folder;
    }
};

// A store of the test's own whose render thread only runs when started.
std::shared_ptr<WavetableManager> borrow (WavetableManager& store)
{
    // The deleter does nothing because the store belongs to the caller's stack frame. Dropping the
    // last shared pointer leaves it alive, and the caller must keep it alive longer than the views
    // that borrow it.
    return std::shared_ptr<WavetableManager> (&store, [] (WavetableManager*) {});
}

float hueDistance (juce::Colour a, juce::Colour b)
{
    // Hue is a circle from 0 to 1, so the shorter way round counts: 0.95 and 0.05 differ by 0.9
    // directly but by 0.1 across the wrap.
    const float d = std::abs (a.getHue() - b.getHue());
    return juce::jmin (d, 1.0f - d);
}
} // namespace

TEST_F (WavetableViewsTest, GraphDrawsSixtyFourFramesSpreadOverTheTableWithTheCurrentOneLit)
{
    // 256 frames: the ones the graph should draw (trunc (b / 64 × 255)) sit at
    // +0.1, drawn on the bottom edge of their box; any other frame sits at
    // −0.1, on the top edge, where the checks would miss it.
    WavetableGrid grid;
    allocateStateTable (grid, 64, 256);
    grid.ready = true;
    std::set<int> drawn;
    // The step is 255 / 64, about 3.98, and the cast truncates: layers 0, 1, 2 and 3 take frames
    // 0, 3, 7 and 11, and layer 63 takes 251. The step is above 1, so no frame is picked twice.
    for (int b = 0; b < 64; ++b)
        drawn.insert ((int) ((float) b / 64.0f * 255.0f));
    EXPECT_TRUE (drawn.count (0) && drawn.count (3) && drawn.count (7) && drawn.count (11) && drawn.count (251));
    for (int f = 0; f < 256; ++f)
        std::fill (grid.frame (0, f), grid.frame (0, f) + 64, drawn.count (f) ? 0.1f : -0.1f);

    kova::test::StyledFrame frame (400, 800);
    frame.sheet.setColour (10005, juce::Colour (0xffff5020));
    frame.sheet.setColour (10020, juce::Colour (0xff2060ff));
    WaveTableGraph graph (nullptr);
    frame.addAndMakeVisible (graph);
    graph.setBounds (0, 0, 400, 800);
    // Called once the graph has its parent, so that it can take up the two colours set on the
    // frame's sheet.
    graph.updateColours();

    // Position 0.3 belongs to layer 19, in line with 0.3 × 64 = 19.2 cut down to a whole number.
    const int lit = WaveTableGraph::highlightedLayer (0.3f);
    EXPECT_EQ (lit, 19);
    juce::Image image (juce::Image::ARGB, 400, 800, true);
    {
        // The inner block ends the Graphics before the pixels are read.
        juce::Graphics g (image);
        graph.drawFrames (g, grid, lit);
    }

    const auto plain = graph.findColour (10020), highlight = graph.findColour (10005);
    // The checks below tell the lit layer from the others by hue alone, which says nothing if the
    // two colours are close.
    ASSERT_GT (hueDistance (plain, highlight), 0.05f) << "the test needs two colours it can tell apart";
    for (int b = 0; b < 64; ++b)
    {
        // Each layer sits 7.5 pixels higher than the one before: the bottom edge is at 756 for
        // layer 0, 613.5 for layer 19 and 283.5 for layer 63.
        const float bottom = (0.7f - (float) b / 64.0f * 0.6f) * 800.0f + (800.0f / 4.0f - 4.0f);
        // Layers also shift right by 2 pixels each, so the probed column runs from 164 for layer 0
        // to 290 for layer 63.
        const int x = 2 * b + 4 + (400 - 80) / 2;
        juce::Colour strongest;
        // The edge can fall between two rows and be smoothed over both, so three rows are searched
        // for the most opaque pixel. The starting colour is fully transparent, so an empty column
        // fails the alpha check that follows.
        for (int y = (int) std::floor (bottom) - 1; y <= (int) std::floor (bottom) + 1; ++y)
            if (image.getPixelAt (x, y).getAlpha() > strongest.getAlpha())
                strongest = image.getPixelAt (x, y);
        ASSERT_GT (strongest.getAlpha(), 40) << "layer " << b << " draws frame " << (int) ((float) b / 64.0f * 255.0f);
        if (b == lit)
            EXPECT_LT (hueDistance (strongest, highlight), hueDistance (strongest, plain)) << "the current frame is lit";
        else
            EXPECT_LT (hueDistance (strongest, plain), hueDistance (strongest, highlight)) << "layer " << b;
    }

    // Positions outside 0 to 1, NaN and infinity must still give a layer from 0 to 63, since the
    // result picks one of 64 layers.
    for (float position : { -1.0f, 0.0f, 0.999f, 1.0f, 7.0f, std::nanf (""), std::numeric_limits<float>::infinity() })
    {
        const int layer = WaveTableGraph::highlightedLayer (position);
        EXPECT_TRUE (layer >= 0 && layer < 64) << position;
    }
    // The end of the range belongs to the last layer: 1.0 × 64 would be 64, one past it.
    EXPECT_EQ (WaveTableGraph::highlightedLayer (1.0f), 63);

    // A damaged grid draws nothing rather than read outside its data.
    grid.data.resize (10);
    // The grid still describes 64 samples by 256 frames but now holds ten values, so the drawing
    // has to check the data's size, not only the dimensions.
    juce::Image untouched (juce::Image::ARGB, 400, 800, true);
    juce::Graphics g (untouched);
    graph.drawFrames (g, grid, lit);
    EXPECT_FALSE (kova::test::anyPixelDrawn (untouched));
}

TEST_F (WavetableViewsTest, DroppingFilesLoadsTheFirstWavAndMakesItTheSynthsTable)
{
    KovaAP synth;
    WavetableManager store;
    WaveTableGraph graph (&synth, borrow (store));
    graph.setSize (300, 200);
    // The store has not been started, so requests stay in its queue and can be counted exactly.
    ASSERT_EQ (store.getNumQueuedRequests(), 0);

    const auto upper = place().getChildFile ("a.WAV");
    const auto lower = place().getChildFile ("b.wav");
    ASSERT_TRUE (upper.replaceWithText ("not really audio"));
    ASSERT_TRUE (lower.replaceWithText ("not really audio"));
    const auto aiff = place().getChildFile ("c.aiff");

    EXPECT_FALSE (graph.isInterestedInFileDrag ({ aiff.getFullPathName(), "d.AIF" })) << "no highlight for AIFF";
    // The upper-case extension comes first on purpose: the drop must accept it and prefer it to
    // the lower-case file behind it.
    const juce::StringArray both { upper.getFullPathName(), lower.getFullPathName() };
    EXPECT_TRUE (graph.isInterestedInFileDrag (both));

    graph.fileDragEnter (both, 10, 10);
    EXPECT_TRUE (graph.isDragOver());
    graph.filesDropped (both, 10, 10);
    EXPECT_FALSE (graph.isDragOver());

    EXPECT_EQ (synth.wavetableName, "FILE_" + upper.getFullPathName());
    EXPECT_EQ (store.getNumQueuedRequests(), 1) << "one request";

    // The request reads the file (a file table, kind 0): this one is no
    // audio, so the store keeps the sine under its name and says why.
    store.startWhenSafe();
    // Idle means the queued request has been worked off, so the table and its error can be looked
    // up from here on.
    EXPECT_TRUE (kova::test::runMessageLoopUntil ([&] { return store.isIdle(); }));
    EXPECT_NE (store.findWavetable (synth.wavetableName), nullptr);
    EXPECT_TRUE (store.getLoadError (synth.wavetableName).isNotEmpty());
    store.stopRendering();

    // Drops without an existing .wav load nothing.
    graph.filesDropped ({ aiff.getFullPathName(), place().getChildFile ("gone.wav").getFullPathName(), "relative.wav", "" }, 0, 0);
    // The four paths were an AIFF name, a .wav that does not exist, a relative name and an empty
    // string; the synth keeps the table from the first drop.
    EXPECT_EQ (synth.wavetableName, "FILE_" + upper.getFullPathName());

    // Leaving without a drop must clear the drag state as well.
    graph.fileDragEnter (both, 1, 1);
    graph.fileDragExit (both);
    EXPECT_FALSE (graph.isDragOver());
}

TEST_F (WavetableViewsTest, TheLoadButtonLoadsOnlyAFileThatExists)
{
    KovaAP synth;
    WavetableManager store;
    WaveTableGraph graph (&synth, borrow (store));
    graph.setSize (300, 200);
    EXPECT_EQ (graph.getLoadButton().getButtonText(), "...");
    EXPECT_EQ (graph.getLoadButton().getTooltip(), "Load wavetable file");
    // An 18-pixel square, 2 pixels from the top and right edges: 300 - 18 - 2 = 280.
    EXPECT_EQ (graph.getLoadButton().getBounds(), juce::Rectangle<int> (280, 2, 18, 18));

    juce::File answer;
    int asked = 0;
    // Stands in for the file dialog and answers at once with whatever the answer variable holds. A
    // default-made File plays the part of a cancelled dialog.
    graph.setFileChooserLauncher ([&] (std::function<void (const juce::File&)> done)
    {
        ++asked;
        done (answer);
    });

    graph.getLoadButton().triggerClick();
    // triggerClick only posts the click, so the message loop has to run before the launcher is
    // asked. The later calls go to the graph directly and need no loop.
    kova::test::runMessageLoopUntil ([&] { return asked == 1; });
    EXPECT_EQ (synth.wavetableName, "ALG_0") << "cancelled";

    answer = place().getChildFile ("missing.wav");
    graph.chooseWavetableFile();
    EXPECT_EQ (synth.wavetableName, "ALG_0") << "a file that is not there";

    answer = place().getChildFile ("table.wav");
    ASSERT_TRUE (answer.replaceWithText ("x"));
    graph.chooseWavetableFile();
    EXPECT_EQ (synth.wavetableName, "FILE_" + answer.getFullPathName());
    // One request after three choices: the cancelled one and the missing file queued nothing.
    EXPECT_EQ (store.getNumQueuedRequests(), 1);
}

TEST_F (WavetableViewsTest, ScopeKeepsHalfItsWidthOfSamplesNewestAtTheLeft)
{
    KovaAP synth;
    kova::test::StyledFrame frame (800, 300);
    SynthOscScope scope (synth);
    frame.addAndMakeVisible (scope);
    scope.setBounds (0, 0, 800, 300);
    // Two pixels go to each sample, so 800 pixels hold 400.
    EXPECT_EQ (scope.getNumSamples(), 400) << "400 ms at one sample per millisecond";

    auto& queue = synth.getOscilloscopeQueue();
    EXPECT_FALSE (scope.advanceFrame()) << "nothing queued, nothing drawn";
    std::vector<float> ramp;
    for (int i = 0; i < 450; ++i)
        ramp.push_back (0.001f * (float) i);
    // 450 values go into a trace of 400: the last one, 0.449, lands at index 0, and index 399
    // holds the value at position 50, which is 0.050.
    queue.write (ramp.data(), (int) ramp.size());
    ASSERT_TRUE (scope.advanceFrame());

    const auto trace = scope.getTrace();
    ASSERT_EQ (trace.size(), 400);
    EXPECT_FLOAT_EQ (trace[0], 0.449f) << "the newest first";
    EXPECT_FLOAT_EQ (trace[399], 0.050f) << "the oldest 50 went";

    // On the picture: the trace runs from −0.1 (the fixed lower point) to the
    // peak 0.449 over the middle fifth; the newest value sits at the left.
    const auto& image = scope.getLastImage();
    ASSERT_EQ (image.getWidth(), 800);
    // Finds the trace in a column as the row with the highest alpha; on a tie the upper row wins.
    auto traceY = [&] (int x)
    {
        int best = 0;
        for (int y = 1; y < image.getHeight(); ++y)
            if (image.getPixelAt (x, y).getAlpha() > image.getPixelAt (x, best).getAlpha())
                best = y;
        return best;
    };
    // Values from -0.1 to 0.449, a span of 0.549, map to rows 120 to 180, larger ones lower down.
    // 0.449 lands on 180 and 0.050 on about 136.4.
    auto expectedY = [] (float v) { return 0.4f * 300.0f + (v + 0.1f) / 0.549f * 0.2f * 300.0f; };
    EXPECT_NEAR ((float) traceY (2), expectedY (0.449f - 0.002f), 2.0f);
    // Index 398 is drawn at x = 796, near the right edge, where the old end of the ramp lies.
    EXPECT_NEAR ((float) traceY (398 * 2), expectedY (0.050f), 2.0f);

    // A few values are not a frame; hostile values draw a finite trace.
    queue.write (ramp.data(), 10);
    // Ten values are too few for a frame, so nothing is drawn.
    EXPECT_FALSE (scope.advanceFrame());
    const float hostile[] = { std::nanf (""), std::numeric_limits<float>::infinity(), -1.0e30f, 1.0e30f,
                              0.5f, -0.5f, 0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f };
    queue.write (hostile, (int) std::size (hostile));
    EXPECT_TRUE (scope.advanceFrame());
    // Column 400 is the middle of the picture; NaN, infinity and huge values must not push the
    // trace out of rows 120 to 180.
    const int y = traceY (400);
    EXPECT_TRUE (y >= 120 && y <= 180) << "the trace stays in the middle fifth: " << y;

    // Silence settles the trail, after which nothing is drawn until sound returns.
    const std::vector<float> silence (25, 0.0f);
    // With 400 samples kept and 25 arriving per round, sound is gone from the ring after 16
    // rounds, and the trail needs further frames to fade. The last third of the rounds counts
    // separately and must draw nothing.
    int drawnFrames = 0, lateFrames = 0;
    for (int frameIndex = 0; frameIndex < 3 * SynthOscScope::settledFrames; ++frameIndex)
    {
        queue.write (silence.data(), 25);
        const bool drew = scope.advanceFrame();
        drawnFrames += drew ? 1 : 0;
        lateFrames += drew && frameIndex >= 2 * SynthOscScope::settledFrames ? 1 : 0;
    }
    EXPECT_GE (drawnFrames, SynthOscScope::settledFrames) << "the ring empties of sound, then the trail settles";
    EXPECT_EQ (lateFrames, 0);
    // These 25 values run from 0.100 to 0.124, enough to wake the scope again.
    queue.write (ramp.data() + 100, 25);
    EXPECT_TRUE (scope.advanceFrame());

    // Sizes below 60 × 20 are ignored.
    scope.setSize (50, 300);
    // The width of 50 is below the minimum, so the scope keeps the 400 samples of its earlier
    // size.
    EXPECT_EQ (scope.getNumSamples(), 400);
    scope.setSize (120, 40);
    // 120 × 40 is accepted: half the width gives 60 samples, and the picture takes the new width.
    EXPECT_EQ (scope.getNumSamples(), 60);
    EXPECT_EQ (scope.getLastImage().getWidth(), 120);
}

TEST_F (WavetableViewsTest, VoiceEditorPlacesTheGraphAndTheOscillatorKnobs)
{
    KovaAP synth;
    WavetableManager store;
    kova::test::StyledFrame frame (340, 300);
    WavetableVoiceEditor editor (synth, borrow (store));
    frame.addAndMakeVisible (editor);
    editor.setBounds (0, 0, 340, 300);

    // A 4-pixel margin on both sides leaves 340 - 8 = 332 for the graph; the knob row starts 4
    // pixels below it, at 208.
    EXPECT_EQ (editor.getGraph().getBounds(), juce::Rectangle<int> (4, 4, 332, 200));
    struct Place { int parameter; juce::Rectangle<int> bounds; };
    const Place places[] = { { 1, { 4, 208, 75, 75 } }, { 15, { 83, 208, 50, 50 } }, { 16, { 133, 208, 50, 50 } },
                             { 17, { 183, 208, 50, 50 } }, { 18, { 233, 208, 50, 50 } }, { 19, { 283, 208, 50, 50 } } };
    // Counting the visible knobs over all parameters catches an extra one that the table of places
    // would miss. Null knobs are skipped.
    int shown = 0;
    for (int i = 0; i < synth.getNumParams(); ++i)
        if (auto* knob = editor.getKnob (i); knob != nullptr && knob->isVisible())
            ++shown;
    EXPECT_EQ (shown, 6);
    for (const auto& place : places)
    {
        auto* knob = editor.getKnob (place.parameter);
        ASSERT_NE (knob, nullptr);
        EXPECT_EQ (knob->getBounds(), place.bounds) << place.parameter;
        EXPECT_EQ (knob->getParameter(), &synth.parameter (place.parameter));
        // Captions drop the "OSC " prefix. The position parameter's display name has no such
        // prefix, so the replace adds it there to let one comparison serve all six.
        EXPECT_EQ ("OSC " + knob->getLabel().getName(), synth.parameter (place.parameter).getDisplayName().replace ("Position", "OSC Position"));
    }
    EXPECT_EQ (editor.getKnob (1)->getLabel().getName(), "Position");
    EXPECT_EQ (editor.getKnob (15)->getLabel().getName(), "Pitch");

    // The editor's own panel is narrower than the row: the small knobs keep
    // their height (and the size of their bodies) and share the width by
    // what their captions need, so "Overtones" is written whole.
    editor.setBounds (0, 0, 317, 387);
    EXPECT_EQ (editor.getKnob (1)->getBounds(), juce::Rectangle<int> (4, 266, 75, 75));
    // 313 is the width of 317 less the 4-pixel margin. At the full 50 pixels each, the small knobs
    // would end at 333.
    EXPECT_LE (editor.getKnob (19)->getRight(), 313);
    for (int parameter = 15; parameter <= 19; ++parameter)
    {
        auto* knob = editor.getKnob (parameter);
        EXPECT_EQ (knob->getHeight(), 50) << parameter;
        EXPECT_GE ((float) knob->getWidth(), knob->getLabel().getFont().getStringWidthFloat (knob->getLabel().getName())) << parameter;
        // The small knobs touch, so each starts exactly where its left neighbour ends, whatever
        // width it was given.
        if (parameter > 15)
            EXPECT_EQ (knob->getX(), editor.getKnob (parameter - 1)->getRight()) << parameter;
    }
    // An index one past the last parameter gives null rather than a knob.
    EXPECT_EQ (editor.getKnob (synth.getNumParams()), nullptr);
}

namespace
{
// Counts the change messages that reach an editor and passes them on to the base class, so the
// editor still reacts as it normally would.
struct CountingVoiceEditor : WavetableVoiceEditor
{
    using WavetableVoiceEditor::WavetableVoiceEditor;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override
    {
        ++calls;
        WavetableVoiceEditor::changeListenerCallback (source);
    }
    int calls = 0;
};
} // namespace

TEST_F (WavetableViewsTest, VoiceEditorsMadeAndDroppedWhileTheSynthPlaysLeaveNoListener)
{
    KovaAP synth;
    synth.setPlayConfigDetails (2, 2, 48000.0, 256);
    synth.prepareToPlay (48000.0, 256);
    WavetableManager store;
    // Declared after the synth, so it is destroyed first and does not outlive the processor it
    // plays.
    kova::test::PlayingThread playing (synth, 256, true);

    for (int round = 0; round < 12; ++round)
    {
        // The frame is declared before the editor and scope, so both are destroyed while their
        // parent still exists.
        kova::test::StyledFrame frame (340, 300);
        auto editor = std::make_unique<CountingVoiceEditor> (synth, borrow (store));
        auto scope = std::make_unique<SynthOscScope> (synth);
        frame.addAndMakeVisible (*editor);
        frame.addAndMakeVisible (*scope);
        editor->setBounds (0, 0, 340, 300);
        scope->setBounds (0, 0, 340, 300);
        render (frame);
        // This message is delivered later by the message loop and can still be pending when the
        // round's editor is destroyed, which is where a forgotten listener would show.
        synth.sendChangeMessage();
        // Two blocks must pass while both views are alive, so the audio thread really overlaps
        // with them.
        ASSERT_TRUE (playing.waitForBlocks (2));
        scope->advanceFrame();
        render (frame);
    }

    // Only the living editor hears the synth and the store.
    CountingVoiceEditor live (synth, borrow (store));
    // The synchronous call reaches the listeners before it returns and cancels a pending message
    // from the rounds above, so the count is exact: one call from the synth and one from the
    // store.
    synth.sendSynchronousChangeMessage();
    store.sendSynchronousChangeMessage();
    EXPECT_EQ (live.calls, 2);
    // Playing stops before its verdict on the output is read, so the flag covers the whole run.
    playing.stop();
    EXPECT_TRUE (playing.finite.load());
}

TEST_F (WavetableViewsTest, DebugPanelShowsLiveFiguresOnItsBackground)
{
    KovaAP synth;
    kova::test::StyledFrame frame (800, 500);
    SynthDebugUI panel (synth);
    frame.addAndMakeVisible (panel);
    // The test sets no bounds on the panel; it has its 800 × 500 without being told.
    EXPECT_EQ (panel.getBounds().getWidth(), 800);
    EXPECT_EQ (panel.getHeight(), 500);
    EXPECT_TRUE (panel.isOpaque());
    const auto lines = panel.describe();
    EXPECT_EQ (lines[0], "Wavetable: ALG_0");
    const auto image = render (panel);
    panel.updateColours();
    // The probe sits near the bottom right corner, where the plain background is expected rather
    // than text.
    EXPECT_EQ (image.getPixelAt (700, 450), panel.findColour (10000));
}
