#include <gtest/gtest.h>

#include "framework/WaveGenMod.h"
#include "ModulatorTestSupport.h"
#include "support/SameBits.h"

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

using kova::test::makeConsumer;
using kova::test::runBlock;
using kova::test::SharedTiming;

namespace
{
// A full-depth bipolar sine LFO.
void setFullSine (WaveGenMod& lfo)
{
    lfo.getAmpParam().setPlainValue (100.0f);
    lfo.getGenerator().waveType = 0;
}

std::vector<float> waveGenModRender (WaveGenMod& lfo, AutoMod::ModState& state, int numSamples, int blockSize = 512)
{
    std::vector<float> out;
    for (int done = 0; done < numSamples; done += blockSize)
    {
        const auto v = runBlock (lfo, state, std::min (blockSize, numSamples - done), 0.0f);
        out.insert (out.end(), v.begin(), v.end());
    }
    return out;
}

// A phase wrapped into one turn as the LFO keeps it between blocks.
float wrapped (float x)
{
    constexpr float twoPi = juce::MathConstants<float>::twoPi;
    if (x >= 0.0f && x < twoPi)
        return x;
    if (x >= twoPi && x < 2.0f * twoPi)
        return x - twoPi;
    x = std::fmod (x, twoPi);
    return x < 0.0f ? x + twoPi : x;
}

// Samples between the first two upward zero crossings, interpolated.
double measurePeriod (const std::vector<float>& v)
{
    std::vector<double> crossings;
    for (size_t i = 1; i < v.size() && crossings.size() < 2; ++i)
        if (v[i - 1] < 0.0f && v[i] >= 0.0f)
            crossings.push_back ((double) (i - 1) + (double) (-v[i - 1]) / (double) (v[i] - v[i - 1]));
    return crossings.size() == 2 ? crossings[1] - crossings[0] : -1.0;
}
} // namespace

TEST (WaveGenMod, MeasuresToHz)
{
    EXPECT_FLOAT_EQ (measuresToHz (1.0f, 120.0f, 4), 0.5f);
    EXPECT_FLOAT_EQ (measuresToHz (1.0f, 0.0f, 0), 0.5f) << "0 BPM counts as 120, 0 beats as 4";
    EXPECT_FLOAT_EQ (measuresToHz (0.5f, 90.0f, 3), 1.0f);
    EXPECT_FLOAT_EQ (measuresToHz (0.001f, 120.0f, 4), 1.0f / 256.0f);
}

TEST (WaveGenMod, TempoSyncedOneBarAt120RunsAtHalfAHertz)
{
    SharedTiming timing (48000.0f, 120.0, 4);
    WaveGenMod lfo;
    setFullSine (lfo);
    lfo.getFreqParam().setBeatQuantise (3);
    lfo.getFreqParam().setPlainValue (1.0f);
    EXPECT_FLOAT_EQ (lfo.getRateHz(), 0.5f);

    auto state = makeConsumer (lfo);
    EXPECT_NEAR (measurePeriod (waveGenModRender (lfo, *state, 48000 * 5)), 96000.0, 1.0);
}

TEST (WaveGenMod, FreeRateInHertz)
{
    SharedTiming timing (48000.0f);
    WaveGenMod lfo;
    setFullSine (lfo);
    lfo.getFreqParam().setPlainValue (2.0f);
    auto state = makeConsumer (lfo);
    const auto v = waveGenModRender (lfo, *state, 60000);
    EXPECT_NEAR (measurePeriod (v), 24000.0, 1.0);
    EXPECT_EQ (state->sampleClock, 60000u);
    EXPECT_NEAR (lfo.getGenerator().frequency, juce::MathConstants<float>::twoPi * 2.0f / 48000.0f, 1e-7f);
}

TEST (WaveGenMod, RangeAndAmountScaleTheWave)
{
    SharedTiming timing (48000.0f);
    struct Case { float rangeNormalised; float amp; float lo, hi; };
    for (auto c : { Case { 1.0f, 100.0f, -0.5f, 0.5f }, Case { 0.0f, 100.0f, 0.0f, 1.0f }, Case { 1.0f, 50.0f, -0.25f, 0.25f } })
    {
        WaveGenMod lfo;
        setFullSine (lfo);
        lfo.getAmpParam().setPlainValue (c.amp);
        lfo.getRangeParam().setValueNormalised (c.rangeNormalised, false);
        lfo.getFreqParam().setPlainValue (10.0f);
        auto state = makeConsumer (lfo);
        const auto v = waveGenModRender (lfo, *state, 9600);
        EXPECT_NEAR (*std::min_element (v.begin(), v.end()), c.lo, 0.01f) << c.rangeNormalised << " " << c.amp;
        EXPECT_NEAR (*std::max_element (v.begin(), v.end()), c.hi, 0.01f) << c.rangeNormalised << " " << c.amp;
    }
}

