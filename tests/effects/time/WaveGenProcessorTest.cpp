/*
 * Drives a WaveGenProcessor block by block with a set tempo, metre and play head, and checks the
 * wave it writes, its master phase, its display queue and its saved state. Most checks derive the
 * expected figure from first principles, such as bars per second or radians per sample, and
 * compare it with what a render leaves behind. A SharedTiming is declared ahead of the LFO that
 * reads it, so it outlives that LFO. Parameter moves are either left for the next render to pick
 * up or passed on by hand through changeListenerCallback. Early output carries the gain and rate
 * ramps, so tests of the settled wave skip it.
 */
#include <gtest/gtest.h>

#include "effects/time/WaveGenProcessor.h"
#include "effects/time/TimeFxTestSupport.h"
#include "framework/ModulatorTestSupport.h"
#include "framework/WaveGenMod.h"
#include "support/WavetableWait.h"

using namespace kova::test::timefx;

namespace
{
constexpr double waveGenRate = 48000.0;
// At 48000 Hz a block is exactly 10 ms. The transport and display tests rely on this: a render of
// 0.01 s is one block, so it moves the phase by 480 increments.
constexpr int waveGenBlock = 480;

// Renders `seconds` of the LFO's channel 0 through its own processing.
std::vector<float> waveGenProcessorRender (WaveGenProcessor& lfo, double seconds, int channel = 0)
{
    std::vector<float> out;
    juce::MidiBuffer midi;
    // Rounds up to whole blocks, so the result can be longer than asked: 0.015 s gives 2 blocks,
    // or 960 samples.
    const int blocks = (int) std::ceil (seconds * waveGenRate / waveGenBlock);
    for (int b = 0; b < blocks; ++b)
    {
        juce::AudioBuffer<float> buffer (2, waveGenBlock);
        lfo.processInternal (buffer, midi);
        for (int i = 0; i < waveGenBlock; ++i)
            out.push_back (buffer.getSample (channel, i));
    }
    return out;
}

// Range and units are in place before the value is set, so hz has to lie within 0.1 to 100. Used
// on an LFO that was in bars, it also switches off the alignment to the host time.
void waveGenProcessorUseHz (WaveGenProcessor& lfo, float hz)
{
    lfo.freq.setCurrentAndMaxRange (0.1f, 100.0f);
    lfo.freq.setUnits ("Hz");
    lfo.freq.setPlainValue (hz);
}
} // namespace

TEST (WaveGenProcessorTest, BeatModeRatesFollowTempoAndMetre)
{
    // The expected rate is bpm / 60 / numerator / bars. For 90 BPM in 3/4 that is 1.5 beats a
    // second, or 0.5 bars a second, so one bar per cycle gives 0.5 Hz. In the last row 140 / 420
    // is a third of a bar per second, and eighth-bar cycles make it about 2.667 Hz.
    struct Case { float bars; double bpm; int numerator; double hz; };
    const Case cases[] = {
        { 0.25f, 120.0, 4, 2.0 },
        { 0.5f, 120.0, 4, 1.0 },
        { 1.0f, 90.0, 3, 0.5 },
        { 0.125f, 140.0, 7, 140.0 / 420.0 * 8.0 },
    };
    for (const auto& c : cases)
    {
        kova::test::SharedTiming timing ((float) waveGenRate, c.bpm, c.numerator);
        WaveGenProcessor lfo;
        lfo.freq.setUnits ("meas");
        lfo.freq.setPlainValue (c.bars);
        lfo.prepareToPlay (waveGenRate, waveGenBlock);
        lfo.updateRate();
        // The tolerance is relative, 0.1 % of the expected rate, so slow and fast rows are held to
        // the same accuracy.
        EXPECT_NEAR (lfo.getRateHz(), c.hz, 1.0e-3 * c.hz) << c.bars << " bar at " << c.bpm;
    }

    // Measured from the output: a quarter bar at 120 BPM in 4/4 is 2 Hz.
    kova::test::SharedTiming timing ((float) waveGenRate, 120.0, 4);
    WaveGenProcessor lfo;
    lfo.freq.setUnits ("meas");
    lfo.freq.setPlainValue (0.25f);
    lfo.prepareToPlay (waveGenRate, waveGenBlock);
    const auto out = waveGenProcessorRender (lfo, 4.0);
    // Leaves out the first 4800 samples (100 ms), where the gain is still fading in, so that the
    // ramp does not disturb the measured frequency.
    EXPECT_NEAR (frequencyOf ({ out.begin() + 4800, out.end() }, waveGenRate), 2.0, 0.01);
    // The free function has to agree with the LFO: a 4/4 bar at 120 BPM lasts 2 s, half of it 1 s,
    // hence 1 Hz.
    EXPECT_NEAR (measuresToHz (0.5f, 120.0f, 4), 1.0f, 1.0e-6f);
}

