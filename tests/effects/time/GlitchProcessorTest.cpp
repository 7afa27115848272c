/*
 * Checks the glitch machine by playing a continuous sine through it and keeping the output minus
 * the input, so that only the glitches remain. The audio is recorded into a ring two bars long,
 * and a step that fires repeats a segment of it with decay and, if drawn, a pitch shift. Tests
 * therefore play some audio first, then set a step's chance and play on from the same running
 * clock. The rest covers the ring's renewal when the bar grows, the saved state, and the editor's
 * layout and picture.
 */
#include <gtest/gtest.h>

#include <functional>

#include "effects/time/GlitchMachineUI.h"
#include "effects/time/GlitchProcessor.h"
#include "support/AllocationCounter.h"
#include "support/ComponentTestSupport.h"
#include "support/ScopedSeedColour.h"
#include "support/SharedHostPosition.h"
#include "support/Snapshot.h"
#include "support/TestEnvironment.h"

#include <cmath>

namespace
{
constexpr double glitchRate = 48000.0;
constexpr int glitchBlockSize = 480;
// Two seconds, or 200 blocks. A sixteenth is 6000 samples, which is 12.5 blocks, so a step may
// begin in the middle of a block.
constexpr int samplesPerBar = 96000; // 120 BPM in 4/4
constexpr int sixteenth = samplesPerBar / 16;

// Holds a glitch machine with fixed seeds and a stopwatch-like clock that runs on across calls to
// play().
class GlitchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Kept before it is changed, because the rate sits in shared data and TearDown has to put
        // it back.
        rateBefore = host.shared->preparedSampleRate;
        host.shared->preparedSampleRate = (float) glitchRate; // the bar's length in samples follows it
        host.set (0.0);
        glitch.prepareToPlay (glitchRate, glitchBlockSize);
        // Two generators are seeded, one in the step sequence and one in the glitch itself, so
        // both kinds of draw repeat on every run.
        glitch.sequence.random.setSeed (5);
        glitch.glitchRandom.setSeed (6);
        // The glitches alone: no filter, an envelope that opens at once and holds.
        glitch.filter.enabledParam.setPlainValue (0.0f);
        glitch.envelope.getAttackParam().setValueNormalised (0.0f, false);
        glitch.envelope.getSustainParam().setPlainValue (100.0f);
        glitch.envelope.getReleaseParam().setPlainValue (5000.0f);
        // Follows the parameter changes, so the envelope takes them over before the first block.
        glitch.envelope.updateTimes();
    }

    void TearDown() override { host.shared->preparedSampleRate = rateBefore; }

    // Plays a 1 kHz sine through the glitch for the given number of blocks;
    // the difference from the input (the glitches) is appended to `glitches`.
    void play (int blocks, bool playing = true)
    {
        juce::AudioBuffer<float> buffer (2, glitchBlockSize);
        juce::MidiBuffer midi;
        for (int b = 0; b < blocks; ++b)
        {
            // A quarter note is 24000 samples at 120 BPM, so each block moves the position on by
            // 0.02.
            host.set ((double) clock / (glitchRate / 2.0), playing);
            for (int i = 0; i < glitchBlockSize; ++i)
                for (int c = 0; c < 2; ++c)
                    buffer.setSample (c, i, input (clock + i));
            // Works in place, which is why the input is computed again below instead of being read
            // from the buffer.
            glitch.processBlock (buffer, midi);
            for (int i = 0; i < glitchBlockSize; ++i)
                glitches.push_back (buffer.getSample (0, i) - input (clock + i));
            // Moves on for a stopped transport too, so the sine has no break between calls.
            clock += glitchBlockSize;
        }
    }

    // Depends on the sample's index alone, so any stretch can be computed again. One cycle is 48
    // samples.
    static float input (juce::int64 sample) { return 0.25f * (float) std::sin (juce::MathConstants<double>::twoPi * 1000.0 * (double) sample / glitchRate); }

    // RMS of a stretch of the glitch signal. from + count must not pass the end of what has been
    // played, and count must not be zero.
    double rmsOf (size_t from, size_t count) const
    {
        double sum = 0.0;
        for (size_t i = from; i < from + count; ++i)
            sum += (double) glitches[i] * glitches[i];
        return std::sqrt (sum / (double) count);
    }

    kova::test::ScopedDataFolders folders;
    // Its editor seeds the process-wide look green; the tests after it get
    // the seed back as they left it.
    kova::test::ScopedSeedColour look;
    kova::test::SharedHostPosition host;
    GlitchProcessor glitch;
    // Samples played so far, which gives both the host position and the phase of the sine.
    juce::int64 clock = 0;
    // Taken from channel 0 only and never cleared by play(), so indices into it match the clock.
    std::vector<float> glitches;
    float rateBefore = 0.0f;
};

