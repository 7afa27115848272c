/*
 * Steps an ADSRMod through its stages and checks levels, times, saved state and exact sample
 * values. There are two ways in: runBlock feeds a trigger level to a consumer's own state, while
 * startAttack, startRelease, getNextValue and applyEnvelope drive the envelope's displayed state
 * directly. In both, stage 0 is idle, 1 attack, 2 decay, 3 sustain and 4 release. Parameters hold
 * the settings, and updateTimes turns them into milliseconds and a sustain level using the current
 * units, tempo and metre. Most level checks use straight 10 ms stages, so the expected value is a
 * simple fraction of 480 samples.
 */
#include <gtest/gtest.h>

#include "framework/ADSRMod.h"
#include "ModulatorTestSupport.h"
#include "support/SameBits.h"

#include <limits>

using kova::test::makeConsumer;
using kova::test::runBlock;
using kova::test::SharedTiming;

namespace
{
// 10 ms stages at 48 kHz are 480 samples each; sustain at 50 %.
void setLinearEnvelope (ADSRMod& adsr)
{
    adsr.getAttackParam().setPlainValue (10.0f);
    adsr.getDecayParam().setPlainValue (10.0f);
    adsr.getReleaseParam().setPlainValue (10.0f);
    adsr.getSustainParam().setPlainValue (50.0f);
    // A slope of 0 % makes a stage a straight line, so the level after n samples of the attack is
    // n / 480.
    for (auto* slope : { &adsr.getAttackSlopeParam(), &adsr.getDecaySlopeParam(), &adsr.getReleaseSlopeParam() })
        slope->setPlainValue (0.0f);
}
} // namespace

TEST (ADSRMod, ConstructsAsKindThreeWithItsParameters)
{
    ADSRMod adsr;
    EXPECT_EQ (adsr.getModType(), AutoMod::adsrKind);
    EXPECT_NEAR (adsr.getAttackParam().getPlainValue(), 108.5f, 0.2f);
    EXPECT_NEAR (adsr.getDecayParam().getPlainValue(), 90.5f, 0.2f);
    EXPECT_NEAR (adsr.getReleaseParam().getPlainValue(), 500.0f, 0.01f);
    EXPECT_NEAR (adsr.getSustainLevel(), 0.5f, 1e-6f);
    // The derived time already agrees with the parameter, without an updateTimes call from here.
    EXPECT_NEAR (adsr.getAttackTime(), 108.5f, 0.2f);
    // A state to display exists from the start, before any consumer has been made.
    EXPECT_NE (adsr.getDisplayedState(), nullptr);
}

TEST (ADSRMod, TempoSyncedTimesFollowThePlayHeadAndAreClamped)
{
    SharedTiming timing (48000.0f, 120.0, 4);
    ADSRMod adsr;
    // Choosing a beat quantise puts the parameter into bars, which the assertion confirms before
    // values in bars are set.
    adsr.getAttackParam().setBeatQuantise (3);
    ASSERT_EQ (adsr.getAttackParam().getUnits(), "meas");

    adsr.getAttackParam().setPlainValue (1.0f);
    adsr.updateTimes();
    // A bar lasts 60000 / bpm * numerator ms: at 120 BPM in 4/4 that is 500 * 4 = 2000.
    EXPECT_NEAR (adsr.getAttackTime(), 2000.0f, 0.01f);

    // The new tempo makes a bar 4000 ms, so 4 bars ask for 16000 ms. updateTimes runs after each
    // change, because that is where tempo and metre are read.
    timing.set (60.0, 4, 0.0);
    adsr.getAttackParam().setPlainValue (4.0f);
    adsr.updateTimes();
    EXPECT_EQ (adsr.getAttackTime(), 10000.0f) << "16000 ms is clamped";

    timing.set (120.0, 3, 0.0);
    adsr.getAttackParam().setPlainValue (1.0f);
    adsr.updateTimes();
    EXPECT_NEAR (adsr.getAttackTime(), 1500.0f, 0.01f) << "a 3/4 bar";
}

