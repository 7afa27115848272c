#include <gtest/gtest.h>

#include "effects/time/BitCrusherProcessor.h"
#include "effects/time/BitCrusherUI.h"
#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "effects/PictureChecks.h"
#include "services/MySharedData.h"
#include "support/SameBits.h"
#include "support/TestEnvironment.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <vector>

namespace
{
class BitCrusherTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        rateBefore = shared->deviceSetup.sampleRate;
        shared->deviceSetup.sampleRate = 48000.0;
        crusher.prepareToPlay (48000.0, 64);
        crusher.noiseRandom.setSeed (11);
        crusher.noise.setPlainValue (-100.0f);
        crusher.spread.setPlainValue (100.0f);
        crusher.bits.setPlainValue (24.0f);
        crusher.rateReduction.setPlainValue (1.0f);
    }
    void TearDown() override { shared->deviceSetup.sampleRate = rateBefore; }

    // One block through the crusher's own processing (no dry/wet frame).
    juce::AudioBuffer<float> crush (std::initializer_list<float> left, std::initializer_list<float> right)
    {
        juce::AudioBuffer<float> buffer (2, (int) left.size());
        int i = 0;
        for (float v : left)
            buffer.setSample (0, i++, v);
        i = 0;
        for (float v : right)
            buffer.setSample (1, i++, v);
        juce::MidiBuffer midi;
        crusher.processInternal (buffer, midi);
        return buffer;
    }

    kova::test::ScopedDataFolders folders;
    std::shared_ptr<MySharedData> shared = getSharedData();
    double rateBefore = 0.0;
    BitCrusherProcessor crusher;
};

TEST_F (BitCrusherTest, SixteenBitsTruncateTowardsZero)
{
    crusher.bits.setPlainValue (16.0f);
    const auto out = crush ({ 0.3f, -0.3f, 0.5f, 1.0f / 65536.0f * 0.9f }, { 0.3f, -0.3f, 0.5f, 0.0f });
    EXPECT_NEAR (out.getSample (0, 0), 0.2999878f, 1.0e-7f);
    EXPECT_NEAR (out.getSample (0, 1), -0.2999878f, 1.0e-7f);
    EXPECT_EQ (out.getSample (0, 2), 0.5f);
    EXPECT_EQ (out.getSample (0, 3), 0.0f);
}

TEST_F (BitCrusherTest, RateReductionHoldsGroupsThatRestartWithEachBlock)
{
    crusher.rateReduction.setPlainValue (4.0f);
    const auto out = crush ({ 0.0f, 0.125f, 0.25f, 0.375f, 0.5f, 0.625f }, { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f });
    const float expected[] = { 0.0f, 0.0f, 0.0f, 0.0f, 0.5f, 0.5f };
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (out.getSample (0, i), expected[i]) << i;
}

