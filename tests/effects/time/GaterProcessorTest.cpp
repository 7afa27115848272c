/*
 * Checks the step gate by placing the host at chosen positions and sending short blocks of a
 * constant level, so that output over input is the gate's gain. A new sixteenth draws against that
 * step's chance: a hit opens the envelope to its sustain, a miss releases it. The tests read the
 * result from the gain, the envelope's last level and the number of the last fired step, which is
 * -1 before any hit. Further tests drive the step editor with made-up mouse events and check its
 * geometry, and the picture of the whole panel.
 */
#include <gtest/gtest.h>

#include "effects/time/GaterMachineUI.h"
#include "effects/time/GaterProcessor.h"
#include "services/MySharedData.h"
#include "support/ComponentTestSupport.h"
#include "support/SharedHostPosition.h"
#include "support/Snapshot.h"
#include "support/TestEnvironment.h"

#include <cmath>

namespace
{
constexpr double gaterRate = 48000.0;
// About 5.3 ms, long enough for the shortened attack to finish within one block.
constexpr int gaterProcessorBlockSize = 256;

using HostPosition = kova::test::SharedHostPosition;

// Holds a gate that has settled, closed, at the first step.
class GaterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        gater.attack.setValueNormalised (0.05f, false); // under a millisecond
        // Called after the attack is changed and before the gate is prepared, so the envelope
        // works with the short time.
        gater.envelope.updateTimes();
        gater.prepareToPlay (gaterRate, gaterProcessorBlockSize);
        // Fixes the draws, so the shares counted below come out the same on every run.
        gater.sequence.random.setSeed (1234);
        // Past the frame's fade-in from dry, standing at the first step.
        for (int b = 0; b < 20; ++b)
            blockAt (0.0);
    }

    // One block of a constant 0.5 at the given position; the output level
    // relative to the input.
    float blockAt (double quarterNotes)
    {
        host.set (quarterNotes, true);
        juce::AudioBuffer<float> buffer (2, gaterProcessorBlockSize);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.5f, gaterProcessorBlockSize);
        juce::MidiBuffer midi;
        gater.processBlock (buffer, midi);
        // Taken from the block's last sample, where the gain has had the most time to move.
        return buffer.getSample (0, gaterProcessorBlockSize - 1) / 0.5f;
    }

    // Plays every sixteenth of `bars` bars, one block per step; how many
    // steps fired (the envelope at its sustain after the block).
    int firedOver (int bars)
    {
        int fired = 0;
        for (int s = 0; s < bars * 16; ++s)
        {
            // Starts at step 1 because SetUp left the gate at step 0, where a block would begin no
            // new step. The sixteenth block of a bar lands on the next bar's step 0.
            blockAt (0.25 * (s + 1));
            // A step that misses releases the envelope, which is then off the sustain level when
            // the block ends.
            fired += std::abs (gater.getLastLevel() - 0.5f) < 1.0e-4f ? 1 : 0;
        }
        return fired;
    }

    void setAll (float chance)
    {
        for (int i = 0; i < 16; ++i)
            gater.sequence.steps.set (i, chance);
    }

    kova::test::ScopedDataFolders folders;
    HostPosition host;
    GaterProcessor gater;
};

TEST_F (GaterTest, AClosedGateLetsMinusEightyDecibelsThrough)
{
    EXPECT_EQ (gater.getName(), "Chance Gate");
    // Two and a half bars in which each step has its untouched chance of zero.
    for (int s = 0; s < 40; ++s)
        blockAt (0.25 * s);
    EXPECT_EQ (gater.sequence.currentStep, -1);
    EXPECT_NEAR (20.0f * std::log10 (std::abs (blockAt (10.0))), -80.0f, 0.5f);
}

