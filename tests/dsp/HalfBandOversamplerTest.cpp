#include <gtest/gtest.h>

#include "dsp/HalfBandOversampler.h"
#include "support/SameBits.h"

#include <limits>

// Sample for sample what JUCE's maximum-quality IIR oversampler gives, at 2×
// and 4×, through bursts, silences long enough for the filters to come to
// rest (where the silent shortcut takes over), signed zeros and blocks of any
// length, with processing at the high rate in between.
TEST (HalfBandOversampler, MatchesJuceMaximumQualityIirBitForBit)
{
    for (size_t stages : { (size_t) 1, (size_t) 2 })
    {
        constexpr size_t channels = 2, maxBlock = 600;
        HalfBandOversampler ours (channels, stages);
        juce::dsp::Oversampling<float> juces (channels, stages, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
        ours.initProcessing (maxBlock);
        juces.initProcessing (maxBlock);
        ASSERT_EQ (ours.getOversamplingFactor(), juces.getOversamplingFactor());

        juce::Random random (11);
        juce::AudioBuffer<float> input ((int) channels, (int) maxBlock), a ((int) channels, (int) maxBlock), b ((int) channels, (int) maxBlock);
        long samplesDone = 0, silentBlocksMatched = 0;
        double loudest = 0.0;

        for (int block = 0; block < 900; ++block)
        {
            const int n = block % 7 == 0 ? 1 : 1 + random.nextInt ((int) maxBlock);
            const int phase = (block / 60) % 4; // noise, silence, noise on one channel, silence with −0
            for (int c = 0; c < (int) channels; ++c)
                for (int i = 0; i < n; ++i)
                {
                    float x = 0.0f;
                    if (phase == 0 || (phase == 2 && c == 0))
                        x = random.nextFloat() * 2.0f - 1.0f;
                    else if (phase == 3 && i % 50 == 7)
                        x = -0.0f;
                    input.setSample (c, i, x);
                }

            const juce::dsp::AudioBlock<const float> in (input.getArrayOfReadPointers(), channels, (size_t) n);
            auto upOurs = ours.processSamplesUp (in);
            auto upJuce = juces.processSamplesUp (in);
            ASSERT_EQ (upOurs.getNumSamples(), upJuce.getNumSamples());
            ASSERT_EQ (upOurs.getNumSamples(), (size_t) n << stages);

            for (size_t c = 0; c < channels; ++c)
                for (size_t i = 0; i < upOurs.getNumSamples(); ++i)
                {
                    ASSERT_TRUE (kova::test::sameBits (upOurs.getSample ((int) c, (int) i), upJuce.getSample ((int) c, (int) i)))
                        << stages << " stages, block " << block << " up, channel " << c << " sample " << i;
                    // Something at the high rate, the same on both; the right
                    // channel goes silent early, the left keeps a decaying tail.
                    for (auto* up : { &upOurs, &upJuce })
                        up->setSample ((int) c, (int) i, up->getSample ((int) c, (int) i) * (c == 0 ? 0.7f : 0.0f));
                }

            juce::dsp::AudioBlock<float> outOurs (a.getArrayOfWritePointers(), channels, (size_t) n);
            juce::dsp::AudioBlock<float> outJuce (b.getArrayOfWritePointers(), channels, (size_t) n);
            ours.processSamplesDown (outOurs);
            juces.processSamplesDown (outJuce);

            bool silent = true;
            for (size_t c = 0; c < channels; ++c)
                for (int i = 0; i < n; ++i)
                {
                    const float x = outOurs.getSample ((int) c, i), y = outJuce.getSample ((int) c, i);
                    ASSERT_TRUE (kova::test::sameBits (x, y)) << stages << " stages, block " << block << " down, channel " << c << " sample " << i;
                    loudest = std::max (loudest, (double) std::abs (y));
                    silent = silent && y == 0.0f;
                }
            silentBlocksMatched += silent ? 1 : 0;
            samplesDone += n;
        }

        EXPECT_GT (loudest, 0.1) << stages;
        EXPECT_GT (silentBlocksMatched, 100) << stages << " stages: the silences reach rest";
        EXPECT_GT (samplesDone, 100000) << stages;
    }
}

// A reset clears every stage: what follows matches a fresh oversampler.
TEST (HalfBandOversampler, ResetStartsAfresh)
{
    HalfBandOversampler used (1, 1), fresh (1, 1);
    used.initProcessing (64);
    fresh.initProcessing (64);
    juce::AudioBuffer<float> noise (1, 64), out (1, 64);
    juce::Random random (5);
    for (int i = 0; i < 64; ++i)
        noise.setSample (0, i, random.nextFloat() - 0.5f);

    const juce::dsp::AudioBlock<const float> in (noise.getArrayOfReadPointers(), 1, 64);
    juce::dsp::AudioBlock<float> o (out.getArrayOfWritePointers(), 1, 64);
    used.processSamplesUp (in);
    used.processSamplesDown (o);
    used.reset();

    const auto a = used.processSamplesUp (in);
    const auto b = fresh.processSamplesUp (in);
    for (int i = 0; i < 128; ++i)
        ASSERT_TRUE (kova::test::sameBits (a.getSample (0, i), b.getSample (0, i))) << i;
}

// The at-rest answers are asked every block and kept between blocks: a block
// that runs a filter (either way, either channel) must be seen at once,
// silence must bring them back, and so must a reset.
TEST (HalfBandOversampler, AtRestAnswersFollowEveryBlock)
{
    for (size_t stages : { (size_t) 1, (size_t) 2 })
    {
        HalfBandOversampler ours (2, stages);
        ours.initProcessing (256);
        EXPECT_TRUE (ours.isUpAtRest());
        EXPECT_TRUE (ours.isDownAtRest());

        juce::AudioBuffer<float> input (2, 256), output (2, 256);
        auto run = [&] (int n, float left, float right, float highRate)
        {
            input.clear();
            input.setSample (0, n / 2, left);
            input.setSample (1, n - 1, right);
            const juce::dsp::AudioBlock<const float> in (input.getArrayOfReadPointers(), 2, (size_t) n);
            auto up = ours.processSamplesUp (in);
            if (highRate != 0.0f)
                up.setSample (1, (int) up.getNumSamples() - 1, highRate);
            juce::dsp::AudioBlock<float> out (output.getArrayOfWritePointers(), 2, (size_t) n);
            ours.processSamplesDown (out);
        };

        struct Step { float left, right, highRate; bool upRests, downRests; };
        const Step steps[] {
            { 0.0f, 0.0f, 0.0f, true, true },
            { 0.5f, 0.0f, 0.0f, false, false },   // a pulse on the left runs both ways
            { 0.0f, 0.0f, 0.0f, false, false },   // its tail still rings
        };
        for (const auto& step : steps)
        {
            ours.isUpAtRest(); // asked before the block, as a frame does
            ours.isDownAtRest();
            run (64, step.left, step.right, step.highRate);
            EXPECT_EQ (ours.isUpAtRest(), step.upRests) << stages;
            EXPECT_EQ (ours.isDownAtRest(), step.downRests) << stages;
        }

        for (int block = 0; block < 400 && ! (ours.isUpAtRest() && ours.isDownAtRest()); ++block)
            run (64, 0.0f, 0.0f, 0.0f);
        ASSERT_TRUE (ours.isUpAtRest() && ours.isDownAtRest()) << stages << ": silence brings them to rest";

        // Only the way down runs: a value written at the high rate.
        run (64, 0.0f, 0.0f, 0.25f);
        EXPECT_TRUE (ours.isUpAtRest()) << stages;
        EXPECT_FALSE (ours.isDownAtRest()) << stages;
        ours.reset();
        EXPECT_TRUE (ours.isUpAtRest()) << stages;
        EXPECT_TRUE (ours.isDownAtRest()) << stages;
        run (200, 0.0f, 1.0f, 0.0f);
        EXPECT_FALSE (ours.isUpAtRest()) << stages << ": after a reset, a pulse on the right";
        EXPECT_FALSE (ours.isDownAtRest()) << stages;
    }
}