TEST_F (BitCrusherTest, NoiseIsAddedOnlyWhenAudibleAndFollowsTheSignalInItsMode)
{
    const std::initializer_list<float> silence { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
    EXPECT_EQ (crush (silence, silence).getMagnitude (0, 16), 0.0f) << "-100 dB: none";

    crusher.noise.setPlainValue (-20.0f);
    crusher.noiseMode.setPlainValue (1.0f);
    EXPECT_EQ (crush (silence, silence).getMagnitude (0, 16), 0.0f) << "following a silent signal: none";

    crusher.noiseMode.setPlainValue (0.0f);
    float peak = 0.0f;
    for (int b = 0; b < 20; ++b)
        peak = juce::jmax (peak, crush (silence, silence).getMagnitude (0, 16));
    EXPECT_GT (peak, 1.0e-3f) << "constant noise on silence";
}

TEST_F (BitCrusherTest, SpreadNarrowsToMonoOrLeavesTheImageOrWidens)
{
    crusher.spread.setPlainValue (0.0f);
    auto out = crush ({ 0.5f, 0.25f }, { -0.25f, 0.25f });
    for (int i = 0; i < 2; ++i)
        EXPECT_FLOAT_EQ (out.getSample (0, i), out.getSample (1, i));
    EXPECT_FLOAT_EQ (out.getSample (0, 0), 0.125f);

    crusher.spread.setPlainValue (100.0f);
    out = crush ({ 0.5f }, { -0.25f });
    EXPECT_FLOAT_EQ (out.getSample (0, 0), 0.5f);
    EXPECT_FLOAT_EQ (out.getSample (1, 0), -0.25f);

    crusher.spread.setPlainValue (150.0f);
    crush ({ 0.5f }, { -0.25f });
    EXPECT_FLOAT_EQ (crusher.stereoizer.mix.getValue(), 0.5f);
    EXPECT_FLOAT_EQ (crusher.stereoizer.width.getValue(), 0.5f);
}

TEST_F (BitCrusherTest, WithoutADeviceRateTheInputPassesAndTheScopeGetsEveryTenthSample)
{
    shared->deviceSetup.sampleRate = 0.0;
    EXPECT_TRUE (crusher.isWaitingForDeviceRate());
    crusher.bits.setPlainValue (2.0f);
    EXPECT_EQ (crush ({ 0.3f }, { 0.3f }).getSample (0, 0), 0.3f);
    shared->deviceSetup.sampleRate = 48000.0;
    crusher.bits.setPlainValue (24.0f);

    // Blocks of 7: samples 0, 10, 20 of the stream, across block edges.
    float stream = 0.0f;
    for (int b = 0; b < 3; ++b)
    {
        juce::AudioBuffer<float> buffer (2, 7);
        for (int i = 0; i < 7; ++i)
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, i, (stream + (float) i) / 64.0f);
        stream += 7.0f;
        juce::MidiBuffer midi;
        crusher.processInternal (buffer, midi);
    }
    float left[3] {};
    ASSERT_EQ (crusher.leftScope->getNumReady(), 3);
    crusher.leftScope->read (left, 3);
    EXPECT_FLOAT_EQ (left[0], 0.0f);
    EXPECT_FLOAT_EQ (left[1], 10.0f / 64.0f);
    EXPECT_FLOAT_EQ (left[2], 20.0f / 64.0f);
}

TEST_F (BitCrusherTest, TheEditorPlacesItsPartsAndItsSwitchSetsTheNoiseMode)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_FAIL() << "window tests need a display: run them under xvfb-run";
    BitCrusherUI editor (&crusher);
    ASSERT_EQ (editor.getKnobs().size(), 18);
    EXPECT_EQ (editor.getGoniometer().getBounds(), juce::Rectangle<int> (15, 0, 285, 285));
    EXPECT_EQ (editor.getKnobs()[4]->getBounds(), juce::Rectangle<int> (0, 0, 15, 285));
    EXPECT_EQ (editor.getKnobs()[3]->getBounds(), juce::Rectangle<int> (15, 285, 285, 15));
    EXPECT_EQ (editor.getKnobs()[2]->getBounds(), juce::Rectangle<int> (310, 25, 100, 100));
    EXPECT_EQ (editor.getNoiseButton().getBounds(), juce::Rectangle<int> (556, 0, 40, 25));
    EXPECT_EQ (editor.getFilterGraph().getBounds(), juce::Rectangle<int> (435, 27, 161, 160));
    EXPECT_EQ (editor.getKnobs()[1]->getBounds(), juce::Rectangle<int> (600, 0, 20, 285));

    crusher.noiseMode.setPlainValue (1.0f);
    editor.getNoiseButton().triggerClick();
    ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] { return crusher.noiseMode.getPlainValue() == 0.0f; }));

    // Another filter type renames the filter knobs.
    crusher.filter.setFilterType (0);
    const auto expected = crusher.filter.getExistingParam (3)->getDisplayName();
    ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] { return crusher.getParam (10)->getDisplayName() == expected; }));

    editor.setSize (300, 200);
    EXPECT_EQ (editor.getGoniometer().getBounds(), editor.getLocalBounds());
}

