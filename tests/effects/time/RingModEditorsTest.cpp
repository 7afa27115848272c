// The panels of the Flanger, the Stereoizer and the RingMod (whose sections
// those two are), with the RingMod's circle scope and XY pad.

#include <gtest/gtest.h>

#include "effects/time/FlangerProcessor.h"
#include "effects/time/FlangerUI.h"
#include "effects/time/RingModProcessor.h"
#include "effects/time/RingModUI.h"
#include "effects/time/StereoizerProcessor.h"
#include "effects/time/StereoizerUI.h"
#include "framework/ModulatorTestSupport.h"
#include "services/MySharedData.h"
#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "support/TestEnvironment.h"
#include "effects/PictureChecks.h"

#include <cmath>

namespace
{
bool ringModEditorsHasDisplay()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

// A panel in a desktop window while an editor paints, so that its graphs
// count as on screen and render.
struct OnScreen
{
    explicit OnScreen (juce::Component& panel)
    {
        shared->editorPainting = true;
        window.setSize (panel.getWidth(), panel.getHeight());
        window.addAndMakeVisible (panel);
        if (ringModEditorsHasDisplay())
            window.addToDesktop (0);
    }
    ~OnScreen() { shared->editorPainting = paintingBefore; }

    std::shared_ptr<MySharedData> shared = getSharedData();
    bool paintingBefore = shared->editorPainting.load();
    juce::Component window;
};

// Plays a 0.8 sine on the left and one `rightRatio` times as high on the
// right; gives the output's peak on channel 0 and the largest difference
// between its channels.
template <typename Effect>
std::pair<float, float> ringModEditorsPlay (Effect& effect, int blocks, double hz = 330.0, double rightRatio = 1.5)
{
    juce::MidiBuffer midi;
    float peak = 0.0f, spread = 0.0f;
    for (int b = 0; b < blocks; ++b)
    {
        juce::AudioBuffer<float> buffer (2, 480);
        for (int i = 0; i < 480; ++i)
        {
            const double t = (b * 480 + i) / 48000.0;
            buffer.setSample (0, i, 0.8f * (float) std::sin (juce::MathConstants<double>::twoPi * hz * t));
            buffer.setSample (1, i, 0.8f * (float) std::sin (juce::MathConstants<double>::twoPi * hz * rightRatio * t));
        }
        effect.processBlock (buffer, midi);
        for (int i = 0; i < 480; ++i)
        {
            peak = juce::jmax (peak, std::abs (buffer.getSample (0, i)));
            spread = juce::jmax (spread, std::abs (buffer.getSample (0, i) - buffer.getSample (1, i)));
        }
    }
    return { peak, spread };
}

// The farthest distance from `centre` of any pixel at least `alpha`
// opaque, and whether one lies farther out than `beyond`.
struct Reach
{
    float farthest = 0.0f;
    bool passes = false;
};

Reach reachOfInk (const juce::Image& image, juce::Point<float> centre, float beyond, int alpha = 60)
{
    Reach reach;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() >= alpha)
            {
                const float d = centre.getDistanceFrom ({ (float) x + 0.5f, (float) y + 0.5f });
                reach.farthest = juce::jmax (reach.farthest, d);
                reach.passes = reach.passes || d > beyond;
            }
    return reach;
}

// An effect prepared at 48 kHz and its panel.
template <typename Effect, typename Panel>
struct WithPanel
{
    WithPanel()
    {
        effect.prepareToPlay (48000.0, 480);
        made.reset (effect.createInternalEditor());
    }
    Panel& panel() { return dynamic_cast<Panel&> (*made); }

    kova::test::ScopedDataFolders folders;
    kova::test::SharedTiming timing { 48000.0f };
    Effect effect;
    std::unique_ptr<juce::Component> made;
};

} // namespace

