#include <gtest/gtest.h>

#include "editors/ADSRModUI.h"
#include "editors/ADSR_ControlUI.h"
#include "editors/SeqModUI.h"
#include "framework/ADSRMod.h"
#include "framework/MidiParam.h"
#include "framework/SeqMod.h"
#include "support/Snapshot.h"
#include "ModEditorTestSupport.h"
#include "support/AudioLoopThread.h"
#include "../ui/FrameDriver.h"

#include <cmath>
#include <functional>
#include <limits>

using kova::test::clickOn;
using kova::test::dragOn;
using kova::test::FramedEditor;
using kova::test::runMessageLoopUntil;
using kova::test::SharedTiming;

namespace
{
// 10 ms straight stages, sustain at 50 %.
ADSRMod* makeLinearEnvelope()
{
    auto* adsr = new ADSRMod();
    adsr->getAttackParam().setPlainValue (10.0f);
    adsr->getDecayParam().setPlainValue (10.0f);
    adsr->getReleaseParam().setPlainValue (10.0f);
    adsr->getSustainParam().setPlainValue (50.0f);
    for (auto* slope : { &adsr->getAttackSlopeParam(), &adsr->getDecaySlopeParam(), &adsr->getReleaseSlopeParam() })
        slope->setPlainValue (0.0f);
    adsr->updateTimes();
    return adsr;
}

// The linear envelope's graph filling a 300 × 150 frame.
struct EnvelopeGraphScene
{
    EnvelopeGraphScene()
    {
        graph.setBounds (frame.getLocalBounds());
        frame.addAndMakeVisible (graph);
    }

    SharedTiming timing { 48000.0f };
    AutoMod::Ptr owner { makeLinearEnvelope() };
    ADSRMod& adsr = static_cast<ADSRMod&> (*owner);
    kova::test::StyledFrame frame { 300, 150 };
    ADSR_GenGraph graph { &adsr };
};

// The x in the middle of a stage's zone of the graph (1 attack ... 4 release).
float zoneMiddle (ADSR_GenGraph& graph, int zone)
{
    graph.getFittedPath(); // brings the widths up to date
    const auto& w = graph.getStageWidths();
    float start = 0.0f;
    for (int i = 0; i < zone - 1; ++i)
        start += w[(size_t) i];
    return (start + w[(size_t) zone - 1] / 2.0f) * (float) graph.getWidth();
}

// The envelope's level after n samples of a held input, run in blocks.
float levelAfter (ADSRMod& adsr, int n, int blockSize)
{
    return kova::test::runInBlocks (adsr, n, blockSize, 1.0f).back();
}
} // namespace

TEST (ADSREditor, DraggingAStageBendsItAndTheEnvelopeFollowsAtEveryRateAndBlock)
{
    AutoMod::Ptr owner (makeLinearEnvelope());
    auto& adsr = static_cast<ADSRMod&> (*owner);
    FramedEditor<ADSRModUI> ui (&adsr, 400, 220);
    auto& graph = ui->getGraph();
    ASSERT_GT (graph.getWidth(), 100);

    // 100 pixels down in the attack zone: the slope goes from straight to
    // its far end, where the attack rises as the square of its time.
    const float x = zoneMiddle (graph, ADSR_GenGraph::attackZone);
    dragOn (graph, { x, 50.0f }, { x, 150.0f });
    EXPECT_EQ (graph.getZone(), ADSR_GenGraph::attackZone);
    EXPECT_FLOAT_EQ (adsr.getAttackSlopeParam().getValue(), 1.0f);

    struct Case { float rate; int block; };
    for (auto c : { Case { 44100.0f, 32 }, Case { 48000.0f, 8192 }, Case { 96000.0f, 512 } })
    {
        SharedTiming timing (c.rate);
        adsr.setSampleRate ((int) c.rate);
        const int half = (int) std::lround (0.005 * c.rate); // the middle of the 10 ms attack
        EXPECT_NEAR (levelAfter (adsr, half, c.block), 0.25f, 0.01f) << c.rate << " " << c.block;
    }

    // Dragging up past the top clamps at straight-from-the-other-end (0).
    dragOn (graph, { x, 150.0f }, { x, -400.0f });
    EXPECT_FLOAT_EQ (adsr.getAttackSlopeParam().getValue(), 0.0f);
}

