#include <gtest/gtest.h>

#include "dsp/LevelFrameStore.h"
#include "dsp/WavetableOscillator.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace
{
constexpr int frameSize = 2048;
constexpr int numFrames = 8;

// Every level and frame holds a different wave, so that any mix-up of
// coordinates or grids shows in the coefficients.
WavetableGrid::Ptr makeGrid (float seed, int samplesPerFrame = frameSize)
{
    auto grid = std::make_shared<WavetableGrid>();
    allocateStateTable (*grid, samplesPerFrame, numFrames);
    for (int level = 0; level < WavetableGrid::numLevels; ++level)
        for (int f = 0; f < numFrames; ++f)
            for (int s = 0; s < samplesPerFrame; ++s)
                grid->frame (level, f)[s] = (float) std::sin ((s + 1) * (0.003 * seed + 0.0007 * level) + 0.1 * f)
                                          * (1.0f + 0.25f * (float) f) / (1.0f + (float) level);
    grid->ready = true;
    return grid;
}

std::vector<float> builtAlone (const WavetableGrid& grid, double frameCoordinate, double levelCoordinate)
{
    std::vector<float> coefficients (4 * (size_t) grid.samplesPerFrame + 4);
    std::vector<float> scratch ((size_t) grid.samplesPerFrame + 3);
    LevelFrameStore::build (grid, frameCoordinate, levelCoordinate, coefficients.data(), scratch.data());
    coefficients.resize (4 * (size_t) grid.samplesPerFrame);
    return coefficients;
}

bool sameBits (const float* a, const std::vector<float>& b)
{
    return a != nullptr && std::memcmp (a, b.data(), b.size() * sizeof (float)) == 0;
}

bool sameBits (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), (size_t) a.getNumSamples() * sizeof (float)) != 0)
            return false;
    return true;
}
} // namespace

TEST (LevelFrameStoreTest, HeldCoefficientsAreTheOnesBuiltAloneAtExactlyTheirCoordinates)
{
    const auto grid = makeGrid (1.0f);
    LevelFrameStore store (4);
    const std::pair<double, double> cases[] = {
        { 0.0, 0.0 }, { 0.0, 3.0 }, { 2.5, 3.0 }, { 2.5, 3.25 }, { 7.0, 10.0 }, { 6.999, 9.5 }, { 3.0, 0.000001 },
    };
    for (const auto& [frame, level] : cases)
    {
        const float* first = store.obtain (*grid, frame, level, nullptr);
        ASSERT_TRUE (sameBits (first, builtAlone (*grid, frame, level))) << frame << " " << level;
        // Asked again it is the same frame, not a rebuild into another.
        EXPECT_EQ (store.obtain (*grid, frame, level, nullptr), first);
    }
    // Within a millionth is not the same coordinate here: the oscillator
    // decides which coordinates it plays, the store only keeps them.
    const float* near = store.obtain (*grid, 2.5 + 1.0e-9, 3.0, nullptr);
    EXPECT_TRUE (sameBits (near, builtAlone (*grid, 2.5 + 1.0e-9, 3.0)));
}

TEST (LevelFrameStoreTest, KeepsTheFrameInUseAndReplacesTheLeastRecentOther)
{
    const auto grid = makeGrid (2.0f);
    LevelFrameStore store (2);
    const float* a = store.obtain (*grid, 1.0, 2.0, nullptr);
    const float* b = store.obtain (*grid, 1.0, 3.0, a);
    ASSERT_NE (a, b);
    // a is the older one, but held: b goes.
    const float* c = store.obtain (*grid, 1.0, 4.0, a);
    EXPECT_EQ (c, b);
    EXPECT_TRUE (sameBits (a, builtAlone (*grid, 1.0, 2.0)));
    EXPECT_TRUE (sameBits (c, builtAlone (*grid, 1.0, 4.0)));
    // Without a keep the least recent goes: a, last used before c.
    const float* d = store.obtain (*grid, 5.0, 1.0, nullptr);
    EXPECT_EQ (d, a);
    EXPECT_TRUE (sameBits (d, builtAlone (*grid, 5.0, 1.0)));
    EXPECT_TRUE (sameBits (c, builtAlone (*grid, 1.0, 4.0)));
}

TEST (LevelFrameStoreTest, GridsAreToldApartByObjectNotByAddressOrContent)
{
    LevelFrameStore store (8);
    auto first = makeGrid (3.0f);
    ASSERT_TRUE (sameBits (store.obtain (*first, 2.0, 1.0, nullptr), builtAlone (*first, 2.0, 1.0)));

    // A copy (which may then be changed) is another grid.
    auto copy = std::make_shared<WavetableGrid> (*first);
    EXPECT_NE (LevelFrameStore::serialOf (*copy), LevelFrameStore::serialOf (*first));
    copy->frame (1, 2)[7] += 1.0f;
    EXPECT_TRUE (sameBits (store.obtain (*copy, 2.0, 1.0, nullptr), builtAlone (*copy, 2.0, 1.0)));

    // Grids made where freed ones stood never find their coefficients.
    for (int round = 0; round < 20; ++round)
    {
        first.reset();
        first = makeGrid (4.0f + (float) round);
        ASSERT_TRUE (sameBits (store.obtain (*first, 2.0, 1.0, nullptr), builtAlone (*first, 2.0, 1.0))) << round;
    }
}

