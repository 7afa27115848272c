#include <gtest/gtest.h>

#include "effects/dynamics/MultiBandEQProcessor.h"
#include "effects/dynamics/MultiBandEQ_UI.h"
#include "support/ComponentTestSupport.h"
#include "support/SineLevel.h"
#include "support/Snapshot.h"
#include "support/TestEnvironment.h"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
constexpr double multiBandEQProcessorRate = 48000.0;
constexpr int multiBandEQProcessorBlockSize = 480;

class MultiBandEQTest : public ::testing::Test
{
protected:
    void SetUp() override { eq.prepareToPlay (multiBandEQProcessorRate, multiBandEQProcessorBlockSize); }

    double levelDb (double frequency) { return kova::test::sineLevelDb (eq, multiBandEQProcessorRate, multiBandEQProcessorBlockSize, frequency); }

    // One band at `dB`, the others at the bottom of the range.
    void only (MidiParam& band, float dB = 0.0f)
    {
        for (auto* gain : { &eq.low, &eq.mid, &eq.midHi, &eq.hi })
            gain->setPlainValue (gain == &band ? dB : -80.0f);
    }

    kova::test::ScopedDataFolders folders;
    MultiBandEQProcessor eq;
};

TEST_F (MultiBandEQTest, SplitsFollowTheFrequenciesAndStayInOrder)
{
    struct Case { float lo, hi, f, h, g; };
    for (const auto& c : { Case { 200.0f, 8000.0f, 200.0f, 1264.9f, 8000.0f },
                           Case { 9000.0f, 500.0f, 9000.0f, 9005.0f, 9010.0f }, // Lo above Hi
                           Case { 5.0f, 30000.0f, 20.0f, 632.5f, 20000.0f },
                           Case { 19000.0f, 19500.0f, 18000.0f, 18734.9f, 19500.0f } })
    {
        SCOPED_TRACE (juce::String (c.lo) + " / " + juce::String (c.hi));
        const auto splits = MultiBandEQProcessor::splitsFor (c.lo, c.hi);
        EXPECT_NEAR (splits.low, c.f, 0.01f);
        EXPECT_NEAR (splits.middle, c.h, 0.1f);
        EXPECT_NEAR (splits.high, c.g, 0.01f);
    }
}

TEST_F (MultiBandEQTest, AtZeroDecibelsTheBandsSumFlat)
{
    ASSERT_EQ (eq.mix.getValue(), 1.0f);
    for (double f : { 40.0, 150.0, 200.0, 400.0, 1265.0, 3000.0, 8000.0, 12000.0, 18000.0 })
        EXPECT_NEAR (levelDb (f), 0.0, 0.1) << f;
}

TEST_F (MultiBandEQTest, EachBandIsHalfAmplitudeAtItsCrossovers)
{
    // A fourth-order Linkwitz-Riley band is 6 dB down at its split.
    struct Case { MidiParam* band; double frequency, expected; };
    for (const auto& c : { Case { &eq.low, 200.0, -6.0 }, Case { &eq.low, 50.0, 0.0 },
                           Case { &eq.hi, 8000.0, -6.0 }, Case { &eq.hi, 16000.0, 0.0 },
                           Case { &eq.mid, 200.0, -6.0 }, Case { &eq.midHi, 8000.0, -6.0 },
                           // 24 dB per octave above F, and the middle split's own slope
                           Case { &eq.low, 1000.0, -58.1 } })
    {
        SCOPED_TRACE (c.band->getName (20) + " at " + juce::String (c.frequency));
        only (*c.band);
        EXPECT_NEAR (levelDb (c.frequency), c.expected, 0.6);
    }

    // "Freq Lo" above "Freq Hi": the high split goes 10 Hz above the low one
    // and the middle split between them, so Low and Hi each pass two
    // crossovers there (-12 dB); an octave below, Mid is 24 dB down or more.
    eq.freqLo.setPlainValue (9000.0f);
    eq.freqHi.setPlainValue (500.0f);
    eq.prepareToPlay (multiBandEQProcessorRate, multiBandEQProcessorBlockSize);
    only (eq.hi);
    EXPECT_NEAR (levelDb (9010.0), -12.0, 0.6);
    only (eq.low);
    EXPECT_NEAR (levelDb (9000.0), -12.0, 0.6);
    only (eq.mid);
    EXPECT_LT (levelDb (4500.0), -24.0);
}

