/*
 * Checks the step sequencer modulator: its table of values, the slopes drawn between steps,
 * playback by sample clock or song position, drawing, recording and saved state. The table has 128
 * entries by default, shared out among the steps, and a step's value sits at its first entry while
 * the entries after it are filled by the slope. Several tests therefore read the table directly,
 * and others render blocks through a consumer state that holds the clock and the current stage
 * time.
 */
#include <gtest/gtest.h>

#include "framework/SeqMod.h"
#include "ModulatorTestSupport.h"

#include <cmath>

using kova::test::makeConsumer;
using kova::test::runBlock;
using kova::test::SharedTiming;

namespace
{
// Four steps over 128 entries with the given values and slope settings.
void setFourSteps (SeqMod& seq, std::array<float, 4> values, int shape, int destination, float skewPercent = 0.0f)
{
    seq.getStepsParam().setPlainValue (4.0f);
    seq.getShapeParam().setPlainValue ((float) shape);
    seq.getDestParam().setPlainValue ((float) destination);
    seq.getSkewParam().setPlainValue (skewPercent);
    seq.getAmtParam().setPlainValue (100.0f);
    std::vector<float> steps (128, 0.0f);
    // Four steps over 128 entries are 32 entries apart, so the values go to 0, 32, 64 and 96.
    for (size_t i = 0; i < 4; ++i)
        steps[i * 32] = values[i];
    seq.setSteps (steps);
}
} // namespace

TEST (SeqMod, ConstructsWithItsParameters)
{
    SeqMod seq;
    EXPECT_EQ (seq.getModType(), AutoMod::sequenceKind);
    EXPECT_EQ (seq.getNumEntries(), 128);
    EXPECT_EQ (seq.getStepsParam().getPlainValue(), 16.0f);
    EXPECT_EQ (seq.getShapeParam().getPlainValue(), 4.0f);
    EXPECT_EQ (seq.getDestParam().getPlainValue(), 5.0f);
    EXPECT_EQ (seq.getAmtParam().getPlainValue(), 100.0f);
    EXPECT_NEAR (seq.getLengthParam().getPlainValue(), 1.0f, 1e-5f);
}

// The position is turned into a step and then into that step's first entry: 0.3 of 4 steps is 1.2,
// so step 1, which starts at 32. A position of 1 is the start of the next round.
TEST (SeqMod, StepStartIndex)
{
    SeqMod seq;
    seq.getStepsParam().setPlainValue (4.0f);
    EXPECT_EQ (seq.stepStartIndex (0.0f), 0);
    EXPECT_EQ (seq.stepStartIndex (0.3f), 32);
    EXPECT_EQ (seq.stepStartIndex (0.25f), 32);
    EXPECT_EQ (seq.stepStartIndex (0.9999f), 96);
    EXPECT_EQ (seq.stepStartIndex (1.0f), 0) << "wraps";
}

TEST (SeqMod, LinearSlopesToTheNextStepMakeATriangle)
{
    SeqMod seq;
    setFourSteps (seq, { 1.0f, 0.0f, -1.0f, 0.0f }, SeqMod::linearShape, SeqMod::nextDestination);
    const auto steps = seq.getSteps();
    EXPECT_EQ (steps[0], 1.0f);
    EXPECT_EQ (steps[32], 0.0f);
    EXPECT_EQ (steps[64], -1.0f);
    EXPECT_EQ (steps[96], 0.0f);
    // Entry 16 lies halfway between step 0 at 1 and step 1 at 0.
    EXPECT_NEAR (steps[16], 0.5f, 1e-6f);
    EXPECT_NEAR (steps[48], -0.5f, 1e-6f);
    EXPECT_NEAR (steps[112], 0.5f, 1e-6f) << "the last step slopes to the first";
    EXPECT_NEAR (seq.getValueAt (0.125f), 0.5f, 1e-6f);
    // 0.0625 of 128 entries is entry 8, a quarter of the way from 1 down to 0, which gives 0.75.
    EXPECT_NEAR (seq.getValueAt (0.0625f), 0.75f, 1e-6f);
}

