/*
 * Checks the oscillator behind a modulation or audio voice: its saved state, its gliding
 * parameters, the samples it reads from a wavetable, and the preview curve it draws. Tests that
 * need a real table ask the shared store for it and wait, so they depend on its render thread;
 * others use hand-built grids whose values reveal which frame and level were read, or pass no grid
 * to reach the basic shapes. Reads are compared with a plain reference calculation in the test,
 * and block reads with single reads. The shared store outlives a single test, so a table requested
 * in one test can already be there in the next.
 */
#include <gtest/gtest.h>

#include "dsp/BandLimitedLevel.h"
#include "dsp/WaveGenerator.h"
#include "dsp/WavetableOscillator.h"
#include "WavetableTestSupport.h"
#include "support/SameBits.h"

#include <cmath>
#include <limits>
#include <vector>

namespace
{
constexpr float pi = juce::MathConstants<float>::pi;
constexpr int waveGeneratorFrameSize = 2048;

// Every sample of level l, frame f is 100 l + f, sample 512 additionally + 0.5:
// a read tells which frame and level it came from.
WavetableGrid::Ptr labelledGrid (int frames)
{
    // Frame counts must stay below 100, or labels of neighbouring levels would overlap: level 5,
    // frame 32 is 532, and with 65 frames the highest label of a level is 64 above its first.
    auto grid = std::make_shared<WavetableGrid>();
    allocateStateTable (*grid, waveGeneratorFrameSize, frames);
    for (int level = 0; level < WavetableGrid::numLevels; ++level)
        for (int f = 0; f < frames; ++f)
        {
            auto* frame = grid->frame (level, f);
            std::fill (frame, frame + waveGeneratorFrameSize, (float) (100 * level + f));
            // Sample 512 is a quarter of 2048, so it is read at phase π/2. The extra half shows
            // that the read hit this very sample, not a neighbour in the same frame.
            frame[512] += 0.5f;
        }
    // Without the flag getSample would treat the grid like a missing one and return a basic shape
    // instead of the labels.
    grid->ready = true;
    return grid;
}

// Asks the shared store for one algorithmic table and waits until it can be found there. The wait
// can end without a table, so callers assert that the result is not null before they read frames.
WavetableGrid::Ptr renderedTable (int type)
{
    const auto store = WavetableManager::getInstance();
    store->requestAlgorithmicWavetable (type);
    return kova::test::waitForWavetable (*store, WavetableManager::algorithmicName (type));
}
} // namespace

//==============================================================================
TEST (WaveGeneratorTest, StateRoundTripRestoresEverySetting)
{
    // The values differ from those a missing key would load (type 0, skew 0, depth 50, mono, no
    // tone offset), so a setting that is not saved or not read back shows up.
    WaveGenerator source;
    source.waveType = 3;
    source.volume = 0.7f;
    source.pan = 0.2f;
    source.skew = -0.4f;
    source.overtoneDepth = 80.0f;
    source.phaseOffset.setTargetValue (1.25f);
    source.stereo = true;
    source.applyToneOffset (7.0f);

    juce::ValueTree tree ("LFO");
    source.saveState (tree);
    // The eight settings above plus hardSync. A setting added to or removed from the saved state
    // changes this count.
    EXPECT_EQ (tree.getNumProperties(), 9);

    WaveGenerator restored;
    restored.loadState (tree);
    EXPECT_EQ (restored.waveType, 3);
    EXPECT_FLOAT_EQ (restored.volume, 0.7f);
    EXPECT_FLOAT_EQ (restored.pan, 0.2f);
    EXPECT_FLOAT_EQ (restored.skew, -0.4f);
    EXPECT_FLOAT_EQ (restored.overtoneDepth, 80.0f);
    // What is stored is the target of the glide, not the point it has reached.
    EXPECT_FLOAT_EQ (restored.phaseOffset.getTargetValue(), 1.25f);
    EXPECT_TRUE (restored.stereo);
    EXPECT_NEAR (restored.toneOffset, 7.0f, 1.0e-5);
    // The ratio is rebuilt from the semitone offset during the load: 7 semitones give 2^(7/12),
    // about 1.498.
    EXPECT_NEAR (restored.pitchRatio, std::pow (2.0f, 7.0f / 12.0f), 1.0e-6);

    // Saving the restored generator writes the same tree.
    juce::ValueTree again ("LFO");
    restored.saveState (again);
    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto key = tree.getPropertyName (i);
        // A key missing from the second tree would read as 0, which fails for settings that are
        // not 0.
        EXPECT_NEAR ((double) again[key], (double) tree[key], 1.0e-5) << key.toString();
    }
}