TEST_F (GaterTest, AFiringStepOpensTheGateToTheSustainAndTheNextStepReleasesIt)
{
    gater.sequence.steps.set (2, 1.0f);
    blockAt (0.25);
    EXPECT_EQ (gater.sequence.currentStep, -1);
    // -80 dB is a gain of 0.0001, so this bound allows just twice the closed gate's leak.
    EXPECT_LT (blockAt (0.25), 2.0e-4f);
    const float opening = blockAt (0.5); // step 2 begins
    EXPECT_EQ (gater.sequence.currentStep, 2);
    EXPECT_NEAR (gater.getLastLevel(), 0.5f, 1.0e-4f);
    // Volume at half its knob is -12 dB; the gain walks there over a few
    // hundred samples.
    EXPECT_GT (opening, 0.1f);
    // The position has not moved, so no step is drawn and the gate stays open. The gain settles at
    // a quarter, which is -12 dB.
    EXPECT_NEAR (20.0f * std::log10 (blockAt (0.5)), -12.0f, 0.2f);

    blockAt (0.75); // step 3, never fires
    EXPECT_LT (gater.getLastLevel(), 0.5f);
    EXPECT_EQ (gater.sequence.currentStep, 2) << "the last fired step stays";
}

TEST_F (GaterTest, StepsFireAtTheirChances)
{
    // 800 draws at a chance of 0.25 spread by about 0.015, so a band of 0.06 either way is nearly
    // four times that. Chances of 0 and 1 allow no spread at all.
    struct Case { float chance; double low, high; };
    for (const auto& c : { Case { 0.0f, 0.0, 0.0 }, Case { 0.25f, 0.19, 0.31 }, Case { 0.75f, 0.69, 0.81 },
                           Case { 1.0f, 1.0, 1.0 } })
    {
        SCOPED_TRACE (c.chance);
        setAll (c.chance);
        const double share = firedOver (50) / 800.0;
        EXPECT_GE (share, c.low);
        EXPECT_LE (share, c.high);
    }
}

TEST_F (GaterTest, PreRollAndAStoppedTransportDrawNothing)
{
    setAll (1.0f);
    // A whole bar before zero, with each chance at 1, so any draw would show.
    for (double p = -4.0; p < 0.0; p += 0.25)
        blockAt (p);
    EXPECT_EQ (gater.sequence.currentStep, -1) << "negative steps never fire";

    blockAt (1.0); // step 4 fires
    ASSERT_EQ (gater.sequence.currentStep, 4);
    // Cleared by hand: with the chance at 1, another draw of this step would write 4 back.
    gater.sequence.currentStep = -1;
    for (int b = 0; b < 20; ++b)
        blockAt (1.0); // the transport stands: no new step
    EXPECT_EQ (gater.sequence.currentStep, -1);
    EXPECT_NEAR (gater.getLastLevel(), 0.5f, 1.0e-4f);
}

TEST_F (GaterTest, TheChancesRoundTripThroughTheState)
{
    for (int i = 0; i < 16; ++i)
        gater.sequence.steps.set (i, (float) i / 15.0f);
    juce::ValueTree tree ("Gater");
    gater.writeExtraState (tree);
    EXPECT_DOUBLE_EQ ((double) tree.getProperty ("prob15"), 1.0);

    GaterProcessor other;
    // Leaves a gap that has to read as 0, while its neighbour's 7.0 has to be held to 1.
    tree.removeProperty ("prob3", nullptr);
    tree.setProperty ("prob4", 7.0, nullptr); // out of range in a foreign file
    other.readExtraState (tree);
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ (other.sequence.steps[i], i == 3 ? 0.0f : (i == 4 ? 1.0f : (float) i / 15.0f)) << i;
}

// The step editor on its own.
class ChanceEditorTest : public ::testing::Test
{
protected:
    // A left press at the given point of the editor, also used for drags, since the tests call the
    // handlers directly.
    juce::MouseEvent at (float x, float y)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { x, y },
                                 juce::ModifierKeys().withFlags (juce::ModifierKeys::leftButtonModifier),
                                 juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                 juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                                 juce::MouseInputSource::defaultTiltY, &editor, &editor, now, { x, y }, now, 1, false);
    }

    kova::test::ScopedDataFolders folders;
    HostPosition host;
    ChanceSequence sequence;
    // Takes a pointer to the sequence, which is declared first and so outlives the editor.
    ChanceSequenceUI editor { &sequence };
};