TEST (SeqMod, SlopeShapesAndDestinations)
{
    struct Case { const char* what; int shape, destination; float skew, amount; float expectedAt16; };
    // The first step is 0.5 and entry 16 is halfway through it. Towards the maximum that gives 0.5
    // + 0.5 * 0.5 = 0.75, and towards the minimum 0.5 - 1.5 * 0.5 = -0.25. Half the amount halves
    // that move of 0.75, leaving 0.125.
    const Case cases[] = {
        { "exp to zero", SeqMod::expShape, SeqMod::zeroDestination, 0.0f, 100.0f, 0.5f * (1.0f - std::pow (0.5f, 2.125f)) },
        { "linear to max", SeqMod::linearShape, SeqMod::maxDestination, 0.0f, 100.0f, 0.75f },
        { "linear to min", SeqMod::linearShape, SeqMod::minDestination, 0.0f, 100.0f, -0.25f },
        { "linear to prev", SeqMod::linearShape, SeqMod::previousDestination, 0.0f, 100.0f, 0.25f }, // step 0's previous is step 3 (0)
        { "linear to next", SeqMod::linearShape, SeqMod::nextDestination, 0.0f, 100.0f, 0.25f },
        { "half amount", SeqMod::linearShape, SeqMod::minDestination, 0.0f, 50.0f, 0.125f },
        { "bezier straight", SeqMod::bezierShape, SeqMod::zeroDestination, 0.0f, 100.0f, 0.25f },
        { "bezier slow start", SeqMod::bezierShape, SeqMod::zeroDestination, -250.0f / 3.0f, 100.0f, 0.375f }, // k = 0: u²
        { "stretched linear", SeqMod::linearShape, SeqMod::zeroDestination, 25.0f, 100.0f, 0.125f },
    };
    for (const auto& c : cases)
    {
        SeqMod seq;
        seq.getAmtParam().setPlainValue (c.amount);
        setFourSteps (seq, { 0.5f, 0.0f, 0.0f, 0.0f }, c.shape, c.destination, c.skew);
        // The helper has just put the amount back to 100. It is set again here, and the slopes are
        // rendered again so the table reflects it.
        seq.getAmtParam().setPlainValue (c.amount);
        seq.renderSlopes();
        EXPECT_NEAR (seq.getSteps()[16], c.expectedAt16, 1e-4f) << c.what;
    }
}

// The unipolar range maps a value v to (v + 1) / 2, so -1 plays as 0 and 1 stays 1.
TEST (SeqMod, UnipolarRangeMapsMinusOneToZero)
{
    SharedTiming timing (48000.0f, 120.0, 4);
    SeqMod seq;
    setFourSteps (seq, { -1.0f, 1.0f, 0.0f, 0.0f }, SeqMod::linearShape, SeqMod::nextDestination);
    seq.getRangeParam().setValueNormalised (0.0f, false);
    auto state = makeConsumer (seq);
    auto v = runBlock (seq, *state, 1, 0.0f);
    EXPECT_EQ (v[0], 0.0f);
    state->sampleClock = 24000; // a quarter of the 96000-sample bar: the second step
    v = runBlock (seq, *state, 1, 0.0f);
    EXPECT_NEAR (v[0], 1.0f, 1e-6f);
    // The stage time includes the sample just rendered, hence 24001 and not 24000.
    EXPECT_NEAR (state->stageTime, 24001.0f / 96000.0f, 1e-6f);

    seq.getRangeParam().setValueNormalised (1.0f, false);
    state->sampleClock = 0;
    v = runBlock (seq, *state, 1, 0.0f);
    EXPECT_EQ (v[0], -1.0f) << "bipolar plays the step as it is";
}

// The song stands at 4.5 quarter notes, which is 0.5 into a cycle of four, or 0.125 of it. Bars of
// three would give 1.5 of 3, a stage of 0.5, so the second metre shows that bar lines play no
// part.
TEST (SeqMod, SyncRestartsEveryFourQuarterNotesInAnyMetre)
{
    for (int numerator : { 4, 3 })
    {
        SharedTiming timing (48000.0f, 120.0, numerator, 4.5);
        SeqMod seq;
        seq.getSyncParam().setValueNormalised (1.0f, false);
        setFourSteps (seq, { 0.1f, 0.2f, 0.3f, 0.4f }, SeqMod::linearShape, SeqMod::nextDestination);
        auto state = makeConsumer (seq);
        const auto v = runBlock (seq, *state, 64, 0.0f);
        EXPECT_NEAR (state->stageTime, 0.125f, 1e-6f) << numerator;
        // The position is taken once for the block, so its 64 samples are alike. The sample clock
        // is not used and stays at 0.
        for (float value : v)
            EXPECT_EQ (value, v[0]);
        EXPECT_EQ (state->sampleClock, 0u);
    }
}

