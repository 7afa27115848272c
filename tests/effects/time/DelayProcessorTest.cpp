#include <gtest/gtest.h>

#include "effects/time/DelayProcessor.h"
#include "effects/time/TimeFxTestSupport.h"
#include "framework/ModulatorTestSupport.h"
#include "support/ComponentTestSupport.h"
#include "support/TestEnvironment.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
constexpr double delayProcessorRate = 48000.0;
constexpr int settleSamples = 14400; // past the frames' fade-ins and the dry fade

// One delay at a tempo, with its echoes easy to read: filters bypassed, no
// feedback, dry at the bottom of its range, tap 2 as quiet as it goes.
struct DelayRig
{
    DelayRig (double bpm, int numerator, int blockSize, double sampleRate = delayProcessorRate)
        : timing ((float) sampleRate, bpm, numerator), block (blockSize), rigRate (sampleRate)
    {
        // A host transport that plays on, one block's time per block.
        transport.info.setIsPlaying (true);
        moveTransportTo (0);
        delay.setPlayHead (&transport);
        delay.prepareToPlay (rigRate, block);
        for (int t = 0; t < DelayProcessor::numTaps; ++t)
        {
            auto& tap = delay.getTap (t);
            tap.filter.alwaysApplyMix = true;
            tap.filter.enabledShare.setPlainValue (0.0f);
            tap.feedback.setPlainValue (0.0f);
            tap.pan.setPlainValue (0.0f);
        }
        delay.dry.setPlainValue (-80.0f);
        delay.wet.setPlainValue (0.0f);
        delay.getTap (0).gain.setPlainValue (0.0f);
        delay.getTap (1).gain.setPlainValue (-80.0f);
    }

    // Runs `total` samples with a unit impulse at `impulseAt` on the given
    // channels (0 left, 1 right, 2 both) and returns every output channel.
    std::vector<std::vector<float>> run (int total, int impulseAt, int impulseChannels = 2, int channels = 2)
    {
        std::vector<std::vector<float>> out ((size_t) channels);
        juce::MidiBuffer midi;
        for (int start = 0; start < total; start += block)
        {
            juce::AudioBuffer<float> buffer (channels, block);
            buffer.clear();
            if (impulseAt >= start && impulseAt < start + block)
                for (int c = 0; c < channels; ++c)
                    if (impulseChannels == 2 || impulseChannels == c)
                        buffer.setSample (c, impulseAt - start, 1.0f);
            delay.processBlock (buffer, midi);
            if (transportMoves)
                moveTransportTo (transportSample + block);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < block; ++i)
                    out[(size_t) c].push_back (buffer.getSample (c, i));
        }
        return out;
    }

    void moveTransportTo (juce::int64 sample)
    {
        transportSample = sample;
        transport.info.setTimeInSamples (sample);
        transport.info.setTimeInSeconds ((double) sample / rigRate);
    }

    kova::test::SharedTiming timing;
    int block;
    double rigRate;
    kova::test::timefx::ManualHead transport;
    juce::int64 transportSample = 0;
    bool transportMoves = true;
    DelayProcessor delay;
};

// The first sample after `from` whose magnitude exceeds the threshold, or -1.
int firstAbove (const std::vector<float>& x, int from, float threshold)
{
    for (size_t i = (size_t) from; i < x.size(); ++i)
        if (std::abs (x[i]) > threshold)
            return (int) i;
    return -1;
}

double samplesPerMeasure (double bpm, int numerator) { return delayProcessorRate * 60.0 * numerator / bpm; }
} // namespace

TEST (DelayProcessorTest, AFreshDelayHasItsTableOfParameters)
{
    DelayProcessor delay;
    EXPECT_EQ (delay.effectType, 4);
    EXPECT_EQ (delay.getName(), "Delay");
    EXPECT_DOUBLE_EQ (delay.getTailLengthSeconds(), 10.0);
    ASSERT_EQ (delay.getNumParams(), 21);

    const char* hostNames[] = { "Gain", "Feedback", "Time", "Offset", "Pan", "Sweep", "Res", "Filter Gain", "Filter Shape" };
    for (int t = 0; t < 2; ++t)
        for (int k = 0; k < 9; ++k)
        {
            const auto expected = juce::String (hostNames[k]) + " " + juce::String (t + 1);
            EXPECT_EQ (delay.getExistingParam (3 + 9 * t + k)->getHostName(), expected);
        }
    EXPECT_EQ (delay.getExistingParam (1)->getHostName(), "Wet");
    EXPECT_EQ (delay.getExistingParam (2)->getHostName(), "Dry");

    auto& tap1 = delay.getTap (0);
    auto& tap2 = delay.getTap (1);
    EXPECT_NEAR (tap1.gain.getPlainValue(), -2.47f, 0.02f);
    EXPECT_EQ (tap1.gain.getDisplayName(), "Mix 1");
    EXPECT_FLOAT_EQ (tap1.time.getPlainValue(), 0.5f);
    EXPECT_FLOAT_EQ (tap2.time.getPlainValue(), 0.25f);
    EXPECT_EQ (tap1.time.getUnits(), "meas");
    EXPECT_NEAR (tap1.sweep.getPlainValue(), 3000.0f, 1.0f);
    EXPECT_NEAR (tap2.sweep.getPlainValue(), 18000.0f, 1.0f);
    EXPECT_FLOAT_EQ (delay.wet.getPlainValue(), 0.0f);
    EXPECT_FLOAT_EQ (delay.dry.getPlainValue(), 0.0f);
    // The Sweep knob is the tap filter's frequency.
    tap1.sweep.setPlainValue (1200.0f);
    EXPECT_NEAR (tap1.filter.freq.getPlainValue(), 1200.0f, 0.1f);
    EXPECT_EQ (tap1.filter.getFilterMode(), 3);
}