TEST (WaveGenMod, PhaseShiftsByHalfACycle)
{
    SharedTiming timing (48000.0f);
    WaveGenMod plain, shifted;
    setFullSine (plain);
    setFullSine (shifted);
    shifted.getPhaseParam().setPlainValue (180.0f);
    auto a = makeConsumer (plain);
    auto b = makeConsumer (shifted);
    const auto va = waveGenModRender (plain, *a, 4800);
    const auto vb = waveGenModRender (shifted, *b, 4800);
    for (size_t i = 0; i < va.size(); i += 97)
        EXPECT_NEAR (vb[i], -va[i], 0.01f) << i;
}

TEST (WaveGenMod, SyncLocksThePhaseToTheHostPosition)
{
    SharedTiming timing (48000.0f, 120.0, 4, 1.0); // one quarter note in
    WaveGenMod lfo;
    setFullSine (lfo);
    lfo.getFreqParam().setPlainValue (0.5f); // a quarter cycle per quarter note at 120 BPM
    lfo.getSyncParam().setValueNormalised (1.0f, false);

    auto first = makeConsumer (lfo);
    auto second = makeConsumer (lfo);
    second->phase = 2.0f; // a free-running phase of its own does not matter
    const auto v1 = runBlock (lfo, *first, 64, 0.0f);
    const auto v2 = runBlock (lfo, *second, 64, 0.0f);
    EXPECT_NEAR (v1[0], 0.5f, 0.01f) << "sin (pi / 2) at full depth";
    for (size_t i = 0; i < v1.size(); ++i)
        EXPECT_EQ (v1[i], v2[i]);
}

TEST (WaveGenMod, WithoutASampleRateTheValuesStay)
{
    SharedTiming timing (0.0f);
    const double deviceRate = timing.shared->deviceSetup.sampleRate;
    timing.shared->deviceSetup.sampleRate = 0.0;
    WaveGenMod lfo;
    auto state = makeConsumer (lfo);
    state->values = { 0.3f };
    runBlock (lfo, *state, 32, 0.0f);
    timing.shared->deviceSetup.sampleRate = deviceRate;
    ASSERT_EQ (state->values.size(), 1u);
    EXPECT_EQ (state->values[0], 0.3f);
}

TEST (WaveGenMod, StateRoundTripRestoresEveryKey)
{
    WaveGenMod saved;
    saved.getFreqParam().setPlainValue (3.0f);
    saved.getAmpParam().setPlainValue (70.0f);
    saved.getOffsetParam().setPlainValue (0.25f);
    saved.getPhaseParam().setPlainValue (-90.0f);
    saved.getSkewParam().setPlainValue (20.0f);
    saved.getRangeParam().setValueNormalised (0.0f, false);
    saved.getSyncParam().setValueNormalised (1.0f, false);
    saved.getGenerator().waveType = 3;

    juce::ValueTree tree ("mod0");
    saved.saveState (tree);
    EXPECT_EQ ((int) tree.getProperty ("waveType"), 3);

    WaveGenMod loaded;
    loaded.addLink (&loaded.getAmpParam(), 1.0f);
    loaded.loadState (tree);
    EXPECT_EQ (loaded.getNumLinks(), 0);
    EXPECT_NEAR (loaded.getFreqParam().getPlainValue(), 3.0f, 1e-4f);
    EXPECT_NEAR (loaded.getAmpParam().getPlainValue(), 70.0f, 1e-4f);
    EXPECT_NEAR (loaded.getOffsetParam().getPlainValue(), 0.25f, 1e-5f);
    EXPECT_NEAR (loaded.getPhaseParam().getPlainValue(), -90.0f, 1e-4f);
    EXPECT_NEAR (loaded.getSkewParam().getPlainValue(), 20.0f, 1e-4f);
    EXPECT_EQ (loaded.getRangeParam().getValue(), 0.0f);
    EXPECT_EQ (loaded.getSyncParam().getValue(), 1.0f);
    EXPECT_EQ (loaded.getGenerator().waveType, 3);

    juce::ValueTree nested ("mod0");
    juce::ValueTree generatorTree ("WaveGenProcessor");
    generatorTree.setProperty ("waveType", 4, nullptr);
    nested.appendChild (generatorTree, nullptr);
    loaded.loadState (nested);
    EXPECT_EQ (loaded.getGenerator().waveType, 4) << "the generator's own child wins";
}