TEST (WaveGeneratorTest, MissingKeysLoadTheirDefaults)
{
    WaveGenerator generator;
    // Values away from the defaults come first, so that after the load a reset setting can be told
    // from one left alone.
    generator.waveType = 4;
    generator.skew = 0.5f;
    generator.overtoneDepth = 10.0f;
    generator.volume = 0.3f;
    generator.pan = 0.9f;
    generator.stereo = true;
    generator.applyToneOffset (5.0f);
    generator.phaseOffset.setTargetValue (2.0f);

    // The tree has no properties, and its type name differs from the one used for saving; the load
    // still goes through and resets what has a default.
    generator.loadState (juce::ValueTree ("Empty"));
    EXPECT_EQ (generator.waveType, 0);
    EXPECT_FLOAT_EQ (generator.skew, 0.0f);
    EXPECT_FLOAT_EQ (generator.overtoneDepth, 50.0f);
    EXPECT_FALSE (generator.stereo);
    EXPECT_FLOAT_EQ (generator.toneOffset, 0.0f);
    EXPECT_FLOAT_EQ (generator.pitchRatio, 1.0f);
    // These keep what the generator had.
    EXPECT_FLOAT_EQ (generator.volume, 0.3f);
    EXPECT_FLOAT_EQ (generator.pan, 0.9f);
    EXPECT_FLOAT_EQ (generator.phaseOffset.getTargetValue(), 2.0f);

    // An invalid tree reads the same way.
    generator.waveType = 2;
    // A default-constructed ValueTree is invalid, yet its properties can be read and yield the
    // fallback values, so the load needs no check of its own beforehand.
    generator.loadState (juce::ValueTree());
    EXPECT_EQ (generator.waveType, 0);
}

TEST (WaveGeneratorTest, ToneOffsetAndHardSyncOnLoad)
{
    juce::ValueTree tree ("LFO");
    tree.setProperty ("toneOffset", 12.0f, nullptr);
    // The tree and the generator both say false, yet hardSync is on after loading an offset of 12
    // semitones: the stored flag does not win.
    tree.setProperty ("hardSync", false, nullptr);

    WaveGenerator generator;
    generator.hardSync = false;
    generator.loadState (tree);
    // 12 semitones are one octave: 2^(12/12) = 2.
    EXPECT_FLOAT_EQ (generator.pitchRatio, 2.0f);
    EXPECT_TRUE (generator.hardSync);

    juce::ValueTree saved ("LFO");
    generator.saveState (saved);
    EXPECT_FLOAT_EQ ((float) saved["toneOffset"], 12.0f);
    EXPECT_TRUE ((bool) saved["hardSync"]);
}

TEST (WaveGeneratorTest, PhaseOffsetGlidesToTheLoadedTarget)
{
    WaveGenerator generator;
    // The sample rate must be set before the load, because it turns the glide time into samples:
    // 50 ms at 48000 Hz are 2400, which the two skips of 1200 use up.
    generator.setSampleRate (48000.0f);

    juce::ValueTree tree ("LFO");
    tree.setProperty ("phaseAngleTarget", 1.0f, nullptr);
    generator.loadState (tree);

    // Loading moves the target alone. The current value stays at 0 until samples are consumed, so
    // a loaded phase does not jump.
    EXPECT_FLOAT_EQ (generator.phaseOffset.getCurrentValue(), 0.0f);
    generator.phaseOffset.skip (1200); // half of 50 ms
    EXPECT_NEAR (generator.phaseOffset.getCurrentValue(), 0.5f, 1.0e-4);
    generator.phaseOffset.skip (1200);
    EXPECT_FLOAT_EQ (generator.phaseOffset.getCurrentValue(), 1.0f);
}