TEST (ADSRMod, LinearStagesAfterNSamples)
{
    SharedTiming timing (48000.0f);
    ADSRMod adsr;
    setLinearEnvelope (adsr);
    auto state = makeConsumer (adsr);

    // Half of the attack. The value at index i is the level after i + 1 samples, so v[119] is 120
    // / 480 = 0.25.
    auto v = runBlock (adsr, *state, 240, 1.0f);
    EXPECT_EQ (state->stage, 1);
    EXPECT_NEAR (v[119], 0.25f, 1e-3f);
    EXPECT_NEAR (v[239], 0.5f, 1e-3f);

    // 720 samples in all: 240 finish the attack and 240 are half the decay from 1 to 0.5, hence
    // 0.75.
    v = runBlock (adsr, *state, 480, 1.0f); // to the middle of the decay
    EXPECT_EQ (state->stage, 2);
    EXPECT_NEAR (v[479], 0.75f, 2e-3f);

    // The decay ends at 960 samples in all, so the second half of this block is already in the
    // sustain.
    v = runBlock (adsr, *state, 480, 1.0f);
    EXPECT_EQ (state->stage, 3);
    EXPECT_NEAR (v[479], 0.5f, 1e-6f);

    // The release remembers the level it starts from and scales it down: halfway through, 0.5 has
    // become 0.25.
    v = runBlock (adsr, *state, 240, 0.0f); // the level falls below the trigger
    EXPECT_EQ (state->stage, 4);
    EXPECT_NEAR (state->releaseStartLevel, 0.5f, 1e-6f);
    EXPECT_NEAR (v[239], 0.25f, 2e-3f);

    // Only 240 samples of release remain, so the envelope reaches zero and goes idle inside the
    // block.
    v = runBlock (adsr, *state, 480, 0.0f);
    EXPECT_FALSE (state->active);
    EXPECT_EQ (state->stage, 0);
    EXPECT_EQ (v.back(), 0.0f);

    v = runBlock (adsr, *state, 64, 0.0f);
    EXPECT_EQ (state->values.back(), 0.0f) << "an idle state keeps its old values";
}

TEST (ADSRMod, SustainHoldsItsExactLevelFromTheEndOfTheDecayOn)
{
    SharedTiming timing (48000.0f);
    ADSRMod adsr;
    setLinearEnvelope (adsr);
    auto state = makeConsumer (adsr);

    // The block crosses from the decay into the sustain at sample 959.
    auto v = runBlock (adsr, *state, 1200, 1.0f);
    ASSERT_EQ (state->stage, 3);
    // 901 samples in, the decay is at about 0.56. This keeps the test from passing with a level
    // that sits at the sustain too early.
    EXPECT_GT (v[900], 0.5f + 1e-3f) << "still decaying";
    // Exact equality is intended: the sustain is the level itself, not the rounded end of the
    // decay curve.
    for (int i = 960; i < 1200; ++i)
        ASSERT_EQ (v[(size_t) i], 0.5f) << i;

    // A sustain moved between blocks is the level of the whole next block.
    adsr.getSustainParam().setPlainValue (30.0f);
    // The first sample is checked as well, so the new level applies at once, with no glide from
    // 0.5.
    v = runBlock (adsr, *state, 256, 1.0f);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (v[(size_t) i], adsr.getSustainLevel()) << i;
    EXPECT_NEAR (adsr.getSustainLevel(), 0.3f, 1e-6f);

    // The release still starts from the level held.
    v = runBlock (adsr, *state, 240, 0.0f);
    EXPECT_EQ (state->stage, 4);
    // The release must pick up the moved sustain, 0.3, not the earlier 0.5. Half the release then
    // leaves 0.15.
    EXPECT_EQ (state->releaseStartLevel, adsr.getSustainLevel());
    EXPECT_NEAR (v[239], 0.15f, 2e-3f);
}