TEST (DelayProcessorTest, EchoesLandAtTheSampleTempoTimeAndOffsetGive)
{
    struct Case { double bpm; int numerator; float time; float offset; int block; };
    const Case cases[] = {
        { 120.0, 4, 0.25f, 1.0f / 64.0f, 480 },
        { 120.0, 4, 1.0f, 1.0f / 8.0f, 512 },
        { 90.0, 3, 0.5f, 1.0f / 32.0f, 256 },
        { 140.0, 4, 0.25f, 1.0f / 64.0f, 480 },   // a fractional number of samples
        { 60.0, 7, 1.0f / 16.0f, 1.0f / 16.0f, 333 },
        { 300.0, 4, 1.0f / 64.0f, 1.0f / 64.0f, 1024 }, // Time shorter than a block counts as one block
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.bpm) + " BPM " + juce::String (c.numerator) + "/4, Time " + juce::String (c.time)
                      + ", Offset " + juce::String (c.offset) + ", block " + juce::String (c.block));
        DelayRig rig (c.bpm, c.numerator, c.block);
        auto& tap = rig.delay.getTap (0);
        tap.time.setPlainValue (c.time);
        tap.offset.setPlainValue (c.offset);
        ASSERT_FLOAT_EQ (tap.time.getPlainValue(), c.time);
        ASSERT_FLOAT_EQ (tap.offset.getPlainValue(), c.offset);

        const double measure = samplesPerMeasure (c.bpm, c.numerator);
        const double delaySamples = juce::jmax ((double) c.block, c.time * measure);
        const int expected = settleSamples + (int) std::ceil (delaySamples + c.offset * measure);
        const auto out = rig.run (expected + 2 * c.block, settleSamples);

        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_EQ (firstAbove (out[(size_t) ch], settleSamples + 1, 0.5f), expected) << "channel " << ch;
            // Both ring channels summed, at full Wet, Mix and pan.
            EXPECT_NEAR (out[(size_t) ch][(size_t) expected], 2.0f, 1.0e-3f) << "channel " << ch;
        }
    }
}

TEST (DelayProcessorTest, FeedbackRepeatsEveryTimeAfterTheFirstEcho)
{
    DelayRig rig (120.0, 4, 480);
    auto& tap = rig.delay.getTap (0);
    tap.time.setPlainValue (0.125f);       // 12000 samples
    tap.offset.setPlainValue (1.0f / 16.0f); // 6000 samples
    tap.feedback.setPlainValue (50.0f);
    const int first = settleSamples + 18000;
    const auto out = rig.run (first + 2 * 12000 + 960, settleSamples);

    const auto& left = out[0];
    EXPECT_NEAR (left[(size_t) first], 2.0f, 1.0e-3f);
    // Each repeat half the one before, both ring channels summed.
    EXPECT_NEAR (left[(size_t) first + 12000], 1.0f, 1.0e-3f);
    EXPECT_NEAR (left[(size_t) first + 24000], 0.5f, 1.0e-3f);
    EXPECT_EQ (firstAbove (left, first + 1, 0.1f), first + 12000);
}