TEST_F (MultiBandEQTest, GainsActOnTheirBandsOnly)
{
    for (auto* gain : { &eq.low, &eq.mid, &eq.midHi, &eq.hi })
        gain->setPlainValue (-80.0f);
    for (double f : { 50.0, 1265.0, 15000.0 })
        EXPECT_NEAR (levelDb (f), -80.0, 0.5) << f;

    for (auto* gain : { &eq.low, &eq.mid, &eq.midHi, &eq.hi })
        gain->setPlainValue (0.0f);
    eq.low.setPlainValue (6.0f);
    EXPECT_NEAR (levelDb (40.0), 6.0, 0.2);
    EXPECT_NEAR (levelDb (3000.0), 0.0, 0.2);
}

TEST_F (MultiBandEQTest, AGainChangeArrivesAfterTwentyMilliseconds)
{
    ASSERT_EQ (eq.getRampLength(), 960);
    juce::AudioBuffer<float> buffer (2, multiBandEQProcessorBlockSize);
    juce::MidiBuffer midi;
    buffer.clear();
    eq.processBlock (buffer, midi);
    ASSERT_FLOAT_EQ (eq.getCurrentBandGain (0), 1.0f);

    eq.low.setPlainValue (-80.0f);
    eq.processBlock (buffer, midi);
    EXPECT_NEAR (eq.getCurrentBandGain (0), 0.5f * (1.0f + 1.0e-4f), 1.0e-4f); // halfway
    eq.processBlock (buffer, midi);
    EXPECT_NEAR (eq.getCurrentBandGain (0), 1.0e-4f, 1.0e-7f);
}

// The frame keeps damaged samples out, but a crossover run directly (as the
// nesting effects run it) must not stay silent after one: its sections
// start again from rest at the end of the block.
TEST_F (MultiBandEQTest, TheCrossoverComesBackAfterANonFiniteSample)
{
    juce::AudioBuffer<float> buffer (2, multiBandEQProcessorBlockSize);
    juce::MidiBuffer midi;
    auto sineBlock = [&]
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < multiBandEQProcessorBlockSize; ++i)
                buffer.setSample (c, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 1000.0 * i / multiBandEQProcessorRate));
    };
    for (float damage : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        sineBlock();
        buffer.setSample (0, 10, damage);
        eq.processInternal (buffer, midi);
        for (int b = 0; b < 20; ++b) // the crossover's ringing settles
        {
            sineBlock();
            eq.processInternal (buffer, midi);
        }
        for (int c = 0; c < 2; ++c)
        {
            const float rms = buffer.getRMSLevel (c, 0, multiBandEQProcessorBlockSize);
            EXPECT_NEAR (juce::Decibels::gainToDecibels (rms), juce::Decibels::gainToDecibels (0.5f / std::sqrt (2.0f)), 0.5f) << c;
        }
    }
}

TEST_F (MultiBandEQTest, AMonoBlockPassesUntouched)
{
    juce::AudioBuffer<float> mono (1, multiBandEQProcessorBlockSize);
    for (int i = 0; i < multiBandEQProcessorBlockSize; ++i)
        mono.setSample (0, i, (float) std::sin (0.01 * i));
    juce::AudioBuffer<float> original (mono);
    juce::MidiBuffer midi;
    eq.low.setPlainValue (-80.0f);
    eq.processInternal (mono, midi);
    for (int i = 0; i < multiBandEQProcessorBlockSize; ++i)
        ASSERT_EQ (mono.getSample (0, i), original.getSample (0, i)) << i;
}

// The first component of type T in a tree, depth first.
template <typename T>
T* findChild (juce::Component& parent)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* found = dynamic_cast<T*> (child))
            return found;
        if (auto* found = findChild<T> (*child))
            return found;
    }
    return nullptr;
}