// A consumer that reads only the newest value gets exactly the value and the
// phase the full block would have given, block after block: odd block sizes,
// fast and slow rates, a warped wave, a phase offset, locked to the host.
TEST (WaveGenMod, NewestOnlyGivesTheFullBlocksNewestValueAndPhase)
{
    struct Case { float hz; float skew; float phaseDegrees; bool sync; int waveType; };
    const Case cases[] = { { 1.0f, 0.0f, 0.0f, false, 0 }, { 9.7f, 0.0f, 90.0f, false, 2 },
                           { 0.3f, 40.0f, -45.0f, false, 0 }, { 4.0f, -70.0f, 180.0f, false, 3 },
                           { 2.0f, 0.0f, 30.0f, true, 0 } };

    for (const auto& c : cases)
    {
        SharedTiming timing (96000.0f, 128.0, 4, 3.25);
        WaveGenMod lfo;
        lfo.getAmpParam().setPlainValue (70.0f);
        lfo.getGenerator().waveType = c.waveType;
        lfo.getFreqParam().setPlainValue (c.hz);
        lfo.getSkewParam().setPlainValue (c.skew);
        lfo.getPhaseParam().setPlainValue (c.phaseDegrees);
        lfo.getSyncParam().setValueNormalised (c.sync ? 1.0f : 0.0f, false);
        auto full = makeConsumer (lfo);
        auto newest = makeConsumer (lfo);
        newest->newestOnly = true;

        juce::Random sizes (7);
        double ppq = 3.25;
        float lo = 1.0f, hi = -1.0f;
        for (int block = 0; block < 400; ++block)
        {
            const int n = block < 3 ? block : 1 + sizes.nextInt (700);
            ppq += (double) n / 96000.0 * 128.0 / 60.0; // the host plays on
            timing.set (128.0, 4, ppq);
            runBlock (lfo, *full, n, 0.0f);
            runBlock (lfo, *newest, n, 0.0f);
            ASSERT_EQ (newest->values.size(), full->values.size());
            ASSERT_TRUE (kova::test::sameBits (newest->getNewestValue(), full->getNewestValue()))
                << "case " << c.hz << " Hz, block " << block << ": " << newest->getNewestValue() << " vs " << full->getNewestValue();
            ASSERT_TRUE (kova::test::sameBits (newest->phase, full->phase)) << "case " << c.hz << " Hz, block " << block;
            ASSERT_EQ (newest->sampleClock, full->sampleClock);
            lo = std::min (lo, full->getNewestValue());
            hi = std::max (hi, full->getNewestValue());
        }
        EXPECT_GT (hi - lo, 0.3f) << "case " << c.hz << " Hz: the LFO swings";
    }
}

// A block that stands for several frames merged (its rounding period set)
// ends with the phase, the newest value and the clock that those frames, run
// one by one, leave: to the bit, for full and newest-only consumers, at
// periods that divide the block and at ones that leave a shorter last frame.
TEST (WaveGenMod, AMergedBlockRoundsThePhaseWhereItsFramesEnded)
{
    struct Case { float hz; float amount; int period; int frames; int tail; bool newestOnly; };
    const Case cases[] = { { 3.3f, 60.0f, 1024, 8, 0, true },  { 3.3f, 60.0f, 1024, 8, 0, false },
                           { 17.0f, 100.0f, 2048, 4, 6, true }, { 0.7f, 0.0f, 1024, 7, 1000, true },
                           { 9.1f, 35.0f, 512, 3, 17, false }, { 1.0f, 0.0f, 1024, 16, 0, true },
                           { 0.1f, 50.0f, 1024, 16, 0, true },  { 5.0f, 50.0f, 2048, 8, 0, false } };
    for (const auto& c : cases)
    {
        SharedTiming timing (192000.0f, 120.0, 4, 0.0);
        WaveGenMod lfo;
        lfo.getAmpParam().setPlainValue (c.amount);
        lfo.getFreqParam().setPlainValue (c.hz);
        auto framed = makeConsumer (lfo);
        auto merged = makeConsumer (lfo);
        framed->newestOnly = merged->newestOnly = c.newestOnly;
        merged->phaseRoundingPeriod = c.period;
        for (int round = 0; round < 20; ++round)
        {
            for (int f = 0; f < c.frames; ++f)
                runBlock (lfo, *framed, c.period, 0.0f);
            if (c.tail > 0)
                runBlock (lfo, *framed, c.tail, 0.0f);
            runBlock (lfo, *merged, c.frames * c.period + c.tail, 0.0f);
            ASSERT_TRUE (kova::test::sameBits (merged->phase, framed->phase)) << c.hz << " Hz, round " << round;
            ASSERT_TRUE (kova::test::sameBits (merged->getNewestValue(), framed->getNewestValue())) << c.hz << " Hz, round " << round;
            ASSERT_EQ (merged->sampleClock, framed->sampleClock);
        }
    }
}