//==============================================================================
TEST (WaveGeneratorTest, SkewPicksTheFrameAndDepthPicksTheLevel)
{
    // An odd count gives skew 0 an exact middle frame. The frame is (skew + 1) / 2 · 64, so -1, 0
    // and 1 land on 0, 32 and 64.
    const auto grid = labelledGrid (65);
    WaveGenerator generator;

    // The expected value is 100 · level + frame + 0.5, with the level being depth / 10 cut to a
    // whole number. Skew 1 at depth 50 gives 500 + 64 + 0.5 = 564.5.
    struct Case { float skew; float depth; float expected; };
    const Case cases[] = {
        { -1.0f, 50.0f, 500.5f },  // frame 0, level 5
        { 0.0f, 50.0f, 532.5f },   // the middle frame, 32 of 65
        { 1.0f, 50.0f, 564.5f },   // the last frame
        { 0.0f, 100.0f, 1032.5f }, // level 10: fundamental only
        { 0.0f, 0.0f, 32.5f },     // level 0
        { 0.0f, 37.0f, 332.5f },   // level int (3.7) = 3
        { 0.0f, -20.0f, 32.5f },   // a negative level counts as 0
    };

    // At π/2 the skew's cosine is 0, so the phase is not warped: sample 512.
    for (const auto& c : cases)
    {
        generator.skew = c.skew;
        generator.overtoneDepth = c.depth;
        EXPECT_NEAR (generator.getSample (grid, pi / 2, 1.0f), c.expected, 1.0e-3) << c.skew << " " << c.depth;
    }
}

TEST (WaveGeneratorTest, SamplesTheTableCubicallyAndWarpsThePhaseBySkew)
{
    // A sawtooth table has many harmonics and a steep edge, so its samples differ enough for a
    // wrong position to show.
    const auto table = renderedTable (2);
    ASSERT_NE (table, nullptr);

    WaveGenerator generator;
    generator.overtoneDepth = 0.0f;
    // Depth 0 reads level 0, and the skew a new generator starts with is 0, hence frame 32.
    const auto* frame = table->frame (0, 32);

    for (float phase : { 0.3f, 1.7f, 4.0f, 6.2f, -1.0f, 20.0f })
    {
        // fmod keeps the sign of its argument, so -1 stays -1 and needs a full turn added (5.28).
        // Phase 20 loses three turns and becomes about 1.15.
        auto wrapped = std::fmod (phase, 2.0f * pi);
        if (wrapped < 0.0f)
            wrapped += 2.0f * pi;
        const auto position = wrapped / (2.0f * pi) * waveGeneratorFrameSize;
        const auto i = (int) position;
        // The part between two samples: phase 1.7 sits at about 554.1, so i is 554 and x about
        // 0.1.
        const auto x = position - (float) i;
        // Adding the frame size first keeps the index of the left neighbour valid, since -1 % 2048
        // is -1 in C++.
        auto at = [&] (int k) { return frame[(k + waveGeneratorFrameSize) % waveGeneratorFrameSize]; };
        const auto expected = interpolateCatmullRom (at (i - 1), at (i), at (i + 1), at (i + 2), x);
        EXPECT_NEAR (generator.getSample (table, phase), expected, 1.0e-4) << phase;
    }

    // Skew 0.5 reads frame 48 at the warped phase φ + 0.5 cos φ.
    generator.skew = 0.5f;
    // For phase 1 the warp gives 1 + 0.5 · 0.540 = 1.270, which is sample 414. The frame is (0.5 +
    // 1) / 2 · 64 = 48.
    const auto warped = 1.0f + 0.5f * std::cos (1.0f);
    const auto index = (int) (warped / (2.0f * pi) * waveGeneratorFrameSize);
    // The reference takes the sample at the truncated index without interpolating, which is why
    // the tolerance is wider here.
    EXPECT_NEAR (generator.getSample (table, 1.0f), table->frame (0, 48)[index], 0.01f);
}

