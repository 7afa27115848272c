#include <gtest/gtest.h>

#include "services/MySharedData.h"
#include "support/SameBits.h"
#include "support/TestEnvironment.h"
#include "synth/KovaAP.h"
#include "app/PluginFactory.h"

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

// A host may hand a fresh synth any parameter values, prepare it at any rate
// and block size and play it without a note: whatever comes out must be
// finite, never louder than +12 dBFS, and the same for every instance.
// The synth is made as the VST3 makes it, without an input, and played the
// way JUCE's VST3 wrapper plays it: the buffer is a scratch buffer that
// nobody clears, holding garbage at first and then the last block's output.

namespace
{
constexpr float loudest = 4.0f;

struct Rendered
{
    std::vector<float> samples; // both channels, one block after the other
    float peak = 0.0f;          // the largest finite magnitude
    long long firstBad = -1;    // the first sample that is not finite or beyond `loudest`
};

// Sets the wrapper type a plug-in's entry point would while a synth is made.
struct ScopedWrapperType
{
    explicit ScopedWrapperType (juce::AudioProcessor::WrapperType type)
        : previous (juce::PluginHostType::jucePlugInClientCurrentWrapperType)
    {
        juce::PluginHostType::jucePlugInClientCurrentWrapperType = type;
    }
    ~ScopedWrapperType() { juce::PluginHostType::jucePlugInClientCurrentWrapperType = previous; }
    const juce::AudioProcessor::WrapperType previous;
};

// A fresh synth as the VST3 makes it; `seed` < 0 keeps its defaults, any
// other seed gives every host parameter a value drawn from it.
std::unique_ptr<juce::AudioProcessor> kovaAPOutputBoundsMakeSynth (int seed)
{
    const ScopedWrapperType asVst3 (juce::AudioProcessor::wrapperType_VST3);
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    if (seed >= 0)
    {
        juce::Random random (seed);
        for (auto* parameter : processor->getParameters())
            parameter->setValueNotifyingHost (random.nextFloat());
    }
    return processor;
}

// The scratch buffer's first contents: large values of either sign, some of
// them not finite.
void fillWithGarbage (juce::AudioBuffer<float>& buffer)
{
    juce::Random random (45);
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const int pick = random.nextInt (64);
            buffer.setSample (c, i, pick == 0 ? std::numeric_limits<float>::quiet_NaN()
                                  : pick == 1 ? std::numeric_limits<float>::infinity()
                                              : (random.nextFloat() - 0.5f) * std::pow (10.0f, (float) random.nextInt (38)));
        }
}

// Plays numSamples without a note, or with one at `noteAt`.
Rendered renderProcessor (juce::AudioProcessor& processor, double rate, int blockSize, int numSamples, int noteAt = -1)
{
    processor.setPlayConfigDetails (0, 2, rate, blockSize);
    processor.prepareToPlay (rate, blockSize);

    Rendered r;
    r.samples.reserve (2 * (size_t) numSamples);
    juce::AudioBuffer<float> buffer (2, blockSize);
    fillWithGarbage (buffer);
    juce::MidiBuffer midi;
    for (int start = 0; start < numSamples; start += blockSize)
    {
        midi.clear();
        if (noteAt >= start && noteAt < start + blockSize)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), noteAt - start);
        processor.processBlock (buffer, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
            {
                const float x = buffer.getSample (c, i);
                if (r.firstBad < 0 && ! (std::abs (x) <= loudest))
                    r.firstBad = start + i;
                if (std::isfinite (x))
                    r.peak = std::max (r.peak, std::abs (x));
                r.samples.push_back (x);
            }
    }
    return r;
}

class KovaAPOutputBoundsTest : public ::testing::Test
{
protected:
    kova::test::ScopedDataFolders folders;
    std::shared_ptr<MySharedData> shared = getSharedData();
};
} // namespace

// Every seed at every rate and block size, within the first 50 ms (the
// fade-in after preparation, which mixes in what the buffer held): finite,
// bounded, and silent, as no note plays. Each seed gets a fresh synth per
// rate, which a host then prepares again for each block size (as hosts do
// when the size changes); which size comes first turns with the seed.
TEST_F (KovaAPOutputBoundsTest, RandomParametersWithoutANoteStaySilent)
{
    const int blocks[] = { 32, 512, 8192 };
    int failures = 0, renders = 0;
    for (int seed = 0; seed < 24; ++seed)
        for (const double rate : { 44100.0, 48000.0, 96000.0 })
        {
            auto synth = kovaAPOutputBoundsMakeSynth (seed);
            for (int k = 0; k < 3; ++k)
            {
                const int block = blocks[(seed + k) % 3];
                if (rate == 48000.0 && block != 512)
                    continue;
                const auto r = renderProcessor (*synth, rate, block, juce::jmax (block, 2048));
                ++renders;
                EXPECT_LT (r.firstBad, 0) << "seed " << seed << ", " << rate << " Hz, " << block
                                          << "-sample blocks: sample " << r.firstBad << ", finite peak " << r.peak;
                EXPECT_LT (r.peak, 1.0e-6f) << "seed " << seed << ", " << rate << " Hz, " << block << "-sample blocks";
                failures += r.firstBad >= 0 || ! (r.peak < 1.0e-6f) ? 1 : 0;
            }
        }
    EXPECT_EQ (failures, 0) << "of " << renders;
}

// Two fresh instances given the same values and the same blocks play the
// same samples, bit for bit, before and after a note: nothing depends on
// memory left uninitialised. Every sample stays within bounds.
TEST_F (KovaAPOutputBoundsTest, TwoFreshInstancesPlayTheSameBits)
{
    for (int seed = -1; seed < 12; ++seed)
    {
        auto first = kovaAPOutputBoundsMakeSynth (seed);
        auto second = kovaAPOutputBoundsMakeSynth (seed);
        const auto a = renderProcessor (*first, 48000.0, 512, 8192, 4096);
        const auto b = renderProcessor (*second, 48000.0, 512, 8192, 4096);
        ASSERT_EQ (a.samples.size(), b.samples.size());
        long long differ = -1;
        for (size_t i = 0; i < a.samples.size() && differ < 0; ++i)
            if (! kova::test::sameBits (a.samples[i], b.samples[i]))
                differ = (long long) i;
        EXPECT_LT (differ, 0) << "seed " << seed << ": first differing sample";
        EXPECT_LT (a.firstBad, 0) << "seed " << seed << ": sample " << a.firstBad;
    }
}

// The defaults before their first note, at a short and a long block.
TEST_F (KovaAPOutputBoundsTest, TheDefaultsAreSilentBeforeTheirFirstNote)
{
    for (const int block : { 512, 8192 })
        for (const double rate : { 44100.0, 48000.0, 96000.0 })
        {
            auto synth = kovaAPOutputBoundsMakeSynth (-1);
            const auto r = renderProcessor (*synth, rate, block, 16384);
            EXPECT_LT (r.firstBad, 0) << rate << " Hz, " << block << "-sample blocks";
            EXPECT_LT (r.peak, 1.0e-6f) << rate << " Hz, " << block << "-sample blocks";
        }
}