TEST (DelayProcessorTest, WetMixAndPanSetEachSidesEchoLevel)
{
    struct Case { float wetDb; float mixDb; float pan; float left; float right; };
    const float minus6 = std::pow (10.0f, -6.0f / 20.0f);
    const Case cases[] = {
        { 0.0f, 0.0f, 0.0f, 1.0f, 1.0f },
        { 0.0f, 0.0f, -100.0f, 1.0f, 0.0f },
        { 0.0f, 0.0f, 100.0f, 0.0f, 1.0f },
        { 0.0f, 0.0f, 50.0f, 0.5f, 1.0f },
        // Wet enters twice: -6 dB of Wet is about -12 dB on the tap.
        { -6.0f, 0.0f, 0.0f, minus6 * minus6, minus6 * minus6 },
        { 0.0f, -6.0f, 0.0f, minus6, minus6 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("wet " + juce::String (c.wetDb) + ", mix " + juce::String (c.mixDb) + ", pan " + juce::String (c.pan));
        DelayRig rig (120.0, 4, 480);
        auto& tap = rig.delay.getTap (0);
        tap.time.setPlainValue (0.125f);
        tap.offset.setPlainValue (1.0f / 64.0f);
        tap.gain.setPlainValue (c.mixDb);
        tap.pan.setPlainValue (c.pan);
        rig.delay.wet.setPlainValue (c.wetDb);
        const int at = settleSamples + 12000 + 1500;
        const auto out = rig.run (at + 960, settleSamples);
        EXPECT_NEAR (out[0][(size_t) at], 2.0f * c.left, 2.0e-3f);
        EXPECT_NEAR (out[1][(size_t) at], 2.0f * c.right, 2.0e-3f);
    }
}

// What happens to the transport between two runs of blocks.
struct TransportCase
{
    const char* what;
    double jumpSeconds; // how far the transport moves on beyond the blocks played
    bool stopsFirst;    // it stands still for a while first, the blocks running on
    bool echoKept;
};

TEST (DelayProcessorTest, TheTapsStartSilentOnlyWhenTheTransportBreaksOff)
{
    const TransportCase cases[] = {
        { "blocks that follow on", 0.0, false, true },
        { "0.4 s of transport skipped", 0.4, false, true },
        { "0.6 s of transport skipped (blocks that never reached the delay)", 0.6, false, false },
        { "a jump back of 0.6 s", -0.6, false, false },
        { "a jump back of 0.4 s", -0.4, false, true },
        { "stopped, then started where it stood", 0.0, true, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        DelayRig rig (120.0, 4, 480);
        auto& tap = rig.delay.getTap (0);
        tap.time.setPlainValue (0.125f);
        tap.offset.setPlainValue (1.0f / 64.0f);
        const int at = settleSamples + 13500;
        rig.run (settleSamples + 4800, settleSamples);
        if (c.stopsFirst)
        {
            // Blocks go on while the transport stands: the echo is not due yet.
            rig.transport.info.setIsPlaying (false);
            rig.transportMoves = false;
            rig.run (960, -1);
            rig.transportMoves = true;
            rig.transport.info.setIsPlaying (true);
        }
        rig.moveTransportTo (rig.transportSample + juce::roundToInt (c.jumpSeconds * delayProcessorRate));
        const int played = settleSamples + 4800 + (c.stopsFirst ? 960 : 0);
        const auto out = rig.run (13500, -1);
        const float echo = out[0][(size_t) (at - played)];
        EXPECT_NEAR (echo, c.echoKept ? 2.0f : 0.0f, 1.0e-3f);
    }
}

TEST (DelayProcessorTest, WithoutTransportTimeNothingIsCleared)
{
    // No time from the host (or a transport that claims to play without
    // moving): however long the render takes, the echo comes.
    for (bool playing : { false, true })
    {
        DelayRig rig (120.0, 4, 480);
        rig.transport.info = {};
        rig.transportMoves = false;
        rig.transport.info.setIsPlaying (playing);
        if (playing)
            rig.transport.info.setTimeInSeconds (12.0);
        auto& tap = rig.delay.getTap (0);
        tap.time.setPlainValue (0.125f);
        tap.offset.setPlainValue (1.0f / 64.0f);
        const auto out = rig.run (settleSamples + 13500 + 960, settleSamples);
        EXPECT_NEAR (out[0][(size_t) (settleSamples + 13500)], 2.0f, 1.0e-3f) << playing;
    }
}

TEST (DelayProcessorTest, AMonoInputLeavesNoStaleRightChannelInTheHistory)
{
    // A stereo block puts an impulse on the right only; mono blocks follow
    // for longer than the ring holds. The old right sample must not come back
    // a ring length later.
    DelayRig rig (120.0, 4, 480);
    auto& tap = rig.delay.getTap (0);
    tap.time.setPlainValue (0.125f);
    tap.offset.setPlainValue (1.0f / 64.0f);
    rig.run (settleSamples, -1);
    rig.run (480, 0, 1);
    const int ring = (int) (delayProcessorRate * DelayProcessor::ringSeconds);
    const auto mono = rig.run (ring + 13500 + 960, -1, 2, 1);
    // The genuine echo of the right impulse, summed into the mono output...
    EXPECT_NEAR (mono[0][13500 - 480], 1.0f, 1.0e-3f);
    // ... and nothing a ring length later.
    float peak = 0.0f;
    for (size_t i = 14000; i < mono[0].size(); ++i)
        peak = std::max (peak, std::abs (mono[0][i]));
    EXPECT_LT (peak, 1.0e-3f);
}

TEST (DelayProcessorTest, TheTailCoversTheWholeHistory)
{
    DelayProcessor delay;
    EXPECT_DOUBLE_EQ (delay.getTailLengthSeconds(), DelayProcessor::ringSeconds);
}

namespace
{
void settleLoad (InternalPlugin& processor)
{
    kova::test::runMessageLoop (50);
    ASSERT_TRUE (processor.waitForLoadToFinish (5000));
    kova::test::runMessageLoop (20);
}

juce::MemoryBlock stateOf (InternalPlugin& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}
} // namespace

TEST (DelayProcessorTest, LoadingAStateKeepsItsSweepAndMixValues)
{
    kova::test::ScopedDataFolders folders;
    DelayProcessor source;
    settleLoad (source);
    source.getTap (0).sweep.setPlainValue (1234.0f);
    source.getTap (1).sweep.setPlainValue (5678.0f);
    source.getTap (0).gain.setPlainValue (-20.0f);
    source.getTap (1).gain.setPlainValue (-7.0f);
    source.wet.setPlainValue (-3.0f);
    const auto saved = stateOf (source);

    DelayProcessor copy;
    settleLoad (copy);
    copy.setStateInformation (saved.getData(), (int) saved.getSize());
    settleLoad (copy);
    EXPECT_NEAR (copy.getTap (0).sweep.getPlainValue(), 1234.0f, 0.2f);
    EXPECT_NEAR (copy.getTap (1).sweep.getPlainValue(), 5678.0f, 0.2f);
    EXPECT_NEAR (copy.getTap (0).gain.getPlainValue(), -20.0f, 0.01f);
    EXPECT_NEAR (copy.getTap (1).gain.getPlainValue(), -7.0f, 0.01f);
    EXPECT_NEAR (copy.wet.getPlainValue(), -3.0f, 0.01f);
    EXPECT_EQ (copy.getTap (0).sweep.getUnits(), "Hz");
    EXPECT_NEAR (copy.getTap (0).filter.freq.getPlainValue(), 1234.0f, 0.2f);
}

TEST (DelayProcessorTest, AnOldMixValueMovesIntoWet)
{
    kova::test::ScopedDataFolders folders;
    DelayProcessor delay;
    settleLoad (delay);
    juce::ValueTree tree ("Delay");
    juce::ValueTree mix ("Mix");
    mix.setProperty ("value", 50.0, nullptr);
    tree.addChild (mix, -1, nullptr);
    delay.readExtraState (tree);
    EXPECT_NEAR (delay.wet.getValue(), 0.5f, 1.0e-4f);
    EXPECT_FLOAT_EQ ((float) tree.getChildWithName ("wet")["value"], delay.wet.getPlainValue());
}

TEST (DelayProcessorTest, ATimeChangeCrossfadesAndAnOffsetChangeJumps)
{
    // A slow ramp as input: an echo read at another delay shows as a step.
    // The Offset stays in the old read of the crossfade, so a Time change
    // with an Offset does not click either.
    struct Case { bool changeTime; float largestStep; };
    for (const auto& c : { Case { true, 0.01f }, Case { false, 0.05f } })
    {
        DelayRig rig (120.0, 4, 480);
        auto& tap = rig.delay.getTap (0);
        tap.time.setPlainValue (0.125f);        // 12000 samples
        tap.offset.setPlainValue (1.0f / 64.0f); // 1500 samples
        rig.delay.dry.setPlainValue (-80.0f);
        auto ramp = [] (int i) { return (float) i / 48000.0f; };
        juce::MidiBuffer midi;
        std::vector<float> out;
        for (int start = 0; start < 48000; start += 480)
        {
            if (start == 38400)
            {
                if (c.changeTime)
                    tap.time.setPlainValue (0.25f); // 12000 samples further back
                else
                    tap.offset.setPlainValue (1.0f / 16.0f); // 4500 samples further back
            }
            juce::AudioBuffer<float> buffer (2, 480);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 480; ++i)
                    buffer.setSample (ch, i, ramp (start + i));
            rig.delay.processBlock (buffer, midi);
            for (int i = 0; i < 480; ++i)
                out.push_back (buffer.getSample (0, i));
        }
        float largest = 0.0f;
        for (size_t i = 38400; i < 38400 + 960; ++i)
            largest = std::max (largest, std::abs (out[i] - out[i - 1]));
        // Both ring channels are summed: the echo of the ramp is twice the ramp.
        const float jump = c.changeTime ? 2.0f * 12000.0f / 48000.0f : 2.0f * 4500.0f / 48000.0f;
        if (c.changeTime)
            EXPECT_LT (largest, c.largestStep) << "a Time change crossfades over the block";
        else
            EXPECT_NEAR (largest, jump, c.largestStep) << "an Offset change jumps";
        // Afterwards the echo reads the new delay.
        const float settledDelay = c.changeTime ? 24000.0f + 1500.0f : 12000.0f + 6000.0f;
        EXPECT_NEAR (out[46000], 2.0f * (46000.0f - settledDelay) / 48000.0f, 1.0e-3f);
    }
}

// The filter knobs are redescribed on the message thread (a tap filter's mode
// changed) while the worker applies a saved state to the same knobs: each
// load still gives every knob its saved value, and the knobs end with their
// filter's ranges.
TEST (DelayProcessorTest, FilterKnobsRedescribedWhileALoadRunsKeepTheLoadedValuesAndRanges)
{
    kova::test::ScopedDataFolders folders;
    DelayProcessor source;
    source.getTap (0).sweep.setValueNormalised (0.8f, true);
    source.wet.setValueNormalised (0.35f, true);
    const auto saved = source.writePluginState();

    DelayProcessor delay;
    for (int round = 0; round < 10; ++round)
    {
        delay.getTap (0).sweep.setValueNormalised (0.1f, true);
        delay.wet.setValueNormalised (0.9f, true);
        delay.state = saved.createCopy();
        delay.startLoadJob();
        do
            delay.changeListenerCallback (&delay.getTap (round % 2).filter);
        while (! delay.waitForLoadToFinish (0));

        EXPECT_NEAR (delay.getTap (0).sweep.getValue(), 0.8f, 1.0e-4f) << round;
        EXPECT_NEAR (delay.wet.getValue(), 0.35f, 1.0e-4f) << round;
    }
    for (int t = 0; t < DelayProcessor::numTaps; ++t)
        for (int k = 0; k < 4; ++k)
        {
            const auto info = delay.getTap (t).filter.getFilter().getParameterInfo (k);
            EXPECT_EQ (delay.getTap (t).filterKnob (k)->getCurrentRange().start, info.min) << t << k;
            EXPECT_EQ (delay.getTap (t).filterKnob (k)->getCurrentRange().end, info.max) << t << k;
        }
}

// The history each tap keeps is cleared on a restore. Only the part of the
// ring ever written is zeroed, so the echoes of what played before must still
// be gone, at every delayProcessorRate and block size, while the restored delay echoes
// what comes after it.
TEST (DelayProcessorTest, AnEchoDueBeforeARestoreNeverSoundsAfterIt)
{
    kova::test::ScopedDataFolders folders;
    for (const double sampleRate : { 44100.0, 48000.0, 96000.0 })
        for (const int block : { 32, 480, 8192 })
        {
            SCOPED_TRACE (juce::String (sampleRate) + " Hz, blocks of " + juce::String (block));
            DelayRig rig (120.0, 4, block, sampleRate);
            auto& tap = rig.delay.getTap (0);
            tap.time.setPlainValue (0.125f);        // 0.25 s
            tap.offset.setPlainValue (1.0f / 64.0f); // 0.03125 s
            tap.feedback.setPlainValue (50.0f);      // repeats every 0.28125 s
            const int settle = juce::roundToInt (0.3 * sampleRate);
            // The read position is whole samples: a fractional delay reads one further back.
            const int echoDelay = (int) std::ceil (0.28125 * sampleRate);

            // The first echo plays: the ring holds the impulse and its repeat.
            const int played = (settle + echoDelay + block) / block * block + block;
            const auto before = rig.run (played, settle);
            EXPECT_NEAR (before[0][(size_t) (settle + echoDelay)], 2.0f, 1.0e-3f);

            const auto saved = stateOf (rig.delay);
            rig.delay.setStateInformation (saved.getData(), (int) saved.getSize());
            settleLoad (rig.delay);
            EXPECT_NEAR (tap.feedback.getPlainValue(), 50.0f, 1.0e-3f);

            // The repeat that was due plays no more, nor anything after it;
            // a new impulse echoes as before.
            const int impulseAt = 2 * echoDelay;
            const auto after = rig.run (4 * echoDelay + block, impulseAt);
            float stale = 0.0f;
            for (int i = 0; i < impulseAt; ++i)
                stale = std::max (stale, std::abs (after[0][(size_t) i]) + std::abs (after[1][(size_t) i]));
            EXPECT_EQ (stale, 0.0f);
            EXPECT_NEAR (after[0][(size_t) (impulseAt + echoDelay)], 2.0f, 1.0e-3f);
        }
}

// A tap's clear zeroes the span its ring was written in: wherever and in
// whatever order writes landed (wrapping, overlapping, longer than the ring),
// nothing survives a clear, and a ring written only a little is cleared by
// zeroing only a little.
TEST (DelayProcessorTest, ATapClearLeavesNoSampleOfItsRingBehind)
{
    juce::Random random (7);
    for (const int ringLength : { 441000, 480000, 960000 })
        for (int trial = 0; trial < 6; ++trial)
        {
            DelayTap tap (1);
            tap.ring.setSize (2, ringLength);
            tap.ring.clear();
            tap.noteSilent();
            // Few writes, many short ones, or two longer than the ring.
            const int writes = trial < 3 ? 1 + random.nextInt (4) : (trial < 5 ? 1 + random.nextInt (400) : 2);
            const int longest = trial < 5 ? 8192 : ringLength + 1000;
            int largestWrite = 0;
            for (int w = 0; w < writes; ++w)
            {
                const int start = random.nextInt (ringLength);
                const int n = 1 + random.nextInt (longest);
                largestWrite = std::max (largestWrite, n);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < std::min (n, ringLength); ++i)
                        tap.ring.setSample (c, (start + i) % ringLength, 1.0f + (float) i);
                tap.noteWritten (start, n);
            }
            EXPECT_GE (tap.getWrittenLength(), std::min (largestWrite, ringLength));
            if (writes == 1)
            {
                EXPECT_EQ (tap.getWrittenLength(), std::min (largestWrite, ringLength));
            }

            tap.clear();
            EXPECT_EQ (tap.getWrittenLength(), 0);
            int left = 0;
            for (int c = 0; c < 2; ++c)
            {
                const float* x = tap.ring.getReadPointer (c);
                for (int i = 0; i < ringLength; ++i)
                    left += x[i] != 0.0f ? 1 : 0;
            }
            EXPECT_EQ (left, 0) << ringLength << " " << trial;
        }
}