TEST_F (MultiBandEQTest, TheEditorShowsTheSpectrumAboveFourGainKnobs)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_FAIL() << "window tests need a display: run them under xvfb-run";
    std::unique_ptr<juce::AudioProcessorEditor> frame (eq.createEditor());
    auto* editor = findChild<MultiBandEQ_UI> (*frame);
    ASSERT_NE (editor, nullptr);
    ASSERT_EQ (editor->getKnobs().size(), 4);
    EXPECT_EQ (editor->getWidth(), 450);
    EXPECT_EQ (editor->getScope().getBounds(), juce::Rectangle<int> (0, 0, 450, 137));
    const char* names[] = { "Low", "Mid", "Mid Hi", "Hi" };
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_EQ (editor->getKnobs()[k]->getParameter()->getName (20), names[k]);
        EXPECT_EQ (editor->getKnobs()[k]->getBounds(), juce::Rectangle<int> (k * 112, 141, 112, 108)) << k;
    }

    // Noise through the equaliser, its top band cut, until the scope shows a
    // curve: a column on the left lit higher than one on the far right.
    eq.hi.setPlainValue (-80.0f);
    juce::Random random (7);
    juce::AudioBuffer<float> buffer (2, multiBandEQProcessorBlockSize);
    juce::MidiBuffer midi;
    auto& scope = editor->getScope();
    const auto litRows = [&] (const juce::Image& image, int x)
    {
        const auto base = image.getPixelAt (2, 2);
        int count = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            count += std::abs (image.getPixelAt (x, y).getBrightness() - base.getBrightness()) > 0.05f ? 1 : 0;
        return count;
    };
    ASSERT_TRUE (kova::test::runMessageLoopUntil ([&]
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < multiBandEQProcessorBlockSize; ++i)
                buffer.setSample (c, i, 0.5f * (random.nextFloat() - 0.5f));
        eq.processBlock (buffer, midi);
        const auto image = kova::test::render (scope);
        return litRows (image, 150) > litRows (image, 440) + 10;
    }));
    kova::test::snapshot (*frame);
}
} // namespace

// The sections are tuned only when their splits move. Whatever the road to a
// setting (a sweep that has ended, a second preparation at another multiBandEQProcessorRate,
// damaged input on the way), the output is bit for bit that of an instance
// set there from the start.
TEST (MultiBandEQTuning, TheOutputIsThatOfAnInstanceTunedFromTheStart)
{
    kova::test::ScopedDataFolders folders;
    struct Case
    {
        double rate;
        int block;
    };
    const Case cases[] { { 44100.0, 32 }, { 48000.0, 512 }, { 96000.0, 8192 } };

    const auto noise = [] (juce::AudioBuffer<float>& buffer, juce::int64 seed)
    {
        juce::Random random (seed);
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (c, i, random.nextFloat() - 0.5f);
    };

    for (const auto& c : cases)
    {
        juce::MidiBuffer midi;
        MultiBandEQProcessor reference, travelled;
        for (auto* eq : { &reference, &travelled })
            eq->mid.setPlainValue (-12.0f);

        reference.freqLo.setPlainValue (700.0f);
        reference.freqHi.setPlainValue (3000.0f);
        reference.prepareToPlay (c.rate, c.block);

        // Another multiBandEQProcessorRate first, then a sweep over silence (the sections stay
        // at rest) that ends long before the compared blocks.
        travelled.prepareToPlay (c.rate == 96000.0 ? 44100.0 : 96000.0, c.block);
        travelled.prepareToPlay (c.rate, c.block);
        juce::AudioBuffer<float> buffer (2, c.block);
        for (int i = 0; i < 3; ++i)
        {
            buffer.clear();
            buffer.setSample (0, 0, std::numeric_limits<float>::quiet_NaN());
            buffer.setSample (1, 1, std::numeric_limits<float>::infinity());
            travelled.processBlock (buffer, midi);
        }
        travelled.freqLo.setPlainValue (700.0f);
        travelled.freqHi.setPlainValue (3000.0f);
        const int sweepBlocks = (int) (c.rate * 0.05) / c.block + 2;
        for (int i = 0; i < sweepBlocks; ++i)
        {
            buffer.clear();
            travelled.processBlock (buffer, midi);
        }
        // The reference sees as many blocks of silence, so that whatever the
        // frame does on its first blocks is behind both.
        for (int i = 0; i < sweepBlocks + 3; ++i)
        {
            buffer.clear();
            reference.processBlock (buffer, midi);
        }

        for (int i = 0; i < 4; ++i)
        {
            juce::AudioBuffer<float> a (2, c.block), b (2, c.block);
            noise (a, 7 + i);
            b.makeCopyOf (a);
            reference.processBlock (a, midi);
            travelled.processBlock (b, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int s = 0; s < c.block; ++s)
                    ASSERT_EQ (a.getSample (ch, s), b.getSample (ch, s)) << c.rate << " " << c.block << " " << ch << " " << s;
        }
    }
}