// Two states of one LFO merged in step (the processor's own and the current
// voice's through silence) ask the phase of the same frames twice; the
// second answer is the first one again. Each must still land where its
// frames, run one by one on an LFO of its own, leave it: also once the
// states part (a note restarting one at an odd offset), the rate moves
// or the amount goes to zero and back.
TEST (WaveGenMod, StatesMergedInStepEachLandWhereTheirOwnFramesWould)
{
    struct Case { float hz; float amount; int period; int frames; int tail; };
    const Case cases[] = { { 1.0f, 0.0f, 32, 255, 31 }, { 3.3f, 60.0f, 333, 24, 200 }, { 0.1f, 0.0f, 8192, 1, 0 },
                           { 9.1f, 0.0f, 1, 4000, 0 }, { 0.43f, 100.0f, 1024, 15, 1023 } };
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const auto& c : cases)
        {
            SharedTiming timing ((float) rate, 120.0, 4, 0.0);
            WaveGenMod merging, alone;
            for (auto* lfo : { &merging, &alone })
            {
                lfo->getAmpParam().setPlainValue (c.amount);
                lfo->getFreqParam().setPlainValue (c.hz);
            }
            AutoMod::ModState::Ptr merged[] { makeConsumer (merging), makeConsumer (merging) };
            AutoMod::ModState::Ptr framed[] { makeConsumer (alone), makeConsumer (alone) };
            for (auto& state : merged)
            {
                state->newestOnly = true;
                state->phaseRoundingPeriod = c.period;
            }
            for (auto& state : framed)
                state->newestOnly = true;
            const int length = c.frames * c.period + c.tail;
            for (int round = 0; round < 40; ++round)
            {
                const auto where = [&] { return std::to_string (rate) + " Hz rate, " + std::to_string (c.hz) + " Hz, round " + std::to_string (round); };
                if (round == 9) // a note restarts the second state's phase
                    merged[1]->phase = framed[1]->phase = 0.0f;
                if (round == 17 || round == 25) // the rate moves, then the amount
                    for (auto* lfo : { &merging, &alone })
                    {
                        lfo->getFreqParam().setPlainValue (round == 17 ? c.hz * 1.7f : c.hz);
                        lfo->getAmpParam().setPlainValue (round == 17 ? c.amount : 100.0f - c.amount);
                    }
                for (int s = 0; s < 2; ++s)
                {
                    // At round 9 the second state runs a shorter block: a note at an odd offset.
                    const int own = round == 9 && s == 1 ? length - 7 : length;
                    for (int done = 0; done < own; done += c.period)
                        runBlock (alone, *framed[s], std::min (c.period, own - done), 0.0f);
                    runBlock (merging, *merged[s], own, 0.0f);
                    ASSERT_TRUE (kova::test::sameBits (merged[s]->phase, framed[s]->phase)) << where() << ", state " << s;
                    ASSERT_TRUE (kova::test::sameBits (merged[s]->getNewestValue(), framed[s]->getNewestValue())) << where() << ", state " << s;
                    ASSERT_EQ (merged[s]->sampleClock, framed[s]->sampleClock) << where();
                }
            }
            EXPECT_FALSE (kova::test::sameBits (merged[0]->phase, merged[1]->phase)) << "the states parted";
        }
}