// Whatever a host feeds it (silence, NaN, infinities, absurd levels, any
// block size up to 8192), the span the delay notes covers everything its
// blocks wrote: after a transport break or a restore, the ring is silent.
TEST (DelayProcessorTest, HostileBlocksLeaveNothingInTheRingAfterAClear)
{
    for (const double sampleRate : { 44100.0, 96000.0 })
        for (const int block : { 32, 8192 })
        {
            DelayRig rig (97.0, 3, block, sampleRate);
            for (int t = 0; t < DelayProcessor::numTaps; ++t)
            {
                rig.delay.getTap (t).feedback.setPlainValue (90.0f);
                rig.delay.getTap (t).gain.setPlainValue (0.0f);
            }
            juce::Random random (block);
            juce::MidiBuffer midi;
            const int blocks = juce::jmax (4, (int) (1.5 * sampleRate) / block);
            for (int b = 0; b < blocks; ++b)
            {
                rig.delay.getTap (b % 2).time.setPlainValue (0.02f + 0.9f * random.nextFloat());
                rig.delay.getTap (b % 2).offset.setPlainValue (random.nextFloat());
                juce::AudioBuffer<float> buffer (2, block);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < block; ++i)
                    {
                        const float hostile[] = { std::numeric_limits<float>::quiet_NaN(),
                                                  std::numeric_limits<float>::infinity(), -1.0e30f, 0.5f };
                        buffer.setSample (c, i, random.nextInt (50) == 0 ? hostile[random.nextInt (4)]
                                                                         : random.nextFloat() - 0.5f);
                    }
                rig.delay.processBlock (buffer, midi);
                rig.moveTransportTo (rig.transportSample + block);
            }
            for (int t = 0; t < DelayProcessor::numTaps; ++t)
            {
                auto& tap = rig.delay.getTap (t);
                tap.clear();
                double energy = 0.0;
                for (int c = 0; c < tap.ring.getNumChannels(); ++c)
                    for (int i = 0; i < tap.ring.getNumSamples(); ++i)
                        energy += std::abs ((double) tap.ring.getSample (c, i));
                EXPECT_EQ (energy, 0.0) << sampleRate << " " << block << " tap " << t;
            }
        }
}

