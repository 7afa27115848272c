/*
 * Checks how a GrainBuffer mixes fading tails of old sound into later blocks: a grain length is
 * set, tails are added, and process then adds them to the block it is given. The sources are
 * constants or a ramp, so the expected output is a short formula: signal times gain times a linear
 * fade from one to zero over one grain. Helpers build the constants and collect output by playing
 * silence, so that what comes out is the tails alone. The last two tests also look into the
 * accumulator, which holds what is still to be played.
 */
#include <gtest/gtest.h>

#include "effects/time/GrainBuffer.h"

namespace
{
juce::AudioBuffer<float> constant (int channels, int samples, float value)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), value, samples);
    return buffer;
}

// Runs block passes over silence until `total` samples have come out.
std::vector<float> drain (GrainBuffer& grains, int channel, int total, int block = 64)
{
    std::vector<float> out;
    // Whole blocks are run, so the buffer may move on further than `total`: 150 samples in blocks
    // of 64 advance it by 192, and the surplus is cut off below.
    while ((int) out.size() < total)
    {
        juce::AudioBuffer<float> silence (2, block);
        silence.clear();
        grains.process (silence);
        for (int i = 0; i < block; ++i)
            out.push_back (silence.getSample (channel, i));
    }
    out.resize ((size_t) total);
    return out;
}
} // namespace

TEST (GrainBufferTest, ATailOfAConstantFadesLinearlyOverExactlyOneGrain)
{
    GrainBuffer grains;
    grains.setGrainLength (100);
    const auto source = constant (2, 101, 1.0f);
    grains.addGrain (0.0, source, 0.5f, 1.0f);

    const auto out = drain (grains, 1, 150);
    // The divisor is 99, not 100, so the last sample of the grain is exactly zero: out[0] is 0.5
    // and out[99] is 0.
    for (int i = 0; i < 100; ++i)
        ASSERT_NEAR (out[(size_t) i], 0.5f * (1.0f - (float) i / 99.0f), 1.0e-6f) << i;
    for (int i = 100; i < 150; ++i)
        ASSERT_EQ (out[(size_t) i], 0.0f) << i;
}

TEST (GrainBufferTest, ATailOverANewSoundFadingInKeepsAConstantConstant)
{
    // What a player does at a jump: the old sound goes to the buffer as a
    // tail while the new one fades in over the same length. For a constant
    // signal the crossfade must neither dip nor bulge, across block edges.
    GrainBuffer grains;
    const int length = 256;
    grains.setGrainLength (length);
    const auto source = constant (2, 4 * length, 0.25f);
    grains.addGrain (0.0, source, 1.0f, 1.0f);
    int t = 0;
    for (int block = 0; block < 5; ++block)
    {
        juce::AudioBuffer<float> fresh (2, 100);
        for (int i = 0; i < 100; ++i, ++t)
            for (int c = 0; c < 2; ++c)
                fresh.setSample (c, i, 0.25f * juce::jmin (1.0f, (float) t / (float) (length - 1)));
        grains.process (fresh);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 100; ++i)
                ASSERT_NEAR (fresh.getSample (c, i), 0.25f, 1.0e-6f) << block << " " << i;
    }
}

TEST (GrainBufferTest, TwoTailsBeforeOnePassAreSummed)
{
    GrainBuffer grains;
    grains.setGrainLength (100);
    // The sources are temporaries, gone before the drain, so addGrain must be done with them when
    // it returns. The tails start at 1 * 0.5 and 2 * 0.25, which add up to 1.
    grains.addGrain (0.0, constant (2, 1000, 1.0f), 0.5f, 1.0f);
    grains.addGrain (0.0, constant (2, 1000, 2.0f), 0.25f, 1.0f);
    const auto out = drain (grains, 0, 100);
    EXPECT_FLOAT_EQ (out[0], 1.0f);
    EXPECT_NEAR (out[50], 1.0f - 50.0f / 99.0f, 1.0e-6f);
    EXPECT_EQ (out[99], 0.0f);
}