TEST_F (BitCrusherTest, SnapshotWithASignalRunning)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_FAIL() << "window tests need a display: run them under xvfb-run";
    crusher.bits.setPlainValue (6.0f);
    crusher.rateReduction.setPlainValue (4.0f);
    crusher.noise.setPlainValue (-30.0f);
    std::unique_ptr<juce::AudioProcessorEditor> frame (crusher.createEditor());
    frame->addToDesktop (0);
    frame->setVisible (true);
    BitCrusherUI* editor = nullptr;
    for (auto* child : frame->getChildren())
        for (auto* inner : child->getChildren())
            if (auto* found = dynamic_cast<BitCrusherUI*> (inner))
                editor = found;
    ASSERT_NE (editor, nullptr);
    auto& goniometer = editor->getGoniometer();
    ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] { return goniometer.isActiveOnScreen(); }));

    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    for (int b = 0; b < 200; ++b)
    {
        for (int i = 0; i < 64; ++i)
        {
            const double t = (b * 64 + i) / 48000.0;
            buffer.setSample (0, i, 0.6f * (float) std::sin (juce::MathConstants<double>::twoPi * 110.0 * t));
            buffer.setSample (1, i, buffer.getSample (0, i));
        }
        crusher.processBlock (buffer, midi);
    }
    EXPECT_GT (crusher.leftScope->getNumReady(), 500);
    // The goniometer renders a frame at one paint and shows it at the next.
    kova::test::render (*frame);
    EXPECT_EQ (crusher.leftScope->getNumReady(), 0) << "the goniometer read the scope";
    const auto image = kova::test::snapshot (*frame);
    // A mono input stays mono through the crusher (its noise is the same on
    // both sides, the spread at 100 % leaves the sides alone): the trace is
    // the goniometer's diagonal, as far out as the level.
    const auto area = goniometer.getScreenBounds() - frame->getScreenPosition();
    kova::test::expectMonoDiagonal (image, area, 0.6f);
    frame->removeFromDesktop();
}
} // namespace

// The nested filter's own record (its switch, its cutoff) comes back with
// the crusher's state, switched off or on as it was saved; a record whose
// filter child is missing leaves the filter as it is.
TEST_F (BitCrusherTest, TheNestedFilterComesBackAsItWasSaved)
{
    auto settled = [] (InternalPlugin& p)
    {
        return kova::test::runMessageLoopUntil ([&]
        {
            return ! p.isLoading() && ! p.hasRestorePending() && ! p.restoreInProgress.load();
        });
    };
    for (const float switchedOn : { 0.0f, 1.0f })
    {
        SCOPED_TRACE (switchedOn);
        crusher.filter.enabledParam.setPlainValue (switchedOn);
        crusher.filter.freq.setValueNormalised (0.3f, true);
        juce::ValueTree saved ("state");
        crusher.writeStateInto (saved);

        BitCrusherProcessor restored;
        restored.filter.enabledParam.setPlainValue (1.0f - switchedOn);
        restored.loadState (saved);
        ASSERT_TRUE (settled (restored));
        ASSERT_TRUE (settled (restored.filter));
        EXPECT_EQ (restored.filter.enabledParam.getPlainValue(), switchedOn);
        EXPECT_EQ (restored.filterParams[0]->getPlainValue(), switchedOn);
        EXPECT_NEAR (restored.filter.freq.getValue(), 0.3f, 1.0e-4f);

        // The filter's record taken out: the filter keeps its switch.
        auto damaged = saved.createCopy();
        auto session = damaged.getChildWithName (restored.getSanitisedName());
        session.getChildWithName ("filter").removeAllChildren (nullptr);
        restored.filter.enabledParam.setPlainValue (1.0f - switchedOn);
        restored.loadState (damaged);
        ASSERT_TRUE (settled (restored));
        ASSERT_TRUE (settled (restored.filter));
        EXPECT_EQ (restored.filter.enabledParam.getPlainValue(), 1.0f - switchedOn);
    }
}

namespace
{
// The word length cut as a sample-by-sample remainder, the way it reads:
// whole bits truncate the scaled sample (the +0 turns -0 into +0), any
// other sample keeps what the remainder leaves.
float crushedSample (float x, float bits)
{
    const float step = 1.0f / std::pow (2.0f, bits);
    const float scale = std::pow (2.0f, bits);
    return std::abs (x) < 1.0e18f ? std::trunc (x * scale) * step + 0.0f : x - std::fmod (x, step);
}

bool sameOrBothNaN (float a, float b)
{
    return (std::isnan (a) && std::isnan (b)) || kova::test::sameBits (a, b);
}

// juce::Random's generator run backwards one step: the seed whose next
// draw leaves the generator at `after`.
juce::int64 seedBefore (std::uint64_t after)
{
    constexpr std::uint64_t multiplier = 0x5deece66dULL, mask = 0xffffffffffffULL;
    std::uint64_t inverse = multiplier; // Newton's iteration for the inverse modulo 2^64
    for (int i = 0; i < 6; ++i)
        inverse *= 2 - multiplier * inverse;
    return (juce::int64) (((after - 11) * inverse) & mask);
}
} // namespace