TEST (DelayProcessorTest, EchoesAndRepeatsReadAcrossTheEndOfTheHistoryRingLandWhole)
{
    // Impulses just before the ring's ten seconds wrap round, so that the
    // echo's read and the repeat's write each run over the ring's end inside
    // one block, at block sizes that do not divide the ring.
    struct Case { double rate; int block; int beforeEnd; };
    const Case cases[] = {
        { 44100.0, 32, 1 }, { 44100.0, 333, 170 },
        { 48000.0, 4097, 1 }, { 48000.0, 4097, 2048 },
        { 96000.0, 8192, 1 }, { 96000.0, 8191, 4000 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, block " + juce::String (c.block) + ", "
                      + juce::String (c.beforeEnd) + " before the end");
        DelayRig rig (120.0, 4, c.block, c.rate);
        auto& tap = rig.delay.getTap (0);
        tap.time.setPlainValue (0.25f);          // half a second
        tap.offset.setPlainValue (1.0f / 64.0f);
        tap.feedback.setPlainValue (50.0f);

        const double measure = c.rate * 2.0;
        const double delaySamples = 0.25 * measure;
        const int ring = (int) (c.rate * DelayProcessor::ringSeconds);
        const int impulse = ring - c.beforeEnd;
        const int first = impulse + (int) std::ceil (delaySamples + measure / 64.0);
        const int repeat = (int) delaySamples;
        const auto out = rig.run (first + 2 * repeat + 2 * c.block, impulse);

        for (int ch = 0; ch < 2; ++ch)
        {
            const auto& x = out[(size_t) ch];
            EXPECT_EQ (firstAbove (x, impulse + 1, 0.1f), first) << "channel " << ch;
            EXPECT_NEAR (x[(size_t) first], 2.0f, 1.0e-3f) << "channel " << ch;
            EXPECT_NEAR (x[(size_t) (first + repeat)], 1.0f, 1.0e-3f) << "channel " << ch;
            EXPECT_NEAR (x[(size_t) (first + 2 * repeat)], 0.5f, 1.0e-3f) << "channel " << ch;
            // Nothing between the repeats: no sample of the echo went astray.
            EXPECT_EQ (firstAbove (x, first + 1, 0.1f), first + repeat) << "channel " << ch;
            EXPECT_EQ (firstAbove (x, first + repeat + 1, 0.1f), first + 2 * repeat) << "channel " << ch;
        }
    }
}