TEST (ADSREditor, TheSustainPlateauMovesTheSustainLevel)
{
    SharedTiming timing (48000.0f);
    AutoMod::Ptr owner (makeLinearEnvelope());
    auto& adsr = static_cast<ADSRMod&> (*owner);
    FramedEditor<ADSRModUI> ui (&adsr, 400, 220);
    auto& graph = ui->getGraph();
    const float x = zoneMiddle (graph, ADSR_GenGraph::sustainZone);

    struct Case { float dy, expected; };
    for (auto c : { Case { 30.0f, 0.2f }, Case { -90.0f, 1.0f }, Case { 1000.0f, 0.0f } })
    {
        dragOn (graph, { x, 60.0f }, { x, 60.0f + c.dy });
        EXPECT_EQ (graph.getZone(), ADSR_GenGraph::sustainZone);
        EXPECT_NEAR (adsr.getSustainParam().getValue(), c.expected, 1e-5f) << c.dy;
        // The envelope takes the new level from the knob's change message.
        EXPECT_TRUE (runMessageLoopUntil ([&] { return std::abs (adsr.getSustainLevel() - c.expected) < 1e-4f; }));
        EXPECT_NEAR (levelAfter (adsr, 1200, 256), c.expected, 1e-4f) << "held past attack and decay";
    }
}

TEST (ADSREditor, StageWidthsAndZones)
{
    AutoMod::Ptr owner (makeLinearEnvelope());
    auto& adsr = static_cast<ADSRMod&> (*owner);
    adsr.getDecayParam().setPlainValue (0.0f); // the shortest decay there is
    adsr.updateTimes();
    ADSR_GenGraph graph (&adsr);
    graph.setSize (200, 100);
    graph.getFittedPath();
    const float total = 20.0f + adsr.getDecayTime();
    const auto& w = graph.getStageWidths();
    EXPECT_NEAR (w[0], 0.8f * 10.0f / total, 1e-6f);
    EXPECT_NEAR (w[1], 0.8f * adsr.getDecayTime() / total, 1e-6f);
    EXPECT_FLOAT_EQ (w[2], 0.2f);
    EXPECT_NEAR (w[3], 0.8f * 10.0f / total, 1e-6f);

    // Without a decay stage the path rises to the top and falls straight
    // back over the release: only the attack and release zones exist.
    adsr.hasDecayStage = false;
    adsr.sendSynchronousChangeMessage();
    const auto bounds = graph.getFittedPath().getBounds();
    EXPECT_NEAR (bounds.getY(), 8.0f, 1e-3f);
    EXPECT_NEAR (bounds.getBottom(), 92.0f, 1e-3f);
    EXPECT_NEAR (w[0], 0.5f, 1e-6f);
    EXPECT_EQ (w[1] + w[2], 0.0f);
    for (float x = -10.0f; x <= 210.0f; x += 1.0f)
    {
        graph.updateZone (x);
        EXPECT_TRUE (graph.getZone() == ADSR_GenGraph::attackZone || graph.getZone() == ADSR_GenGraph::releaseZone) << x;
    }
    EXPECT_NEAR (graph.getStagePoint (1, 1.0f).y, 8.0f, 1e-3f) << "the attack ends at the top";
}