// Bits, hold and narrowing against the sample-by-sample form, to the bit,
// at 44.1, 48 and 96 kHz in blocks of 32..8192 (odd ones too), with loud,
// tiny, negative-zero, NaN and infinite samples among a sine.
TEST_F (BitCrusherTest, CrushingIsTheSampleBySampleFormToTheBit)
{
    crusher.noise.setPlainValue (-100.0f);
    const float hostile[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), 5.0e5f, -5.0e5f, 1.0e20f, -3.0e38f,
                              -0.0f, 1.0e-40f, -1.0e-30f, 0.25f, -0.75f, 8388608.0f, 0.999999f };
    // Both roads: eight lanes (where the processor has them) and four.
    for (bool wide : { true, false })
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (int blockSize : { 32, 33, 511, 4097, 8192 })
        {
            crusher.wideNoiseDraws = wide;
            crusher.prepareToPlay (rate, blockSize);
            for (float bits : { 2.0f, 8.0f, 16.0f, 24.0f })
                for (float hold : { 1.0f, 3.0f, 7.0f, 200.0f })
                    for (float spread : { 0.0f, 50.0f, 100.0f })
                    {
                        crusher.bits.setPlainValue (bits);
                        crusher.rateReduction.setPlainValue (hold);
                        crusher.spread.setPlainValue (spread);
                        const float b = crusher.bits.getPlainValue();
                        const int h = (int) crusher.rateReduction.getPlainValue();
                        const float w = crusher.spread.getValue() * 2.0f;
                        ASSERT_EQ (b, bits);

                        juce::AudioBuffer<float> buffer (2, blockSize);
                        for (int c = 0; c < 2; ++c)
                            for (int i = 0; i < blockSize; ++i)
                                buffer.setSample (c, i, (i * 7 + c) % 61 == 5 ? hostile[(size_t) (i + c) % std::size (hostile)]
                                                                               : 0.8f * std::sin (0.01f * (float) i * (float) (c + 1)));
                        std::vector<float> expected[2];
                        for (int c = 0; c < 2; ++c)
                        {
                            auto& e = expected[c];
                            for (int i = 0; i < blockSize; ++i)
                                e.push_back (crushedSample (buffer.getSample (c, i), b));
                            for (int j = 0; j < blockSize; j += h)
                                for (int k = j + 1; k < std::min (blockSize, j + h); ++k)
                                    e[(size_t) k] = e[(size_t) j];
                        }
                        for (int i = 0; i < blockSize; ++i)
                        {
                            const float l = expected[0][(size_t) i], r = expected[1][(size_t) i];
                            const float m = (l + r) * 0.5f, s = (r - l) * 0.5f * w;
                            expected[0][(size_t) i] = m - s;
                            expected[1][(size_t) i] = m + s;
                        }

                        juce::MidiBuffer midi;
                        crusher.processInternal (buffer, midi);
                        int mismatches = 0;
                        for (int c = 0; c < 2; ++c)
                            for (int i = 0; i < blockSize; ++i)
                                mismatches += sameOrBothNaN (buffer.getSample (c, i), expected[c][(size_t) i]) ? 0 : 1;
                        ASSERT_EQ (mismatches, 0) << rate << " Hz, blocks of " << blockSize << ", " << bits << " bits, hold "
                                                  << hold << ", spread " << spread << (wide ? "" : ", four lanes");
                    }
        }
    crusher.wideNoiseDraws = true;
}

// With the noise off (-100 dB) no values are made, but the generator moves
// on exactly as two channels of drawn noise would have moved it (a first
// draw of 0 drawn again included), so the noise after it is the same, and
// the block carries no noise, not even where the left channel it would
// follow is loud.
TEST_F (BitCrusherTest, SilentNoiseMovesTheGeneratorOnAsDrawnNoiseWould)
{
    const juce::int64 seeds[] = { 77, seedBefore (0x1234) };
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (int blockSize : { 32, 33, 511, 4097, 8192 })
            for (auto seed : seeds)
            {
                crusher.prepareToPlay (rate, blockSize);
                crusher.noise.setPlainValue (-100.0f);
                crusher.noiseRandom.setSeed (seed);
                juce::Random reference (seed);

                juce::AudioBuffer<float> buffer (2, blockSize);
                for (int i = 0; i < blockSize; ++i)
                {
                    buffer.setSample (0, i, i % 5 == 2 ? 1.0e5f : 0.5f);
                    buffer.setSample (1, i, -0.25f);
                }
                juce::MidiBuffer midi;
                crusher.processInternal (buffer, midi);

                for (int c = 0; c < 2; ++c)
                    for (int pair = 0; pair < (blockSize + 1) / 2; ++pair)
                    {
                        float u;
                        do
                            u = reference.nextFloat();
                        while (! (u > 1.1754944e-38f));
                        reference.nextFloat();
                    }
                EXPECT_EQ (crusher.noiseRandom.getSeed(), reference.getSeed()) << rate << " Hz, blocks of " << blockSize;
                for (int i = 0; i < blockSize; ++i)
                    ASSERT_EQ (buffer.getSample (1, i), -0.25f) << "the right channel at " << i << ", blocks of " << blockSize;
            }
}

