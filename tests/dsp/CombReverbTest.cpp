#include <gtest/gtest.h>

#include "dsp/CombReverb.h"
#include "support/AllocationCounter.h"
#include "support/SameBits.h"

#include <cmath>
#include <limits>
#include <vector>

// The engine must give exactly what juce::Reverb, stepped sample by sample,
// gives for the same input and settings: every rate, block length, setting
// and settings change mid-stream.
namespace
{
using Parameters = CombReverb::Parameters;

struct Stereo
{
    std::vector<float> left, right;
};

// Noise with silences and a loud burst, so the combs fill, ring and decay.
Stereo makeInput (int total, unsigned seed)
{
    Stereo in { std::vector<float> ((size_t) total), std::vector<float> ((size_t) total) };
    juce::Random random ((juce::int64) seed);
    for (int i = 0; i < total; ++i)
    {
        const bool quiet = (i / 3000) % 3 == 2;
        const float level = i > total / 2 && i < total / 2 + 200 ? 4.0f : 0.5f;
        in.left[(size_t) i] = quiet ? 0.0f : level * (random.nextFloat() - 0.5f);
        in.right[(size_t) i] = quiet ? 0.0f : level * (random.nextFloat() - 0.5f);
    }
    return in;
}

Parameters makeParameters (float room, float damp, float wet, float dry, float width, float freeze)
{
    Parameters p;
    p.roomSize = room;
    p.damping = damp;
    p.wetLevel = wet;
    p.dryLevel = dry;
    p.width = width;
    p.freezeMode = freeze;
    return p;
}

// Runs both engines over the input in blocks of `block`, switching to the
// second settings at `switchAt`; returns the number of samples that differ
// in their bits and the first one that does.
struct Difference
{
    int count = 0, first = -1;
};

// How the engine's combs and all-passes run: wide where the processor can,
// four-wide, or switching between the two at every block (both ways must
// leave the lines as the other expects them).
enum class Width
{
    wide,
    fourWide,
    alternating
};

Difference compare (double rate, int block, const Parameters& first, const Parameters& second, int switchAt,
                    const Stereo& input, Width width)
{
    juce::Reverb reference;
    CombReverb engine;
    engine.wideRegistersEnabled = width != Width::fourWide;
    reference.setSampleRate (rate);
    engine.setSampleRate (rate);
    reference.setParameters (first);
    engine.setParameters (first);

    Stereo a = input, b = input;
    const int total = (int) input.left.size();
    Difference difference;
    for (int start = 0; start < total; start += block)
    {
        const int n = std::min (block, total - start);
        if (start <= switchAt && switchAt < start + n)
        {
            reference.setParameters (second);
            engine.setParameters (second);
        }
        reference.processStereo (a.left.data() + start, a.right.data() + start, n);
        if (width == Width::alternating)
            engine.wideRegistersEnabled = (start / block) % 3 != 1;
        // Every other block from the input into separate output blocks.
        if ((start / block) % 2 == 0)
        {
            engine.processStereo (b.left.data() + start, b.right.data() + start, n);
        }
        else
        {
            const std::vector<float> inL (b.left.begin() + start, b.left.begin() + start + n);
            const std::vector<float> inR (b.right.begin() + start, b.right.begin() + start + n);
            std::fill (b.left.begin() + start, b.left.begin() + start + n, -1.0f);
            std::fill (b.right.begin() + start, b.right.begin() + start + n, -1.0f);
            engine.processStereo (inL.data(), inR.data(), b.left.data() + start, b.right.data() + start, n);
        }
    }
    for (int i = 0; i < total; ++i)
        if (! kova::test::sameBits (a.left[(size_t) i], b.left[(size_t) i])
            || ! kova::test::sameBits (a.right[(size_t) i], b.right[(size_t) i]))
        {
            if (difference.count++ == 0)
                difference.first = i;
        }
    return difference;
}
} // namespace

TEST (CombReverbTest, GivesTheReferenceBitsAtEveryRateBlockAndSetting)
{
    const Parameters settings[] = {
        Parameters(),                                    // JUCE's defaults: dry and wet
        makeParameters (0.5f, 0.5f, 1.0f, 0.0f, 1.0f, 0.0f), // as the Reverb effect starts
        makeParameters (0.95f, 0.1f, 1.0f, 0.0f, 0.3f, 0.0f),
        makeParameters (0.2f, 1.3f, 0.7f, 0.2f, 0.0f, 0.0f), // damping past 1, as at high rates
        makeParameters (0.6f, 0.4f, 1.0f, 0.0f, 0.8f, 1.0f), // frozen
    };
    struct Case
    {
        double rate;
        int block;
    };
    const Case cases[] = { { 44100.0, 32 }, { 44100.0, 512 }, { 48000.0, 33 }, { 48000.0, 257 },
                           { 48000.0, 8192 }, { 96000.0, 1000 }, { 96000.0, 4093 }, { 8000.0, 77 },
                           { 44100.0, 1 }, { 48000.0, 31 }, { 96000.0, 511 },
                           // All-passes shorter than eight samples.
                           { 1500.0, 64 } };

    for (const auto& c : cases)
    {
        const int total = 3 * (int) c.rate / 4;
        const auto input = makeInput (total, (unsigned) c.block);
        for (size_t s = 0; s < std::size (settings); ++s)
        {
            // Each setting from the start, then a move to the next one part
            // way through a block, so the smoothed settings glide.
            const auto& next = settings[(s + 1) % std::size (settings)];
            // Eight combs to a register where the processor can, four, and
            // the two in turns.
            for (const auto width : { Width::wide, Width::fourWide, Width::alternating })
            {
                const auto d = compare (c.rate, c.block, settings[s], next, total / 3 + 5, input, width);
                EXPECT_EQ (d.count, 0) << "rate " << c.rate << " block " << c.block << " setting " << s << " width "
                                       << (int) width << " first difference at " << d.first;
            }
        }
    }
}