TEST (ADSREditor, TheDotRidesTheStageTheEnvelopeIsIn)
{
    EnvelopeGraphScene scene;
    auto& [timing, owner, adsr, frame, graph] = scene;
    auto state = adsr.getDisplayedStateRef();

    // Halfway through the attack (the straight attack is a straight line).
    // The graph shows what the audio thread published at the end of its block.
    state->stage = 1;
    state->stageTime = 5.0f;
    adsr.pushDisplayValue (state.get());
    const auto dot = graph.getStagePoint (1, 0.5f);
    const auto start = graph.getStagePoint (1, 0.0f), top = graph.getStagePoint (1, 1.0f);
    EXPECT_NEAR (dot.x, (start.x + top.x) / 2.0f, 0.5f);
    EXPECT_NEAR (dot.y, (start.y + top.y) / 2.0f, 0.5f);
    const auto withDot = kova::test::render (frame);
    state->stage = 0;
    adsr.pushDisplayValue (state.get());
    const auto idle = kova::test::render (frame);
    const auto at = dot.toInt();
    EXPECT_NE (withDot.getPixelAt (at.x, at.y), idle.getPixelAt (at.x, at.y)) << "the dot is drawn there";
    EXPECT_EQ (withDot.getPixelAt (at.x, 3), idle.getPixelAt (at.x, 3)) << "and nowhere near the top";

    // Damaged stage times draw the dot at the stage's ends, never off the curve.
    state->stage = 4;
    for (float t : { -50.0f, std::nanf (""), 1.0e30f })
    {
        state->stageTime = t;
        adsr.pushDisplayValue (state.get());
        kova::test::render (frame);
    }
}

TEST (ADSREditor, TheTriggerSliderSetsTheThresholdInDecibels)
{
    AutoMod::Ptr owner (new ADSRMod());
    auto& adsr = static_cast<ADSRMod&> (*owner);
    ADSRModUI::TriggerLevel trigger (adsr);
    struct Case { float proportion, threshold; };
    for (auto c : { Case { 0.5f, 0.0316228f }, Case { 1.0f, 1.0f }, Case { 0.0f, 0.001f }, Case { 7.0f, 1.0f },
                    Case { -3.0f, 0.001f } })
    {
        trigger.applyProportion (c.proportion);
        EXPECT_NEAR (adsr.triggerLevel, c.threshold, 1e-6f) << c.proportion;
    }
    trigger.applyProportion (std::nanf (""));
    EXPECT_NEAR (adsr.triggerLevel, 0.001f, 1e-6f) << "NaN leaves the threshold";
    trigger.setValue (0.9, juce::sendNotificationSync);
    EXPECT_NEAR (adsr.triggerLevel, 0.001f, 1e-6f) << "a value set in code is no gesture";
}

TEST (ADSREditor, TheEmbeddedPanelDrawsTheEnvelope)
{
    AutoMod::Ptr owner (makeLinearEnvelope());
    auto& adsr = static_cast<ADSRMod&> (*owner);
    kova::test::StyledFrame frame (300, 200);
    ADSR_ControlUI panel (adsr);
    panel.setBounds (frame.getLocalBounds());
    frame.addAndMakeVisible (panel);
    EXPECT_EQ (panel.getGraph().getBounds(), juce::Rectangle<int> (0, 0, 300, 120));
    EXPECT_EQ (panel.getGraphArea(), panel.getGraph().getBounds());

    // Under the sustain plateau the curve's fill, above it only the sheen.
    const auto image = kova::test::snapshot (frame);
    const auto& graph = panel.getGraph();
    const float x = zoneMiddle (panel.getGraph(), ADSR_GenGraph::sustainZone);
    const float plateau = 8.0f + 0.5f * (float) (graph.getHeight() - 16);
    const auto under = image.getPixelAt ((int) x, (int) plateau + 12);
    const auto above = image.getPixelAt ((int) x, (int) plateau - 25);
    EXPECT_GT (std::abs (under.getBrightness() - above.getBrightness()), 0.05f);

    // The panel follows a decay stage switched off.
    adsr.hasDecayStage = false;
    panel.changeListenerCallback (&adsr);
    EXPECT_FALSE (panel.getKnobs()[1]->isEnabled());
    EXPECT_FALSE (panel.getKnobs()[2]->isEnabled());
}