TEST_F (ChanceEditorTest, ThePointerSetsTheStepUnderItWithinTheComponent)
{
    editor.setSize (320, 100);
    // Steps are 20 pixels wide here. The right edge itself would be step 16 and is held to 15; a
    // quarter of the way down means 0.75.
    editor.mouseDown (at (320.0f, 25.0f));
    EXPECT_FLOAT_EQ (sequence.steps[15], 0.75f);
    // One pixel outside on either side must be ignored, so step 0 keeps its zero.
    editor.mouseDown (at (-1.0f, 25.0f));
    editor.mouseDown (at (321.0f, 25.0f));
    EXPECT_EQ (sequence.steps[0], 0.0f);
    // A drag above or below the component still counts, with the chance held to 1 or 0.
    editor.mouseDrag (at (25.0f, -30.0f));
    EXPECT_EQ (sequence.steps[1], 1.0f);
    editor.mouseDrag (at (45.0f, 130.0f));
    EXPECT_EQ (sequence.steps[2], 0.0f);
    EXPECT_EQ (sequence.steps.size(), 16);
}

TEST_F (ChanceEditorTest, BarsFollowTheChancesAndTheLineThePlayHead)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_FAIL() << "window tests need a display: run them under xvfb-run";
    editor.setSize (328, 100);
    sequence.steps.set (0, 1.0f);
    EXPECT_EQ (editor.barBounds (0), juce::Rectangle<float> (5.0f, 1.0f, 18.0f, 98.0f));
    // A chance of zero still shows a bar one pixel high, standing on the same bottom edge as the
    // full one.
    EXPECT_EQ (editor.barBounds (1), juce::Rectangle<float> (25.0f, 98.0f, 18.0f, 1.0f));

    host.set (6.0, true);
    // Six quarter notes are a bar and a half, so the line stands in the middle of 328 pixels.
    EXPECT_EQ (editor.playHeadX(), 164);

    // Narrower than 80 pixels: nothing painted.
    editor.setSize (79, 100);
    const auto empty = kova::test::render (editor);
    EXPECT_EQ (empty.getPixelAt (40, 50).getAlpha(), 0);
}

TEST_F (GaterTest, TheEditorShowsTheChancesAndTheLastFiredStep)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_FAIL() << "window tests need a display: run them under xvfb-run";
    // Steps 4 and 8 get equal bars, so a difference between them in the picture can only come from
    // the lighting.
    for (int i = 0; i < 16; ++i)
        gater.sequence.steps.set (i, i % 4 == 0 ? 1.0f : 0.2f + 0.05f * (float) i);
    // Standing at step 3 first makes the next block the start of step 4.
    blockAt (0.75);
    blockAt (1.0); // step 4 fires
    GaterMachineUI panel (&gater);
    ASSERT_EQ (panel.getKnobs().size(), 2);
    EXPECT_EQ (panel.getChanceEditor().getBounds(), juce::Rectangle<int> (0, 0, 450, 100));
    // The knobs end at the panel's bottom edge, their names inside it.
    EXPECT_EQ (panel.getKnobs()[1]->getBounds(), juce::Rectangle<int> (100, 105, 95, 95));
    EXPECT_EQ (panel.getKnobs()[0]->getBottom(), panel.getHeight());

    const auto image = kova::test::snapshot (panel);
    auto& editor = panel.getChanceEditor();
    const auto lit = editor.barBounds (4).getCentre().toInt(), plain = editor.barBounds (8).getCentre().toInt();
    EXPECT_NE (image.getPixelAt (lit.x, lit.y), image.getPixelAt (plain.x, plain.y)) << "step 4 is lit";
}
} // namespace
