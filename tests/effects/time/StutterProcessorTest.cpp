#include <gtest/gtest.h>

#include "effects/time/StutterProcessor.h"
#include "framework/ModulatorTestSupport.h"
#include "support/AllocationCounter.h"
#include "support/TestEnvironment.h"
#include "TimeFxTestSupport.h"

#include <cmath>
#include <functional>
#include <vector>

namespace
{
constexpr double stutterRate = 48000.0;
constexpr int stutterProcessorBlock = 480;
constexpr int bar = 96000; // 120 BPM, 4/4

// A stutter on a host clock the test moves stutterProcessorBlock by stutterProcessorBlock, with its dry
// path muted so the output is the stutter path alone.
class StutterRig : public ::testing::Test
{
protected:
    StutterRig()
    {
        stutter.thru.mute.setPlainValue (1.0f);
        stutter.prepareToPlay (stutterRate, stutterProcessorBlock);
    }

    // Runs whole blocks of `source(sample index)` and returns channel 0.
    std::vector<float> run (int samples, const std::function<float (int)>& source)
    {
        std::vector<float> out;
        juce::MidiBuffer midi;
        for (int done = 0; done < samples; done += stutterProcessorBlock)
        {
            juce::AudioBuffer<float> buffer (2, stutterProcessorBlock);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < stutterProcessorBlock; ++i)
                    buffer.setSample (c, i, source (clock + i));
            stutter.processBlock (buffer, midi);
            for (int i = 0; i < stutterProcessorBlock; ++i)
                out.push_back (buffer.getSample (0, i));
            clock += stutterProcessorBlock;
            timing.setPosition ((double) clock * 2.0 / stutterRate);
        }
        return out;
    }

    // One bar recorded with the stutter off, then the stutter on at `start`.
    void recordThenStutterAt (int start, const std::function<float (int)>& source)
    {
        stutter.onSwitch.setPlainValue (0.0f);
        run (bar, source);
        stutter.setStutterPosition (start);
        ASSERT_EQ (stutter.getStutterStart(), start);
        stutter.onSwitch.setPlainValue (1.0f);
    }

    kova::test::ScopedDataFolders folders;
    kova::test::SharedTiming timing { (float) stutterRate, 120.0, 4, 0.0 };
    StutterProcessor stutter;
    int clock = 0;
};

// Where a signal has isolated peaks above a threshold, one index per peak.
std::vector<double> peaksOf (const std::vector<float>& y, float threshold)
{
    std::vector<double> peaks;
    for (size_t i = 1; i + 1 < y.size(); ++i)
        if (std::abs (y[i]) > threshold && std::abs (y[i]) >= std::abs (y[i - 1]) && std::abs (y[i]) > std::abs (y[i + 1]))
            if (peaks.empty() || (double) i - peaks.back() > 1000.0)
                peaks.push_back ((double) i);
    return peaks;
}
} // namespace

TEST_F (StutterRig, RepeatsTheCapturedGrainAtTheSetDivision)
{
    struct Case { float bars; float semitones; double period; };
    // The grain holds ceil(L × speed) + 1 recorded samples, played at the speed.
    const Case cases[] = { { 0.125f, 0.0f, 12001.0 }, { 0.0625f, 0.0f, 6001.0 }, { 0.125f, 12.0f, 24001.0 / 2.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bars);
        SCOPED_TRACE (c.semitones);
        stutter.grainLengthParam.setPlainValue (c.bars);
        stutter.grainFreq.setPlainValue (c.semitones);
        // A click 3000 samples into the third eighth of the bar.
        const int click = 3 * bar / 8 + 3000;
        recordThenStutterAt (3 * bar / 8, [&] (int i) { return i % bar == click ? 1.0f : 0.0f; });

        const auto y = run (bar / 2, [] (int) { return 0.0f; });
        const auto peaks = peaksOf (y, 0.2f);
        ASSERT_GE (peaks.size(), 3u);
        EXPECT_NEAR (peaks[0], 3000.0 / std::pow (2.0, c.semitones / 12.0), 200.0) << "the grain starts at its position";
        for (size_t k = 2; k < peaks.size(); ++k)
            EXPECT_NEAR (peaks[k] - peaks[k - 1], c.period, 1.5) << k;
        EXPECT_EQ (stutter.getCapturedGrainLength(), (int) std::round (c.period * std::pow (2.0, c.semitones / 12.0)));
    }
}