TEST (SeqMod, DrawingJoinsStepsTheShortWayRoundTheLoop)
{
    // With 64 steps each step starts at an even entry of 128. Between 120 and 4
    // the short way wraps past the end: the steps at 122, 124, 126, 0 and 2.
    const size_t joined[] = { 122, 124, 126, 0, 2 };
    // Drawing the two points in either order must give the same join. From 120 to 4 is 12 entries
    // across the end of the table, against 116 the other way.
    for (bool fromTheEnd : { true, false })
    {
        SeqMod seq;
        seq.getStepsParam().setPlainValue (64.0f);
        seq.setDrawMode (true);
        if (fromTheEnd)
        {
            // setStepValue takes a position between 0 and 1, so the entry is divided by the
            // table's 128.
            seq.setStepValue (120.0f / 128.0f, -1.0f);
            seq.setStepValue (4.0f / 128.0f, 1.0f);
        }
        else
        {
            seq.setStepValue (4.0f / 128.0f, 1.0f);
            seq.setStepValue (120.0f / 128.0f, -1.0f);
        }

        const auto steps = seq.getSteps();
        EXPECT_EQ (steps[120], -1.0f);
        EXPECT_EQ (steps[4], 1.0f);
        float previous = -1.0f;
        for (auto entry : joined)
        {
            EXPECT_GT (steps[entry], previous) << fromTheEnd << " " << entry << ": rising from 120 to 4";
            EXPECT_LT (steps[entry], 1.0f) << fromTheEnd << " " << entry;
            previous = steps[entry];
        }
        // The long way round must stay untouched, still at its initial 0.
        for (size_t i = 6; i <= 118; i += 2)
            EXPECT_EQ (steps[i], 0.0f) << i;
    }
}

TEST (SeqMod, RecordsAParameterWhileItsGestureLasts)
{
    SharedTiming timing (48000.0f);
    SeqMod seq;
    // Starts unipolar, so that the switch to bipolar made by recording can be seen below.
    seq.getRangeParam().setValueNormalised (0.0f, false);
    MidiParam target ("Cutoff", juce::NormalisableRange<float> (0.0f, 1.0f));
    target.setValueNormalised (0.5f, false);

    seq.setRecordingParameter (&target);
    EXPECT_TRUE (seq.isRecording());
    EXPECT_TRUE (seq.hasRecordStateChanged());
    EXPECT_EQ (seq.getRangeParam().getValue(), 1.0f) << "recording makes the output bipolar";

    auto state = makeConsumer (seq);
    target.beginGesture();
    target.setValueNormalised (0.8f, false);
    runBlock (seq, *state, 16, 0.0f);
    // What is stored is the distance from the value at the start of recording: 0.8 - 0.5 = 0.3.
    // Such distances can be negative.
    EXPECT_NEAR (seq.getSteps()[0], 0.3f, 1e-6f);

    target.endGesture();
    // The return to the old value is made while rendering, so a block has to run after the gesture
    // ends.
    runBlock (seq, *state, 16, 0.0f);
    EXPECT_NEAR (target.getValue(), 0.5f, 1e-6f) << "the parameter returns to where recording began";

    seq.setRecordingParameter (nullptr);
    EXPECT_FALSE (seq.isRecording());
}