// The block split (what the multiband compressor runs) does each sample's
// sections as splitSample does: every band of every channel has the same
// bits, for blocks of any length (four-sample groups and the samples left
// over), from whatever state the previous block left, and through damaged
// and extreme input; with 256-bit registers (where the processor has them)
// and with 128-bit ones.
TEST (MultiBandEQSplit, ABlockSplitsAsSampleBySampleDoes)
{
    kova::test::ScopedDataFolders folders;
    const int blocks[] = { 1, 3, 4, 7, 8, 9, 32, 40, 41, 513, 8192 };
    for (bool wide : { true, false })
    for (double sampleRate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (wide ? "wide registers" : "128-bit registers");
        MultiBandEQProcessor bySample, byBlock;
        byBlock.setWideRegisters (wide);
        for (auto* eq : { &bySample, &byBlock })
        {
            eq->freqLo.setPlainValue (sampleRate == 44100.0 ? 120.0f : 900.0f);
            eq->freqHi.setPlainValue (sampleRate == 96000.0 ? 30000.0f : 5000.0f);
            eq->prepareToPlay (sampleRate, 8192);
        }

        juce::Random random (7);
        std::vector<float> left, right;
        std::array<std::vector<float>, 8> bands;
        int mismatches = 0, checked = 0;
        for (int round = 0; round < 3; ++round)
            for (int n : blocks)
            {
                left.resize ((size_t) n);
                right.resize ((size_t) n);
                for (int i = 0; i < n; ++i)
                {
                    left[(size_t) i] = random.nextFloat() - 0.5f;
                    right[(size_t) i] = random.nextFloat() * 2.0f - 1.0f;
                }
                // Extremes the frame lets through: near +120 dBFS, denormals, exact zeros.
                if (n > 5)
                {
                    left[2] = 1.0e6f;
                    right[3] = -1.0e6f;
                    left[4] = 1.0e-40f;
                    right[4] = 0.0f;
                }
                float* outputs[8];
                for (size_t b = 0; b < 8; ++b)
                {
                    bands[b].assign ((size_t) n, -1.0f);
                    outputs[b] = bands[b].data();
                }
                byBlock.splitBlock (left.data(), right.data(), n, outputs);
                for (int i = 0; i < n; ++i)
                {
                    const auto l = bySample.splitSample (left[(size_t) i], 0);
                    const auto r = bySample.splitSample (right[(size_t) i], 1);
                    for (size_t b = 0; b < 4; ++b)
                    {
                        mismatches += std::memcmp (&l[b], &bands[2 * b][(size_t) i], sizeof (float)) != 0 ? 1 : 0;
                        mismatches += std::memcmp (&r[b], &bands[2 * b + 1][(size_t) i], sizeof (float)) != 0 ? 1 : 0;
                        checked += 2;
                    }
                }
                byBlock.recoverCrossover();
                bySample.recoverCrossover();
            }
        EXPECT_EQ (mismatches, 0) << "of " << checked << " band samples at " << sampleRate << " Hz";

        // The same one left and right: the block split takes one pointer twice.
        std::vector<float> mono (64);
        for (auto& x : mono)
            x = random.nextFloat() - 0.5f;
        float* outputs[8];
        for (size_t b = 0; b < 8; ++b)
        {
            bands[b].assign (mono.size(), 0.0f);
            outputs[b] = bands[b].data();
        }
        MultiBandEQProcessor fresh;
        fresh.setWideRegisters (wide);
        fresh.prepareToPlay (sampleRate, 64);
        fresh.splitBlock (mono.data(), mono.data(), (int) mono.size(), outputs);
        int monoMismatches = 0;
        for (size_t b = 0; b < 8; b += 2)
            monoMismatches += std::memcmp (bands[b].data(), bands[b + 1].data(), mono.size() * sizeof (float)) != 0 ? 1 : 0;
        EXPECT_EQ (monoMismatches, 0) << sampleRate << " Hz";
    }
}