TEST_F (GlitchTest, WithEveryChanceAtZeroTheDrySignalPassesAlone)
{
    EXPECT_EQ (glitch.getName(), "Glitch Machine");
    EXPECT_EQ (glitch.getNumParams(), 26);
    // Two full bars, as long as the ring, with the second one measured below.
    play (400);
    EXPECT_EQ (glitch.getRingLength(), 2 * samplesPerBar);
    EXPECT_LT (rmsOf (glitches.size() - 96000, 96000), 1.0e-6);
}

TEST_F (GlitchTest, RepeatsOfASegmentFallByTheDecayEachTime)
{
    glitch.getLength().setPlainValue (1.0f / 64.0f); // 1500 samples
    glitch.getRepeats().setPlainValue (4.0f);
    // In decibels per repeat.
    glitch.getDecay().setPlainValue (3.0f);
    ASSERT_EQ (glitch.getRepeats().getPlainValue(), 4.0f);

    play (200); // two bars recorded
    // Set only after the recording, so the ring holds sound when the step fires. Step 4 then comes
    // 24000 samples, or 50 blocks, later.
    glitch.sequence.steps.set (4, 1.0f);
    const size_t before = glitches.size();
    play (100);

    // The glitch starts with the block in which step 4 begins.
    size_t start = before;
    // Finds the first sample that clearly differs from the input. The threshold passes over
    // rounding noise, and the bound stops the search if no glitch came.
    while (start < glitches.size() && std::abs (glitches[start]) < 1.0e-3f)
        ++start;
    ASSERT_LT (start, glitches.size());
    // One block of tolerance, as the glitch starts on a block's edge.
    EXPECT_NEAR ((double) (start - before), 4.0 * sixteenth, glitchBlockSize);
    EXPECT_EQ (glitch.sequence.currentStep, -1) << "four repeats, then the glitch ends";

    // Each repeat's middle (away from the edge fades) against the first.
    const double first = rmsOf (start + 300, 900);
    // The first repeat has not decayed yet, so it has the RMS of the input sine, about 0.177.
    EXPECT_NEAR (first, 0.25 / std::sqrt (2.0), 0.01);
    // The repeats follow 1500 samples apart, and 3 dB each time gives ratios of 0.708, 0.501 and
    // 0.355.
    for (int r = 1; r < 4; ++r)
        EXPECT_NEAR (rmsOf (start + 1500 * (size_t) r + 300, 900) / first, std::pow (10.0, -3.0 * r / 20.0), 0.02) << r;
    // Four repeats end at 6000 samples, and the 200 more leave room for the last fade.
    EXPECT_LT (rmsOf (start + 6200, 3000), 1.0e-4) << "nothing after the last repeat";
}

TEST_F (GlitchTest, APitchedGlitchReadsTwiceTheSegmentAtDoubleSpeed)
{
    glitch.getLength().setPlainValue (1.0f / 64.0f); // 1500 samples at speed 1
    glitch.getRepeats().setPlainValue (4.0f);
    glitch.getPitchChance().setPlainValue (100.0f);
    // Twelve semitones are an octave, which doubles the reading speed. The ramp at zero keeps that
    // speed constant.
    glitch.getPitchShift().setPlainValue (12.0f);
    glitch.getPitchRamp().setPlainValue (0.0f);
    play (200);
    glitch.sequence.steps.set (4, 1.0f);
    const size_t before = glitches.size();
    // 33600 samples: 24000 up to step 4 and 6000 for the glitch, leaving enough for it to end.
    play (70); // step 4 begins 50 blocks in
    ASSERT_EQ (glitch.sequence.currentStep, -1) << "played out";
    // The segment may run over the ring's end, where its end lies below its start. Adding the
    // length before the remainder gives the true distance. 3000 is 1500 output samples read at
    // speed 2.
    EXPECT_EQ ((glitch.getSegmentEnd() - glitch.getSegmentStart() + glitch.getRingLength()) % glitch.getRingLength(), 3000);

    // Four repeats of 3000 ring samples at speed 2 last 6000 output samples,
    // and a 1 kHz sine comes out an octave up.
    size_t start = before;
    while (start < glitches.size() && std::abs (glitches[start]) < 1.0e-3f)
        ++start;
    // Searches back from the end in the same way, so the glitch's length is measured between its
    // two audible edges.
    size_t end = glitches.size();
    while (end > start && std::abs (glitches[end - 1]) < 1.0e-3f)
        --end;
    EXPECT_NEAR ((double) (end - start), 6000.0, 200.0);
    int crossings = 0;
    // Stays within the first repeat of 1500 samples, away from its fades, so no seam adds a
    // crossing. At 2 kHz, 1000 samples hold 41.7 cycles and thus about 83 crossings.
    for (size_t i = start + 200; i < start + 1200; ++i)
        crossings += (glitches[i - 1] < 0.0f) != (glitches[i] < 0.0f) ? 1 : 0;
    EXPECT_NEAR (crossings, 2 * 2000.0 * 1000.0 / glitchRate, 2.0); // 2 kHz over 1000 samples
}