TEST (RingModEditorsTest, TheFlangerPanelFramesItsGraphAndGoniometerWithTheirKnobs)
{
    ASSERT_TRUE (ringModEditorsHasDisplay()) << "run under xvfb-run";
    WithPanel<FlangerProcessor, FlangerUI> fixture;
    auto& flanger = fixture.effect;
    auto& panel = fixture.panel();
    EXPECT_EQ (panel.getBounds(), juce::Rectangle<int> (0, 0, 500, 200));
    EXPECT_TRUE (panel.getTooltip().startsWith ("Flanger\nA flanger creates"));
    for (int i = 0; i < flanger.getNumParams(); ++i)
        EXPECT_EQ (panel.slider (i).getParameter(), flanger.getExistingParam (i)) << i;

    EXPECT_EQ (panel.getGraph().getBounds(), juce::Rectangle<int> (15, 0, 230, 110));
    EXPECT_EQ (panel.slider (3).getBounds(), juce::Rectangle<int> (15, 110, 230, 15));  // Freq
    EXPECT_EQ (panel.slider (1).getBounds(), juce::Rectangle<int> (0, 0, 15, 110));    // Depth
    // Mix, Warp, Tear, Tone: squares of a quarter of the graph's width.
    int x = 15;
    for (int k : { 0, 4, 5, 6 })
    {
        EXPECT_EQ (panel.slider (k).getBounds(), juce::Rectangle<int> (x, 129, 57, 57)) << k;
        x += 57;
    }
    EXPECT_EQ (panel.getGoniometer().getBounds(), juce::Rectangle<int> (270, 0, 230, 185));
    EXPECT_EQ (panel.slider (7).getBounds(), juce::Rectangle<int> (255, 0, 15, 185));   // Spread
    EXPECT_EQ (panel.slider (2).getBounds(), juce::Rectangle<int> (270, 185, 230, 15)); // Feedback

    // The goniometer shows the signal entering the effect.
    OnScreen screen (panel);
    ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] { return panel.getGoniometer().isActiveOnScreen(); }));
    // The same sine on both sides: what comes in is mono.
    ringModEditorsPlay (flanger, 60, 330.0, 1.0);
    EXPECT_GT (flanger.inNode.getScopeQueue (0)->getNumReady(), 0);
    // The goniometer renders a frame at one paint and shows it at the next.
    kova::test::render (screen.window);
    EXPECT_EQ (flanger.inNode.getScopeQueue (0)->getNumReady(), 0) << "the goniometer read what came in";
    const auto image = kova::test::snapshot (panel);
    kova::test::expectMonoDiagonal (image, panel.getGoniometer().getBounds(), 0.8f);
}

TEST (RingModEditorsTest, TheStereoizerPanelLaysItsKnobsOverItsGoniometer)
{
    ASSERT_TRUE (ringModEditorsHasDisplay()) << "run under xvfb-run";
    WithPanel<StereoizerProcessor, StereoizerUI> fixture;
    auto& stereoizer = fixture.effect;
    auto& panel = fixture.panel();
    EXPECT_EQ (panel.getBounds(), juce::Rectangle<int> (0, 0, 400, 300));
    EXPECT_EQ (panel.getGoniometer().getBounds(), juce::Rectangle<int> (4, 4, 392, 292));
    // Four cells of 95 px from x = 10, the row from y = 164, 122 high.
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_EQ (panel.slider (k).getParameter(), stereoizer.getExistingParam (k));
        EXPECT_EQ (panel.slider (k).getBounds(), juce::Rectangle<int> (14 + 95 * k, 164, 87, 122)) << k;
    }
    EXPECT_EQ (panel.getIndexOfChildComponent (&panel.getGoniometer()), 0) << "the goniometer lies behind the knobs";

    OnScreen screen (panel);
    ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] { return panel.getGoniometer().isActiveOnScreen(); }));
    // Widening only above 5 kHz leaves a mono 330 Hz sine mono: its output
    // draws the diagonal, above the knobs, as far out as its level.
    stereoizer.minFreq.setPlainValue (5000.0f);
    stereoizer.maxFreq.setPlainValue (20000.0f);
    ringModEditorsPlay (stereoizer, 20, 330.0, 1.0);
    const auto [peak, spread] = ringModEditorsPlay (stereoizer, 40, 330.0, 1.0);
    ASSERT_GT (peak, 0.2f);
    ASSERT_LT (spread, 0.05f * peak) << "the output is mono";
    EXPECT_GT (stereoizer.leftScope->getNumReady(), 100);
    kova::test::render (screen.window);
    const auto image = kova::test::snapshot (panel);
    kova::test::expectMonoDiagonal (image, panel.getGoniometer().getBounds(), peak, true);
}