TEST (LevelFrameStoreTest, RefusesWhatItCannotBuild)
{
    LevelFrameStore store (4);
    const auto grid = makeGrid (5.0f);
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const std::pair<double, double> outside[] = {
        { nan, 1.0 }, { 1.0, nan }, { inf, 1.0 }, { 1.0, inf }, { -inf, 0.0 }, { -0.5, 1.0 }, { 1.0, -0.5 },
        { (double) numFrames - 0.5, 1.0 }, { 1.0, (double) WavetableGrid::numLevels - 0.5 }, { 1.0e300, 1.0e300 },
    };
    for (const auto& [frame, level] : outside)
        EXPECT_EQ (store.obtain (*grid, frame, level, nullptr), nullptr) << frame << " " << level;

    auto unfinished = makeGrid (6.0f);
    std::const_pointer_cast<WavetableGrid> (unfinished)->ready = false;
    EXPECT_EQ (store.obtain (*unfinished, 1.0, 1.0, nullptr), nullptr);

    auto damaged = std::make_shared<WavetableGrid> (*makeGrid (7.0f));
    damaged->data.resize (damaged->data.size() / 2);
    EXPECT_EQ (store.obtain (*damaged, 1.0, 1.0, nullptr), nullptr);

    // Longer frames than any level frame holds.
    const auto huge = makeGrid (8.0f, 2 * LevelFrameStore::maxSamplesPerFrame);
    EXPECT_EQ (store.obtain (*huge, 1.0, 1.0, nullptr), nullptr);

    // And after all that it still builds what it should.
    EXPECT_TRUE (sameBits (store.obtain (*grid, 1.0, 1.0, nullptr), builtAlone (*grid, 1.0, 1.0)));
}

// Voices of one synth sharing a store play exactly what each plays with its
// own frames: through pitch, unison, position moves smaller and larger than
// the oscillator's tolerance, table swaps, damaged positions and a store too
// small to hold them all.
TEST (LevelFrameStoreTest, OscillatorsSharingAStorePlayTheBitsTheyPlayAlone)
{
    const WavetableGrid::Ptr grids[] = { makeGrid (9.0f), makeGrid (10.0f) };
    struct Player
    {
        WavetableOscillator oscillator;
        std::array<UnisonVoiceState, WavetableRenderParams::maxUnisonVoices> states {};
        WavetableRenderParams params;
    };

    for (const int storeSize : { 2, 3, 32 })
    {
        constexpr int numVoices = 6;
        std::vector<std::unique_ptr<Player>> alone, shared;
        LevelFrameStore store (storeSize);
        // Increments of notes from low to high at 44.1, 48 and 96 kHz.
        const double increments[numVoices] = { 0.4, 2.7, 5.9, 11.0, 33.0, 180.0 };
        const int unison[numVoices] = { 1, 3, 9, 9, 2, 9 };
        for (auto* players : { &alone, &shared })
            for (int v = 0; v < numVoices; ++v)
            {
                auto player = std::make_unique<Player>();
                player->oscillator.setWavetable (grids[0]);
                player->params.numVoices = unison[v];
                player->params.phaseIncrement = increments[v];
                player->params.voiceStates = player->states.data();
                for (int k = 0; k < WavetableRenderParams::maxUnisonVoices; ++k)
                {
                    player->params.voiceParams[(size_t) k].pitchRatio = 1.0f + 0.004f * (float) (k - 4);
                    player->params.voiceParams[(size_t) k].pan = 0.2f * (float) (k - 4) / 4.0f;
                }
                players->push_back (std::move (player));
            }

        const int blockSizes[] = { 32, 128, 512, 100, 8192 };
        for (int block = 0; block < 40; ++block)
        {
            const int n = blockSizes[block % 5];
            for (int v = 0; v < numVoices; ++v)
            {
                // Positions: steady, creeping by less than the tolerance,
                // jumping, and once not a number.
                float position = 0.3f + 0.01f * (float) v;
                if (block >= 10 && block < 20)
                    position += 1.0e-8f * (float) block;
                else if (block >= 20)
                    position = std::fmod (0.137f * (float) (block + v), 1.0f);
                if (block == 25 && v == 2)
                    position = std::numeric_limits<float>::quiet_NaN();
                const auto& grid = grids[block >= 30 && v % 2 == 0 ? 1 : 0];

                juce::AudioBuffer<float> outputs[2] = { { 2, n }, { 2, n } };
                for (int which = 0; which < 2; ++which)
                {
                    auto& player = which == 0 ? *alone[(size_t) v] : *shared[(size_t) v];
                    player.oscillator.setWavetable (grid);
                    player.params.framePosition = position;
                    outputs[which].clear();
                    player.oscillator.render (outputs[which], player.params, which == 0 ? nullptr : &store);
                    player.params.masterPhase += n * player.params.phaseIncrement;
                }
                ASSERT_TRUE (sameBits (outputs[0], outputs[1])) << "store " << storeSize << " block " << block << " voice " << v;
                // Something was played (a NaN position plays position 0).
                EXPECT_GT (outputs[0].getMagnitude (0, n), 0.001f) << block << " " << v;
            }
        }
    }
}