TEST_F (GlitchTest, AStoppedTransportRecordsNothing)
{
    play (50, false);
    EXPECT_EQ (glitch.getWritePosition(), 0);
    const auto* ring = glitch.getRing();
    ASSERT_NE (ring, nullptr);
    EXPECT_EQ (ring->getMagnitude (0, 0, glitch.getRingLength()), 0.0f);
    // The same object records as soon as the transport runs, starting from the ring's beginning.
    play (10, true);
    EXPECT_EQ (glitch.getWritePosition(), 10 * glitchBlockSize);
}

TEST_F (GlitchTest, ALongerBarGetsANewRingFromTheMessageThreadWhileTheAudioPlaysDry)
{
    play (10);
    ASSERT_EQ (glitch.getRingLength(), 2 * samplesPerBar);

    // 60 BPM: two bars no longer fit the ring made at prepare.
    host.set (0.0, true, 60.0);
    juce::AudioBuffer<float> buffer (2, glitchBlockSize);
    buffer.clear();
    juce::MidiBuffer midi;
    {
        // Covers the very call that finds the ring too short: the audio side must not make a new
        // one itself.
        kova::test::ScopedAllocationCounter counter;
        glitch.processBlock (buffer, midi);
        EXPECT_EQ (counter.getAllocations(), 0u);
    }
    // Zero says that no ring is in use, and until one arrives the audio passes dry.
    EXPECT_EQ (glitch.getRingLength(), 0);

    // The new ring is made while the message loop runs, but the audio side has to take it over, so
    // each round also processes a block. At 60 BPM two bars are 384000 samples.
    ASSERT_TRUE (kova::test::runMessageLoopUntil ([&]
    {
        glitch.processBlock (buffer, midi);
        return glitch.getRingLength() == 4 * samplesPerBar;
    }));
    // The storage may be larger than the length in use, hence no test for equality.
    EXPECT_GE (glitch.getRing()->getNumSamples(), 4 * samplesPerBar);
}

TEST_F (GlitchTest, TheTailIsTheRepeatsOfTheSegmentAndTheStateKeepsTheChances)
{
    glitch.getLength().setPlainValue (0.25f);
    glitch.getRepeats().setPlainValue (3.0f);
    play (200); // a bar
    // Step 2 begins 12000 samples into the next stretch. Its glitch lasts 72000 samples, so it is
    // still playing when the 48000 below have passed.
    glitch.sequence.steps.set (2, 1.0f);
    play (100); // half a bar: step 2 fires, its glitch still plays
    ASSERT_EQ (glitch.sequence.currentStep, 2);
    // A quarter-bar segment (24000 samples) three times at 48 kHz.
    EXPECT_EQ ((glitch.getSegmentEnd() - glitch.getSegmentStart() + glitch.getRingLength()) % glitch.getRingLength(), 24000);
    // 72000 samples at 48 kHz, which is 1.5 seconds.
    EXPECT_NEAR (glitch.getTailLengthSeconds(), 3.0 * 24000.0 / glitchRate, 1.0e-6);

    juce::ValueTree tree ("Glitch");
    glitch.writeExtraState (tree);
    EXPECT_DOUBLE_EQ ((double) tree.getProperty ("prob2"), 1.0);
    // The filter's own state travels as a child of the tree, found by its sanitised name.
    EXPECT_TRUE (tree.getChildWithName (glitch.filter.getSanitisedName()).isValid());

    GlitchProcessor other;
    // Added after saving, so the reader is also seen to take a chance between 0 and 1.
    tree.setProperty ("prob5", 0.5, nullptr);
    other.readExtraState (tree);
    EXPECT_EQ (other.sequence.steps[2], 1.0f);
    EXPECT_EQ (other.sequence.steps[5], 0.5f);
    EXPECT_EQ (other.sequence.steps[1], 0.0f);
}
} // namespace