// The tap filters take their short path on blocks without MIDI: what comes
// out has the bits of their full frames (which a block with MIDI takes),
// with feedback, both taps sounding and their filters resonant.
TEST (DelayProcessorTest, TheTapFiltersShortPathSoundsAsTheirFullFrames)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const int block : { 32, 333, 512, 8192 })
        {
            float peak = 0.0f;
            const auto difference = kova::test::timefx::firstDifferenceWithAndWithoutMidi<DelayProcessor> (
                rate, block, juce::jmax (4 * block, (int) (rate * 0.4)), [] (DelayProcessor& delay)
                {
                    for (int t = 0; t < DelayProcessor::numTaps; ++t)
                    {
                        auto& tap = delay.getTap (t);
                        tap.feedback.setPlainValue (60.0f);
                        tap.gain.setPlainValue (-3.0f);
                        tap.res.setPlainValue (4.0f);
                        tap.time.setPlainValue (1.0f / 64.0f);
                    }
                    delay.getTap (1).pan.setPlainValue (40.0f);
                    delay.dry.setPlainValue (-80.0f); // what comes out is the taps'
                }, peak);
            EXPECT_EQ (difference, "") << rate << " Hz, " << block;
            EXPECT_GT (peak, 0.01f) << rate << " Hz, " << block << ": the comparison is of sound, not silence";
        }
}

