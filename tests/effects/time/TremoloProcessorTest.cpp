/*
 * Checks the tremolo mostly by feeding it a constant 1, so that the output is the gain itself and
 * can be measured for level, swing and frequency. The audio tests create the shared timing first,
 * then set the knobs, then prepare the effect and run it. Their measurements leave out the start,
 * where the gain has not settled yet. One test needs no audio and pins the defaults and the tie
 * between the effect's knobs and its LFO.
 */
#include <gtest/gtest.h>

#include "effects/time/TimeFxTestSupport.h"
#include "effects/time/TremoloProcessor.h"
#include "framework/ModulatorTestSupport.h"

using namespace kova::test::timefx;

namespace
{
constexpr double tremoloRate = 48000.0;
constexpr int tremoloBlock = 480;
// 20 blocks of 480 samples, 0.2 seconds at 48000.
constexpr int tremoloSettled = 9600; // past the frame's fade-in and the LFO's gain ramp

// The unit is set before the value, because a fresh tremolo counts in "meas" and the number is
// meant in hertz.
void useHz (TremoloProcessor& tremolo, float hz)
{
    tremolo.freq.setBeatQuantise (0);
    tremolo.freq.setUnits ("Hz");
    tremolo.freq.setPlainValue (hz);
}

// Needs at least tremoloSettled samples; with fewer, the start would lie past the end.
std::vector<float> tail (const std::vector<float>& x) { return { x.begin() + tremoloSettled, x.end() }; }
} // namespace

TEST (TremoloProcessorTest, AFreshTremoloRunsAnEighthBarAtEightPercent)
{
    TremoloProcessor tremolo;
    EXPECT_EQ (TremoloProcessor::type, 37);
    EXPECT_EQ (tremolo.effectType, 37);
    EXPECT_EQ (tremolo.getName(), "Tremolo");
    ASSERT_EQ (tremolo.getNumParams(), 4);
    EXPECT_EQ (tremolo.depth.getName (100), "Depth");
    EXPECT_EQ (tremolo.depth.paramID, "Amp");
    EXPECT_FLOAT_EQ (tremolo.depth.getPlainValue(), 8.0f);
    EXPECT_EQ (tremolo.freq.getUnits(), "meas");
    EXPECT_NEAR (tremolo.freq.getPlainValue(), 0.125f, 1.0e-4f);
    EXPECT_EQ (tremolo.skew.getName (100), "Skew");
    // The knobs are the LFO's: moving one moves the other.
    tremolo.depth.setPlainValue (30.0f);
    EXPECT_FLOAT_EQ (tremolo.lfo.amp.getPlainValue(), 30.0f);
}

TEST (TremoloProcessorTest, AtDepthZeroTheGainIsAConstantHalf)
{
    kova::test::SharedTiming timing ((float) tremoloRate);
    TremoloProcessor tremolo;
    tremolo.depth.setPlainValue (0.0f);
    tremolo.prepareToPlay (tremoloRate, tremoloBlock);
    // At depth 0 the LFO adds nothing, so the gain (l + 1 - d) / 2 is (0 + 1 - 0) / 2 = 0.5 at any
    // rate.
    const auto out = runEffect (tremolo, 24000, tremoloBlock, [] (int) { return 1.0f; });
    for (int c = 0; c < 2; ++c)
        for (size_t i = tremoloSettled; i < out[(size_t) c].size(); ++i)
            ASSERT_NEAR (out[(size_t) c][i], 0.5f, 1.0e-6f) << c << " " << i;
}

TEST (TremoloProcessorTest, TheGainFollowsTheLfo)
{
    kova::test::SharedTiming timing ((float) tremoloRate);
    struct Case { float depth; float hz; };
    for (const auto& c : { Case { 100.0f, 5.0f }, Case { 50.0f, 3.0f } })
    {
        TremoloProcessor tremolo;
        tremolo.depth.setPlainValue (c.depth);
        useHz (tremolo, c.hz);
        tremolo.prepareToPlay (tremoloRate, tremoloBlock);
        const auto out = tail (runEffect (tremolo, 96000, tremoloBlock, [] (int) { return 1.0f; })[0]);
        // At depth 100, d is 1 and the gain swings from -0.5 to 0.5 around 0, turning the signal
        // over for half of each cycle. At depth 50, d is 0.5 and it swings from 0 to 0.5 around
        // 0.25. The crossings are therefore counted at 0.5 * (1 - d), the middle of the swing.
        const float d = c.depth / 100.0f;
        // g = (l + 1 - d) / 2 with l swinging between -d and d.
        const auto [low, high] = std::minmax_element (out.begin(), out.end());
        EXPECT_NEAR (*high, 0.5f, 2.0e-3f) << c.depth;
        EXPECT_NEAR (*low, 0.5f * (1.0f - 2.0f * d), 2.0e-3f) << c.depth;
        EXPECT_NEAR (frequencyOf (out, tremoloRate, 0.5f * (1.0f - d)), c.hz, 0.02 * c.hz) << c.depth;
    }
}

TEST (TremoloProcessorTest, AQuarterBarAt120BpmIsTwoCyclesASecond)
{
    // Four beats at 120 a minute make a bar of 2 seconds, so a quarter of it is 0.5 seconds or 2
    // Hz. Depth 100 centres the gain on 0, the level frequencyOf uses by default.
    kova::test::SharedTiming timing ((float) tremoloRate, 120.0, 4);
    TremoloProcessor tremolo;
    tremolo.depth.setPlainValue (100.0f);
    tremolo.freq.setPlainValue (0.25f);
    tremolo.prepareToPlay (tremoloRate, tremoloBlock);
    const auto out = tail (runEffect (tremolo, 4 * 48000, tremoloBlock, [] (int) { return 1.0f; })[1]);
    EXPECT_NEAR (frequencyOf (out, tremoloRate), 2.0, 0.02);
}

TEST (TremoloProcessorTest, AOneChannelBlockIsModulatedOnItsChannel)
{
    kova::test::SharedTiming timing ((float) tremoloRate);
    TremoloProcessor tremolo;
    tremolo.depth.setPlainValue (0.0f);
    tremolo.prepareToPlay (tremoloRate, tremoloBlock);
    juce::AudioBuffer<float> mono (1, tremoloBlock);
    juce::MidiBuffer midi;
    // 30 blocks are 14400 samples, well past the settling time. The block is processed in place,
    // so it is filled with 1 again each time, and the check below reads the last one.
    for (int b = 0; b < 30; ++b)
    {
        for (int i = 0; i < tremoloBlock; ++i)
            mono.setSample (0, i, 1.0f);
        tremolo.processInternal (mono, midi);
    }
    EXPECT_NEAR (mono.getSample (0, 100), 0.5f, 1.0e-6f);
}