TEST (WaveGeneratorTest, BasicShapesStandInWithoutATable)
{
    // With a null grid getSample computes the shape from waveType. These shapes start elsewhere in
    // the cycle than WavetableManager::basicWaveform: type 2 is -0.5 at π/2 here and 0.5 there, so
    // expected values cannot be carried over.
    WaveGenerator generator;
    struct Case { int type; float phase; float expected; };
    const Case cases[] = {
        { 0, pi / 2, 1.0f },
        { 1, pi / 2, 0.5f },  { 2, pi / 2, -0.5f },  { 2, 1.5f * pi, 0.5f },
        { 3, 0.0f, -1.0f },   { 3, pi, 1.0f },       { 3, pi / 2, 0.0f },
        { 4, 1.0f, 1.0f },    { 4, 4.0f, -1.0f },
        { 5, pi / 2, 1.0f },  // no shape of its own: the sine
    };

    for (const auto& c : cases)
    {
        generator.waveType = c.type;
        EXPECT_NEAR (generator.getSample (nullptr, c.phase), c.expected, 1.0e-5) << c.type << " " << c.phase;
    }

    // This grid has no frames allocated, so a read that ignored the ready flag would have nothing
    // to read from. Type 4 is 1 at phase 1.
    auto notReady = std::make_shared<WavetableGrid>();
    generator.waveType = 4;
    EXPECT_FLOAT_EQ (generator.getSample (notReady, 1.0f), 1.0f);

    // Phases that are not numbers read phase 0 instead of hanging or crashing.
    EXPECT_FLOAT_EQ (generator.getSample (nullptr, std::numeric_limits<float>::infinity()), 1.0f);
}

TEST (WaveGeneratorTest, FetchesTheTableOnceItIsRendered)
{
    WaveGenerator generator;
    generator.waveType = 4;
    // The table has to be in the store before the generator asks for it, because the generator is
    // expected to return that same grid.
    const auto table = renderedTable (4);
    ASSERT_NE (table, nullptr);

    EXPECT_EQ (generator.getWavetable(), table);
    EXPECT_EQ (generator.getWavetable()->numFrames, 65);

    generator.waveType = 3;
    // Nothing here requests type 3, so the store's own answer is the reference: null if it was not
    // rendered yet, the grid if another test asked for it. Either way the grid of type 4 must not
    // linger after the change of type.
    EXPECT_EQ (generator.getWavetable(), WavetableManager::getInstance()->findWavetable ("ALG_3"));

    // The graph's sample at a phase equals the table sample.
    generator.waveType = 4;
    EXPECT_FLOAT_EQ (generator.getDisplaySample (1.0f), generator.getSample (table, 1.0f));
}

TEST (WaveGeneratorTest, SilentOnlyWhenVolumeAndBothLevelTargetsAreZero)
{
    WaveGenerator generator;
    // A new generator has a volume above zero, while the targets of its level ramps are zero.
    EXPECT_FALSE (generator.isSilent());

    generator.volume = 0.0f;
    EXPECT_TRUE (generator.isSilent());

    // The target decides, not the current value: a ramp that is about to rise from 0 must already
    // count as sounding.
    generator.levelRamps[1].setTargetValue (0.1f);
    EXPECT_FALSE (generator.isSilent());
    // Puts the second ramp back to rest, so that the next check depends on the first ramp alone.
    generator.levelRamps[1].setCurrentAndTargetValue (0.0f);
    generator.levelRamps[0].setTargetValue (0.5f);
    EXPECT_FALSE (generator.isSilent());
}