//==============================================================================
namespace
{
// Four flat steps: the step values play as they are.
SeqMod* makeFourFlatSteps()
{
    auto* seq = new SeqMod();
    seq->getStepsParam().setPlainValue (4.0f);
    seq->getAmtParam().setPlainValue (0.0f);
    seq->fillSteps (0.0f);
    return seq;
}

// The sequence's output in the middle of each of its four steps over one bar.
std::vector<float> outputPerStep (SeqMod& seq, float rate, int blockSize)
{
    SharedTiming timing (rate, 120.0, 4);
    const int bar = (int) std::lround (2.0 * rate);
    const auto all = kova::test::runInBlocks (seq, bar, blockSize, 0.0f);
    std::vector<float> result;
    for (int k = 0; k < 4; ++k)
        result.push_back (all[(size_t) ((2 * k + 1) * bar / 8)]);
    return result;
}
} // namespace

TEST (StepEditor, ClickedAndDraggedStepsPlayAtEveryRateAndBlock)
{
    AutoMod::Ptr owner (makeFourFlatSteps());
    auto& seq = static_cast<SeqMod&> (*owner);
    FramedEditor<SeqModUI> ui (&seq, 650, 250);
    auto& graph = ui->getGraph();
    const float w = (float) graph.getWidth(), h = (float) graph.getHeight();

    // Top edge 1, bottom edge -1, the middle 0, a quarter down 0.5.
    clickOn (graph, { 0.125f * w, 0.0f });
    clickOn (graph, { 0.375f * w, h });
    clickOn (graph, { 0.625f * w, 0.5f * h });
    clickOn (graph, { 0.875f * w, 0.25f * h });
    const std::vector<float> expected { 1.0f, -1.0f, 0.0f, 0.5f };
    struct Case { float rate; int block; };
    for (auto c : { Case { 44100.0f, 32 }, Case { 48000.0f, 8192 }, Case { 96000.0f, 1000 } })
    {
        const auto out = outputPerStep (seq, c.rate, c.block);
        for (size_t k = 0; k < 4; ++k)
            EXPECT_NEAR (out[k], expected[k], 1e-5f) << c.rate << " " << c.block << " step " << k;
    }

    // A drag along the bottom from the first step to the last, its moves
    // skipping steps, fills the steps between; beyond the bounds the values clamp.
    const juce::Point<float> start (-50.0f, 1000.0f);
    graph.mouseDown (kova::test::mouseAt (graph, start, start));
    for (float x : { 0.45f * w, 0.9f * w, 2.0f * w })
        graph.mouseDrag (kova::test::mouseAt (graph, { x, 5000.0f }, start, true));
    graph.mouseUp (kova::test::mouseAt (graph, { 2.0f * w, 5000.0f }, start, true));
    for (float v : outputPerStep (seq, 48000.0f, 512))
        EXPECT_NEAR (v, -1.0f, 1e-5f);

    // "X" clears every step.
    ui->getClearButton().triggerClick();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return outputPerStep (seq, 48000.0f, 512) == std::vector<float> (4, 0.0f); }));
}

TEST (StepEditor, HostileGesturesAndSizes)
{
    AutoMod::Ptr owner (makeFourFlatSteps());
    auto& seq = static_cast<SeqMod&> (*owner);
    FramedEditor<SeqModUI> ui (&seq, 650, 250);
    auto& graph = ui->getGraph();
    const auto before = seq.getSteps();

    const float nan = std::nanf ("");
    clickOn (graph, { nan, 10.0f });
    clickOn (graph, { 10.0f, std::numeric_limits<float>::infinity() });
    EXPECT_EQ (seq.getSteps(), before);

    for (auto size : { juce::Point<int> (0, 0), juce::Point<int> (1, 1), juce::Point<int> (20, 3000) })
    {
        ui->setSize (size.x, size.y);
        clickOn (graph, { 0.0f, 0.0f });
        kova::test::snapshot (ui.frame);
    }
    for (float v : seq.getSteps())
        EXPECT_TRUE (std::isfinite (v) && v >= -1.0f && v <= 1.0f);
}