struct RingModEditor : ::testing::Test
{
    RingModUI& ui() { return fixture.panel(); }

    WithPanel<RingModProcessor, RingModUI> fixture;
    RingModProcessor& ringMod = fixture.effect;
};

TEST_F (RingModEditor, AFullSizeEditorLaysOutPadWaveSwitchesAndSectionKnobs)
{
    auto& panel = ui();
    EXPECT_EQ (panel.getBounds(), juce::Rectangle<int> (0, 0, 620, 420));
    EXPECT_TRUE ((bool) panel.getProperties()["miniview"]);
    EXPECT_EQ (panel.knob (1).getBounds(), juce::Rectangle<int> (0, 0, 13, 407));
    EXPECT_EQ (panel.getPad().getBounds(), juce::Rectangle<int> (13, 0, 413, 407));
    EXPECT_EQ (panel.knob (2).getBounds(), juce::Rectangle<int> (13, 407, 413, 13));
    EXPECT_EQ (panel.getWaveGraph().getBounds(), juce::Rectangle<int> (430, 0, 190, 105));
    EXPECT_EQ (panel.knob (3).getBounds(), juce::Rectangle<int> (430, 105, 93, 20));
    EXPECT_EQ (panel.knob (6).getBounds(), juce::Rectangle<int> (523, 127, 93, 20));
    EXPECT_EQ (panel.getFlangerButton().getBounds(), juce::Rectangle<int> (430, 155, 63, 20));
    EXPECT_EQ (panel.getStereoButton().getBounds(), juce::Rectangle<int> (556, 155, 63, 20));
    EXPECT_EQ (panel.knob (8).getBounds(), juce::Rectangle<int> (430, 175, 63, 81));
    EXPECT_EQ (panel.knob (14).getBounds(), juce::Rectangle<int> (493, 337, 63, 81));
    EXPECT_EQ (panel.knob (17).getBounds(), juce::Rectangle<int> (556, 256, 63, 81));
    EXPECT_FALSE (panel.knob (18).isVisible());
    EXPECT_FALSE (panel.knob (19).isVisible());
    for (int i : { 0, 7, 11, 15 })
        EXPECT_TRUE (panel.knob (i).getBounds().isEmpty()) << "switch " << i << " is a button";
    EXPECT_EQ (panel.getScope().getBounds(), panel.getLocalBounds());
    EXPECT_EQ (panel.getIndexOfChildComponent (&panel.getScope()), 0) << "the scope is behind everything";
    for (int i = 0; i < ringMod.getNumParams(); ++i)
        EXPECT_EQ (panel.knob (i).getParameter(), ringMod.getExistingParam (i)) << i;
}

TEST_F (RingModEditor, ANewEditorShowsTheSectionsAlreadyOn)
{
    ringMod.chorusEnable.setPlainValue (1.0f);
    RingModUI panel (ringMod);
    EXPECT_TRUE (panel.getChorusButton().getToggleState());
    EXPECT_TRUE (panel.knob (14).isEnabled());
    EXPECT_FALSE (panel.getFlangerButton().getToggleState());
    EXPECT_FALSE (panel.knob (10).isEnabled());
}