// Every value of a block is the generator's single read at the wrapped phase
// (θ + phase offset + one turn, with θ summed in double within a block and
// kept as a float between blocks), offset and scaled:
// phase offsets that keep the phases within two turns and ones that push
// some past them, a warped wave, blocks of odd lengths.
TEST (WaveGenMod, EveryValueIsTheSingleReadAtItsPhase)
{
    constexpr float twoPi = juce::MathConstants<float>::twoPi;

    for (float phaseDegrees : { 0.0f, -120.0f, 90.0f, 179.0f })
        for (float skew : { 0.0f, 25.0f })
        {
            SharedTiming timing (96000.0f);
            WaveGenMod lfo;
            lfo.getAmpParam().setPlainValue (80.0f);
            lfo.getFreqParam().setPlainValue (3.7f);
            lfo.getPhaseParam().setPlainValue (phaseDegrees);
            lfo.getSkewParam().setPlainValue (skew);
            lfo.getRangeParam().setValueNormalised (0.0f, false);
            auto state = makeConsumer (lfo);
            auto& generator = lfo.getGenerator();

            double theta = 0.0;
            const double step = (double) lfo.getRateHz() / 96000.0 * juce::MathConstants<double>::twoPi;
            for (int n : { 5, 256, 1, 333, 8 })
            {
                const auto values = runBlock (lfo, *state, n, 0.0f);
                const float offset = phaseDegrees / 180.0f * juce::MathConstants<float>::pi;
                const float o = lfo.getRangeParam().getValue() == 0.0f ? 1.0f : 0.0f;
                ASSERT_GE ((int) values.size(), n);
                for (int i = 0; i < n; ++i)
                {
                    const float read = generator.getSample (generator.getWavetable(), wrapped ((float) theta + offset + twoPi));
                    const float expected = (read + o) * 0.5f * 0.8f;
                    ASSERT_TRUE (kova::test::sameBits (values[(size_t) i], expected))
                        << phaseDegrees << " degrees, skew " << skew << ", sample " << i << ": " << values[(size_t) i] << " vs " << expected;
                    theta += step;
                    if (theta >= juce::MathConstants<double>::twoPi)
                        theta -= juce::MathConstants<double>::twoPi;
                }
                theta = (double) wrapped ((float) theta); // the state keeps the phase as a float
            }
        }
}

// At no amount every value is 0 and the phase still walks exactly as it does
// at full amount, so turning the amount up later continues the same wave;
// at 44.1, 48 and 96 kHz and blocks of 32 to 8192 samples.
TEST (WaveGenMod, AtNoAmountTheValuesAreZeroAndThePhaseWalksOn)
{
    for (const float rate : { 44100.0f, 48000.0f, 96000.0f })
        for (const int block : { 32, 128, 1000, 8192 })
        {
            SharedTiming timing (rate);
            WaveGenMod silent, heard;
            for (auto* lfo : { &silent, &heard })
            {
                setFullSine (*lfo);
                lfo->getFreqParam().setPlainValue (7.3f);
                lfo->getPhaseParam().setPlainValue (60.0f);
            }
            silent.getAmpParam().setPlainValue (0.0f);
            auto quiet = makeConsumer (silent);
            auto loud = makeConsumer (heard);
            float peak = 0.0f;
            for (int b = 0; b < 300; ++b)
            {
                const auto v = runBlock (silent, *quiet, block, 0.0f);
                const auto w = runBlock (heard, *loud, block, 0.0f);
                ASSERT_EQ ((int) v.size(), block);
                for (const float x : v)
                    ASSERT_EQ (x, 0.0f) << rate << " Hz, " << block;
                ASSERT_TRUE (kova::test::sameBits (quiet->phase, loud->phase)) << rate << " Hz, " << block << ", block " << b;
                ASSERT_EQ (quiet->sampleClock, loud->sampleClock);
                peak = std::max (peak, *std::max_element (w.begin(), w.end()));
            }
            EXPECT_GT (peak, 0.4f) << rate << " Hz, " << block << ": the heard one swings";

            // Turned up, the silent one plays the very values of the other.
            silent.getAmpParam().setPlainValue (100.0f);
            const auto v = runBlock (silent, *quiet, block, 0.0f);
            const auto w = runBlock (heard, *loud, block, 0.0f);
            for (int i = 0; i < block; ++i)
                ASSERT_TRUE (kova::test::sameBits (v[(size_t) i], w[(size_t) i])) << rate << " Hz, " << block << ", sample " << i;
        }
}