TEST (StepEditor, Layout)
{
    AutoMod::Ptr owner (makeFourFlatSteps());
    auto& seq = static_cast<SeqMod&> (*owner);
    FramedEditor<SeqModUI> ui (&seq, 650, 250);
    EXPECT_EQ (ui->getGraph().getBounds(), juce::Rectangle<int> (4, 0, 642, 150));
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (ui->getKnob (i).getBounds(), juce::Rectangle<int> (i * 100, 154, 100, 96)) << i;
    EXPECT_EQ (ui->getKnob (6).getBounds(), juce::Rectangle<int> (600, 154, 50, 48));
    EXPECT_EQ (ui->getKnob (7).getBounds(), juce::Rectangle<int> (600, 202, 50, 48));
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (ui->getKnob (i).textOnly, i % 2 == 0) << i;
    EXPECT_GT (ui->getClearButton().getWidth(), 10) << "the clear button is reachable";

    // Narrower than 35 pixels only the graph moves.
    ui->setSize (30, 250);
    EXPECT_EQ (ui->getKnob (6).getBounds(), juce::Rectangle<int> (600, 154, 50, 48));
}

// The envelope graph and the step graph repaint only while what they show
// moves: a resting envelope or a sequence that does not play costs no
// paint; a running stage dot or a changed step costs one frame each.
TEST (ADSREditor, ARestingEnvelopeIsNotRepaintedAndARunningDotIs)
{
    EnvelopeGraphScene scene;
    auto& [timing, owner, adsr, frame, graph] = scene;
    FrameDriver frames (graph, &frame);
    EXPECT_GE (frames.run (10), 1) << "the first picture";
    EXPECT_EQ (frames.run (100), 0) << "an idle envelope";

    auto state = adsr.getDisplayedStateRef();
    state->stage = 1;
    int running = 0;
    for (int k = 1; k <= 20; ++k)
    {
        state->stageTime = 0.4f * (float) k;
        adsr.pushDisplayValue (state.get()); // as the audio thread ends its block
        running += frames.run (1);
    }
    EXPECT_EQ (running, 20) << "the dot rides the attack";
    state->stage = 3;
    adsr.pushDisplayValue (state.get());
    EXPECT_EQ (frames.run (100), 1) << "held at the sustain";

    // Damaged stage times settle too.
    state->stage = 4;
    for (float t : { -50.0f, std::nanf (""), 1.0e30f })
    {
        state->stageTime = t;
        adsr.pushDisplayValue (state.get());
        EXPECT_EQ (frames.run (100), 1) << t;
    }
}

TEST (StepEditor, AStillSequenceIsNotRepaintedAndAChangedStepIs)
{
    AutoMod::Ptr owner (makeFourFlatSteps());
    auto& seq = static_cast<SeqMod&> (*owner);
    FramedEditor<SeqModUI> ui (&seq, 650, 250);
    auto& graph = ui->getGraph();
    FrameDriver frames (graph, &ui.frame);
    frames.run (10);
    EXPECT_EQ (frames.run (100), 0) << "a sequence that does not play";

    clickOn (graph, { 0.125f * (float) graph.getWidth(), 0.0f });
    EXPECT_EQ (frames.run (100), 1) << "a new step";
}

// The graph draws while the audio thread runs the envelope's notes: its
// picture checks and its dot read only what the audio thread published at
// the end of a block. When the audio thread leaves the envelope halfway up
// its attack, the dot is drawn there.
TEST (ADSREditor, TheDotShowsWhatTheAudioThreadPublishedWhileItRuns)
{
    for (const int block : { 32, 480, 8192 })
    {
        SCOPED_TRACE (block);
        EnvelopeGraphScene scene;
        auto& [timing, owner, adsr, frame, graph] = scene;
        FrameDriver frames (graph, &frame);
        auto state = kova::test::makeConsumer (adsr);

        int k = 0;
        {
            kova::test::AudioLoopThread audio ([&]
            {
                state->inputLevel = (k++ / 3) % 2 == 0 ? 1.0f : 0.0f;
                state->blockLength = block;
                scene.adsr.process (*state);
            });
            for (int i = 0; i < 60 && audio.blocks() < 300; ++i)
            {
                frames.run (1);
                kova::test::render (frame);
            }
            EXPECT_TRUE (audio.waitForBlocks (10));
        }

        // The audio thread, now this one: the gate closes until the
        // envelope rests, then opens for half the 10 ms attack.
        state->inputLevel = 0.0f;
        state->blockLength = 4800;
        adsr.process (*state);
        adsr.process (*state);
        ASSERT_EQ (state->stage, 0);
        const auto idle = kova::test::render (frame);
        state->inputLevel = 1.0f;
        state->blockLength = 240;
        adsr.process (*state);
        ASSERT_EQ (state->stage, 1);
        ASSERT_NEAR (state->stageTime, 5.0f, 1.0e-3f);
        EXPECT_EQ (adsr.getDisplayedValues().stageTime, state->stageTime);

        frames.run (1);
        const auto withDot = kova::test::render (frame);
        const auto at = graph.getStagePoint (1, 0.5f).toInt();
        EXPECT_NE (withDot.getPixelAt (at.x, at.y), idle.getPixelAt (at.x, at.y)) << "the dot halfway up the attack";
        EXPECT_EQ (withDot.getPixelAt (at.x, 3), idle.getPixelAt (at.x, 3)) << "and nowhere near the top";
    }
}