TEST_F (StutterRig, PlaysTheRecordedAudioAndReleasesItWithoutAStep)
{
    auto sine = [] (int i) { return 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 220.0 * i / stutterRate); };
    const int start = 3 * bar / 8;
    recordThenStutterAt (start, sine);
    // Stops 478 samples into a repeat, near the sine's crest.
    const auto looped = run (bar / 4 + stutterProcessorBlock, [] (int) { return 0.0f; });

    // Away from the 1 ms edge fades, the output is the recording at the grain's offset.
    const int length = stutter.getCapturedGrainLength();
    ASSERT_EQ (length, 12001);
    int compared = 0;
    for (int t = 0; t < (int) looped.size(); ++t)
    {
        const int offset = t % length;
        if (offset < 60 || offset > length - 60)
            continue;
        ASSERT_NEAR (looped[(size_t) t], sine (start + offset), 1.0e-3f) << "sample " << t;
        ++compared;
    }
    EXPECT_GT (compared, 20000);

    // Switched off, the rest of the grain fades out over 50 ms: no step at
    // the switch, silence after.
    const float last = looped.back();
    ASSERT_GT (std::abs (last), 0.2f);
    stutter.onSwitch.setPlainValue (0.0f);
    const auto released = run (bar / 8, [] (int) { return 0.0f; });
    EXPECT_LT (std::abs (released[0] - last), 0.05f);
    float largestStep = 0.0f;
    for (size_t i = 1; i < 2400; ++i)
        largestStep = juce::jmax (largestStep, std::abs (released[i] - released[i - 1]));
    EXPECT_LT (largestStep, 0.05f);
    for (size_t i = 2400 + stutterProcessorBlock; i < released.size(); ++i)
        ASSERT_EQ (released[i], 0.0f) << i;
}

TEST_F (StutterRig, PositionsSnapToTheWindowGrid)
{
    // Window 1/8 bar (12000 samples); the grain covers [0, 12000] at first.
    struct Case { int asked; int expected; };
    const Case cases[] = {
        { 24000 + 11400, 36000 }, // 0.95 of a window past a grid line: the next line
        { 24000 + 9600, 24000 },  // 0.8 exactly: down
        { 24000 + 5000, 24000 },
        { 90000 + 11000, 0 },     // past the last line of the bar: wraps
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.asked);
        stutter.setStutterPosition (60000); // away from every case
        stutter.setStutterPosition (c.asked % bar);
        EXPECT_EQ (stutter.getStutterStart(), c.expected);
        EXPECT_NEAR (stutter.grainPosition.getValue(), (float) c.expected / (float) bar, 1.0e-6f);
    }

    // Inside the current grain's span, end included: nothing changes.
    stutter.setStutterPosition (36000);
    stutter.setStutterPosition (48000);
    EXPECT_EQ (stutter.getStutterStart(), 36000);

    // A grain of at most 1/256 bar ignores every position.
    stutter.grainLengthParam.setPlainValue (1.0f / 256.0f);
    stutter.setStutterPosition (72000);
    EXPECT_EQ (stutter.getStutterStart(), 36000);
}

TEST_F (StutterRig, ATempoChangeKeepsEveryBufferAndClearsTheBar)
{
    stutter.onSwitch.setPlainValue (0.0f);
    run (bar, [] (int i) { return (float) std::sin (i * 0.01); });
    const auto before = stutter.getRecording();
    const float* ring = before->ring.getReadPointer (0);
    ASSERT_GT (before->ring.getMagnitude (0, 0, bar), 0.5f);

    // 60 BPM in 3/4: three seconds, still inside the prepared room.
    timing.set (60.0, 3, 0.0);
    run (stutterProcessorBlock, [] (int) { return 0.0f; });
    EXPECT_EQ (stutter.getBarLength(), 3 * 48000);
    EXPECT_EQ (stutter.getRecording(), before);
    EXPECT_EQ (stutter.getRecording()->ring.getReadPointer (0), ring);
    EXPECT_EQ (before->ring.getMagnitude (0, 0, 3 * 48000), 0.0f);
}

