/*
 * Checks a play head that keeps a position and moves it either by its own clock, through advance,
 * or by copying a host's with updateFromPlugin. Each step builds on the position left by the one
 * before, so the expected beats add up over the calls in a test. The last test moves the clock on
 * one thread and reads it on another, where each copy must be a whole position.
 */
#include <gtest/gtest.h>

#include "framework/CustomPlayHead.h"

#include <atomic>
#include <thread>

namespace
{
// Hands back whatever position the test has set, including none, as a host may do.
class FakeHost : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override { return position; }
    juce::Optional<PositionInfo> position;
};
} // namespace

TEST (CustomPlayHead, StartsAt120BpmInFourFourPlaying)
{
    CustomPlayHead playHead;
    const auto position = playHead.getPosition();
    ASSERT_TRUE (position.hasValue());
    EXPECT_EQ (*position->getBpm(), 120.0);
    EXPECT_EQ (position->getTimeSignature()->numerator, 4);
    EXPECT_EQ (*position->getPpqPosition(), 0.0);
    EXPECT_TRUE (position->getIsPlaying());
    // There is no sample time until the first advance or a host supplies one, so callers must
    // check before they read it.
    EXPECT_FALSE (position->getTimeInSamples().hasValue());
    EXPECT_EQ (playHead.getNumerator(), 4);
    EXPECT_EQ (playHead.getBeatInBar(), 1);
}

TEST (CustomPlayHead, OwnClockAdvancesBySamples)
{
    CustomPlayHead playHead;
    // 24000 samples at 48 kHz are 0.5 s, which is one beat at 120 BPM. Beats in the bar count from
    // 1, so the clock is now on beat 2.
    playHead.advance (24000, 48000.0f);
    auto position = *playHead.getPosition();
    EXPECT_DOUBLE_EQ (*position.getPpqPosition(), 1.0);
    EXPECT_EQ (*position.getTimeInSamples(), 24000);
    EXPECT_DOUBLE_EQ (*position.getTimeInSeconds(), 0.5);
    EXPECT_EQ (playHead.getBeatInBar(), 2);

    playHead.setBpm (95.5f);
    EXPECT_EQ (*playHead.getPosition()->getBpm(), 95.5);
    // One second at 95.5 BPM adds 95.5 / 60 ≈ 1.592 beats to the 1.0 already reached; the new
    // tempo does not rescale the beats played before it.
    playHead.advance (48000, 48000.0f);
    EXPECT_NEAR (*playHead.getPosition()->getPpqPosition(), 1.0 + 95.5 / 60.0, 1e-6);
}

TEST (CustomPlayHead, BarStartMovesOnlyPastAWholeBar)
{
    CustomPlayHead playHead;
    // 1 ppq per 24000 samples at 120 BPM and 48 kHz
    playHead.advance (24000 * 4, 48000.0f);
    EXPECT_EQ (*playHead.getPosition()->getPpqPositionOfLastBarStart(), 0.0) << "exactly 4.0 is not past the bar";
    // 4800 samples are 0.2 beats, so the position is 4.2 and the bar start moves to 4.0.
    playHead.advance (4800, 48000.0f);
    EXPECT_EQ (*playHead.getPosition()->getPpqPositionOfLastBarStart(), 4.0);
}