// The noise against Box-Muller written out with juce::Random and the
// standard library: within a millionth of its size (or of 1), in blocks of
// every parity; the generator is left exactly where juce::Random's own draws
// leave it, also past a first draw of 0 (drawn again) and a draw that rounds
// to 1.
TEST_F (BitCrusherTest, NoiseIsBoxMullerOverTheGeneratorsOwnDraws)
{
    crusher.prepareToPlay (48000.0, 8192);
    const auto expectedNoise = [] (juce::Random& random, int n)
    {
        std::vector<float> values ((size_t) n);
        for (int j = 0; j < n; j += 2)
        {
            float u1;
            do
                u1 = random.nextFloat();
            while (! (u1 > 1.1754944e-38f));
            const float u2 = random.nextFloat();
            const float r = std::sqrt (-2.0f * std::log (u1));
            const float a = juce::MathConstants<float>::twoPi * u2;
            values[(size_t) j] = r * std::cos (a);
            if (j + 1 < n)
                values[(size_t) j + 1] = r * std::sin (a);
        }
        return values;
    };

    const std::uint64_t zeroDraw = 0x1234, oneDraw = (0xffffffffULL << 16) | 0x42;
    struct Case
    {
        juce::int64 seed;
        std::vector<int> blocks;
    };
    const Case cases[] = { { 11, { 1, 2, 3, 32, 33, 511, 512, 4097, 8192 } },
                           { seedBefore (zeroDraw), { 5, 8 } },             // the first draw is 0
                           { seedBefore (oneDraw), { 4, 7 } },              // the first draw rounds to 1
                           { seedBefore (seedBefore (oneDraw)), { 3 } } };  // the second one does
    for (const auto& c : cases)
    {
        crusher.noiseRandom.setSeed (c.seed);
        juce::Random reference (c.seed);
        for (int n : c.blocks)
        {
            const auto expected = expectedNoise (reference, n);
            const auto& got = crusher.drawNoise (n);
            double worst = 0.0;
            for (int i = 0; i < n; ++i)
            {
                ASSERT_TRUE (std::isfinite (got[(size_t) i])) << i;
                worst = std::max (worst, std::abs ((double) got[(size_t) i] - expected[(size_t) i])
                                             / std::max (1.0, std::abs ((double) expected[(size_t) i])));
            }
            EXPECT_LT (worst, 1.0e-6) << "seed " << c.seed << ", block of " << n;
            EXPECT_EQ (crusher.noiseRandom.getSeed(), reference.getSeed()) << "seed " << c.seed << ", block of " << n;
        }
    }

    // The noise of many blocks is Gaussian: mean 0, variance 1.
    double sum = 0.0, squares = 0.0;
    const int blocks = 50;
    for (int b = 0; b < blocks; ++b)
        for (float v : crusher.drawNoise (8192))
        {
            sum += v;
            squares += (double) v * v;
        }
    const double count = 8192.0 * blocks;
    EXPECT_NEAR (sum / count, 0.0, 0.01);
    EXPECT_NEAR (squares / count, 1.0, 0.01);
}

