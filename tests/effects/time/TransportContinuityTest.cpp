/*
 * Checks when TransportContinuity reports that the host transport has left off rather than run on.
 * A table of cases is played block by block: each step becomes a JUCE position, goes in with its
 * block length and rate, and the answer is compared with the expected one. The steps of a case
 * belong together and their order matters, because an answer rests on what earlier blocks showed.
 * A separate test covers blocks without a position and the reset.
 */
#include <gtest/gtest.h>

#include "effects/time/TransportContinuity.h"

#include <limits>
#include <vector>

namespace
{
// A finite marker leaves NaN and infinity free to be test input. NaN could not serve as the
// marker, since it compares unequal even to itself.
constexpr double none = std::numeric_limits<double>::lowest(); // field left out

// One block as the transport shows it at its start.
struct Step
{
    bool playing;
    double seconds;          // none: no time in seconds
    double samples;          // none: no time in samples
    int numSamples;
    double rate;
    // The answer isBreak must give for this block, after the steps before it.
    bool breaks;
};

struct ContinuityCase
{
    const char* what;
    std::vector<Step> steps;
};

// A time marked none stays unset, so the position lacks that field altogether. NaN and infinite
// seconds differ from the marker and are passed on as they are.
juce::Optional<juce::AudioPlayHead::PositionInfo> positionOf (const Step& s)
{
    juce::AudioPlayHead::PositionInfo info;
    info.setIsPlaying (s.playing);
    if (s.seconds != none)
        info.setTimeInSeconds (s.seconds);
    // The sample time is a double only so that it can hold the marker; JUCE takes a whole number
    // here.
    if (s.samples != none)
        info.setTimeInSamples ((juce::int64) s.samples);
    return info;
}

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// The rows reckon from the last place plus numSamples / rate, with half a second as the border. At
// 48000, sample 0 and a block of 480 lead to 480: arriving at 24470 is 23990 samples or 0.4998 s
// off and passes, 24490 is 0.5002 s off and breaks. The jump back should reach about 5.0007 s but
// shows 4.49, 0.51 s off. Starting after a stop breaks even at the same place, while standing
// still during play does not, though a block of 1 << 20 lasts almost 24 s.
const ContinuityCase cases[] = {
    { "blocks that follow on", { { true, 1.0, none, 480, 48000.0, false }, { true, 1.01, none, 480, 48000.0, false },
                                 { true, 1.02, none, 480, 48000.0, false } } },
    { "an oversampled effect: seconds, not its samples, tell the time",
      { { true, 2.0, 88200.0, 960, 88200.0, false }, { true, 2.0 + 480.0 / 44100.0, 88200.0 + 480.0, 960, 88200.0, false } } },
    { "samples alone, just under half a second skipped", { { true, none, 0.0, 480, 48000.0, false },
                                                        { true, none, 480.0 + 23990.0, 480, 48000.0, false } } },
    { "samples alone, just over half a second skipped", { { true, none, 0.0, 480, 48000.0, false },
                                                          { true, none, 480.0 + 24010.0, 480, 48000.0, true } } },
    { "a jump forward", { { true, 5.0, none, 512, 96000.0, false }, { true, 5.51, none, 512, 96000.0, true },
                          { true, 5.51 + 512.0 / 96000.0, none, 512, 96000.0, false } } },
    { "a jump back", { { true, 5.0, none, 32, 44100.0, false }, { true, 4.49, none, 32, 44100.0, true } } },
    { "a loop back of less than half a second", { { true, 5.0, none, 8192, 44100.0, false },
                                                  { true, 5.0 + 8192.0 / 44100.0 - 0.45, none, 8192, 44100.0, false } } },
    { "stopped, then started where it stood", { { true, 3.0, none, 64, 48000.0, false }, { false, 3.0, none, 64, 48000.0, false },
                                                { false, 3.0, none, 64, 48000.0, false }, { true, 3.0, none, 64, 48000.0, true },
                                                { true, 3.0 + 64.0 / 48000.0, none, 64, 48000.0, false } } },
    { "moved while stopped: nothing until it starts", { { false, 3.0, none, 64, 48000.0, false }, { false, 40.0, none, 64, 48000.0, false },
                                                        { true, 40.0, none, 64, 48000.0, true } } },
    { "playing without moving, however long the blocks", { { true, 0.0, 0.0, 1 << 20, 44100.0, false },
                                                            { true, 0.0, 0.0, 1 << 20, 44100.0, false },
                                                            { true, 0.0, 0.0, 1 << 20, 44100.0, false } } },
    { "no time at all", { { true, none, none, 480, 48000.0, false }, { true, none, none, 480, 48000.0, false } } },
    { "non-finite seconds fall back on the samples", { { true, nan, 0.0, 480, 48000.0, false }, { true, inf, 480.0, 480, 48000.0, false },
                                                       { true, nan, 960.0 + 48000.0, 480, 48000.0, true } } },
    { "a rate of nonsense: seconds still tell a jump", { { true, 1.0, none, 480, nan, false }, { true, 1.0, none, 480, 0.0, false },
                                                         { true, 2.0, none, -5, -1.0, true } } },
    { "a first block with the transport playing breaks nothing", { { true, 100.0, none, 480, 48000.0, false } } },
};

class TransportContinuityTable : public ::testing::TestWithParam<ContinuityCase> {};

TEST_P (TransportContinuityTable, BreaksOnlyWhereTheTransportLeavesOff)
{
    SCOPED_TRACE (GetParam().what);
    // Kept across all steps of the case: a new object for each step would have no earlier block to
    // compare with, and the expected breaks would not come.
    TransportContinuity continuity;
    int index = 0;
    for (const auto& step : GetParam().steps)
    {
        EXPECT_EQ (continuity.isBreak (positionOf (step), step.numSamples, step.rate), step.breaks) << "block " << index;
        ++index;
    }
}

// Runs the test body once for each row, so a new case needs only a new row.
INSTANTIATE_TEST_SUITE_P (Cases, TransportContinuityTable, ::testing::ValuesIn (cases));

TEST (TransportContinuityTest, ABlockWithoutAPositionForgetsWhereTheTransportWas)
{
    TransportContinuity continuity;
    const Step playing { true, 1.0, none, 480, 48000.0, false };
    EXPECT_FALSE (continuity.isBreak (positionOf (playing), 480, 48000.0));
    // An empty optional stands for a host that gives no position for this block.
    EXPECT_FALSE (continuity.isBreak ({}, 480, 48000.0));
    // Far from where it was, but nothing is known of the time between.
    const Step later { true, 60.0, none, 480, 48000.0, false };
    EXPECT_FALSE (continuity.isBreak (positionOf (later), 480, 48000.0));
    // The block at 60 s made the place known again, so about 60.01 s is due and 61 s is 0.99 s too
    // far.
    const Step jump { true, 61.0, none, 480, 48000.0, true };
    EXPECT_TRUE (continuity.isBreak (positionOf (jump), 480, 48000.0));
    // After a reset, going from 61 s back to 1 s counts as a first block and breaks nothing.
    continuity.reset();
    EXPECT_FALSE (continuity.isBreak (positionOf (playing), 480, 48000.0));
}
} // namespace