TEST (WaveGeneratorTest, SampleRateAndFrequency)
{
    WaveGenerator generator;
    EXPECT_FALSE (generator.prepared);
    // Set before the sample rate, to show that preparing takes over a target that is already there
    // instead of gliding to it.
    generator.frequencyMultiplier.setTargetValue (2.0f);

    generator.setSampleRate (48000.0f);
    EXPECT_TRUE (generator.prepared);
    EXPECT_FLOAT_EQ (generator.sampleRate, 48000.0f);
    EXPECT_FLOAT_EQ (generator.frequencyMultiplier.getCurrentValue(), 2.0f); // jumped to its target

    generator.setFrequency (3.0f);
    EXPECT_FLOAT_EQ (generator.frequency, 3.0f);
    // The frequency is multiplied by the current multiplier: 3 · 2 = 6.
    EXPECT_FLOAT_EQ (generator.effectiveFrequency, 6.0f);

    // The multiplier now glides over 100 ms.
    generator.frequencyMultiplier.setTargetValue (3.0f);
    // 100 ms at 48000 Hz are 4800 samples, so 2400 are half the way from 2 to 3.
    generator.frequencyMultiplier.skip (2400);
    EXPECT_NEAR (generator.frequencyMultiplier.getCurrentValue(), 2.5f, 1.0e-4);
}

//==============================================================================
TEST (WaveGeneratorTest, PreviewShowsOneAndAHalfCyclesOfTheTable)
{
    const auto table = renderedTable (2);
    ASSERT_NE (table, nullptr);

    WaveGenerator generator;
    // The wrong size on purpose: renderPreview has to turn it into one channel of the requested
    // width.
    juce::AudioBuffer<float> preview (2, 10);
    // The last argument chooses the table; the generator's own waveType is still 0.
    generator.renderPreview (preview, 300, 2);
    ASSERT_EQ (preview.getNumChannels(), 1);
    ASSERT_EQ (preview.getNumSamples(), 300);

    // Depth 50 previews level round (6 − 3) = 3, nearest sample, no correction.
    const auto* frame = table->frame (3, 32);
    for (int b = 0; b < 300; ++b)
    {
        // The preview starts a quarter cycle early: sample 0 is at -0.25, which becomes 0.75 or
        // index 1536, and the cycle starts at sample 50 and again at 250. floor is needed because
        // a cast would round -0.25 to 0 and leave the index negative.
        auto cycle = (float) b / 300.0f * 1.5f - 0.25f;
        cycle -= std::floor (cycle);
        ASSERT_FLOAT_EQ (preview.getSample (0, b), frame[(int) (cycle * waveGeneratorFrameSize) % waveGeneratorFrameSize]) << b;
    }

    // Depth 100 previews every harmonic (level 0).
    generator.overtoneDepth = 100.0f;
    generator.renderPreview (preview, 300, 2);
    // Sample 100 is at 0.5 - 0.25 = 0.25 of the cycle, index 512.
    EXPECT_FLOAT_EQ (preview.getSample (0, 100), table->frame (0, 32)[(int) ((100.0f / 300.0f * 1.5f - 0.25f) * waveGeneratorFrameSize)]);
}

TEST (WaveGeneratorTest, PreviewSmoothsTheHardSyncJump)
{
    const auto table = renderedTable (2);
    ASSERT_NE (table, nullptr);

    WaveGenerator generator;
    generator.applyToneOffset (12.0f); // two table periods per cycle
    generator.overtoneDepth = 100.0f;  // level 0; residual level 0 is 89 long, read 200 per sample: too short
    juce::AudioBuffer<float> preview;
    generator.renderPreview (preview, 600, 2);

    const auto* frame = table->frame (0, 32);
    // The cycle wraps between samples 99 and 100 of 600.
    EXPECT_FLOAT_EQ (preview.getSample (0, 100), frame[0]);

    generator.overtoneDepth = 0.0f; // level 6: residual 5750 long
    generator.renderPreview (preview, 600, 2);
    const auto* coarse = table->frame (6, 32);
    // Where the table stood one sample before the wrap: 99 / 600 · 1.5 - 0.25 is -0.0025, a full
    // cycle later 0.9975, times two periods 1.995, so index 4085, which wraps to 2037.
    const auto previousIndex = (int) ((99.0f / 600.0f * 1.5f - 0.25f + 1.0f) * 2.0f * waveGeneratorFrameSize) % waveGeneratorFrameSize;
    // The height of the step from the last sample before the wrap to the first one after it. The
    // residual is scaled by it and added after the wrap.
    const auto jump = coarse[previousIndex] - coarse[0];
    const auto& residual = getBandLimitedLevels()[6].stepResidual;

    EXPECT_NEAR (preview.getSample (0, 100), coarse[0] + residual[0] * jump, 1.0e-5);
    // One sample after the wrap the cycle is at 0.0025, so the table is read at index 10, while
    // the residual has moved on by 200 entries.
    EXPECT_NEAR (preview.getSample (0, 101), coarse[(int) ((101.0f / 600.0f * 1.5f - 0.25f) * 2.0f * waveGeneratorFrameSize) % waveGeneratorFrameSize]
                                              + residual[200] * jump, 1.0e-5);
    // Before the wrap nothing is corrected.
    EXPECT_FLOAT_EQ (preview.getSample (0, 99), coarse[previousIndex]);
}