TEST (ADSRMod, StageTimesHoldAtAnySampleRate)
{
    for (float rate : { 44100.0f, 48000.0f, 96000.0f })
    {
        SharedTiming timing (rate);
        ADSRMod adsr;
        setLinearEnvelope (adsr);
        auto state = makeConsumer (adsr);
        // Half the 10 ms attack in samples. At 44100 Hz it is 220.5, and the half sample lost or
        // gained by rounding moves the level by about 0.0011, within the tolerance.
        const int half = (int) std::round (rate * 0.005f);
        const auto v = runBlock (adsr, *state, half, 1.0f);
        EXPECT_NEAR (v.back(), 0.5f, 2e-3f) << rate;
    }
}

TEST (ADSRMod, SlopesBendTheAttack)
{
    SharedTiming timing (48000.0f);
    struct Case { float slopePercent; float expectedAtHalf; };
    // Halfway through the attack a slope of 100 % gives u², 0.5² = 0.25, and -100 % bends it as
    // far the other way, to 0.75.
    for (auto c : { Case { 100.0f, 0.25f }, Case { -100.0f, 0.75f }, Case { 0.0f, 0.5f } })
    {
        ADSRMod adsr;
        setLinearEnvelope (adsr);
        adsr.getAttackSlopeParam().setPlainValue (c.slopePercent);
        auto state = makeConsumer (adsr);
        const auto v = runBlock (adsr, *state, 240, 1.0f);
        EXPECT_NEAR (v.back(), c.expectedAtHalf, 3e-3f) << c.slopePercent;
    }
}

// Both comparisons with the trigger level are strict: the input must rise above it to start and
// fall below it to release. An input resting on the level changes nothing in either state.
TEST (ADSRMod, TriggerLevelEdges)
{
    SharedTiming timing (48000.0f);
    ADSRMod adsr;
    setLinearEnvelope (adsr);
    auto state = makeConsumer (adsr);

    runBlock (adsr, *state, 64, 0.5f);
    EXPECT_FALSE (state->active) << "exactly the trigger level does not start";

    // 1000 samples pass the 960 of attack and decay, so the second edge is tried from the sustain.
    runBlock (adsr, *state, 1000, 1.0f);
    ASSERT_EQ (state->stage, 3);
    runBlock (adsr, *state, 64, 0.5f);
    EXPECT_EQ (state->stage, 3) << "nor release";
}

TEST (ADSRMod, WithoutDecayStageTheAttackGoesToSustain)
{
    SharedTiming timing (48000.0f);
    ADSRMod adsr;
    setLinearEnvelope (adsr);
    adsr.hasDecayStage = false;
    auto state = makeConsumer (adsr);
    // 480 samples of attack and 10 more: without the decay the level goes from the peak straight
    // to the sustain.
    const auto v = runBlock (adsr, *state, 490, 1.0f);
    EXPECT_EQ (state->stage, 3);
    EXPECT_NEAR (v.back(), 0.5f, 1e-6f);
}

// The release takes its full length whatever level it starts from. From 120 / 480 = 0.25, half of
// it leaves 0.125, rather than following the line down from the sustain.
TEST (ADSRMod, ReleaseInTheAttackFallsFromTheLevelReached)
{
    SharedTiming timing (48000.0f);
    ADSRMod adsr;
    setLinearEnvelope (adsr);
    auto state = makeConsumer (adsr);
    runBlock (adsr, *state, 120, 1.0f); // a quarter of the attack
    const auto v = runBlock (adsr, *state, 240, 0.0f);
    EXPECT_NEAR (state->releaseStartLevel, 0.25f, 1e-3f);
    EXPECT_NEAR (v[239], 0.125f, 2e-3f);
}