// A block while no gain or split moves weighs the split's bands as they come
// out: the output has the bits of splitting sample by sample and summing the
// weighed bands, band 0 first, for any settings, rate and block length (the
// samples in fours and the ones left over). Damaged input through the frame
// leaves nothing stuck.
TEST (MultiBandEQSplit, ASteadyBlockWeighsTheBandsAsSampleBySampleDoes)
{
    kova::test::ScopedDataFolders folders;
    struct Setting
    {
        float low, mid, midHi, hi, freqLo, freqHi;
    };
    const Setting settings[] = { { 0.0f, 0.0f, 0.0f, 0.0f, 200.0f, 8000.0f },
                                 { -80.0f, 6.0f, -12.0f, 3.0f, 120.0f, 5000.0f },
                                 { 6.0f, -80.0f, 0.0f, -80.0f, 9000.0f, 500.0f },
                                 { -3.0f, -6.0f, 6.0f, 0.0f, 5.0f, 30000.0f } };
    for (const auto& setting : settings)
        for (double sampleRate : { 44100.0, 48000.0, 96000.0 })
            for (int block : { 32, 33, 482, 1023, 8192 })
            {
                SCOPED_TRACE (juce::String (setting.low) + " dB low, " + juce::String (sampleRate) + " Hz, blocks of " + juce::String (block));
                MultiBandEQProcessor byBlock, bySample;
                for (auto* eq : { &byBlock, &bySample })
                {
                    eq->low.setPlainValue (setting.low);
                    eq->mid.setPlainValue (setting.mid);
                    eq->midHi.setPlainValue (setting.midHi);
                    eq->hi.setPlainValue (setting.hi);
                    eq->freqLo.setPlainValue (setting.freqLo);
                    eq->freqHi.setPlainValue (setting.freqHi);
                    eq->prepareToPlay (sampleRate, block);
                }
                float gains[4];
                for (int g = 0; g < 4; ++g)
                    gains[g] = bySample.getCurrentBandGain (g);

                juce::Random random (3);
                juce::AudioBuffer<float> buffer (2, block);
                juce::MidiBuffer midi;
                int mismatches = 0;
                for (int k = 0; k < 3; ++k)
                {
                    for (int c = 0; c < 2; ++c)
                        for (int i = 0; i < block; ++i)
                            buffer.setSample (c, i, random.nextFloat() - 0.5f);
                    std::vector<float> expected (2 * (size_t) block);
                    for (int i = 0; i < block; ++i)
                        for (int c = 0; c < 2; ++c)
                        {
                            const auto b = bySample.splitSample (buffer.getSample (c, i), c);
                            expected[2 * (size_t) i + (size_t) c] = b[0] * gains[0] + b[1] * gains[1] + b[2] * gains[2] + b[3] * gains[3];
                        }
                    bySample.recoverCrossover();
                    byBlock.processInternal (buffer, midi);
                    for (int i = 0; i < block; ++i)
                        for (int c = 0; c < 2; ++c)
                        {
                            const float got = buffer.getSample (c, i);
                            mismatches += std::memcmp (&got, &expected[2 * (size_t) i + (size_t) c], sizeof (float)) != 0 ? 1 : 0;
                        }
                }
                EXPECT_EQ (mismatches, 0) << "of " << 6 * block << " samples";

                // Through the frame: a NaN, an infinity and a huge sample, then plain noise.
                MultiBandEQProcessor damaged;
                damaged.low.setPlainValue (setting.low);
                damaged.prepareToPlay (sampleRate, block);
                double energy = 0.0;
                for (int k = 0; k < juce::jmax (4, (int) (0.4 * sampleRate) / block); ++k)
                {
                    for (int c = 0; c < 2; ++c)
                        for (int i = 0; i < block; ++i)
                            buffer.setSample (c, i, 0.5f * (random.nextFloat() - 0.5f));
                    if (k == 1)
                    {
                        buffer.setSample (0, 0, std::numeric_limits<float>::quiet_NaN());
                        buffer.setSample (1, block - 1, -std::numeric_limits<float>::infinity());
                        buffer.setSample (0, block / 2, 1.0e30f);
                    }
                    damaged.processBlock (buffer, midi);
                    energy = 0.0;
                    for (int c = 0; c < 2; ++c)
                        for (int i = 0; i < block; ++i)
                        {
                            ASSERT_TRUE (std::isfinite (buffer.getSample (c, i))) << "block " << k;
                            energy += (double) buffer.getSample (c, i) * buffer.getSample (c, i);
                        }
                }
                EXPECT_GT (energy / (2.0 * block), 1.0e-4) << "the damage left nothing stuck";
            }
}