TEST (WaveGeneratorTest, PreviewWithoutATableDrawsTheBasicShape)
{
    WaveGenerator generator;
    juce::AudioBuffer<float> preview;
    generator.renderPreview (preview, 64, 17); // never requested: no table

    for (int i = 0; i < 64; ++i)
        EXPECT_FLOAT_EQ (preview.getSample (0, i), std::sin ((float) i / 64.0f * 2.0f * pi)) << i;

    // A width of 0 has to end in an empty buffer.
    generator.renderPreview (preview, 0, 2);
    EXPECT_EQ (preview.getNumSamples(), 0);
}

TEST (WaveGeneratorTest, EveryReadUsesItsFourWrappedNeighbours)
{
    // Random samples, so a read that took a wrong neighbour shows; the reads
    // straddle both ends of the frame, where the neighbours wrap around, and
    // run through the middle, where they do not.
    auto grid = std::make_shared<WavetableGrid>();
    // With a single frame the skew of 0 has to settle on frame 0.
    allocateStateTable (*grid, waveGeneratorFrameSize, 1);
    // A fixed seed makes a failure repeatable.
    juce::Random random (7);
    for (int level = 0; level < WavetableGrid::numLevels; ++level)
        for (int i = 0; i < waveGeneratorFrameSize; ++i)
            grid->frame (level, 0)[i] = random.nextFloat() * 2.0f - 1.0f;
    grid->ready = true;

    WaveGenerator generator;
    generator.overtoneDepth = 0.0f;
    const auto* frame = grid->frame (0, 0);
    constexpr float twoPi = 2.0f * pi;

    // Index 0 needs sample 2047 on its left, 2046 needs sample 0 as its fourth point and 2047
    // needs 0 and 1. Indices 1 and 2045 are the first and last whose four points lie inside the
    // frame.
    for (int index : { 0, 1, 2, 777, 1024, waveGeneratorFrameSize - 3, waveGeneratorFrameSize - 2, waveGeneratorFrameSize - 1 })
        for (float fraction : { 0.0f, 0.3f, 0.99f })
        {
            const float phase = ((float) index + fraction) / (float) waveGeneratorFrameSize * twoPi;
            // Goes from the phase back to a position instead of using index + fraction, since
            // rounding can move the position slightly, even below a whole index.
            const float position = phase / twoPi * (float) waveGeneratorFrameSize;
            const int i = (int) position % waveGeneratorFrameSize;
            auto at = [&] (int k) { return frame[((k % waveGeneratorFrameSize) + waveGeneratorFrameSize) % waveGeneratorFrameSize]; };
            const float expected = interpolateCatmullRom (at (i - 1), at (i), at (i + 1), at (i + 2),
                                                          position - std::floor (position));
            EXPECT_FLOAT_EQ (generator.getSample (grid, phase), expected) << index << " " << fraction;
        }
}

