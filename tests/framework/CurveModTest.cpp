/*
 * Checks three modulators by running them block by block: CurveMod plays a curve over time,
 * MidiMod maps its input level through a curve, and MetaMod outputs a parameter's value.
 * makeConsumer supplies the state a modulator writes to, and runBlock takes a block length and an
 * input level and returns the samples. The state carries stage, clock and last values from block
 * to block, so the order of the calls within a test matters. SharedTiming sets the sample rate,
 * tempo, metre and host position that CurveMod reads. A new curve is a rising line, so its value
 * equals its position.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "framework/CurveMod.h"
#include "framework/MetaMod.h"
#include "framework/MidiMod.h"
#include "ModulatorTestSupport.h"

using kova::test::makeConsumer;
using kova::test::runBlock;
using kova::test::SharedTiming;

namespace
{
// Normalised 0 selects one-shot in the loop mode and 0 to 1 in the range; 1 selects the bipolar
// range. Both are set outright so that a test does not hang on the defaults.
void setOneShot (CurveMod& mod, bool bipolar = false)
{
    mod.getLoopModeParam().setValueNormalised (0.0f, false);
    mod.getRangeParam().setValueNormalised (bipolar ? 1.0f : 0.0f, false);
}

// A falling line from (0, 1) to (1, 0).
void makeFalling (Curve& curve)
{
    {
        // The points are changed under the curve's lock, and the inner scope releases it before
        // updatePath is called.
        const juce::ScopedLock sl (curve.getLock());
        curve.getPoints()[0]->y = 1.0f;
        curve.getPoints()[1]->y = 0.0f;
    }
    curve.updatePath (0.0f, 1.0f);
}
} // namespace

// Walks one state through the whole cycle: stage 1 plays, stage 2 holds the end, stage 0 is armed
// and waits for a rise above the trigger level.
TEST (CurveMod, OneShotFollowsTheCurveThenHoldsItsEnd)
{
    SharedTiming timing (48000.0f, 120.0, 4);
    CurveMod mod;
    setOneShot (mod);
    EXPECT_NEAR (mod.getLengthMs(), 2000.0f, 1e-3f);
    auto state = makeConsumer (mod);

    // The length is 2000 ms, so 48000 samples at 48 kHz reach the middle, and sample 24000 lies a
    // quarter of the way in.
    auto v = runBlock (mod, *state, 48000, 1.0f); // the first second of two
    EXPECT_EQ (state->stage, 1);
    EXPECT_NEAR (v[0], 0.0f, 1e-6f);
    EXPECT_NEAR (v[24000], 0.25f, 1e-3f);
    EXPECT_NEAR (mod.getPlayPosition(), 0.5f, 1e-3f);

    // Runs 100 samples past the end, 96100 against a length of 96000. Sample 47990 is the 95990th
    // overall and still on the curve; the last one is already holding.
    v = runBlock (mod, *state, 48100, 1.0f);
    EXPECT_EQ (state->stage, 2);
    EXPECT_FALSE (state->active);
    EXPECT_NEAR (v[47990], 1.0f, 1e-3f);
    EXPECT_EQ (v.back(), 1.0f);
    EXPECT_NEAR (state->stageTime, 2000.0f, 1e-3f) << "limited to the length";

    v = runBlock (mod, *state, 100, 1.0f);
    EXPECT_EQ (v.front(), 1.0f) << "holds the end while the level stays up";
    EXPECT_EQ (state->stage, 2);

    // Exactly the trigger level counts as low, so this arms the state without starting it; the
    // output stays at the held end.
    v = runBlock (mod, *state, 100, 0.5f);
    EXPECT_EQ (state->stage, 0) << "a level at the trigger re-arms";
    EXPECT_EQ (v.back(), 1.0f);

    runBlock (mod, *state, 100, 0.2f);
    EXPECT_EQ (state->values.back(), 1.0f) << "an armed state with low input keeps its values";

    // Starting needs both the armed stage and a level above the trigger. The earlier blocks at
    // full level did not restart the curve because the state had not been re-armed.
    v = runBlock (mod, *state, 100, 0.9f);
    EXPECT_EQ (state->stage, 1) << "a new rise restarts the curve";
    EXPECT_EQ (v.front(), 0.0f);
}

TEST (CurveMod, BipolarRangeMapsTheCurveToMinusOneToOne)
{
    SharedTiming timing (48000.0f, 120.0, 4);
    CurveMod mod;
    setOneShot (mod, true);
    auto state = makeConsumer (mod);
    // The extra sample makes the last one index 48000, exactly half of the two seconds. There the
    // curve reads 0.5, which maps to 2 * 0.5 - 1 = 0.
    const auto v = runBlock (mod, *state, 48001, 1.0f);
    EXPECT_NEAR (v.front(), -1.0f, 1e-6f);
    EXPECT_NEAR (v.back(), 0.0f, 1e-3f);
}

TEST (CurveMod, TriggerStartsAOneShot)
{
    SharedTiming timing (48000.0f);
    CurveMod mod;
    setOneShot (mod);
    auto state = makeConsumer (mod);
    // A leftover time that is not zero, so the check below shows that trigger resets it. No block
    // is run: trigger alone must start the curve.
    state->stageTime = 500.0f;
    mod.trigger (state.get(), false);
    EXPECT_EQ (state->stage, 1);
    EXPECT_TRUE (state->active);
    EXPECT_EQ (state->stageTime, 0.0f);
    EXPECT_EQ (mod.getDisplayedState(), state.get());
}

TEST (CurveMod, LoopingFreeRunsOverTheLength)
{
    SharedTiming timing (48000.0f, 120.0, 4);
    CurveMod mod;
    mod.getRangeParam().setValueNormalised (0.0f, false);
    auto state = makeConsumer (mod);
    // The level is zero throughout, which shows that a looping curve runs without a trigger.
    auto v = runBlock (mod, *state, 48000, 0.0f);
    EXPECT_NEAR (v[24000], 0.25f, 1e-4f);
    v = runBlock (mod, *state, 48000, 0.0f);
    EXPECT_NEAR (v[47999], 1.0f, 1e-4f);
    // One bar of four quarters at 120 is two seconds, or 96000 samples. The clock shows the full
    // count and not zero, yet the next sample reads the start of the curve, so it is the position
    // that wraps.
    EXPECT_EQ (state->sampleClock, 96000u);
    v = runBlock (mod, *state, 10, 0.0f);
    EXPECT_NEAR (v[0], 0.0f, 1e-6f) << "wraps after one bar";
}

TEST (CurveMod, LoopingSyncedHoldsTheHostPositionForTheBlock)
{
    for (int numerator : { 4, 3 })
    {
        // Position 6 in bars of four quarters is 1.5 bars, hence 0.5. If the metre of three set
        // the bar, 6 / 3 would give 0, so the second pass tells the two apart.
        SharedTiming timing (48000.0f, 120.0, numerator, 6.0); // bar = four quarter notes in any metre
        CurveMod mod;
        mod.getRangeParam().setValueNormalised (0.0f, false);
        mod.getSyncParam().setValueNormalised (1.0f, false);
        auto state = makeConsumer (mod);
        const auto v = runBlock (mod, *state, 256, 0.0f);
        for (float value : v)
            EXPECT_NEAR (value, 0.5f, 1e-6f) << numerator;
        EXPECT_EQ (state->sampleClock, 0u) << "the free clock stands while synced";
        // While synced, stageTime holds the fraction of the bar; in a one-shot it counts
        // milliseconds.
        EXPECT_NEAR (state->stageTime, 0.5f, 1e-6f);
    }
}

TEST (CurveMod, AnEmptySavedCurveDoesNotReplaceTheCurve)
{
    SharedTiming timing (48000.0f);
    CurveMod mod;
    juce::ValueTree tree ("mod0");
    juce::ValueTree curveTree ("curve");
    // A curve child is present but holds no points. Loading it must leave the two points of the
    // rising line, and the block below shows they still play.
    curveTree.setProperty ("numPts", 0, nullptr);
    tree.appendChild (curveTree, nullptr);
    mod.loadState (tree);
    EXPECT_EQ (mod.getCurve().getNumPoints(), 2);
    mod.getRangeParam().setValueNormalised (0.0f, false);
    auto state = makeConsumer (mod);
    const auto v = runBlock (mod, *state, 48000, 0.0f);
    EXPECT_NEAR (v[24000], 0.25f, 1e-4f);
}

TEST (CurveMod, StateRoundTripRestoresEveryKey)
{
    CurveMod saved;
    // Loop mode, sync and trigger level are moved off their defaults, and the line is turned to
    // fall, so a key that was not restored shows up as a difference.
    saved.getLengthParam().setPlainValue (4.0f);
    saved.getLoopModeParam().setValueNormalised (0.0f, false);
    saved.getSyncParam().setValueNormalised (1.0f, false);
    saved.getRangeParam().setValueNormalised (0.0f, false);
    saved.triggerLevel = 0.3f;
    makeFalling (saved.getCurve());

    juce::ValueTree tree ("mod0");
    saved.saveState (tree);

    CurveMod loaded;
    loaded.loadState (tree);
    EXPECT_NEAR (loaded.getLengthParam().getPlainValue(), 4.0f, 1e-4f);
    EXPECT_EQ (loaded.getLoopModeParam().getValue(), 0.0f);
    EXPECT_EQ (loaded.getSyncParam().getValue(), 1.0f);
    EXPECT_EQ (loaded.getRangeParam().getValue(), 0.0f);
    EXPECT_FLOAT_EQ (loaded.triggerLevel, 0.3f);
    // The falling line gives 0.75 at 0.25, where a new curve would give 0.25.
    EXPECT_NEAR (loaded.getCurve().evaluate (0.25f, false), 0.75f, 1e-6f);

    CurveMod untouched;
    untouched.loadState (juce::ValueTree ("mod0"));
    EXPECT_NEAR (untouched.getCurve().evaluate (0.25f, false), 0.25f, 1e-6f) << "no curve child keeps the curve";
}

TEST (MidiMod, MapsTheInputLevelThroughItsCurve)
{
    AutoMod::ModulatorList owners;
    MidiMod mod (2, &owners);
    EXPECT_EQ (mod.getModType(), AutoMod::midiKind);
    auto state = makeConsumer (mod);

    auto v = runBlock (mod, *state, 16, 0.3f);
    ASSERT_EQ (v.size(), 16u);
    EXPECT_NEAR (v[0], 0.3f, 1e-6f);
    EXPECT_NEAR (v[15], 0.3f, 1e-6f);
    EXPECT_NEAR (mod.getCurve().getLastPosition(), 0.3f, 1e-6f) << "a display candidate is remembered";

    makeFalling (mod.getCurve());
    v = runBlock (mod, *state, 16, 0.3f);
    EXPECT_NEAR (v[7], 0.7f, 1e-6f);

    // A state that is no display candidate still gets its values but must not move the position
    // kept for display, so 0.3 survives an input of 0.9.
    state->displayCandidate = false;
    runBlock (mod, *state, 16, 0.9f);
    EXPECT_NEAR (mod.getCurve().getLastPosition(), 0.3f, 1e-6f);
}

// A kept reading must give what a fresh one of the curve would, block after
// block, whatever changed in between: the input (NaN and infinities too), the
// points, the length scale, the block length, and a state handed from one
// modulator to another (as a voice reuses spare states).
TEST (MidiMod, AKeptReadingMatchesAFreshOneAfterEveryChange)
{
    AutoMod::ModulatorList owners;
    MidiMod mod (0, &owners), other (1, &owners);
    makeFalling (other.getCurve());
    auto state = makeConsumer (mod);
    // Registers the same state with the second modulator too, so that either can process it in the
    // steps below.
    other.addModState (state.get());

    // The reference value: a Reader made on the spot, so nothing kept in the state can affect it.
    const auto fresh = [] (MidiMod& m, float x)
    {
        const Curve::Reader points (m.getCurve());
        return points.evaluate (x, false);
    };
    // Bits are compared because == would fail for two equal NaNs and would let -0.0 pass for 0.0.
    const auto sameBits = [] (float a, float b) { return std::memcmp (&a, &b, sizeof (float)) == 0; };
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();

    struct Step { const char* what; float input; int length; std::function<void()> change; bool onOther; };
    // The order matters, as each step starts from what the last one left in the state. Most change
    // one thing: the zeros differ in sign alone, and a repeated NaN is unequal to itself. The last
    // two steps keep input and length and swap the modulator, so a reading kept from the other
    // curve would show.
    const std::vector<Step> steps {
        { "first reading", 0.3f, 32, {}, false },
        { "the same again", 0.3f, 32, {}, false },
        { "another block length", 0.3f, 333, {}, false },
        { "one sample", 0.3f, 1, {}, false },
        { "another input", 0.6f, 32, {}, false },
        { "negative zero", -0.0f, 32, {}, false },
        { "zero", 0.0f, 32, {}, false },
        { "NaN", nan, 32, {}, false },
        { "NaN again", nan, 32, {}, false },
        { "infinity", inf, 8192, {}, false },
        { "minus infinity", -inf, 8192, {}, false },
        { "huge", 1.0e30f, 32, {}, false },
        { "points edited", 0.6f, 32, [&] { makeFalling (mod.getCurve()); }, false },
        { "points edited again", 0.6f, 32, [&]
          {
              { const juce::ScopedLock sl (mod.getCurve().getLock()); mod.getCurve().getPoints()[1]->y = 0.25f; }
              // Input and length are those of the step before, so the points alone have changed:
              // at 0.6 the line now gives 1 - 0.6 * 0.75 = 0.55 instead of 0.4.
              mod.getCurve().updatePath (0.0f, 1.0f);
          }, false },
        { "length scale", 0.6f, 32, [&] { mod.getCurve().lengthScale = 2.0f; }, false },
        { "length scale zero", 0.6f, 32, [&] { mod.getCurve().lengthScale = 0.0f; }, false },
        { "length scale NaN", 0.6f, 32, [&] { mod.getCurve().lengthScale = nan; }, false },
        { "length scale back", 0.6f, 32, [&] { mod.getCurve().lengthScale = 1.0f; }, false },
        { "the state on another modulator", 0.6f, 32, {}, true },
        { "and back", 0.6f, 32, {}, false },
    };
    for (const auto& step : steps)
    {
        // The change comes before the block, so the modulator has to notice it by itself. Steps
        // without one hold an empty function, which would throw if called.
        if (step.change)
            step.change();
        auto& m = step.onOther ? other : mod;
        const auto values = runBlock (m, *state, step.length, step.input);
        const float expected = fresh (m, step.input);
        // An assertion that ends the test, because front() and back() below need at least one
        // sample.
        ASSERT_EQ ((int) values.size(), step.length) << step.what;
        EXPECT_TRUE (sameBits (values.front(), expected) && sameBits (values.back(), expected))
            << step.what << ": " << values.back() << " instead of " << expected;
    }
}

TEST (MidiMod, StateRoundTrip)
{
    MidiMod saved (4, nullptr);
    makeFalling (saved.getCurve());
    juce::ValueTree tree ("midiMod0");
    saved.saveState (tree);
    EXPECT_EQ ((int) tree.getProperty ("midiType"), 4);

    // Built with source 1, so reading 4 afterwards can come only from the saved state.
    MidiMod loaded (1, nullptr);
    loaded.loadState (tree);
    EXPECT_EQ (loaded.getSourceIndex(), 4);
    EXPECT_NEAR (loaded.getCurve().evaluate (0.2f, false), 0.8f, 1e-6f);

    // Loaded over source 4, to show that a missing key resets the source instead of keeping the
    // old one.
    loaded.loadState (juce::ValueTree ("midiMod0"));
    EXPECT_EQ (loaded.getSourceIndex(), 0) << "no \"midiType\" means source 0";
}

TEST (MetaMod, FillsTheBlockWithItsValue)
{
    MetaMod meta;
    EXPECT_EQ (meta.getModType(), AutoMod::metaKind);
    // The plain value is divided by 100, so 50 gives 0.5 and -100 gives -1. The input level of
    // zero does not hold the output down.
    meta.getMetaParam().setPlainValue (50.0f);
    auto state = makeConsumer (meta);
    auto v = runBlock (meta, *state, 32, 0.0f);
    ASSERT_EQ (v.size(), 32u);
    for (float value : v)
        EXPECT_NEAR (value, 0.5f, 1e-6f);

    // The state is kept while the parameter changes, so the next block must pick up the new value.
    meta.getMetaParam().setPlainValue (-100.0f);
    v = runBlock (meta, *state, 8, 0.0f);
    EXPECT_NEAR (v.back(), -1.0f, 1e-6f);
}