TEST (GrainBufferTest, RejectedTailsAddNothing)
{
    struct Case { const char* what; double start; float gain, speed; };
    const Case cases[] = {
        { "under 50 samples left", 960.0, 1.0f, 1.0f },
        { "negative start", -1.0, 1.0f, 1.0f },
        { "start past the end", 1000.0, 1.0f, 1.0f },
        { "gain too small", 0.0, 0.00009f, 1.0f },
        { "speed too small", 0.0, 1.0f, 0.0009f },
    };
    for (const auto& c : cases)
    {
        // A new buffer for each case, so a tail wrongly accepted in one cannot show up in the
        // next.
        GrainBuffer grains;
        grains.setGrainLength (100);
        grains.addGrain (c.start, constant (2, 1000, 1.0f), c.gain, c.speed);
        const auto out = drain (grains, 0, 1000);
        float peak = 0.0f;
        for (float v : out)
            peak = std::max (peak, std::abs (v));
        EXPECT_EQ (peak, 0.0f) << c.what;
    }
}

TEST (GrainBufferTest, TailsReadAtSpeedAndInterpolate)
{
    GrainBuffer grains;
    grains.setGrainLength (100);
    juce::AudioBuffer<float> ramp (1, 1000);
    for (int i = 0; i < 1000; ++i)
        ramp.setSample (0, i, (float) i);
    // The ramp's values equal their indices, so the output shows the position read, times the
    // fade. Reads fall at 10.5, 12.5, 14.5 and so on; the halves appear only if neighbouring
    // samples are interpolated.
    grains.addGrain (10.5, ramp, 1.0f, 2.0f);
    const auto out = drain (grains, 0, 100);
    for (int i = 0; i < 100; ++i)
        ASSERT_NEAR (out[(size_t) i], (10.5f + 2.0f * (float) i) * (1.0f - (float) i / 99.0f), 1.0e-3f) << i;
}

TEST (GrainBufferTest, AOneChannelBlockLeavesTheSecondChannelsTailsWaiting)
{
    GrainBuffer grains;
    grains.setGrainLength (100);
    grains.addGrain (0.0, constant (2, 1000, 1.0f), 1.0f, 1.0f);
    juce::AudioBuffer<float> mono (1, 10);
    mono.clear();
    grains.process (mono);
    EXPECT_FLOAT_EQ (mono.getSample (0, 0), 1.0f);
    // Playing a sample clears it from the accumulator, but just for the channels the block has:
    // channel 0 is now zero here while channel 1 still holds its 1.
    EXPECT_FLOAT_EQ (grains.getAccumulator().getSample (1, 0), 1.0f);
    EXPECT_FLOAT_EQ (grains.getAccumulator().getSample (0, 0), 0.0f);
}

TEST (GrainBufferTest, SettingALengthZeroesAndBringsThePositionBackInRange)
{
    GrainBuffer grains;
    grains.setGrainLength (1000);
    grains.addGrain (0.0, constant (2, 5000, 1.0f), 1.0f, 1.0f);
    drain (grains, 0, 9500, 500); // position near the end of 10 000
    // Only 500 samples are left before the end, so this 1000-sample tail leaves fresh content near
    // the edge for the next call to zero.
    grains.addGrain (0.0, constant (2, 5000, 1.0f), 1.0f, 1.0f);
    const auto* before = grains.getAccumulator().getReadPointer (0);
    grains.setGrainLength (1000);
    EXPECT_EQ (grains.getAccumulator().getReadPointer (0), before); // kept its storage
    EXPECT_EQ (grains.getAccumulator().getMagnitude (0, 10000), 0.0f);

    grains.setGrainLength (100); // 1000 long now: the old position lies outside
    EXPECT_LT (grains.getWritePosition(), 1000);
    // A new tail must sound from the very next sample, which shows that writing and reading agree
    // on the corrected position.
    grains.addGrain (0.0, constant (2, 5000, 1.0f), 1.0f, 1.0f);
    EXPECT_FLOAT_EQ (drain (grains, 0, 1)[0], 1.0f);
}
