#include <gtest/gtest.h>

#include "synth/WavetableHandover.h"

TEST (WavetableHandoverTest, TheNewestOfferIsTakenOnceAndTheAudioSideNeverHoldsTheLastReference)
{
    WavetableHandover handover;
    WavetableGrid::Ptr current;
    EXPECT_FALSE (handover.take (current)) << "nothing offered";

    auto first = std::make_shared<const WavetableGrid>();
    auto second = std::make_shared<const WavetableGrid>();
    handover.offer (first);
    handover.offer (second);
    ASSERT_TRUE (handover.take (current));
    EXPECT_EQ (current, second) << "the newest wins";
    EXPECT_FALSE (handover.take (current)) << "taken once";

    // Dropping its own reference, the audio side leaves the grid alive in
    // the hand-over's slots: only the message side lets go of it.
    std::weak_ptr<const WavetableGrid> watch = second;
    second.reset();
    auto third = std::make_shared<const WavetableGrid>();
    handover.offer (third);
    ASSERT_TRUE (handover.take (current));
    EXPECT_EQ (current, third);
    EXPECT_FALSE (watch.expired()) << "the audio side let go of the old grid without freeing it";
    handover.offer (nullptr);
    handover.offer (nullptr);
    EXPECT_TRUE (watch.expired()) << "freed by the message side's later offers";
}