// updateRate itself turns empty units into bars and sets the value to 0.5. With a 2 s bar that is
// a 1 s cycle, so the rate read afterwards must already be 1 Hz.
TEST (WaveGenProcessorTest, AFreqWithoutUnitsBecomesHalfABarInBars)
{
    kova::test::SharedTiming timing ((float) waveGenRate, 120.0, 4);
    WaveGenProcessor lfo;
    // Guards the premise: if a new LFO came with units, the checks below would no longer exercise
    // the conversion.
    ASSERT_EQ (lfo.freq.getUnits(), "");
    lfo.updateRate();
    EXPECT_EQ (lfo.freq.getUnits(), "meas");
    EXPECT_NEAR (lfo.freq.getValue(), 0.5f, 1.0e-4f);
    EXPECT_NEAR (lfo.getRateHz(), 1.0, 1.0e-6);
}

TEST (WaveGenProcessorTest, TransportStartInBeatModeAlignsThePhaseToTheHostTime)
{
    kova::test::SharedTiming timing ((float) waveGenRate, 120.0, 4);
    WaveGenProcessor lfo;
    lfo.freq.setUnits ("meas");
    lfo.freq.setPlainValue (0.25f); // 2 Hz
    ManualHead head;
    head.info.setIsPlaying (false);
    lfo.setPlayHead (&head);
    lfo.prepareToPlay (waveGenRate, waveGenBlock);
    // Moves the phase away from its start, so that a later match with the host time cannot come
    // from a phase that was never touched.
    waveGenProcessorRender (lfo, 0.33); // somewhere mid-cycle

    // Radians per sample at 2 Hz. One block of 480 samples advances the phase by 0.02 of a cycle.
    const double increment = 2.0 * juce::MathConstants<double>::twoPi / waveGenRate;
    struct Case { double seconds; double cycles; };
    // The cycles are the fraction left of seconds times 2 Hz: 1.5 s is 3 whole cycles, 1.6 s is
    // 3.2 and 10.125 s is 20.25.
    for (const auto& c : { Case { 1.5, 0.0 }, Case { 1.6, 0.2 }, Case { 10.125, 0.25 } })
    {
        // A stopped block has to come first in each round, since the alignment happens on the
        // change from stopped to playing and the previous round left the head playing.
        head.info.setIsPlaying (false);
        waveGenProcessorRender (lfo, 0.01);
        head.info.setIsPlaying (true);
        head.info.setTimeInSeconds (c.seconds);
        waveGenProcessorRender (lfo, 0.01);
        // The phase is read after the block, so the block's own advance is added to the aligned
        // start: for 1.6 s, 0.2 + 0.02 = 0.22 of a cycle, about 1.382 radians.
        const double expected = std::fmod (c.cycles * juce::MathConstants<double>::twoPi + waveGenBlock * increment,
                                           juce::MathConstants<double>::twoPi);
        EXPECT_NEAR (lfo.getMasterPhase(), expected, 1.0e-3) << c.seconds;
    }

    // In Hz the host time is ignored: the phase runs on.
    waveGenProcessorUseHz (lfo, 2.0f);
    head.info.setIsPlaying (false);
    waveGenProcessorRender (lfo, 0.01);
    // Taken after the stopped block, so exactly one block lies between this reading and the next.
    // The rate is still 2 Hz, which lets the same increment serve.
    const float before = lfo.getMasterPhase();
    head.info.setIsPlaying (true);
    head.info.setTimeInSeconds (1.6);
    waveGenProcessorRender (lfo, 0.01);
    EXPECT_NEAR (lfo.getMasterPhase(), std::fmod (before + waveGenBlock * increment, juce::MathConstants<double>::twoPi), 1.0e-3);
}