TEST (CombReverbTest, AnUnfrozenTailDecaysToSilenceAndAFrozenOneHolds)
{
    CombReverb engine;
    engine.setSampleRate (48000.0);
    engine.setParameters (makeParameters (0.5f, 0.5f, 1.0f, 0.0f, 1.0f, 0.0f));
    std::vector<float> left (48000, 0.0f), right (48000, 0.0f);
    left[0] = right[0] = 1.0f;
    engine.processStereo (left.data(), right.data(), 48000);
    float early = 0.0f;
    for (int i = 2000; i < 6000; ++i)
        early = std::max (early, std::abs (left[(size_t) i]));
    EXPECT_GT (early, 1.0e-4f);

    // Twenty seconds of silence later the tail has fallen below -100 dB.
    std::vector<float> quietL (4800), quietR (4800);
    for (int b = 0; b < 200; ++b)
    {
        std::fill (quietL.begin(), quietL.end(), 0.0f);
        std::fill (quietR.begin(), quietR.end(), 0.0f);
        engine.processStereo (quietL.data(), quietR.data(), 4800);
    }
    for (size_t i = 0; i < quietL.size(); ++i)
        ASSERT_LT (std::abs (quietL[i]) + std::abs (quietR[i]), 1.0e-5f) << i;

    // Frozen, a filled reverb keeps ringing at the same level.
    CombReverb frozen;
    frozen.setSampleRate (44100.0);
    frozen.setParameters (makeParameters (0.5f, 0.5f, 1.0f, 0.0f, 1.0f, 0.0f));
    std::vector<float> burstL (4410, 0.3f), burstR (4410, -0.2f);
    frozen.processStereo (burstL.data(), burstR.data(), 4410);
    frozen.setParameters (makeParameters (0.5f, 0.5f, 1.0f, 0.0f, 1.0f, 1.0f));
    const auto level = [&frozen]
    {
        std::vector<float> l (44100, 0.0f), r (44100, 0.0f);
        frozen.processStereo (l.data(), r.data(), 44100);
        double energy = 0.0;
        for (size_t i = 0; i < l.size(); ++i)
            energy += (double) l[i] * l[i] + (double) r[i] * r[i];
        return energy;
    };
    level(); // the switch glides over its first 10 ms
    const double first = level();
    double last = first;
    for (int s = 0; s < 5; ++s)
        last = level();
    EXPECT_GT (first, 1.0e-3);
    EXPECT_NEAR (last / first, 1.0, 0.05);
}

TEST (CombReverbTest, ResetRecoversFromNonFiniteInputAndProcessingNeverAllocates)
{
    const auto input = makeInput (20000, 3);
    CombReverb fresh, damaged;
    for (auto* engine : { &fresh, &damaged })
    {
        engine->setSampleRate (96000.0);
        engine->setParameters (makeParameters (0.8f, 0.3f, 1.0f, 0.0f, 0.5f, 0.0f));
    }

    std::vector<float> bad (8192), badRight (8192);
    for (size_t i = 0; i < bad.size(); ++i)
    {
        bad[i] = i % 3 == 0 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
        badRight[i] = -std::numeric_limits<float>::infinity();
    }
    std::vector<float> silence (8192, 0.0f), silenceRight (8192, 0.0f);
    fresh.processStereo (silence.data(), silenceRight.data(), 8192);
    {
        const kova::test::ScopedAllocationCounter counter;
        damaged.processStereo (bad.data(), badRight.data(), 8192);
        damaged.processStereo (bad.data(), badRight.data(), 0);
        EXPECT_EQ (counter.getAllocations(), 0u);
    }
    EXPECT_FALSE (std::isfinite (bad[100]));
    damaged.reset();

    // From here on the damaged engine sounds exactly like one that never saw the bad block.
    Stereo a = input, b = input;
    for (int start = 0; start < 20000; start += 1024)
    {
        const int n = std::min (1024, 20000 - start);
        fresh.processStereo (a.left.data() + start, a.right.data() + start, n);
        damaged.processStereo (b.left.data() + start, b.right.data() + start, n);
    }
    for (size_t i = 0; i < a.left.size(); ++i)
    {
        ASSERT_TRUE (std::isfinite (b.left[i]) && std::isfinite (b.right[i])) << i;
        ASSERT_TRUE (kova::test::sameBits (a.left[i], b.left[i]) && kova::test::sameBits (a.right[i], b.right[i])) << i;
    }
}