// A silent block's LFO crosses the block in whole runs: after any number of
// samples its phase must have the very bits the per-sample steps give, for
// slow and fast rates at every sample rate, from any phase (0, a turn's last
// spacing, the odd float a state keeps), for steps that fall halfway between
// two spacings (ties) and for steps the runs do not cover.
TEST (WaveGenMod, AdvancePhaseHasTheBitsOfThePerSampleSteps)
{
    constexpr double turn = juce::MathConstants<double>::twoPi;
    const auto stepped = [] (double theta, double step, int samples)
    {
        for (int i = 0; i < samples; ++i)
        {
            theta += step;
            if (theta >= turn)
                theta -= turn;
        }
        return theta;
    };

    std::vector<double> steps;
    for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
        for (const double hz : { 0.01, 0.1, 0.5, 1.0, 3.3, 9.7, 20.0, 64.0, 1000.0 })
            steps.push_back ((double) (float) hz / (double) (float) rate * turn);
    // Halfway between two spacings of the binades theta passes through.
    steps.push_back (std::ldexp (1.0, -30) * 1.5 + std::ldexp (1.0, -51));
    steps.push_back (std::ldexp (1.0, -52) * 3.0);
    steps.push_back (std::ldexp (1.0, -55)); // below half a spacing near a turn
    steps.push_back (turn * 0.999);          // nearly a turn a sample
    // Outside what the runs cover: no step, a backward step, a turn or more, NaN.
    steps.push_back (0.0);
    steps.push_back (-1.0e-4);
    steps.push_back (turn);
    steps.push_back (7.5);
    steps.push_back (std::numeric_limits<double>::quiet_NaN());

    // From a subnormal and the smallest binades, whose spacing is no normal
    // number, up to the turn.
    const double thetas[] = { 0.0, 1.0e-310, 1.0e-300, 1.0e-9, (double) 0.123456f, 1.0, 3.14159, turn - std::ldexp (1.0, -50),
                              std::nextafter (turn, 0.0), (double) 6.2831f };
    const int lengths[] = { 0, 1, 2, 31, 127, 511, 2047, 8191, 8192, 16384, 100000 };

    int compared = 0;
    for (const double step : steps)
        for (const double theta : thetas)
            for (const int samples : lengths)
            {
                const double expected = stepped (theta, step, samples);
                const double got = WaveGenMod::advancePhase (theta, step, samples);
                ASSERT_TRUE (std::memcmp (&expected, &got, sizeof (double)) == 0 || (std::isnan (expected) && std::isnan (got)))
                    << "step " << step << ", theta " << theta << ", " << samples << " samples: " << got << " against " << expected;
                ++compared;
            }
    EXPECT_EQ (compared, (int) (steps.size() * std::size (thetas) * std::size (lengths)));

    // Runs of random phases and steps, a block at a time as an idle LFO goes.
    juce::Random random (2024);
    for (int trial = 0; trial < 2000; ++trial)
    {
        const double step = std::ldexp (0.5 + 0.5 * random.nextDouble(), -(random.nextInt (30) + 1));
        double theta = random.nextDouble() * turn, reference = theta;
        for (int block = 0; block < 4; ++block)
        {
            const int samples = 1 + random.nextInt (9000);
            theta = WaveGenMod::advancePhase (theta, step, samples);
            reference = stepped (reference, step, samples);
            ASSERT_TRUE (std::memcmp (&theta, &reference, sizeof (double)) == 0)
                << "trial " << trial << ", step " << step << ", block " << block;
        }
    }
}