namespace
{
TEST_F (GlitchTest, TheEditorLaysOutItsPartsAndFollowsTheFiltersKnobNames)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_FAIL() << "window tests need a display: run them under xvfb-run";
    GlitchMachineUI editor (&glitch);
    ASSERT_EQ (editor.getKnobs().size(), 26);
    EXPECT_EQ (glitch.getParam (1)->getDisplayName(), "Thru");
    EXPECT_EQ (editor.getThruMeter().getBounds(), juce::Rectangle<int> (0, 0, 40, 201));
    EXPECT_EQ (editor.getGlitchMeter().getBounds(), juce::Rectangle<int> (680, 0, 40, 201));
    EXPECT_EQ (editor.getViewer().getBounds(), juce::Rectangle<int> (44, 0, 421, 75));
    EXPECT_EQ (editor.getChanceEditor().getBounds(), juce::Rectangle<int> (44, 79, 421, 150));
    EXPECT_EQ (editor.getKnobs()[3]->getBounds(), juce::Rectangle<int> (44, 245, 52, 55));
    EXPECT_EQ (editor.getKnobs()[8]->getBounds().getX(), 44 + 4 * 52 + 4);
    EXPECT_EQ (editor.getEnvelopeEditor().getBounds(), juce::Rectangle<int> (469, 0, 207, 75));
    EXPECT_EQ (editor.getFilterGraph().getBounds(), juce::Rectangle<int> (469, 79, 207, 150));
    // These knobs exist and count among the 26, but are given no area, so the panel does not show
    // them.
    for (int hidden : { 0, 1, 2, 11, 17, 22, 25 })
        EXPECT_TRUE (editor.getKnobs()[hidden]->getBounds().isEmpty()) << hidden;

    // Another filter type brings other knob names.
    glitch.filter.setFilterType (0);
    const auto expected = glitch.filter.getFilter().getParameterInfo (1).name;
    // The name changes later, from the message loop, so the test waits for it. Parameter 14 here
    // shows the name of the filter's parameter 1.
    ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] { return glitch.getParam (14)->getDisplayName() == expected; }));

    // Too small: nothing moves.
    const auto viewerBounds = editor.getViewer().getBounds();
    // Only the size changes. The viewer keeps the place it had, as remembered on the line above.
    editor.setSize (40, 300);
    EXPECT_EQ (editor.getViewer().getBounds(), viewerBounds);
}

TEST_F (GlitchTest, SnapshotOfTheEditorWhileAGlitchPlays)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_FAIL() << "window tests need a display: run them under xvfb-run";
    glitch.getLength().setPlainValue (0.125f);
    glitch.getRepeats().setPlainValue (6.0f);
    // Step 2 gets 0.9 and its neighbour step 1 gets 0.15, a tall and a short bar side by side.
    for (int i = 0; i < 16; ++i)
        glitch.sequence.steps.set (i, i % 4 == 2 ? 0.9f : 0.15f * (float) (i % 3));
    play (250);
    // createEditor hands over ownership, so the frame is held in a smart pointer.
    std::unique_ptr<juce::AudioProcessorEditor> frame (glitch.createEditor());
    const auto image = kova::test::snapshot (*frame);

    // The chances are drawn as bars of their heights: in a step's column the
    // picture changes at the top of its bar (step 2 at 0.9, step 1 at 0.15).
    std::function<GlitchMachineUI* (juce::Component&)> findPanel = [&] (juce::Component& c) -> GlitchMachineUI*
    {
        if (auto* panel = dynamic_cast<GlitchMachineUI*> (&c))
            return panel;
        // Searches the children depth first and stops at the first match, since the panel may sit
        // at any depth in the frame.
        for (auto* child : c.getChildren())
            if (auto* panel = findPanel (*child))
                return panel;
        return nullptr;
    };
    auto* panel = findPanel (*frame);
    ASSERT_NE (panel, nullptr);
    auto& chances = panel->getChanceEditor();
    // Turns a point of the chance editor into one of the whole frame, which is what the picture
    // shows.
    auto at = [&] (int step, float y) { return image.getPixelAt (frame->getLocalPoint (&chances, juce::Point<float> (chances.barBounds (step).getCentreX(), y)).roundToInt().x,
                                                                 frame->getLocalPoint (&chances, juce::Point<float> (0.0f, y)).roundToInt().y); };
    for (int step : { 2, 1 })
    {
        const float top = chances.barBounds (step).getY();
        // Makes sure that the point 4 pixels above the bar's top still lies inside the editor.
        // Otherwise the comparison could pick up its border.
        ASSERT_GT (top, 6.0f) << step;
        EXPECT_NE (at (step, top + 3.0f), at (step, top - 4.0f)) << "no bar top at " << top << " for step " << step;
    }
    // The chances differ by 0.75 of an editor 150 pixels high, so the tops lie far more than 20
    // pixels apart.
    EXPECT_GT (chances.barBounds (1).getY(), chances.barBounds (2).getY() + 20.0f);
}
} // namespace