TEST (ADSREditor, TheTriggerMeterRepaintsOnlyWhenItsPictureWouldChange)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "no display";
    AutoMod::Ptr owner (new ADSRMod());
    auto& adsr = static_cast<ADSRMod&> (*owner);
    juce::Component window;
    window.setBounds (40, 40, 60, 160);
    ADSRModUI::TriggerLevel trigger (adsr);
    trigger.setBounds (10, 20, 12, 111);
    window.addAndMakeVisible (trigger);
    window.addToDesktop (0);
    window.setVisible (true);

    auto paint = [&] { return trigger.createComponentSnapshot (trigger.getLocalBounds(), true, 1.0f); };
    auto samePixels = [] (const juce::Image& a, const juce::Image& b)
    {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;
        return true;
    };

    EXPECT_TRUE (trigger.refresh()) << "never painted";
    auto shown = paint();
    EXPECT_FALSE (trigger.refresh()) << "nothing changed";
    EXPECT_FALSE (trigger.refresh());

    // Each change of what it draws repaints it once, and the new picture
    // differs from the last (so what is compared is what shows).
    struct Change { const char* what; std::function<void()> apply; bool picture; };
    const Change changes[] = {
        { "input level", [&] { adsr.lastInputLevel = 0.5f; }, true },
        { "quieter input", [&] { adsr.lastInputLevel = 0.01f; }, true },
        { "NaN input (shown as silence)", [&] { adsr.lastInputLevel = std::nanf (""); }, true },
        { "full input", [&] { adsr.lastInputLevel = 1.0f; }, true },
        { "infinite input (shown as silence)", [&] { adsr.lastInputLevel = std::numeric_limits<float>::infinity(); }, true },
        { "threshold", [&] { trigger.applyProportion (0.25f); }, true },
        { "meter colour", [&] { window.setColour (10020, juce::Colours::orange); }, true },
        { "line colour", [&] { window.setColour (10006, juce::Colours::cyan); }, true },
        { "backdrop colour", [&] { window.setColour (10034, juce::Colours::darkblue); }, true },
        { "window moved", [&] { window.setTopLeftPosition (300, 200); }, false },
    };
    for (const auto& change : changes)
    {
        change.apply();
        EXPECT_TRUE (trigger.refresh()) << change.what;
        const auto now = paint();
        if (change.picture)
        {
            EXPECT_FALSE (samePixels (now, shown)) << change.what;
        }
        shown = now;
        EXPECT_FALSE (trigger.refresh()) << change.what << ": painted, then still";
    }

    // The level moving back and forth keeps it repainting at each change.
    for (const float level : { 0.2f, 0.3f, 0.2f, 0.0f })
    {
        adsr.lastInputLevel = level;
        EXPECT_TRUE (trigger.refresh()) << level;
        paint();
    }

    window.setVisible (false);
    adsr.lastInputLevel = 0.9f;
    EXPECT_FALSE (trigger.refresh()) << "hidden, nothing to show";
    window.setVisible (true);
    EXPECT_TRUE (trigger.refresh()) << "shown again with a new level";
}