TEST (ADSRMod, DirectDriveStepsThroughStages)
{
    ADSRMod adsr;
    // No SharedTiming or consumer is used here, so the sample rate has to be given by hand before
    // the times mean anything in samples.
    adsr.setSampleRate (48000);
    setLinearEnvelope (adsr);
    adsr.updateTimes();

    adsr.startAttack (true);
    EXPECT_TRUE (adsr.isActive());
    EXPECT_NEAR (adsr.getNextValue (240), 0.5f, 1e-3f);
    // A single call may cross several stages: 240 samples finish the attack, 480 make the decay
    // and 240 remain for the sustain.
    EXPECT_NEAR (adsr.getNextValue (960), 0.5f, 1e-6f) << "one step through attack and decay lands in sustain";
    EXPECT_EQ (adsr.getDisplayedState()->stage, 3);

    adsr.startRelease (true);
    EXPECT_EQ (adsr.getDisplayedState()->stage, 4);
    EXPECT_NEAR (adsr.getNextValue (240), 0.25f, 1e-3f);
    // The level is now 0.25. A restarted release would take that as its start level, so the 0.5
    // read below shows that the call was ignored.
    adsr.startRelease (true); // already releasing: nothing changes
    EXPECT_NEAR (adsr.getDisplayedState()->releaseStartLevel, 0.5f, 1e-6f);
    // Asks for more than the 240 samples left; the surplus must end at exactly zero, not below it.
    EXPECT_EQ (adsr.getNextValue (480), 0.0f);
    EXPECT_FALSE (adsr.isActive());
}

TEST (ADSRMod, SoftAttackContinuesFromThePresentLevel)
{
    ADSRMod adsr;
    adsr.setSampleRate (48000);
    setLinearEnvelope (adsr);
    adsr.getAttackSlopeParam().setPlainValue (100.0f); // u²
    adsr.updateTimes();

    adsr.startAttack (true);
    adsr.getNextValue (960);
    adsr.startRelease (true);
    const float level = adsr.getNextValue (240); // 0.25 on the release
    // Passing false keeps the present level: the attack is entered at the time where its curve has
    // that level. As u² = 0.25 gives u = 0.5, this is 5 ms into the 10 ms stage.
    adsr.startAttack (false);
    EXPECT_NEAR (adsr.getDisplayedState()->stageTime, 5.0f, 0.05f) << "u² reaches 0.25 at half the attack";
    // A step of 0 samples reads the level without moving the clock.
    EXPECT_NEAR (adsr.getNextValue (0), level, 2e-3f) << "no jump";

    // With false the release stage is skipped, and the envelope stops at once.
    adsr.startRelease (false);
    EXPECT_FALSE (adsr.isActive());
    EXPECT_EQ (adsr.getNextValue (10), 0.0f);
}

TEST (ADSRMod, ApplyEnvelopeHandlesAnyChannelCount)
{
    ADSRMod adsr;
    adsr.setSampleRate (48000);
    setLinearEnvelope (adsr);

    juce::AudioBuffer<float> stereo (2, 64);
    stereo.clear();
    // Writing a sample takes the cleared mark off the buffer, so the mark found below must come
    // from applyEnvelope.
    stereo.setSample (0, 10, 1.0f);
    adsr.applyEnvelope (stereo);
    EXPECT_TRUE (stereo.hasBeenCleared()) << "an idle envelope clears and marks the buffer";
    EXPECT_EQ (adsr.outputLevel.load(), 0.0f);

    adsr.startAttack (true);
    // The attack runs on from one buffer to the next. Each holds 24 samples, or 0.5 ms, so the
    // last gains are about 0.05, 0.1 and 0.15.
    for (int channels : { 1, 2, 3 })
    {
        juce::AudioBuffer<float> buffer (channels, 24);
        // Filled with ones, the buffer holds the gain itself after processing.
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 1.0f, 24);
        const float before = adsr.getDisplayedState()->stageTime;
        adsr.applyEnvelope (buffer);
        // The expected level at the buffer's last sample, 24 samples after the time noted above.
        // Times are in ms, and 0.5 is the straight line on the normalised slope scale.
        const float gain = ADSRMod::shape ((before + 24.0f / 48.0f) / 10.0f, 0.5f);
        for (int c = 0; c < channels; ++c)
            EXPECT_NEAR (buffer.getSample (c, 23), gain, 1e-4f) << channels << " channels";
        EXPECT_GT (adsr.outputLevel.load(), 0.0f);
    }
}