// Both tap filters run at once sound as one after the other: with feedback,
// resonant filters at different frequencies, NaN and infinite input. (The
// filters' pushes, a sample apart or laying the sections out again, are
// checked where the two filters run: CreativeFilter's own tests.)
TEST (DelayProcessorTest, TapFiltersRunTogetherSoundAsOneAfterTheOther)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const int block : { 32, 333, 512, 8192 })
        {
            DelayProcessor together, apart;
            apart.tapFiltersTogether = false;
            for (auto* delay : { &together, &apart })
            {
                for (int t = 0; t < DelayProcessor::numTaps; ++t)
                {
                    auto& tap = delay->getTap (t);
                    tap.feedback.setPlainValue (50.0f);
                    tap.gain.setPlainValue (-3.0f);
                    tap.res.setPlainValue (3.0f);
                    tap.time.setPlainValue (1.0f / 64.0f);
                }
                delay->dry.setPlainValue (-80.0f);
                delay->prepareToPlay (rate, block);
            }
            juce::Random random (block);
            juce::AudioBuffer<float> a (2, block), b (2, block);
            juce::MidiBuffer midi;
            float peak = 0.0f;
            const int total = juce::jmax (4 * block, (int) (rate * 0.4));
            for (int start = 0; start < total; start += block)
            {
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < block; ++i)
                        a.setSample (c, i, (start + i) % 1777 == 900 + c ? std::numeric_limits<float>::quiet_NaN()
                                           : (start + i) % 2503 == 1200 ? -std::numeric_limits<float>::infinity()
                                                                        : 0.5f * (random.nextFloat() * 2.0f - 1.0f));
                b.makeCopyOf (a, true);
                together.processBlock (a, midi);
                apart.processBlock (b, midi);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < block; ++i)
                        ASSERT_TRUE (a.getSample (c, i) == b.getSample (c, i))
                            << rate << " Hz, " << block << ", sample " << start + i << ", channel " << c << ": "
                            << a.getSample (c, i) << " vs " << b.getSample (c, i);
                if (start >= total / 2)
                    peak = juce::jmax (peak, a.getMagnitude (0, block));
            }
            EXPECT_GT (peak, 0.01f) << rate << " Hz, " << block << ": the comparison is of sound, not silence";
        }
}