// The three-band split (the multiband compressor's) is the four-band one
// with its two middle bands summed, Mid first, to the bit: for blocks of any
// length and from whatever state the block before left. Its answer says
// whether every band sample lies within the bound it was given, as a plain
// look at the bands does (bounds that some blocks cross and some do not).
TEST (MultiBandEQSplit, TheThreeBandSplitJoinsTheMiddleBands)
{
    kova::test::ScopedDataFolders folders;
    for (double sampleRate : { 44100.0, 48000.0, 96000.0 })
    {
        MultiBandEQProcessor four, three;
        for (auto* eq : { &four, &three })
            eq->prepareToPlay (sampleRate, 8192);
        juce::Random random (9);
        int mismatches = 0, checked = 0, within = 0, beyond = 0;
        for (int n : { 1, 3, 32, 33, 513, 8192, 5, 31, 64, 511 })
        {
            const float bound = n < 32 ? 0.3f : n % 2 == 0 ? 1.1f : 0.8f;
            std::vector<float> left ((size_t) n), right ((size_t) n);
            for (int i = 0; i < n; ++i)
            {
                left[(size_t) i] = random.nextFloat() - 0.5f;
                right[(size_t) i] = random.nextFloat() * 2.0f - 1.0f;
            }
            std::array<std::vector<float>, 8> bands;
            std::array<std::vector<float>, 6> joined;
            float* fourOut[8];
            float* threeOut[6];
            for (size_t b = 0; b < 8; ++b)
                fourOut[b] = (bands[b] = std::vector<float> ((size_t) n, -1.0f)).data();
            for (size_t b = 0; b < 6; ++b)
                threeOut[b] = (joined[b] = std::vector<float> ((size_t) n, -1.0f)).data();
            four.splitBlock (left.data(), right.data(), n, fourOut);
            const bool answer = three.splitThreeBlock (left.data(), right.data(), n, threeOut, bound);
            bool allWithin = true;
            for (const auto& band : joined)
                for (float x : band)
                    allWithin = allWithin && std::abs (x) <= bound;
            EXPECT_EQ (answer, allWithin) << n << " samples, bound " << bound << " at " << sampleRate << " Hz";
            (allWithin ? within : beyond) += 1;
            for (int i = 0; i < n; ++i)
                for (size_t c = 0; c < 2; ++c)
                {
                    const float expected[3] = { bands[c][(size_t) i], bands[2 + c][(size_t) i] + bands[4 + c][(size_t) i],
                                                bands[6 + c][(size_t) i] };
                    for (size_t b = 0; b < 3; ++b)
                        mismatches += std::memcmp (&expected[b], &joined[2 * b + c][(size_t) i], sizeof (float)) != 0 ? 1 : 0;
                    checked += 3;
                }
        }
        EXPECT_EQ (mismatches, 0) << "of " << checked << " at " << sampleRate << " Hz";
        EXPECT_GT (within, 0) << "no block stayed within its bound";
        EXPECT_GT (beyond, 0) << "no block crossed its bound";
    }
}