TEST (WaveGeneratorTest, BlockReadsEqualSingleReads)
{
    const auto table = renderedTable (3);
    ASSERT_NE (table, nullptr);

    // Plain and warped reads of the table at three levels, then basic shapes with and without
    // skew, so that the block version is checked on the table path and on the path without one.
    struct Case { bool withTable; int type; float skew; float depth; };
    const Case cases[] = { { true, 3, 0.0f, 0.0f }, { true, 3, 0.4f, 30.0f }, { true, 3, -0.8f, 100.0f },
                           { false, 0, 0.0f, 0.0f }, { false, 1, 0.3f, 0.0f }, { false, 3, 0.0f, 0.0f },
                           { false, 4, -0.5f, 0.0f } };

    for (const auto& c : cases)
    {
        WaveGenerator generator;
        generator.waveType = c.type;
        generator.skew = c.skew;
        generator.overtoneDepth = c.depth;
        const WavetableGrid::Ptr grid = c.withTable ? table : nullptr;

        // Phases over more than a turn, negative ones and one not finite.
        std::vector<float> block;
        // From -3 to about 8.06 radians, roughly one and three quarter turns.
        for (int i = 0; i < 300; ++i)
            block.push_back (-3.0f + (float) i * 0.037f);
        block.push_back (std::numeric_limits<float>::infinity());
        // getSamples overwrites the phases with the samples, so the phases are copied first for
        // the single reads.
        const auto phases = block;

        generator.getSamples (grid, block.data(), (int) block.size());
        // Compared without a tolerance: a block must give the value of the single read, not a
        // close one.
        for (size_t i = 0; i < phases.size(); ++i)
            ASSERT_EQ (block[i], generator.getSample (grid, phases[i])) << c.type << " " << c.skew << " " << phases[i];
    }
}

// A block of phases reads exactly what each phase reads alone: wrapped and
// unwrapped, negative, past many turns, non-finite, at the frame's two ends
// (where the neighbours wrap) and just below a full turn, for odd block
// lengths and for a warped read.
TEST (WaveGeneratorTest, BlockReadsEqualSingleReadsBitForBit)
{
    const auto table = renderedTable (0);
    ASSERT_NE (table, nullptr);
    const float twoPi = 2.0f * pi;
    const float inf = std::numeric_limits<float>::infinity();

    juce::Random random (17);
    std::vector<float> phases;
    for (int i = 0; i < 4000; ++i)
        phases.push_back (random.nextFloat() * twoPi);
    // The largest float below a full turn could round up to index 2048. Position 2045 is the last
    // whose four points fit in the frame, and 2046.5 needs sample 0 again.
    for (float special : { 0.0f, -0.0f, std::nextafter (twoPi, 0.0f), twoPi, 1.0e-7f, twoPi / 2048.0f, 2.0f * twoPi / 2048.0f,
                           twoPi * 2045.0f / 2048.0f, twoPi * 2046.5f / 2048.0f, -0.5f, -20.0f, 13.0f, 1.0e6f, inf, -inf,
                           std::numeric_limits<float>::quiet_NaN() })
        for (int k = 0; k < 8; ++k)
        {
            phases.push_back (special);
            phases.push_back (random.nextFloat() * twoPi); // shifts the specials through four and eight lanes
        }

    for (float skew : { 0.0f, 0.3f })
    {
        WaveGenerator generator;
        generator.overtoneDepth = 30.0f;
        generator.skew = skew;
        // Lengths 1, 3 and 7 are no multiple of four and 4 and 64 are. Starts move by at least 97,
        // an odd number, so a block begins at changing offsets; short blocks therefore sample the
        // list, and the full length covers all 4256 phases.
        for (int length : { 1, 3, 4, 7, 64, (int) phases.size() })
            for (size_t start = 0; start + (size_t) length <= phases.size(); start += (size_t) juce::jmax (length, 97))
            {
                std::vector<float> block (phases.begin() + (long) start, phases.begin() + (long) start + length);
                generator.getSamples (table, block.data(), length);
                for (int i = 0; i < length; ++i)
                {
                    const float single = generator.getSample (table, phases[start + (size_t) i]);
                    // A comparison with == would accept 0 for -0, so the bits are compared.
                    ASSERT_TRUE (kova::test::sameBits (block[(size_t) i], single))
                        << "skew " << skew << " phase " << phases[start + (size_t) i] << ": " << block[(size_t) i] << " vs " << single;
                }
            }
    }
}