// The draws sixteen at a time (where the processor has the lanes) and four
// at a time give the same noise to the bit and leave the generator alike,
// in blocks of every parity, with a first draw of 0 (drawn again) or a draw
// that rounds to 1 early in a block, inside its groups of eight pairs or in
// the rest after them, and for a silent noise's skip.
TEST_F (BitCrusherTest, TheWideAndNarrowDrawsGiveTheSameNoise)
{
    crusher.prepareToPlay (48000.0, 8192);
    const auto before = [] (std::uint64_t draw, int steps)
    {
        auto seed = (juce::int64) draw;
        for (int i = 0; i < steps; ++i)
            seed = seedBefore ((std::uint64_t) seed);
        return seed;
    };
    const std::uint64_t zeroDraw = 0x1234, oneDraw = (0xffffffffULL << 16) | 0x42;
    const juce::int64 seeds[] = { 11, 0, before (zeroDraw, 1), before (zeroDraw, 7), before (zeroDraw, 31),
                                  before (zeroDraw, 33), before (oneDraw, 4), before (oneDraw, 19), before (oneDraw, 36) };
    for (auto seed : seeds)
        for (int n : { 1, 2, 15, 16, 17, 31, 32, 33, 47, 511, 512, 4097, 8192 })
        {
            std::vector<float> noise[2];
            juce::int64 after[2];
            for (int road = 0; road < 2; ++road)
            {
                crusher.wideNoiseDraws = road == 1;
                crusher.noiseRandom.setSeed (seed);
                noise[road] = crusher.drawNoise (n);
                noise[road].resize ((size_t) n);
                after[road] = crusher.noiseRandom.getSeed();
                crusher.noiseRandom.setSeed (seed);
                crusher.skipNoise (n);
                EXPECT_EQ (crusher.noiseRandom.getSeed(), after[road]) << "seed " << seed << ", block of " << n;
            }
            EXPECT_EQ (after[0], after[1]) << "seed " << seed << ", block of " << n;
            for (int i = 0; i < n; ++i)
                ASSERT_TRUE (kova::test::sameBits (noise[0][(size_t) i], noise[1][(size_t) i]))
                    << noise[0][(size_t) i] << " vs " << noise[1][(size_t) i] << ", seed " << seed << ", block of " << n << " at " << i;
        }
    crusher.wideNoiseDraws = true;
}

// The nested filter runs in place where its frame has nothing to do, and
// through its whole frame otherwise (here: a block carrying MIDI, which
// the in-place road declines): both give the same output to the bit, at
// 44.1/48/96 kHz in blocks of 32..8192, through loud, tiny, NaN and
// infinite samples, silence, and jumps of the cutoff, the noise and the
// spread (across 100 %) mid-stream.
TEST_F (BitCrusherTest, TheNestedFilterInPlaceGivesWhatItsWholeFrameGives)
{
    BitCrusherProcessor throughFrame;
    const float hostile[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -1.0e30f, 1.0e30f, 5.0e5f, -0.0f, 1.0e-40f };
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (int blockSize : { 32, 511, 4097, 8192 })
        {
            BitCrusherProcessor* crushers[] = { &crusher, &throughFrame };
            for (auto* c : crushers)
            {
                c->prepareToPlay (rate, blockSize);
                c->noiseRandom.setSeed (5);
                c->stereoizer.seedPhases (9);
                c->noise.setPlainValue (-20.0f);
                c->bits.setPlainValue (12.0f);
                c->spread.setPlainValue (150.0f);
                c->filter.freq.setValueNormalised (0.4f, true);
            }
            // Past the filter's fade-in (its frame's own road) at every size.
            const int blocks = std::max (12, 3 * 4096 / blockSize);
            for (int block = 0; block < blocks; ++block)
            {
                if (block == blocks / 3)
                    for (auto* c : crushers)
                    {
                        c->filter.freq.setValueNormalised (0.8f, true);
                        c->spread.setPlainValue (60.0f);
                    }
                if (block == 2 * blocks / 3)
                    for (auto* c : crushers)
                    {
                        c->noise.setPlainValue (0.0f);
                        c->spread.setPlainValue (200.0f);
                    }
                juce::AudioBuffer<float> buffers[2] = { juce::AudioBuffer<float> (2, blockSize), juce::AudioBuffer<float> (2, blockSize) };
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < blockSize; ++i)
                    {
                        const float v = block == blocks / 2 ? 0.0f
                                      : (i * 13 + ch + block) % 97 == 3 ? hostile[(size_t) (i + block) % std::size (hostile)]
                                                                        : 0.6f * std::sin (0.02f * (float) (i + block * blockSize) * (float) (ch + 1));
                        buffers[0].setSample (ch, i, v);
                        buffers[1].setSample (ch, i, v);
                    }
                juce::MidiBuffer none, clock;
                clock.addEvent (juce::MidiMessage::midiClock(), 0);
                crusher.processInternal (buffers[0], none);
                throughFrame.processInternal (buffers[1], clock);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < blockSize; ++i)
                        ASSERT_TRUE (sameOrBothNaN (buffers[0].getSample (ch, i), buffers[1].getSample (ch, i)))
                            << rate << " Hz, blocks of " << blockSize << ", block " << block << ", channel " << ch << " at " << i;
            }
        }
}