TEST_F (RingModEditor, BelowFullSizeOnlyTheScopeShowsInFront)
{
    auto& panel = ui();
    panel.setSize (619, 420);
    EXPECT_EQ (panel.getScope().getBounds(), juce::Rectangle<int> (0, 0, 619, 420));
    EXPECT_EQ (panel.getIndexOfChildComponent (&panel.getScope()), panel.getNumChildComponents() - 1);
}

TEST_F (RingModEditor, TheSectionButtonsSwitchTheSectionsAndFollowALoadedState)
{
    auto& panel = ui();
    EXPECT_FALSE (panel.getFlangerButton().getToggleState());
    EXPECT_FALSE (panel.knob (9).isEnabled());

    panel.getFlangerButton().triggerClick();
    kova::test::runMessageLoopUntil ([&] { return ringMod.flanger.enabledParam.getPlainValue() == 1.0f; });
    EXPECT_FLOAT_EQ (ringMod.flanger.enabledParam.getPlainValue(), 1.0f);
    for (int i : { 8, 9, 10 })
        EXPECT_TRUE (panel.knob (i).isEnabled()) << i;
    EXPECT_FALSE (panel.knob (13).isEnabled());

    // A state with the flanger off and the stereo section on.
    ringMod.flangerEnable.setPlainValue (0.0f);
    ringMod.stereoEnable.setPlainValue (1.0f);
    panel.syncWithProcessor();
    EXPECT_FALSE (panel.getFlangerButton().getToggleState());
    EXPECT_TRUE (panel.getStereoButton().getToggleState());
    EXPECT_FALSE (panel.knob (8).isEnabled());
    EXPECT_TRUE (panel.knob (17).isEnabled());
}

TEST_F (RingModEditor, TheCircleScopeDrawsTheOutputAndItsTrailsFade)
{
    auto& scope = ui().getScope();
    const float peak = ringModEditorsPlay (ringMod, 40).first;
    ASSERT_GT (peak, 0.1f);
    ASSERT_GT (ringMod.outNode.getScopeQueue (0)->getNumReady(), 3);
    scope.advanceFrame();
    EXPECT_GT (scope.getLastSampleCount(), 3);
    EXPECT_TRUE (scope.drewTraceLastFrame());
    const auto& drawn = scope.getCurrentImage();
    EXPECT_EQ (drawn.getWidth(), 620);
    EXPECT_EQ (drawn.getHeight(), 420);

    // A trace is a spiral of radius |sample| x H/5 about (H/2, H/2), starting
    // from there: out as far as the output's level dictates, and no farther
    // than its peak.
    const float radius = peak * 420.0f / 5.0f;
    const auto reach = reachOfInk (drawn, { 210.0f, 210.0f }, 0.5f * radius);
    EXPECT_TRUE (reach.passes) << "the spiral reaches half the peak's radius " << radius;
    EXPECT_LE (reach.farthest, radius + 3.0f) << "nothing beyond the peak's radius " << radius;
    kova::test::saveSnapshot (drawn, "first");

    // Nothing new: no trace, but what was drawn moves on.
    const auto differs = [] (const juce::Image& a, const juce::Image& b)
    {
        int count = 0;
        for (int y = 0; y < a.getHeight(); y += 2)
            for (int x = 0; x < a.getWidth(); x += 2)
                count += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
        return count;
    };
    for (int frame = 0; frame < 6; ++frame)
    {
        const auto before = scope.getCurrentImage().createCopy();
        scope.advanceFrame();
        EXPECT_GT (differs (before, scope.getCurrentImage()), 100) << frame;
        EXPECT_FALSE (scope.drewTraceLastFrame());
        EXPECT_LE (std::abs (scope.getAngleStep()), 0.05f);
        EXPECT_GE (scope.getCentre().x, 0.45f);
        EXPECT_LE (scope.getCentre().x, 0.55f);
    }
    EXPECT_GE (scope.getFade(), 0.6f);
    EXPECT_LE (scope.getFade(), 0.9f);

    // Every frame keeps at most 0.9 of the last one's opacity: after 40
    // frames with nothing new, not a pixel of the trace is left.
    for (int frame = 0; frame < 34; ++frame)
        scope.advanceFrame();
    EXPECT_FALSE (reachOfInk (scope.getCurrentImage(), { 210.0f, 210.0f }, 0.0f, 8).passes) << "the trails faded";
}