TEST (WaveGenProcessorTest, AmpScalesTheWaveOnBothChannels)
{
    kova::test::SharedTiming timing ((float) waveGenRate);
    for (float amp : { 0.0f, 50.0f, 100.0f })
    {
        WaveGenProcessor lfo;
        waveGenProcessorUseHz (lfo, 5.0f);
        lfo.amp.setPlainValue (amp);
        lfo.prepareToPlay (waveGenRate, waveGenBlock);
        // One second holds five cycles at 5 Hz, so the peak is reached well after the 50 ms
        // fade-in.
        const auto left = waveGenProcessorRender (lfo, 1.0, 0);
        float peak = 0.0f;
        for (float v : left)
            peak = std::max (peak, std::abs (v));
        EXPECT_NEAR (peak, amp / 100.0f, 0.01f) << amp;
        // The render collected only channel 0. The work buffer gives access to both channels of
        // the last block, and they must be equal to the bit.
        const auto& work = lfo.getWorkBuffer();
        for (int i = 0; i < waveGenBlock; ++i)
            ASSERT_EQ (work.getSample (0, i), work.getSample (1, i));
    }
}

TEST (WaveGenProcessorTest, TheTearRestartsEachCycleWithoutAJump)
{
    kova::test::SharedTiming timing ((float) waveGenRate);
    WaveGenProcessor lfo;
    waveGenProcessorUseHz (lfo, 5.0f);
    lfo.tone.setPlainValue (5.0f); // ratio 1.335: the restart lands mid-wave
    lfo.toneDepth.setPlainValue (100.0f); // the shortest correction
    lfo.prepareToPlay (waveGenRate, waveGenBlock);
    const auto out = waveGenProcessorRender (lfo, 1.0);

    // The plain restart would step by about 0.86 in one sample; the
    // correction spreads it over many.
    float largest = 0.0f;
    // Away from a restart the wave moves less than 0.001 per sample at this rate, so a limit of
    // 0.2 catches an uncorrected step without being tripped by the wave itself.
    for (size_t i = 4800; i < out.size(); ++i)
        largest = std::max (largest, std::abs (out[i] - out[i - 1]));
    EXPECT_LT (largest, 0.2f);
    // The torn shape still repeats at the master rate (9600 samples), but
    // for the few samples where a restart lands one sample apart.
    int differing = 0, compared = 0;
    // Compares each sample with the one a master cycle later, 48000 / 5 = 9600 samples on. That
    // makes 33600 comparisons, of which fewer than 672 may differ.
    for (size_t i = 4800; i + 9600 < out.size(); ++i, ++compared)
        if (std::abs (out[i] - out[i + 9600]) > 0.01f)
            ++differing;
    EXPECT_LT (differing, compared / 50);
}

// Works backwards from the final master phase rather than forwards from zero, so the ramps at the
// start need not be modelled. Amp is left at its default, and the comparison holds only if that is
// full gain.
TEST (WaveGenProcessorTest, WithoutTearTheOutputIsThePlainWave)
{
    kova::test::SharedTiming timing ((float) waveGenRate);
    WaveGenProcessor lfo;
    waveGenProcessorUseHz (lfo, 3.0f);
    lfo.prepareToPlay (waveGenRate, waveGenBlock);
    const auto out = waveGenProcessorRender (lfo, 0.5);
    auto generator = lfo.getGenerator();
    const auto table = generator->getWavetable();
    // After the rate ramp the phase advances by exactly one increment per sample.
    const double d = 3.0 * juce::MathConstants<double>::twoPi / waveGenRate;
    // The master phase belongs to the last sample written, and the first of the last 100 samples
    // lies 99 increments before it.
    double phase = std::fmod (lfo.getMasterPhase() - d * 99.0, juce::MathConstants<double>::twoPi);
    // std::fmod keeps the sign of its first argument, so a negative phase has to be lifted into
    // the range from 0 to 2 pi.
    if (phase < 0.0)
        phase += juce::MathConstants<double>::twoPi;
    for (size_t i = out.size() - 100; i < out.size(); ++i, phase += d)
        ASSERT_NEAR (out[i], generator->getSample (table, (float) std::fmod (phase, juce::MathConstants<double>::twoPi)), 1.0e-4f) << i;
}

