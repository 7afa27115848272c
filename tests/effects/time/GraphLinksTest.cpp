// The graphs of the time effects' editors that edit two of their effect's
// parameters: dragging moves both, and a graph whose effect has gone draws
// nothing and ignores the mouse.

#include <gtest/gtest.h>

#include "effects/time/BitCrusherProcessor.h"
#include "effects/time/BitCrusherUI.h"
#include "effects/time/DelayProcessor.h"
#include "effects/time/DelayUI.h"
#include "effects/time/FlangerProcessor.h"
#include "effects/time/FlangerUI.h"
#include "effects/time/ReverbProcessor.h"
#include "effects/time/Reverb_Editor.h"
#include "effects/time/RingModProcessor.h"
#include "effects/time/RingModUI.h"
#include "effects/time/TimeFxTestSupport.h"
#include "framework/MidiParam.h"
#include "framework/ModulatorTestSupport.h"
#include "services/MySharedData.h"
#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "support/TestEnvironment.h"

#include <functional>

namespace
{
// One graph to test: how to make its effect, how to find the graph in that effect's editor, and
// the indices of the parameters its two axes should edit.
struct LinkCase
{
    const char* name;
    std::function<std::unique_ptr<InternalPlugin>()> make;
    std::function<XY_Graph&(juce::Component& editor)> graphOf;
    // Indices as getExistingParam takes them. They are written out by hand, so renumbering an
    // effect's parameters means changing the table below.
    int xParameter, yParameter;
};

template <typename Effect>
std::unique_ptr<InternalPlugin> makeEffect()
{
    return std::make_unique<Effect>();
}

// Casting to a reference makes a wrong editor type throw std::bad_cast instead of handing back a
// null pointer.
template <typename Editor>
Editor& as (juce::Component& editor)
{
    return dynamic_cast<Editor&> (editor);
}

std::vector<LinkCase> linkCases()
{
    // An effect with several graphs has a row for each one tested, and every row builds its own
    // effect. The delay's second tap has its parameters nine places after the first's: 8 and 9
    // become 17 and 18.
    return {
        { "Flanger graph: Freq, Depth", makeEffect<FlangerProcessor>,
          [] (juce::Component& e) -> XY_Graph& { return as<FlangerUI> (e).getGraph(); }, 3, 1 },
        { "Flanger goniometer: Feedback, Spread", makeEffect<FlangerProcessor>,
          [] (juce::Component& e) -> XY_Graph& { return as<FlangerUI> (e).getGoniometer(); }, 2, 7 },
        { "RingMod waveform: Freq, Mix", makeEffect<RingModProcessor>,
          [] (juce::Component& e) -> XY_Graph& { return as<RingModUI> (e).getWaveGraph(); }, 2, 1 },
        { "Reverb LFO: rate, amount", makeEffect<ReverbProcessor>,
          [] (juce::Component& e) -> XY_Graph& { return *as<Reverb_Editor> (e).getLfoGraph(); }, 11, 12 },
        { "Delay tap 1 filter: Sweep, Res", makeEffect<DelayProcessor>,
          [] (juce::Component& e) -> XY_Graph& { return as<DelayUI> (e).getGraph (0); }, 8, 9 },
        { "Delay tap 2 filter: Sweep, Res", makeEffect<DelayProcessor>,
          [] (juce::Component& e) -> XY_Graph& { return as<DelayUI> (e).getGraph (1); }, 17, 18 },
        { "BitCrusher goniometer: Bits, Rate Reduction", makeEffect<BitCrusherProcessor>,
          [] (juce::Component& e) -> XY_Graph& { return as<BitCrusherUI> (e).getGoniometer(); }, 3, 4 },
        { "BitCrusher filter: Freq, Res", makeEffect<BitCrusherProcessor>,
          [] (juce::Component& e) -> XY_Graph& { return as<BitCrusherUI> (e).getFilterGraph(); }, 9, 10 },
        { "BitCrusher LFO: Freq, Amp", makeEffect<BitCrusherProcessor>,
          [] (juce::Component& e) -> XY_Graph& { return *as<BitCrusherUI> (e).getLfoGraph(); }, 13, 14 },
    };
}

// An effect prepared at 48 kHz and its editor at its own size.
struct EffectWithEditor
{
    explicit EffectWithEditor (const LinkCase& c) : effect (c.make())
    {
        // The effect is prepared before its editor is made, with blocks of 480 samples, 10 ms at
        // 48 kHz.
        effect->prepareToPlay (48000.0, 480);
        editor.reset (effect->createInternalEditor());
    }

    // The order of these members matters: the timing is in place before the effect is made, and
    // destruction runs backwards, so normally the editor goes before the effect it shows.
    kova::test::SharedTiming timing { 48000.0f };
    std::unique_ptr<InternalPlugin> effect;
    std::unique_ptr<juce::Component> editor;
};

// What the graph's canvas paints (everything a graph shows but its subclass's
// own paint and controls), into a cleared image.
juce::Image canvasImage (XY_Graph& graph)
{
    auto& canvas = graph.getCanvas();
    // At least one pixel each way, since an image needs a size above zero even if the canvas has
    // none. It starts transparent, so any pixel found later was painted by the canvas.
    juce::Image image (juce::Image::ARGB, juce::jmax (1, canvas.getWidth()), juce::jmax (1, canvas.getHeight()), true);
    juce::Graphics g (image);
    canvas.paintEntireComponent (g, true);
    return image;
}
} // namespace