TEST_F (RingModEditor, APadAndScopeWhoseProcessorHasGoneDrawNothingAndDoNotCrash)
{
    auto processor = std::make_unique<RingModProcessor>();
    processor->prepareToPlay (48000.0, 480);
    ringModEditorsPlay (*processor, 10);
    CircleScope scope (processor.get());
    ModGraph pad (processor.get());
    scope.setSize (300, 200);
    pad.setSize (300, 200);
    processor.reset();

    EXPECT_TRUE (pad.hasLostProcessor());
    pad.renderFrame();
    EXPECT_FALSE (kova::test::anyPixelDrawn (pad.getBackBuffer())) << "not even its frame";
    scope.advanceFrame();
    EXPECT_EQ (scope.getLastSampleCount(), 0);
    EXPECT_FALSE (scope.drewTraceLastFrame());
    kova::test::render (scope);
    kova::test::render (pad);
}

TEST_F (RingModEditor, ThePadDrawsItsFrameWhileItsProcessorLives)
{
    ModGraph pad (&ringMod);
    pad.setSize (200, 100);
    EXPECT_EQ (pad.getXParameter(), &ringMod.freq);
    EXPECT_EQ (pad.getYParameter(), &ringMod.mix);
    pad.renderFrame();
    const auto& image = pad.getBackBuffer();
    EXPECT_GT (image.getPixelAt (3, 50).getAlpha(), 60) << "the frame, 3 px in";
    EXPECT_EQ (image.getPixelAt (100, 50).getAlpha(), 0) << "clear inside";
}

TEST_F (RingModEditor, TheRunningEditorShowsItsScopeBehindTheControls)
{
    ASSERT_TRUE (ringModEditorsHasDisplay()) << "run under xvfb-run";
    auto& panel = ui();
    OnScreen screen (panel);
    ringMod.flangerEnable.setPlainValue (1.0f);
    panel.syncWithProcessor();
    kova::test::render (screen.window);
    const auto before = kova::test::render (panel);
    float peak = 0.0f;
    for (int frame = 0; frame < 12; ++frame)
    {
        peak = juce::jmax (peak, ringModEditorsPlay (ringMod, 4, 180.0).first);
        panel.getScope().advanceFrame();
    }
    kova::test::render (screen.window);
    kova::test::render (screen.window);
    const auto image = kova::test::snapshot (panel);
    EXPECT_TRUE (panel.getFlangerButton().getToggleState());

    // The trails show through the pad around the scope's centre (H/2, H/2),
    // within the output's radius; far out in the pad's corner the picture is
    // what it was before anything played.
    const float radius = peak * 420.0f / 5.0f;
    ASSERT_GT (radius, 20.0f);
    float inside = 0.0f;
    for (float angle = 0.0f; angle < 6.28f; angle += 0.05f)
        for (float r = 0.2f * radius; r < radius; r += 2.0f)
        {
            const juce::Point<int> at (juce::roundToInt (210.0f + r * std::cos (angle)), juce::roundToInt (210.0f + r * std::sin (angle)));
            inside = juce::jmax (inside, kova::test::colourDistance (image.getPixelAt (at.x, at.y), before.getPixelAt (at.x, at.y)));
        }
    // Alone it reaches 0.35-0.38; on a loaded machine the trail has faded
    // further by the time it is drawn (0.19 seen), and none would be near 0.
    EXPECT_GT (inside, 0.12f) << "no trail within the output's radius " << radius;
    const juce::Point<int> corner (panel.getPad().getRight() - 20, 20);
    EXPECT_LT (kova::test::inkNear (image, corner, before.getPixelAt (corner.x, corner.y)), 0.08f) << "trail far outside it";
}