// The callback is called directly, in place of a change message. An offset of 5 followed by 7 must
// leave 7, not 12, and the ratio must be 2^(7/12), about 1.498.
TEST (WaveGenProcessorTest, ThePitchOffsetMovesTheTearRatioWithoutAccumulating)
{
    WaveGenProcessor lfo;
    for (float semis : { 5.0f, 7.0f })
    {
        lfo.pitchOffset.setPlainValue (semis);
        lfo.changeListenerCallback (&lfo.pitchOffset);
    }
    EXPECT_FLOAT_EQ (lfo.getGenerator()->toneOffset, 7.0f);
    EXPECT_NEAR (lfo.getGenerator()->pitchRatio, std::pow (2.0f, 7.0f / 12.0f), 1.0e-5f);

    lfo.tone.setPlainValue (12.0f);
    lfo.changeListenerCallback (&lfo.tone);
    // Tone and pitch offset are summed: 12 from the tone plus the 7 still held by the offset.
    EXPECT_FLOAT_EQ (lfo.getGenerator()->toneOffset, 19.0f);

    juce::ValueTree state ("LFO");
    lfo.writeExtraState (state);
    // The saved property is the sum of both, not the tone alone.
    EXPECT_NEAR ((float) state.getChildWithName ("WaveGenProcessor").getProperty ("toneOffset", 0.0f), 19.0f, 1.0e-3f);
}

TEST (WaveGenProcessorTest, TheDisplayGetsTheInvertedOutputOncePerMillisecond)
{
    kova::test::SharedTiming timing ((float) waveGenRate);
    WaveGenProcessor lfo;
    waveGenProcessorUseHz (lfo, 7.0f);
    lfo.prepareToPlay (waveGenRate, waveGenBlock);
    const auto queue = lfo.getDisplayQueue();
    // Empties the queue of whatever is in it before the render, so that the count below belongs to
    // one block only.
    std::vector<float> drained ((size_t) queue->getNumReady());
    queue->read (drained.data(), (int) drained.size());

    const auto out = waveGenProcessorRender (lfo, 0.01);
    // One value per 48 samples makes 10 for the block. This is an assertion because the read below
    // takes exactly 10.
    ASSERT_EQ (queue->getNumReady(), 10);
    std::vector<float> shown (10);
    queue->read (shown.data(), 10);
    // Entry k is the first sample of millisecond k with its sign turned. The block lies inside the
    // fade-in, so a match also shows that the queue receives the output after the gain.
    for (int k = 0; k < 10; ++k)
        EXPECT_FLOAT_EQ (shown[(size_t) k], -out[(size_t) k * 48]);
}

TEST (WaveGenProcessorTest, TheGeneratorRoundTripsThroughTheExtraState)
{
    WaveGenProcessor lfo;
    lfo.getGenerator()->setWaveType (3);
    // A warp of 40 % reaches the generator as a skew of 0.4, and that is the value the second
    // processor must read back.
    lfo.warp.setPlainValue (40.0f);
    lfo.changeListenerCallback (&lfo.warp);
    juce::ValueTree state ("Tremolo");
    lfo.writeExtraState (state);

    WaveGenProcessor other;
    other.readExtraState (state);
    EXPECT_EQ (other.getGenerator()->waveType.load(), 3);
    EXPECT_NEAR (other.getGenerator()->skew, 0.4f, 1.0e-6f);
}

// The tone moves on the message thread while the worker loads a saved
// generator: whichever comes last, the offset and the pitch ratio agree.
TEST (WaveGenProcessorTest, ToneMovesWhileALoadAppliesAStateKeepOffsetAndRatioTogether)
{
    WaveGenProcessor source;
    source.tone.setPlainValue (5.0f);
    source.changeListenerCallback (&source.tone);
    const auto saved = source.writePluginState();

    WaveGenProcessor lfo;
    for (int round = 0; round < 10; ++round)
    {
        // Each round loads its own deep copy, so no round works on a tree that an earlier load has
        // held.
        lfo.state = saved.createCopy();
        lfo.startLoadJob();
        int moves = 0;
        // The body runs before the first poll, so at least one move is made even when the load
        // finishes at once. The tones cycle through 0 to 11.
        do
        {
            lfo.tone.setPlainValue ((float) (moves++ % 12));
            lfo.changeListenerCallback (&lfo.tone);
        }
        while (! lfo.waitForLoadToFinish (0));

        // Either side may win, so no particular offset is expected, only that the pair matches: an
        // offset of 5 needs a ratio of about 1.335.
        const auto& generator = *lfo.getGenerator();
        EXPECT_NEAR (generator.pitchRatio, std::pow (2.0f, generator.toneOffset / 12.0f), 1.0e-5f) << round;
        juce::ValueTree state ("LFO");
        lfo.writeExtraState (state);
        // The fallback of -99 cannot be mistaken for a real tone, so a missing property fails the
        // check.
        EXPECT_NEAR ((float) state.getChildWithName ("WaveGenProcessor").getProperty ("toneOffset", -99.0f),
                     generator.toneOffset, 1.0e-3f) << round;
    }
}