TEST (ADSRMod, DisabledOrEmptyLeavesTheStateAlone)
{
    SharedTiming timing (48000.0f);
    ADSRMod adsr;
    auto state = makeConsumer (adsr);
    adsr.enabled = false;
    runBlock (adsr, *state, 32, 1.0f);
    EXPECT_FALSE (state->active);
    // A disabled envelope does not even write its values for the block; the list stays as it was
    // made.
    EXPECT_TRUE (state->values.empty());

    adsr.enabled = true;
    adsr.trigger (state.get(), true);
    EXPECT_TRUE (state->active);
    // Triggering a consumer's state also makes it the one displayed, in place of the envelope's
    // own.
    EXPECT_EQ (adsr.getDisplayedState(), state.get());
}

TEST (ADSRMod, StateRoundTripRestoresEveryKey)
{
    ADSRMod saved;
    // The plain values all differ, so two keys exchanged on saving or loading would show up.
    saved.getAttackParam().setPlainValue (12.0f);
    saved.getDecayParam().setPlainValue (34.0f);
    saved.getSustainParam().setPlainValue (56.0f);
    saved.getReleaseParam().setPlainValue (78.0f);
    saved.getAttackSlopeParam().setPlainValue (-20.0f);
    saved.getDecaySlopeParam().setPlainValue (30.0f);
    saved.getReleaseSlopeParam().setPlainValue (-40.0f);
    saved.getRangeParam().setValueNormalised (0.0f, false);
    saved.getSyncParam().setValueNormalised (1.0f, false);
    saved.triggerLevel = 0.2f;

    juce::ValueTree tree ("mod0");
    saved.saveState (tree);
    EXPECT_FALSE (tree.getChildWithName ("LoopMode").isValid()) << "\"Loop Mode\" is not saved";

    ADSRMod loaded;
    // The link is there only to be removed: loadState must clear what the target had before.
    loaded.addLink (&loaded.getSyncParam(), 0.5f);
    loaded.loadState (tree);
    EXPECT_EQ (loaded.getNumLinks(), 0) << "loading drops the links";
    EXPECT_NEAR (loaded.getAttackParam().getPlainValue(), 12.0f, 1e-3f);
    EXPECT_NEAR (loaded.getDecayParam().getPlainValue(), 34.0f, 1e-3f);
    EXPECT_NEAR (loaded.getSustainParam().getPlainValue(), 56.0f, 1e-3f);
    EXPECT_NEAR (loaded.getReleaseParam().getPlainValue(), 78.0f, 1e-3f);
    EXPECT_NEAR (loaded.getAttackSlopeParam().getPlainValue(), -20.0f, 1e-3f);
    EXPECT_NEAR (loaded.getDecaySlopeParam().getPlainValue(), 30.0f, 1e-3f);
    EXPECT_NEAR (loaded.getReleaseSlopeParam().getPlainValue(), -40.0f, 1e-3f);
    EXPECT_EQ (loaded.getRangeParam().getValue(), 0.0f);
    EXPECT_EQ (loaded.getSyncParam().getValue(), 1.0f);
    EXPECT_FLOAT_EQ (loaded.triggerLevel, 0.2f);
    // Loading also refreshes the derived level and time, with no updateTimes call from here.
    EXPECT_NEAR (loaded.getSustainLevel(), 0.56f, 1e-5f);
    EXPECT_NEAR (loaded.getAttackTime(), 12.0f, 1e-3f);
}

// The fallbacks for missing keys are not the values of a new envelope: the attack becomes 0.38 ms
// instead of 108.5 and the release 91.4 ms instead of 500. Changing one set does not change the
// other.
TEST (ADSRMod, MissingKeysLoadTheDefaults)
{
    ADSRMod adsr;
    adsr.loadState (juce::ValueTree ("mod0"));
    EXPECT_NEAR (adsr.getAttackParam().getPlainValue(), 0.38f, 0.01f);
    EXPECT_NEAR (adsr.getDecayParam().getPlainValue(), 2.42f, 0.01f);
    EXPECT_NEAR (adsr.getReleaseParam().getPlainValue(), 91.4f, 0.1f);
    EXPECT_NEAR (adsr.getSustainParam().getPlainValue(), 50.0f, 1e-3f);
    EXPECT_NEAR (adsr.getAttackSlopeParam().getPlainValue(), -40.0f, 1e-3f);
    EXPECT_NEAR (adsr.getDecaySlopeParam().getPlainValue(), 40.0f, 1e-3f);
    EXPECT_FLOAT_EQ (adsr.triggerLevel, 0.5f);
}