// The block's passes taken together (the input guard with the ring writes,
// each tap's echo read with its repeats, both taps' outputs) sound as the
// passes one after the other, to the bit: a resonant band swept by octaves
// with every knob moving every 40 samples, still stretches of larger blocks
// between, silence, NaN, infinite and huge input, both tap filters apart
// and together.
TEST (DelayProcessorTest, PassesTakenTogetherSoundAsOneAfterTheOther)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const int still : { 32, 333, 512, 8192 })
            for (const bool filtersTogether : { true, false })
            {
                DelayProcessor fused, plain;
                plain.fusedPasses = false;
                for (auto* delay : { &fused, &plain })
                {
                    delay->tapFiltersTogether = filtersTogether;
                    for (int t = 0; t < DelayProcessor::numTaps; ++t)
                    {
                        auto& tap = delay->getTap (t);
                        tap.feedback.setPlainValue (80.0f);
                        tap.gain.setPlainValue (-3.0f);
                        tap.res.setPlainValue (8.0f);
                        tap.time.setPlainValue (1.0f / 64.0f);
                    }
                    delay->dry.setPlainValue (-6.0f);
                    delay->prepareToPlay (rate, 8192);
                }
                const float hostile[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                          -std::numeric_limits<float>::infinity(), 1.0e30f, -1.0e30f };
                juce::Random random (still);
                juce::AudioBuffer<float> a (2, 8192), b (2, 8192);
                juce::MidiBuffer midi;
                float peak = 0.0f;
                int sample = 0, step = 0;
                const int total = (int) (rate * 1.5);
                for (int round = 0; sample < total; ++round)
                {
                    // A sweep of 40-sample blocks, each moving the knobs, then a still stretch.
                    const bool sweeping = round % 2 == 0;
                    const int blocks = sweeping ? 48 : juce::jmax (1, 4096 / still);
                    for (int k = 0; k < blocks; ++k, sample += sweeping ? 40 : still)
                    {
                        const int n = sweeping ? 40 : still;
                        if (sweeping)
                        {
                            ++step;
                            for (auto* delay : { &fused, &plain })
                                for (int t = 0; t < DelayProcessor::numTaps; ++t)
                                {
                                    auto& tap = delay->getTap (t);
                                    const int octave = (step + 3 * t) % 16;
                                    tap.sweep.setPlainValue (40.0f * std::pow (2.0f, (float) (octave < 8 ? octave : 16 - octave)));
                                    tap.res.setPlainValue (step % 3 == 0 ? 9.5f : 6.0f);
                                    tap.feedback.setPlainValue ((float) (step * 7 % 97));
                                    tap.gain.setPlainValue (-1.0f - (float) (step % 5));
                                    tap.pan.setPlainValue ((float) ((step * 37 + 50 * t) % 201 - 100));
                                    if (step % 7 == 0)
                                        tap.time.setPlainValue (step % 14 == 0 ? 1.0f / 32.0f : 1.0f / 64.0f);
                                    if (step % 11 == 0)
                                        tap.offset.setPlainValue (step % 22 == 0 ? 0.0f : 1.0f / 64.0f);
                                }
                        }
                        a.setSize (2, n, false, false, true);
                        b.setSize (2, n, false, false, true);
                        const bool silent = ! sweeping && round % 6 == 3;
                        if (silent)
                            a.clear();
                        else
                            for (int c = 0; c < 2; ++c)
                                for (int i = 0; i < n; ++i)
                                    a.setSample (c, i, random.nextInt (1500) == 0 ? hostile[random.nextInt (5)]
                                                                                  : 0.5f * (random.nextFloat() * 2.0f - 1.0f));
                        b.makeCopyOf (a, true);
                        fused.processBlock (a, midi);
                        plain.processBlock (b, midi);
                        for (int c = 0; c < 2; ++c)
                            for (int i = 0; i < n; ++i)
                            {
                                const float x = a.getSample (c, i), y = b.getSample (c, i);
                                ASSERT_EQ (std::memcmp (&x, &y, sizeof (float)), 0)
                                    << rate << " Hz, still blocks of " << still << (filtersTogether ? ", together" : ", apart")
                                    << ", sample " << sample + i << ", channel " << c << ": " << x << " vs " << y;
                            }
                        peak = juce::jmax (peak, a.getMagnitude (0, 0, n), a.getMagnitude (1, 0, n));
                    }
                }
                EXPECT_GT (peak, 0.01f) << rate << " Hz, " << still << ": the comparison is of sound, not silence";
            }
}