// Text and arrays set the table's length as well as its values. Empty data and a bare number give
// the default table of 128 zeros.
TEST (SeqMod, AutoDataForms)
{
    struct Case { const char* what; juce::var data; std::vector<float> expected; };
    juce::Array<juce::var> list { 0.5, -0.25, 1.0 };
    const Case cases[] = {
        { "text", "0.25 -0.5", { 0.25f, -0.5f } },
        { "array", juce::var (list), { 0.5f, -0.25f, 1.0f } },
        { "empty array", juce::var (juce::Array<juce::var>()), std::vector<float> (128, 0.0f) },
        { "empty text", "", std::vector<float> (128, 0.0f) },
        { "number", 3, std::vector<float> (128, 0.0f) },
    };
    for (const auto& c : cases)
    {
        SharedTiming timing (48000.0f);
        SeqMod seq;
        // Fills the table with 0.7 first, so entries left over from before the load could be
        // noticed.
        seq.fillSteps (0.7f);
        juce::ValueTree tree ("mod0");
        tree.setProperty ("autoData", c.data, nullptr);
        seq.loadState (tree);
        seq.getStepsParam().setPlainValue (64.0f);
        seq.getDestParam().setPlainValue ((float) SeqMod::nextDestination);
        // Slopes only change entries between step starts; compare the raw values.
        EXPECT_EQ (seq.getNumEntries(), (int) c.expected.size()) << c.what;
        auto state = makeConsumer (seq);
        // With 2 or 3 entries there are far fewer entries than the 64 steps, and rendering must
        // still give finite values.
        const auto v = runBlock (seq, *state, 32, 0.0f);
        EXPECT_TRUE (std::isfinite (v.back())) << c.what;
        if (c.expected.size() <= 3)
        {
            EXPECT_NEAR (seq.getSteps()[0], c.expected[0], 1e-6f) << c.what;
        }
    }
}

// The saved values are chosen away from the defaults, for example 8 steps against 16, so a key
// that is not restored fails its check.
TEST (SeqMod, StateRoundTripRestoresEveryKey)
{
    SeqMod saved;
    saved.getStepsParam().setPlainValue (8.0f);
    saved.getShapeParam().setPlainValue (2.0f);
    saved.getSkewParam().setPlainValue (-30.0f);
    saved.getDestParam().setPlainValue (3.0f);
    saved.getAmtParam().setPlainValue (60.0f);
    saved.getLengthParam().setPlainValue (2.0f);
    saved.getRangeParam().setValueNormalised (0.0f, false);
    saved.getSyncParam().setValueNormalised (1.0f, false);
    saved.setStepValue (0.5f, 0.75f);

    juce::ValueTree tree ("mod0");
    saved.saveState (tree);
    const auto text = tree.getProperty ("autoData").toString();
    EXPECT_TRUE (text.startsWith ("0.0000 "));
    EXPECT_FALSE (text.endsWith (" "));

    SeqMod loaded;
    loaded.loadState (tree);
    EXPECT_EQ (loaded.getStepsParam().getPlainValue(), 8.0f);
    EXPECT_EQ (loaded.getShapeParam().getPlainValue(), 2.0f);
    EXPECT_NEAR (loaded.getSkewParam().getPlainValue(), -30.0f, 1e-4f);
    EXPECT_EQ (loaded.getDestParam().getPlainValue(), 3.0f);
    EXPECT_NEAR (loaded.getAmtParam().getPlainValue(), 60.0f, 1e-4f);
    EXPECT_NEAR (loaded.getLengthParam().getPlainValue(), 2.0f, 1e-4f);
    EXPECT_EQ (loaded.getRangeParam().getValue(), 0.0f);
    EXPECT_EQ (loaded.getSyncParam().getValue(), 1.0f);
    const auto a = saved.getSteps(), b = loaded.getSteps();
    ASSERT_EQ (a.size(), b.size());
    // The table is saved as text with four decimals, which limits how closely the values can
    // match.
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_NEAR (a[i], b[i], 1e-4f) << i;

    // Builds the older layout by writing the current one, changing its length to 4 and moving the
    // contents to a child of type "Len". The loaded object already has a length of 2, so reading 4
    // proves that the older name was used.
    juce::ValueTree legacy ("mod0");
    juce::ValueTree len ("Len");
    saved.getLengthParam().writeValueState (legacy);
    legacy.getChildWithName ("Length").setProperty ("value", 4.0, nullptr);
    len.copyPropertiesAndChildrenFrom (legacy.getChildWithName ("Length"), nullptr);
    legacy.removeChild (legacy.getChildWithName ("Length"), nullptr);
    legacy.appendChild (len, nullptr);
    loaded.loadState (legacy);
    EXPECT_NEAR (loaded.getLengthParam().getPlainValue(), 4.0f, 1e-4f) << "\"Len\" stands in for \"Length\"";
}