// Blocks merged at rest: their phase goes block by block through
// advancePhase and the float it is kept as, or many blocks at once where
// they stay in one binade. Both give the same bits: at the rates and LFO
// speeds met, at steps halfway between spacings, from the bottom of a
// binade to just below the turn, for one block, two, and hundreds.
TEST (WaveGenMod, RoundedPeriodsHaveTheBitsOfBlockByBlock)
{
    constexpr double turn = juce::MathConstants<double>::twoPi;
    const auto blockByBlock = [] (double theta, double step, int period, int count)
    {
        for (int k = 0; k < count; ++k)
            theta = (double) wrapped ((float) WaveGenMod::advancePhase (theta, step, period));
        return theta;
    };

    std::vector<double> steps;
    for (const double rate : { 88200.0, 96000.0, 192000.0 })
        for (const double hz : { 0.1, 0.5, 1.0, 3.3, 20.0, 64.0 })
            steps.push_back ((double) (float) hz / (double) (float) rate * turn);
    steps.push_back (std::ldexp (1.0, -30) * 1.5 + std::ldexp (1.0, -51));
    steps.push_back (std::ldexp (1.0, -20) * 1.5); // a period of 512 lands halfway between floats near 4
    steps.push_back (std::ldexp (1.0, -55));
    steps.push_back (turn * 0.999);
    steps.push_back (0.0);
    steps.push_back (-1.0e-4);
    steps.push_back (std::numeric_limits<double>::quiet_NaN());

    const double thetas[] = { 0.0, 1.0e-30, (double) 0.123456f, 0.5, 1.0, (double) 3.9999f, 3.14159,
                              (double) 6.2831f, std::nextafter (turn, 0.0) };
    const int periods[] = { 1, 7, 512, 1024, 2048 };
    const int counts[] = { 0, 1, 2, 3, 16, 300 };

    for (const double step : steps)
        for (const double theta : thetas)
            for (const int period : periods)
                for (const int count : counts)
                {
                    const double expected = blockByBlock (theta, step, period, count);
                    const double got = WaveGenMod::advanceRoundedPeriods (theta, step, period, count);
                    ASSERT_TRUE (std::memcmp (&expected, &got, sizeof (double)) == 0 || (std::isnan (expected) && std::isnan (got)))
                        << "step " << step << ", theta " << theta << ", " << count << " periods of " << period << ": "
                        << got << " against " << expected;
                }

    // Random phases, steps and periods, as idle LFOs go.
    juce::Random random (76);
    for (int trial = 0; trial < 3000; ++trial)
    {
        const double step = std::ldexp (0.5 + 0.5 * random.nextDouble(), -(random.nextInt (24) + 4));
        const double theta = (double) (float) (random.nextDouble() * turn);
        const int period = 1 + random.nextInt (4096);
        const int count = random.nextInt (64);
        const double expected = blockByBlock (theta, step, period, count);
        const double got = WaveGenMod::advanceRoundedPeriods (theta, step, period, count);
        ASSERT_TRUE (std::memcmp (&expected, &got, sizeof (double)) == 0)
            << "trial " << trial << ": step " << step << ", theta " << theta << ", " << count << " periods of " << period;
    }
}

// An idle LFO's merged blocks, one after another through several turns: a
// block's frames cross binades (and the turn, after which the phase climbs
// through the narrow binades just above zero, some of them ties), and each
// merged block must leave the phase with the bits block by block gives.
TEST (WaveGenMod, MergedBlocksThroughWholeTurnsHaveTheBitsOfBlockByBlock)
{
    constexpr double turn = juce::MathConstants<double>::twoPi;
    struct Case { double rate; int period, periodsPerBlock; };
    // Modulator rates of 44.1, 48 and 96 kHz hosts (twice oversampled), a
    // frame's samples, and how many frames a merged block stands for.
    const Case cases[] = { { 88200.0, 1024, 15 }, { 96000.0, 1024, 15 }, { 192000.0, 2048, 7 },
                           { 96000.0, 1000, 3 },  { 88200.0, 1024, 1 },  { 192000.0, 2048, 16 } };
    for (const auto& c : cases)
        for (const double hz : { 0.1, 0.5, 1.0, 3.3, 9.7, 20.0 })
        {
            const double step = (double) (float) hz / (double) (float) c.rate * turn;
            double merged = 0.0, reference = 0.0;
            int turnsCrossed = 0;
            for (int block = 0; block < 6000 && turnsCrossed < 3; ++block)
            {
                merged = WaveGenMod::advanceRoundedPeriods (merged, step, c.period, c.periodsPerBlock);
                const double before = reference;
                for (int k = 0; k < c.periodsPerBlock; ++k)
                    reference = (double) wrapped ((float) WaveGenMod::advancePhase (reference, step, c.period));
                ASSERT_TRUE (std::memcmp (&merged, &reference, sizeof (double)) == 0)
                    << c.rate << " Hz, " << hz << " Hz LFO, " << c.periodsPerBlock << " periods of " << c.period
                    << ", block " << block << ": " << merged << " against " << reference;
                turnsCrossed += reference < before ? 1 : 0;
            }
            EXPECT_EQ (turnsCrossed, 3) << c.rate << " Hz, " << hz << " Hz LFO: the run went through three turns";
        }
}