TEST (CustomPlayHead, HostCopyKeepsWhatTheHostLeavesOut)
{
    CustomPlayHead playHead;
    FakeHost host;
    juce::AudioPlayHead::PositionInfo info;
    info.setBpm (140.0);
    info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 7, 8 });
    info.setPpqPosition (10.0);
    info.setIsPlaying (false);
    host.position = info;
    playHead.updateFromPlugin (&host);

    auto position = *playHead.getPosition();
    EXPECT_EQ (*position.getBpm(), 140.0);
    EXPECT_EQ (playHead.getNumerator(), 7);
    EXPECT_FALSE (position.getIsPlaying());
    // The host gave a position of 10 but no bar start, so the old value stays and is not worked
    // out from the position.
    EXPECT_EQ (*position.getPpqPositionOfLastBarStart(), 0.0);

    // Sets only the playing flag, which is a plain bool and so always has a value; the fields left
    // empty must not wipe what the earlier copy brought.
    juce::AudioPlayHead::PositionInfo sparse;
    sparse.setIsPlaying (true);
    host.position = sparse;
    playHead.updateFromPlugin (&host);
    position = *playHead.getPosition();
    EXPECT_EQ (*position.getBpm(), 140.0);
    EXPECT_EQ (*position.getPpqPosition(), 10.0);
    EXPECT_EQ (playHead.getNumerator(), 7);
    EXPECT_TRUE (position.getIsPlaying());
    EXPECT_FALSE (position.getTimeInSamples().hasValue());

    // A host with no position at all, and then no host: both leave the last copy in place.
    host.position = {};
    playHead.updateFromPlugin (&host);
    playHead.updateFromPlugin (nullptr);
    EXPECT_EQ (*playHead.getPosition()->getPpqPosition(), 10.0);
}

TEST (CustomPlayHead, ALaterFrameOfAHostBlockMovesOnOnlyWhileTheHostPlays)
{
    for (const bool playing : { true, false })
    {
        SCOPED_TRACE (playing ? "playing" : "stopped");
        CustomPlayHead playHead;
        FakeHost host;
        juce::AudioPlayHead::PositionInfo info;
        info.setBpm (120.0);
        info.setPpqPosition (8.0);
        info.setTimeInSamples (192000);
        info.setIsPlaying (playing);
        host.position = info;
        playHead.updateFromPlugin (&host);

        // 12000 samples are 0.25 s, or half a beat at 120 BPM: 8.0 becomes 8.5 and 192000 becomes
        // 204000, but only if the host's flag says it plays.
        playHead.advanceWhilePlaying (12000, 48000.0f);
        const auto position = *playHead.getPosition();
        EXPECT_EQ (*position.getTimeInSamples(), playing ? 204000 : 192000);
        EXPECT_DOUBLE_EQ (*position.getPpqPosition(), playing ? 8.5 : 8.0);
        EXPECT_EQ (position.getIsPlaying(), playing);
    }
}

// Readers on other threads while the audio thread moves the clock on: every
// copy they get is one whole published position (its seconds belong to its
// samples), and positions never go back.
TEST (CustomPlayHead, ReadersGetWholePositionsWhileTheClockMovesOn)
{
    CustomPlayHead playHead;
    std::atomic<bool> done { false };
    std::thread audio ([&]
    {
        for (int block = 0; block < 4000; ++block)
            playHead.advance (512, 48000.0f);
        done.store (true);
    });

    juce::int64 previous = 0;
    int reads = 0, mismatches = 0;
    // Reads at least once, even if the audio thread finishes before this loop starts.
    while (! done.load() || reads == 0)
    {
        const auto position = *playHead.getPosition();
        const auto samples = position.getTimeInSamples().orFallback (0);
        // The seconds are worked out again in float, as the clock does, so that they can be
        // compared exactly. The check on samples comes first because before the first advance
        // there are no seconds to read. Samples that are no multiple of 512 would mean a torn
        // value.
        if (samples > 0 && (*position.getTimeInSeconds() != (double) ((float) samples / 48000.0f)
                            || samples % 512 != 0 || samples < previous))
            ++mismatches;
        previous = samples;
        ++reads;
        // The beat is read only to run it against the moving clock; its value changes too fast to
        // be checked here.
        juce::ignoreUnused (playHead.getBeatInBar());
    }
    audio.join();
    EXPECT_EQ (mismatches, 0);
    EXPECT_EQ (*playHead.getPosition()->getTimeInSamples(), 4000 * 512);
}
