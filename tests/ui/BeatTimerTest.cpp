#include <gtest/gtest.h>

#include "support/ComponentTestSupport.h"
#include "ui/BeatTimer.h"

#include <functional>
#include <memory>

namespace
{
using kova::test::runMessageLoopUntil;

struct CountingTimer : BeatTimer
{
    std::function<void()> onTick;
    int ticks = 0;
    void timerCallback() override
    {
        ++ticks;
        if (onTick)
            onTick();
    }
};

// Timers on the beat keep their intervals' proportions: 33 ms every second
// beat, 50 ms every third and 100 ms every sixth, whatever the machine's
// load, since one beat drives them all.
TEST (BeatTimer, IntervalsBecomeWholeBeatsOfOneSharedBeat)
{
    CountingTimer fast, medium, slow;
    fast.startTimer (33);
    medium.startTimer (50);
    slow.startTimerHz (10);
    EXPECT_TRUE (slow.isTimerRunning());
    EXPECT_EQ (medium.getTimerInterval(), 50) << "the interval asked for";
    EXPECT_EQ (slow.getTimerInterval(), 100);
    EXPECT_GE (BeatTimer::numRunning(), 3);

    ASSERT_TRUE (runMessageLoopUntil ([&] { return fast.ticks >= 30; }, 30000));
    fast.stopTimer();
    medium.stopTimer();
    slow.stopTimer();
    EXPECT_NEAR (medium.ticks, fast.ticks * 2 / 3, 1);
    EXPECT_NEAR (slow.ticks, fast.ticks / 3, 1);
    EXPECT_FALSE (fast.isTimerRunning());
    EXPECT_EQ (fast.getTimerInterval(), 0);
}

// Deletes itself from its own callback, as a juce::Timer may.
struct SelfDeletingTimer : BeatTimer
{
    std::unique_ptr<SelfDeletingTimer>* owner = nullptr;
    void timerCallback() override { owner->reset(); }
};

// A callback may stop, restart or delete its own timer and others, as with
// juce::Timer; a deleted timer is never called again.
TEST (BeatTimer, CallbacksMayStopRestartAndDeleteTimersDuringABeat)
{
    const int runningBefore = BeatTimer::numRunning();
    auto victim = std::make_unique<CountingTimer>();
    auto self = std::make_unique<SelfDeletingTimer>();
    self->owner = &self;
    CountingTimer killer, restarter, watcher;

    killer.onTick = [&] { victim.reset(); };
    restarter.onTick = [&] { restarter.stopTimer(); if (restarter.ticks < 3) restarter.startTimer (33); };
    for (auto* timer : std::initializer_list<BeatTimer*> { &killer, self.get(), &restarter, victim.get(), &watcher })
        timer->startTimer (33);

    ASSERT_TRUE (runMessageLoopUntil ([&] { return watcher.ticks >= 6; }, 30000));
    EXPECT_EQ (victim, nullptr);
    EXPECT_EQ (self, nullptr);
    EXPECT_EQ (restarter.ticks, 3) << "stopped itself after its third tick";
    EXPECT_FALSE (restarter.isTimerRunning());
    killer.stopTimer();
    watcher.stopTimer();
    EXPECT_EQ (BeatTimer::numRunning(), runningBefore);
}
} // namespace