// The stage times and the sustain level read their parameter's units every
// time: a change of units (a knob put into the tempo mode and out again, a
// sustain shown in dB) takes effect at the next update, and units the
// envelope does not know leave the time it had.
TEST (ADSRMod, TimesAndSustainFollowTheUnitsTheyHaveNow)
{
    SharedTiming timing (48000.0f, 120.0, 4);
    ADSRMod adsr;
    auto& attack = adsr.getAttackParam();
    // The units are set on the value itself, its range left as it is: the
    // envelope reads whatever units it finds.
    auto& attackValue = *attack.getValueObject();

    struct Step { const char* units; float value; float attackMs; };
    // The rows depend on their order, since one envelope runs through them all. The two rows with
    // unknown units expect 40 ms because the row before them left that time.
    const Step steps[] = { { "ms", 250.0f, 250.0f },
                           { "meas", 0.5f, 1000.0f },     // half a bar at 120 BPM
                           { "ms", 40.0f, 40.0f },
                           { "s", 3.0f, 40.0f },          // unknown units: the time stays
                           { "MS", 90.0f, 40.0f },        // units are told apart by their exact text
                           { "meas", 0.25f, 500.0f } };
    for (const auto& step : steps)
    {
        attackValue.setUnits (step.units);
        ASSERT_EQ (attack.getUnits(), juce::String (step.units));
        attack.setPlainValue (step.value);
        adsr.updateTimes();
        EXPECT_NEAR (adsr.getAttackTime(), step.attackMs, 0.01f) << step.units << " " << step.value;
    }

    auto& sustain = adsr.getSustainParam();
    struct Level { const char* units; float min, max, value, level; };
    // Decibels become a gain of 10^(dB / 20), so -20 dB is 0.1. The last row returns to percent to
    // show that nothing of the earlier units remains.
    const Level levels[] = { { "%", 0.0f, 100.0f, 25.0f, 0.25f },
                             { "dB", -60.0f, 0.0f, -20.0f, 0.1f },
                             { "dB", -120.0f, 0.0f, -110.0f, 0.0f }, // below -100 dB is silence
                             { "", 0.0f, 1.0f, 0.75f, 0.75f },        // a plain fraction
                             { "%", 0.0f, 100.0f, 80.0f, 0.8f } };
    for (const auto& l : levels)
    {
        sustain.getValueObject()->setUnits (l.units);
        // The range follows the units and comes before the value, because each row's value belongs
        // to its own range: -20 lies outside 0 to 100.
        sustain.setCurrentAndMaxRange (l.min, l.max);
        sustain.setPlainValue (l.value);
        adsr.updateTimes();
        EXPECT_NEAR (adsr.getSustainLevel(), l.level, 1.0e-6f) << l.units << " " << l.value;
    }
}

