/*
 * Checks an envelope follower from the outside: how input level maps through a decibel window to
 * 0..1, how attack, hold and release shape that value over time, and how its state loads and
 * saves. The tests that run audio build a follower under a shared 48 kHz rate, set its times, take
 * a consumer state from it and push blocks through that same state, so the envelope carries over
 * from one block to the next. Times turn into sample counts at 48 samples per millisecond, which
 * is where the indices in the checks come from.
 */
#include <gtest/gtest.h>

#include "framework/EnvFollMod.h"
#include "ModulatorTestSupport.h"

#include <cmath>

using kova::test::makeConsumer;
using kova::test::runBlock;
using kova::test::SharedTiming;

namespace
{
// The three times are plain values in milliseconds. Tests pass 0.1 for a stage that should be over
// within a few samples.
void setTimes (EnvFollMod& follower, float attackMs, float releaseMs, float holdMs)
{
    follower.getAttackParam().setPlainValue (attackMs);
    follower.getReleaseParam().setPlainValue (releaseMs);
    follower.getHoldParam().setPlainValue (holdMs);
}
} // namespace

TEST (EnvFollMod, WindowMapsDecibelsToZeroToOne)
{
    // Declared before the follower and its state, so the shared rate is in place when they are
    // built and outlasts them.
    SharedTiming timing (48000.0f);
    struct Case { float input; float expected; };
    const Case cases[] = {
        { 0.001f, 0.0f },                               // -60 dB
        { 1.0f, 1.0f },                                 // 0 dB
        { std::pow (10.0f, -30.0f / 20.0f), 0.5f },     // -30 dB
        { -std::pow (10.0f, -15.0f / 20.0f), 0.75f },   // the magnitude counts
        { 0.0f, 0.0f },
        { 4.0f, 1.0f },
    };
    for (const auto& c : cases)
    {
        // A fresh follower per case, so no envelope is left over from the previous input.
        EnvFollMod follower;
        setTimes (follower, 0.1f, 1.0f, 0.1f);
        auto state = makeConsumer (follower);
        // 4800 samples are 100 ms, a hundred times the 1 ms release, so the last value is the
        // settled one. With the window at -60..0 dB, -15 dB gives (-15 + 60) / 60 = 0.75, and 4.0,
        // about +12 dB, is clamped to 1.
        const auto v = runBlock (follower, *state, 4800, c.input);
        EXPECT_NEAR (v.back(), c.expected, 1e-3f) << c.input;
    }
}

TEST (EnvFollMod, AttackAndReleaseResponses)
{
    SharedTiming timing (48000.0f);
    EnvFollMod follower;
    setTimes (follower, 10.0f, 20.0f, 0.1f);
    auto state = makeConsumer (follower);

    // 480 samples are the 10 ms attack, so the last one should reach 1 - 1/e, about 0.632. The
    // smoothing therefore acts on the value already mapped to 0..1, not on the raw amplitude.
    auto v = runBlock (follower, *state, 480, 1.0f);
    EXPECT_NEAR (v[479], 1.0f - std::exp (-1.0f), 2e-3f) << "one time constant of rise";
    // A full second, 100 attack times, brings the envelope to 1, so the fall below starts from a
    // known level.
    v = runBlock (follower, *state, 48000, 1.0f);
    ASSERT_NEAR (v.back(), 1.0f, 1e-4f);

    // Hold length in whole samples, from the value the parameter really holds: 0.1 ms gives 4.8,
    // cut to 4. The 960 samples added below are the 20 ms release.
    const int hold = (int) (follower.getHoldParam().getPlainValue() * 48.0f);
    v = runBlock (follower, *state, hold + 960, 0.0f);
    EXPECT_NEAR (v[(size_t) hold + 959], std::exp (-1.0f), 3e-3f) << "one time constant of fall after the hold";
}

TEST (EnvFollMod, HoldKeepsTheLevelBeforeTheFall)
{
    SharedTiming timing (48000.0f);
    EnvFollMod follower;
    setTimes (follower, 0.1f, 1.0f, 10.0f);
    auto state = makeConsumer (follower);
    runBlock (follower, *state, 4800, 1.0f);

    // -60 dB is the bottom of the window, so the target is 0. The 10 ms hold covers indices 0 to
    // 479; at 480 the 1 ms release takes its first step, to about exp (-1/48) = 0.979, hence the
    // 0.99 bound.
    const auto v = runBlock (follower, *state, 1000, 0.001f);
    EXPECT_NEAR (v[479], 1.0f, 1e-6f) << "held for 480 samples";
    EXPECT_LT (v[480], 0.99f) << "then the fall starts";
}