TEST (WaveGenProcessorTest, AnyBlockLengthGivesTheWaveReadSampleBySample)
{
    // As the program plays it: from the rendered table. The reference steps
    // the phase, reads the wave and ramps the gain one sample at a time.
    struct Case { double rate; int block; float hz; float skew; };
    // Block lengths of 1, 31, 33, 1025 and 4097 sit beside the powers of two, so leftovers of any
    // grouped processing are covered along with full groups.
    const Case cases[] = { { 44100.0, 32, 7.3f, 0.0f }, { 48000.0, 33, 2.0f, 40.0f }, { 96000.0, 4097, 0.37f, 0.0f },
                           { 48000.0, 8192, 9.9f, 0.0f }, { 44100.0, 1, 5.0f, -25.0f },
                           // A step of a dozen float spacings near 2 pi, and one of thousands.
                           { 96000.0, 31, 0.1f, 0.0f }, { 44100.0, 1025, 97.0f, 0.0f } };
    constexpr double twoPi = juce::MathConstants<double>::twoPi;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, block " + juce::String (c.block) + ", skew " + juce::String (c.skew));
        kova::test::SharedTiming timing ((float) c.rate);
        WaveGenProcessor lfo;
        waveGenProcessorUseHz (lfo, c.hz);
        lfo.warp.setPlainValue (c.skew);
        lfo.changeListenerCallback (&lfo.warp);
        lfo.prepareToPlay (c.rate, c.block);
        auto generator = lfo.getGenerator();
        // The table is rendered elsewhere. It has to be finished before the LFO and the reference
        // read it, or the two could use different waves.
        generator->refreshWavetable();
        ASSERT_TRUE (kova::test::waitForWavetables());
        const auto table = generator->getWavetable();
        ASSERT_NE (table, nullptr);

        // Long enough for several of the largest blocks. Whole blocks are rendered throughout, so
        // the last one may run past the total.
        const int total = 3 * 8192 + 77;
        const int rampLength = (int) std::floor (0.05 * c.rate);
        EXPECT_NEAR (lfo.getRateHz(), c.hz, 1.0e-4);
        // Uses the rate the LFO reports instead of c.hz: the parameter may hold a slightly
        // different value, and the comparison below is exact.
        const double step = lfo.getRateHz() / c.rate * twoPi;
        // The phase is stored as a float between samples though the sum is made in double. That
        // rounding is part of the expected result; a double here would drift away from the output.
        float phase = 0.0f;
        // The gain fades in from 0 over the first 50 ms, and again when Amp moves.
        double gain = 0.0, gainTarget = 0.0, gainStep = 0.0;
        int gainLeft = 0;
        juce::MidiBuffer midi;
        for (int start = 0; start < total; start += c.block)
        {
            // Amp moves once, mid-way.
            if (start >= total / 2)
                lfo.amp.setPlainValue (30.0f);
            // Amp is read once per block. A new target starts a full-length ramp from the gain
            // reached so far: from 1 to 0.3 at 48000 Hz the step is -0.7 / 2400 per sample.
            if (const auto target = (double) lfo.amp.getValue(); target != gainTarget)
            {
                gainTarget = target;
                gainLeft = rampLength;
                gainStep = (gainTarget - gain) / (double) rampLength;
            }
            juce::AudioBuffer<float> buffer (2, c.block);
            lfo.processInternal (buffer, midi);
            for (int i = 0; i < c.block; ++i)
            {
                // The phase advances before the wave is read, so the very first sample lies one
                // step in, not at 0.
                double master = (double) phase + step;
                if (master >= twoPi)
                    master = std::fmod (master, twoPi);
                phase = (float) master;
                const float value = generator->getSample (table, (float) master);
                // The gain moves before it is applied, so the first sample of a ramp already has
                // one step. The last step lands on the target itself, which removes the rounding
                // error of thousands of additions.
                if (gainLeft > 0)
                {
                    gain += gainStep;
                    if (--gainLeft == 0)
                        gain = gainTarget;
                }
                // The gain is narrowed to float before the product. Multiplying in double could
                // round differently and break the exact match.
                const float expected = (float) gain * value;
                ASSERT_EQ (buffer.getSample (0, i), expected) << "sample " << start + i << ", gain " << gain << ", wave " << value;
                ASSERT_EQ (buffer.getSample (1, i), expected) << "sample " << start + i;
            }
        }
        // Confirms that the second ramp also ended within the render, so its final step was
        // compared too.
        EXPECT_EQ (gain, gainTarget);
    }
}