// The envelope over a block equals the plain per-sample form (the next
// value, then the samples times it) to the bit: every stage and the samples
// where one ends inside a block, at three rates and block lengths from 32
// to 8192 (odd ones too), a release and a soft restart between blocks, and
// a NaN in the input that must not stop the clock.
TEST (ADSRMod, ABlockEnvelopeMatchesThePerSampleFormBitForBit)
{
    // Normalised slopes, where 0.5 is straight. Neither set contains 0.5, so the bent curves are
    // compared in every stage.
    struct Slopes { float attack, decay, release; };
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const int blockSize : { 32, 33, 512, 1000, 8192 })
            for (const auto slopes : { Slopes { 0.0f, 0.0f, 0.0f }, Slopes { 0.2f, 0.7f, 0.9f } })
            {
                SCOPED_TRACE (std::to_string (rate) + " Hz, blocks of " + std::to_string (blockSize));
                // Both get the same settings and the same starts and releases. One is then
                // advanced by applyEnvelope and the other by getNextValue (1), which serves as the
                // reference.
                ADSRMod block, plain;
                for (auto* adsr : { &block, &plain })
                {
                    adsr->setSampleRate ((int) rate);
                    adsr->getAttackParam().setPlainValue (10.0f);
                    adsr->getDecayParam().setPlainValue (20.0f);
                    adsr->getReleaseParam().setPlainValue (30.0f);
                    adsr->getSustainParam().setPlainValue (40.0f);
                    adsr->getAttackSlopeParam().setValueNormalised (slopes.attack, false);
                    adsr->getDecaySlopeParam().setValueNormalised (slopes.decay, false);
                    adsr->getReleaseSlopeParam().setValueNormalised (slopes.release, false);
                    adsr->updateTimes();
                    adsr->startAttack (true);
                }
                // About 0.3 s, but at least 4 blocks so that the release and the restart fall on
                // different blocks: with 8192 samples at 44100 Hz they come at blocks 1 and 2. A
                // third of the run outlasts the 30 ms of attack and decay, and the 30 ms release
                // as well.
                const int blocks = juce::jmax (4, (int) (0.3 * rate) / blockSize + 1);
                // The fixed seed gives the same input on each run, so a failing sample can be
                // found again.
                juce::Random random (3);
                juce::AudioBuffer<float> buffer (2, blockSize);
                float loudest = 0.0f;
                for (int b = 0; b < blocks; ++b)
                {
                    if (b == blocks / 3)
                        for (auto* adsr : { &block, &plain })
                            adsr->startRelease (true);
                    if (b == 2 * blocks / 3)
                        for (auto* adsr : { &block, &plain })
                            adsr->startAttack (false);
                    for (int c = 0; c < 2; ++c)
                        for (int i = 0; i < blockSize; ++i)
                            buffer.setSample (c, i, random.nextFloat() - 0.5f);
                    if (b == 1)
                        buffer.setSample (0, 5, std::numeric_limits<float>::quiet_NaN());
                    // Copied before processing, because applyEnvelope changes the buffer in place.
                    juce::AudioBuffer<float> expected (buffer);
                    // A stopped envelope at 0 clears the block.
                    const auto& before = *plain.getDisplayedState();
                    // Tested before the reference is stepped, which would change the state. The
                    // clear is needed for equal bits: a negative sample times 0 gives -0, and NaN
                    // times 0 stays NaN.
                    if (before.stage == 0 && before.getNewestValue() == 0.0f)
                        expected.clear();
                    for (int i = 0; i < blockSize; ++i)
                    {
                        const float g = plain.getNextValue (1);
                        for (int c = 0; c < 2; ++c)
                            expected.setSample (c, i, expected.getSample (c, i) * g);
                        loudest = juce::jmax (loudest, g);
                    }
                    block.applyEnvelope (buffer);
                    // Bits are compared rather than values, since NaN is not equal to itself and 0
                    // and -0 would count as equal.
                    for (int c = 0; c < 2; ++c)
                        for (int i = 0; i < blockSize; ++i)
                            ASSERT_TRUE (kova::test::sameBits (buffer.getSample (c, i), expected.getSample (c, i)))
                                << "block " << b << " channel " << c << " sample " << i << ": "
                                << buffer.getSample (c, i) << " / " << expected.getSample (c, i);
                    // The states must agree as well, or a clock slightly off at the end of one
                    // block would only show in a later one.
                    const auto& a = *block.getDisplayedState();
                    const auto& e = *plain.getDisplayedState();
                    ASSERT_EQ (a.stage, e.stage) << "block " << b;
                    ASSERT_TRUE (kova::test::sameBits (a.stageTime, e.stageTime)) << "block " << b;
                    ASSERT_TRUE (kova::test::sameBits (a.getNewestValue(), e.getNewestValue())) << "block " << b;
                }
                // Shows that the envelope really opened; two silent outputs would match without
                // testing anything.
                EXPECT_GT (loudest, 0.9f);
            }
}