TEST_F (StutterRig, ProcessingNeverAllocatesWhateverTheTempoGrainOrSpeed)
{
    stutter.grainMove.setPlainValue (1.0f); // a new grain after every repeat
    stutter.fadeLength.setPlainValue (30.0f);
    stutter.levelMatch = true;
    struct Setting { double bpm; int numerator; float bars; float semitones; };
    const Setting settings[] = { { 120.0, 4, 0.125f, 0.0f }, { 100.0, 3, 0.03125f, 7.0f },
                                 { 60.0, 4, 0.5f, 24.0f }, { 300.0, 2, 0.5f, -24.0f } };
    juce::AudioBuffer<float> buffer (2, stutterProcessorBlock);
    juce::MidiBuffer midi;
    std::size_t allocations = 0;
    for (const auto& s : settings)
    {
        timing.set (s.bpm, s.numerator, 0.0);
        stutter.grainLengthParam.setPlainValue (s.bars);
        stutter.grainFreq.setPlainValue (s.semitones);
        for (int b = 0; b < 100; ++b)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < stutterProcessorBlock; ++i)
                    buffer.setSample (c, i, (float) std::sin (0.02 * (b * stutterProcessorBlock + i)));
            {
                const kova::test::ScopedAllocationCounter counter;
                stutter.processBlock (buffer, midi);
                allocations += counter.getAllocations();
            }
            timing.setPosition ((b + 1) * stutterProcessorBlock * s.bpm / 60.0 / stutterRate);
        }
        ASSERT_TRUE (kova::test::timefx::allFinite (buffer));
    }
    EXPECT_EQ (allocations, 0u);
}

TEST_F (StutterRig, GrainMoveStepsTheGrainAlongTheBarAfterEachRepeat)
{
    stutter.grainMove.setPlainValue (1.0f); // one grain length (1/8 bar) per repeat
    ASSERT_EQ (stutter.grainMove.getUnits(), "meas");
    auto level = [] (int) { return 0.5f; };
    recordThenStutterAt (3 * bar / 4, level);

    run (28 * stutterProcessorBlock, level); // past the first repeat (12001 samples)
    EXPECT_EQ (stutter.getStutterStart(), 7 * bar / 8);
    run (35 * stutterProcessorBlock, level); // past the second: wrapped to the bar's start
    EXPECT_EQ (stutter.getStutterStart(), 0);

    // "Fade Length" 0 still fades 1 ms (48 samples) in and out.
    const auto& grain = stutter.getGrain();
    const int length = stutter.getCapturedGrainLength();
    EXPECT_EQ (grain.getSample (0, 0), 0.0f);
    EXPECT_NEAR (grain.getSample (0, 24), 0.25f, 0.01f);
    EXPECT_EQ (grain.getSample (0, 48), 0.5f);
    EXPECT_EQ (grain.getSample (0, length - 49), 0.5f);
    EXPECT_LT (grain.getSample (0, length - 1), 0.02f);
}

TEST_F (StutterRig, InLiveModeSwitchingOnStartsAtTheRecordHeadSnappedToTheWindow)
{
    stutter.liveParam.setPlainValue (1.0f);
    struct Case { int blocks; int expected; };
    // 35040 is 0.92 of a window past 24000: up; 33600 is 0.8 past it: down.
    for (const auto& c : { Case { 73, 36000 }, Case { 70, 24000 } })
    {
        SCOPED_TRACE (c.blocks);
        stutter.onSwitch.setValueNormalised (0.0f, true);
        clock = 0;
        timing.setPosition (0.0);
        run (c.blocks * stutterProcessorBlock, [] (int) { return 0.0f; });
        ASSERT_EQ (stutter.getRecordPosition(), c.blocks * stutterProcessorBlock);
        stutter.onSwitch.setValueNormalised (1.0f, true);
        EXPECT_TRUE (stutter.isStutterOn());
        EXPECT_EQ (stutter.getStutterStart(), c.expected);
    }
}