TEST (EnvFollMod, InputSamplesComeBeforeTheInputLevel)
{
    SharedTiming timing (48000.0f);
    EnvFollMod follower;
    setTimes (follower, 0.1f, 1.0f, 0.1f);
    auto state = makeConsumer (follower);
    // The two sources disagree on purpose: full scale in the sample buffer, zero as the level. A
    // result near 1 can come only from the samples.
    state->inputSamples.assign (4800, 1.0f);
    const auto v = runBlock (follower, *state, 4800, 0.0f);
    EXPECT_NEAR (v.back(), 1.0f, 1e-3f);
}

TEST (EnvFollMod, AnEmptyWindowIsWidenedOnLoad)
{
    SharedTiming timing (48000.0f);
    EnvFollMod follower;
    juce::ValueTree tree ("mod0");
    // The stored bottom lies 10 dB above the stored top, a window no level fits in.
    tree.setProperty ("envRange_min", 10.0f, nullptr);
    tree.setProperty ("envRange_max", 0.0f, nullptr);
    follower.loadState (tree);
    EXPECT_EQ (follower.getWindowTop(), 0.0f) << "the later top lowers the bottom";
    EXPECT_EQ (follower.getWindowBottom(), -EnvFollMod::minimumWindow) << "and the window keeps a width";

    auto state = makeConsumer (follower);
    // Full scale is 0 dB, exactly the top of the repaired window. A window of no width would make
    // the mapping divide by zero, which the finite check would show.
    const auto v = runBlock (follower, *state, 4800, 1.0f);
    EXPECT_TRUE (std::isfinite (v.back()));
    EXPECT_NEAR (v.back(), 1.0f, 1e-3f);

    // A NaN bottom and an absent top fall back to -60 and 0 dB.
    tree.setProperty ("envRange_min", std::numeric_limits<float>::quiet_NaN(), nullptr);
    tree.removeProperty ("envRange_max", nullptr);
    follower.loadState (tree);
    EXPECT_EQ (follower.getWindowBottom(), -60.0f);
    EXPECT_EQ (follower.getWindowTop(), 0.0f);
}

TEST (EnvFollMod, StateRoundTripRestoresEveryKey)
{
    EnvFollMod saved;
    setTimes (saved, 5.0f, 200.0f, 20.0f);
    saved.getAttackSlopeParam().setPlainValue (10.0f);
    saved.getReleaseSlopeParam().setPlainValue (-30.0f);
    // These two are set as normalised values at opposite ends, so they can be compared exactly
    // after loading.
    saved.getRangeParam().setValueNormalised (0.0f, false);
    saved.getSyncParam().setValueNormalised (1.0f, false);
    saved.setWindow (-48.0f, -6.0f);

    juce::ValueTree tree ("mod0");
    saved.saveState (tree);

    // A second instance, so each value checked below has to come through the tree.
    EnvFollMod loaded;
    loaded.loadState (tree);
    EXPECT_NEAR (loaded.getAttackParam().getPlainValue(), 5.0f, 1e-3f);
    EXPECT_NEAR (loaded.getReleaseParam().getPlainValue(), 200.0f, 1e-2f);
    EXPECT_NEAR (loaded.getHoldParam().getPlainValue(), 20.0f, 1e-3f);
    EXPECT_NEAR (loaded.getAttackSlopeParam().getPlainValue(), 10.0f, 1e-3f);
    EXPECT_NEAR (loaded.getReleaseSlopeParam().getPlainValue(), -30.0f, 1e-3f);
    EXPECT_EQ (loaded.getRangeParam().getValue(), 0.0f);
    EXPECT_EQ (loaded.getSyncParam().getValue(), 1.0f);
    EXPECT_EQ (loaded.getWindowBottom(), -48.0f);
    EXPECT_EQ (loaded.getWindowTop(), -6.0f);
    EXPECT_EQ (loaded.getAttackParam().getDisplayName(), "A");
}