TEST (GraphLinksTest, DraggingALinkedGraphMovesItsEffectsTwoParameters)
{
    kova::test::ScopedDataFolders folders;
    for (const auto& c : linkCases())
    {
        SCOPED_TRACE (c.name);
        EffectWithEditor fixture (c);
        auto& graph = c.graphOf (*fixture.editor);
        auto* x = fixture.effect->getExistingParam (c.xParameter);
        auto* y = fixture.effect->getExistingParam (c.yParameter);
        ASSERT_NE (x, nullptr);
        ASSERT_NE (y, nullptr);
        // Compared by address: the graph must hold the effect's own parameter objects, not others
        // with equal values.
        EXPECT_EQ (graph.getXParameter(), x);
        EXPECT_EQ (graph.getYParameter(), y);
        // The drags below are fractions of the size, so a graph that was never laid out would make
        // them meaningless. Just above 50 pixels wide, one pixel is about 0.02 of the range,
        // inside the tolerance.
        ASSERT_GT (graph.getWidth(), 50);
        ASSERT_GT (graph.getHeight(), 30);

        // Stepped parameters (the bit depth) land on their nearest step.
        const float w = (float) graph.getWidth(), h = (float) graph.getHeight();
        // The vertical axis points up while pixel rows count down: ending at 0.3 of the height
        // gives 1 - 0.3 = 0.7. The second drag moves both values the other way.
        kova::test::dragOn (graph, { 0.5f * w, 0.5f * h }, { 0.8f * w, 0.3f * h });
        EXPECT_NEAR (x->getValue(), 0.8f, 0.03f);
        EXPECT_NEAR (y->getValue(), 0.7f, 0.03f);
        kova::test::dragOn (graph, { 0.8f * w, 0.3f * h }, { 0.2f * w, 0.6f * h });
        EXPECT_NEAR (x->getValue(), 0.2f, 0.03f);
        EXPECT_NEAR (y->getValue(), 0.4f, 0.03f);
        EXPECT_FALSE (x->isGestureActive() || y->isGestureActive()) << "the release closes both gestures";
    }
}

TEST (GraphLinksTest, ALinkedGraphWhoseEffectIsGoneDrawsNothingAndIgnoresTheMouse)
{
    ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "run under xvfb-run";
    kova::test::ScopedDataFolders folders;
    auto shared = getSharedData();
    // The shared data outlives this test, so the flag's earlier value is kept and put back at the
    // end.
    const bool paintingBefore = shared->editorPainting.load();
    shared->editorPainting = true;

    for (const auto& c : linkCases())
    {
        SCOPED_TRACE (c.name);
        EffectWithEditor fixture (c);
        auto& graph = c.graphOf (*fixture.editor);
        juce::Component window;
        window.setSize (fixture.editor->getWidth(), fixture.editor->getHeight());
        // The window does not take ownership: the fixture still owns the editor and has to delete
        // it.
        window.addAndMakeVisible (*fixture.editor);
        window.addToDesktop (0);

        // Signal for the scopes, and the cursor away from the corner.
        juce::MidiBuffer midi;
        for (int b = 0; b < 20; ++b)
        {
            // Passing b * 480 as the start lets the sine run on from block to block. Twenty blocks
            // make 9600 samples, 0.2 s.
            auto block = kova::test::timefx::sineBlock (220.0, 48000.0, b * 480, 480);
            fixture.effect->processBlock (block, midi);
        }
        const float w = (float) graph.getWidth(), h = (float) graph.getHeight();
        // Start and end are the same point, so this is a press and release that places the cursor
        // without dragging it.
        kova::test::dragOn (graph, { 0.6f * w, 0.4f * h }, { 0.6f * w, 0.4f * h });
        kova::test::render (window);
        kova::test::render (window);
        kova::test::snapshot (graph, juce::String (c.name).upToFirstOccurrenceOf (":", false, false));
        // Without this check on the living graph, the empty image expected further down would
        // prove nothing.
        ASSERT_TRUE (kova::test::anyPixelDrawn (canvasImage (graph))) << "the live graph draws";

        // The effect goes first, against the fixture's usual order. The editor is still alive, so
        // the reference to its graph stays valid.
        fixture.effect.reset();
        EXPECT_TRUE (graph.hasLostProcessor());
        EXPECT_EQ (graph.getXParameter(), nullptr);
        EXPECT_EQ (graph.getYParameter(), nullptr);
        EXPECT_FALSE (kova::test::anyPixelDrawn (canvasImage (graph)));
        // A long drag across the graph, with the size measured earlier. There is no parameter left
        // to move, so the test is that handling the mouse and painting the whole window get by
        // without the effect.
        kova::test::dragOn (graph, { 0.1f * w, 0.1f * h }, { 0.9f * w, 0.9f * h });
        kova::test::render (window);
        // The editor is taken out of the window before it is deleted, and it too must be destroyed
        // properly with its effect already gone.
        window.removeAllChildren();
        fixture.editor.reset();
    }
    shared->editorPainting = paintingBefore;
}
