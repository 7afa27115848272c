/*
 * Checks how wavetables are built, limited in bandwidth level by level, queued, rendered on a
 * background thread and looked up by name. Tests of the sound content call the build functions
 * directly on the test's own thread and examine the harmonics of single frames. Tests of the store
 * queue requests, start the thread and wait for the grid to appear; until then a lookup yields a
 * one-frame sine. The file tests write small audio files into a temporary folder and build grids
 * from them, and a file that cannot be used ends as that same sine plus an error text.
 */
#include <gtest/gtest.h>

#include "dsp/WavetableManager.h"
#include "WavetableTestSupport.h"

#include <cmath>

using kova::test::magnitudeSpectrum;

namespace
{
constexpr int wavetableManagerFrameSize = 2048;
constexpr double twoPi = juce::MathConstants<double>::twoPi;

// Amplitude of each harmonic (bin) of one frame.
std::vector<float> harmonics (const WavetableGrid& grid, int level, int frame)
{
    // The spectrum of a sine with amplitude 1 peaks at half the frame size, 1024, so the factor 2
    // / 2048 turns it into 1. Bin 0 comes out doubled by this, which does not matter where it is
    // compared with 0.
    auto magnitudes = magnitudeSpectrum (grid.frame (level, frame), wavetableManagerFrameSize);
    for (auto& m : magnitudes)
        m *= 2.0f / wavetableManagerFrameSize;
    return magnitudes;
}

// Returns the largest amplitude above the given bin, not a bin number, and the bin itself is left
// out: 4 starts the search at harmonic 5. The result is 0 if no bins are left.
float highestBinAbove (const std::vector<float>& amplitudes, int bin)
{
    float highest = 0.0f;
    for (size_t m = (size_t) bin + 1; m < amplitudes.size(); ++m)
        highest = std::max (highest, amplitudes[m]);
    return highest;
}

const WavetableGrid& algorithmicGrid (int type)
{
    // Built once per type: every test reads them, nobody changes them.
    static std::map<int, WavetableGrid> grids;
    auto& grid = grids[type];
    if (! grid.ready)
    {
        // Renders right here; the builder's thread is not started. The build leaves ready to its
        // caller, so the flag is set below and also marks the entry as built.
        WavetableManager builder;
        builder.buildAlgorithmicWavetable (grid, type);
        grid.ready = true;
    }
    return grid;
}
} // namespace

//==============================================================================
TEST (WavetableManagerTest, DefaultGridIsOneSineFrameAtEveryLevel)
{
    WavetableManager manager;
    // An unknown name yields the default grid, so the caller can play the result without a null
    // check.
    const auto grid = manager.getWavetable ("no such table");

    ASSERT_NE (grid, nullptr);
    EXPECT_TRUE (grid->isPlayable());
    EXPECT_EQ (grid->numFrames, 1);
    EXPECT_EQ (grid->samplesPerFrame, wavetableManagerFrameSize);
    for (int level : { 0, 5, 10 })
        for (int s : { 0, 256, 512, 1024, 1536 })
            EXPECT_NEAR (grid->frame (level, 0)[s], std::sin (s * twoPi / wavetableManagerFrameSize), 1.0e-6) << level << " " << s;
}

TEST (WavetableManagerTest, BasicWaveformsAtKnownPhases)
{
    constexpr float pi = juce::MathConstants<float>::pi;
    struct Case { int type; float phase; float expected; };
    // Types 1 and 2 jump at π, and π itself belongs to the part after the jump: type 2 is 1 just
    // before and -1 at π. Types outside the known range, such as 6 and -1, give 0.
    const Case cases[] = {
        { 0, pi / 2, 1.0f },         { 0, 0.0f, 0.0f },
        { 2, 0.0f, 0.0f },           { 2, pi - 0.001f, 1.0f },     { 2, pi, -1.0f },   { 2, 1.5f * pi, -0.5f },
        { 1, pi - 0.001f, -1.0f },   { 1, 1.5f * pi, 0.5f },
        { 3, 0.0f, 0.0f },           { 3, pi / 2, 1.0f },          { 3, pi, 0.0f },    { 3, 1.5f * pi, -1.0f },
        { 4, 0.1f, 1.0f },           { 4, pi, -1.0f },
        { 6, 1.0f, 0.0f },           { -1, 1.0f, 0.0f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (WavetableManager::basicWaveform (c.phase, c.type), c.expected, 2.0e-3) << c.type << " at " << c.phase;

    // Type 5 is random, so only its range can be checked: -1 is allowed, 1 is not.
    for (int i = 0; i < 100; ++i)
    {
        const auto noise = WavetableManager::basicWaveform (1.0f, 5);
        EXPECT_GE (noise, -1.0f);
        EXPECT_LT (noise, 1.0f);
    }
}

TEST (WavetableManagerTest, ScatterCubicImpulsesSpreadsAndEmptiesTheList)
{
    // At a whole position the weights are -1/6, 1/6 and 1/2 from one sample before it.
    std::vector<std::pair<float, float>> impulses { { 2.0f, 6.0f } };
    float samples[5] {};
    scatterCubicImpulses (impulses, samples, 5);
    EXPECT_TRUE (impulses.empty());
    EXPECT_NEAR (samples[1], -1.0f, 1.0e-6);
    EXPECT_NEAR (samples[2], 1.0f, 1.0e-6);
    EXPECT_NEAR (samples[3], 3.0f, 1.0e-6);
    EXPECT_FLOAT_EQ (samples[0] + samples[4], 0.0f);

    // Only the samples inside the buffer are touched.
    impulses = { { 0.25f, 1.0f } };
    float single[1] {};
    scatterCubicImpulses (impulses, single, 1);
    EXPECT_TRUE (impulses.empty());
    // The sample at the whole part of the position gets f²/2 - f³/3 + f/2 + 1/6, which is 0.3177
    // for f = 0.25. The other neighbours lie outside the one-sample buffer and are dropped, and
    // the list is emptied all the same.
    EXPECT_NEAR (single[0], 0.5f * 0.0625f - 0.015625f / 3.0f + 0.125f + 1.0f / 6.0f, 1.0e-6);
}

//==============================================================================
TEST (WavetableManagerTest, AlgorithmicSineKeepsItsShapeAndHasNoDC)
{
    const auto& grid = algorithmicGrid (0);
    ASSERT_EQ (grid.numFrames, 65);
    // 11 levels of 65 frames each, in one block.
    ASSERT_EQ (grid.data.size(), (size_t) 11 * 65 * wavetableManagerFrameSize);

    // Frame 32 is undistorted: a plain sine at level 0.
    for (int s = 0; s < wavetableManagerFrameSize; s += 97)
        EXPECT_NEAR (grid.frame (0, 32)[s], std::sin (s * twoPi / wavetableManagerFrameSize), 1.0e-4) << s;

    // The warped frames 0, 17 and 64 are included because warping a sine can give it an offset
    // that the plain one does not have.
    for (int level = 0; level < 11; ++level)
        for (int frame : { 0, 17, 32, 64 })
            EXPECT_NEAR (harmonics (grid, level, frame)[0], 0.0f, 1.0e-5) << level << " " << frame;
}

TEST (WavetableManagerTest, TopLevelKeepsTheFundamentalAndFadesHarmonicsTwoToFour)
{
    const auto& grid = algorithmicGrid (0);

    // Frame 0 is strongly warped, so it has plenty of harmonics to fade.
    for (int frame : { 0, 10, 64 })
    {
        const auto full = harmonics (grid, 0, frame);
        const auto top = harmonics (grid, 10, frame);
        // At level 10 one harmonic is kept and the next four bins fade by a raised cosine, 0.5 ·
        // (1 + cos (π (h - 1) / 4)): 0.854 for harmonic 2, 0.5 for 3, 0.146 for 4 and 0 for 5.
        const float expected[] = { 1.0f, 0.854f, 0.5f, 0.146f };

        for (int h = 1; h <= 4; ++h)
        {
            // Protects the ratio below from a division by almost nothing. Frame 32 is not in the
            // list for this reason: it is a plain sine without harmonics 2 to 4.
            ASSERT_GT (full[(size_t) h], 1.0e-3f) << "frame " << frame << " harmonic " << h;
            EXPECT_NEAR (top[(size_t) h] / full[(size_t) h], expected[h - 1], 2.0e-3) << "frame " << frame << " harmonic " << h;
        }
        EXPECT_LT (highestBinAbove (top, 4), 1.0e-5f) << frame;
    }
}

TEST (WavetableManagerTest, EachAlgorithmicLevelHasNothingAboveItsFade)
{
    const auto& grid = algorithmicGrid (2);

    for (int level = 1; level < 11; ++level)
    {
        // Bins up to keep pass in full, followed by a fade of 4 to 64 bins. Level 1 keeps 512 and
        // fades over 64, level 5 keeps 32 and fades over 16, level 10 keeps 1 and fades over 4.
        const int keep = 1024 >> level;
        const int fade = std::min (std::max (keep / 2, 4), 64);
        for (int frame : { 0, 32, 64 })
        {
            const auto full = harmonics (grid, 0, frame);
            const auto limited = harmonics (grid, level, frame);
            // The fade reaches 0 at keep + fade, so at level 5 nothing may remain from bin 48
            // upwards.
            EXPECT_LT (highestBinAbove (limited, keep + fade - 1), 1.0e-5f) << level << " " << frame;
            EXPECT_NEAR (limited[(size_t) keep], full[(size_t) keep], 1.0e-4f) << level << " " << frame;
        }
    }

    // Level 0 keeps the lower half untouched and fades the top half.
    const auto full = harmonics (grid, 0, 32);
    // Harmonic h of a sawtooth has amplitude 2 / (π h): 0.637 for the first and 0.212 for the
    // third. Bin 1023 is at the very end of the fade.
    EXPECT_NEAR (full[1], 2.0f / juce::MathConstants<float>::pi, 0.01f);
    EXPECT_NEAR (full[3], 2.0f / (3.0f * juce::MathConstants<float>::pi), 0.01f);
    EXPECT_LT (full[1023], 1.0e-5f);
}

TEST (WavetableManagerTest, AlgorithmicShapesAtTheUndistortedFrame)
{
    // Away from the edges, where the band-limiting ripples.
    const auto& rising = algorithmicGrid (2);
    const auto& falling = algorithmicGrid (1);
    const auto& triangle = algorithmicGrid (3);
    const auto& square = algorithmicGrid (4);

    // Keeps clear of samples 0 and 1024, where the sawtooth or the square jumps.
    for (int s : { 256, 512, 768, 1280, 1792 })
    {
        const auto phase = (float) (s * twoPi / wavetableManagerFrameSize);
        EXPECT_NEAR (rising.frame (0, 32)[s], WavetableManager::basicWaveform (phase, 2), 0.01f) << s;
        // Both shapes go through the same steps with opposite sign, so they have to match far more
        // closely than either matches the ideal shape.
        EXPECT_NEAR (falling.frame (0, 32)[s], -rising.frame (0, 32)[s], 1.0e-5f) << s;
        EXPECT_NEAR (triangle.frame (0, 32)[s], WavetableManager::basicWaveform (phase, 3), 0.01f) << s;
        EXPECT_NEAR (square.frame (0, 32)[s], WavetableManager::basicWaveform (phase, 4), 0.02f) << s;
    }

    // A square's odd harmonics at 4 / (π h), even ones nearly absent.
    const auto h = harmonics (square, 0, 32);
    // 4 / π is about 1.273, so the fundamental is stronger than the square itself, whose height is
    // 1.
    EXPECT_NEAR (h[1], 4.0f / juce::MathConstants<float>::pi, 0.01f);
    EXPECT_NEAR (h[3], 4.0f / (3.0f * juce::MathConstants<float>::pi), 0.01f);
    EXPECT_LT (h[2], 0.01f);
}

TEST (WavetableManagerTest, NoiseDiffersBetweenFramesAndRenders)
{
    WavetableManager builder;
    // Two grids of their own are needed here, since algorithmicGrid would hand out the same stored
    // noise twice.
    WavetableGrid first, second;
    builder.buildAlgorithmicWavetable (first, 5);
    builder.buildAlgorithmicWavetable (second, 5);

    auto differ = [] (const float* a, const float* b)
    {
        for (int s = 0; s < wavetableManagerFrameSize; ++s)
            if (std::abs (a[s] - b[s]) > 1.0e-3f)
                return true;
        return false;
    };

    EXPECT_TRUE (differ (first.frame (0, 10), first.frame (0, 11)));
    EXPECT_TRUE (differ (first.frame (0, 10), second.frame (0, 10)));
    // Noise must reach the higher harmonics too; bin 300 stands for them.
    EXPECT_GT (harmonics (first, 0, 10)[300], 0.0f);
}

TEST (WavetableManagerTest, UnknownAlgorithmGivesSixtyFiveSilentFrames)
{
    // An unknown type yields a grid of full size filled with zeros, unlike an unusable file, which
    // becomes the one-frame sine.
    const auto& grid = algorithmicGrid (9);
    EXPECT_EQ (grid.numFrames, 65);
    for (auto v : grid.data)
        ASSERT_EQ (v, 0.0f);
}

//==============================================================================
TEST (WavetableManagerTest, RequestingANameTwiceQueuesItOnce)
{
    // With no thread taking requests away, the queue length depends on the requests alone.
    WavetableManager manager; // its thread is never started
    manager.requestAlgorithmicWavetable (3);
    manager.requestAlgorithmicWavetable (3);
    // Requests are told apart by their name, so one put together by hand as ALG_3 equals the one
    // made from the type number.
    manager.requestWavetable ({ "ALG_3", true, 3, {} });
    EXPECT_EQ (manager.getNumQueuedRequests(), 1);

    manager.requestAlgorithmicWavetable (4);
    EXPECT_EQ (manager.getNumQueuedRequests(), 2);
}

TEST (WavetableManagerTest, LookupYieldsTheSineUntilTheTableIsRendered)
{
    WavetableManager manager;
    manager.requestAlgorithmicWavetable (3);

    const auto before = manager.getWavetable ("ALG_3");
    EXPECT_EQ (before, manager.getDefaultWavetable());
    EXPECT_TRUE (before->ready);
    EXPECT_EQ (before->numFrames, 1);
    // The two lookups differ while a table is pending: getWavetable stands in the sine,
    // findWavetable returns null and so tells whether the table is really there.
    EXPECT_EQ (manager.findWavetable ("ALG_3"), nullptr);

    manager.startWhenSafe();
    const auto after = kova::test::waitForWavetable (manager, "ALG_3");
    ASSERT_NE (after, nullptr);
    EXPECT_TRUE (after->isPlayable());
    EXPECT_EQ (after->numFrames, 65);
    EXPECT_EQ (manager.getWavetable ("ALG_3"), after);
    EXPECT_EQ (manager.getNumQueuedRequests(), 0);

    // Already stored: not queued again.
    manager.requestAlgorithmicWavetable (3);
    // The queue stays empty because the name is found among the stored tables, so nothing is
    // rendered a second time.
    EXPECT_EQ (manager.getNumQueuedRequests(), 0);
    // Names are case-sensitive.
    EXPECT_EQ (manager.findWavetable ("alg_3"), nullptr);
}

TEST (WavetableManagerTest, IsIdleOnlyOnceEveryRequestedTableIsStored)
{
    WavetableManager manager;
    // A manager that was asked for nothing is idle even though its thread has not run.
    EXPECT_TRUE (manager.isIdle());

    manager.requestAlgorithmicWavetable (2);
    manager.requestAlgorithmicWavetable (4);
    EXPECT_FALSE (manager.isIdle());

    manager.startWhenSafe();
    // The limit of ten seconds turns a render that never finishes into a failed assertion below
    // rather than a hanging test.
    const auto end = juce::Time::getMillisecondCounter() + 10000;
    while (! manager.isIdle() && juce::Time::getMillisecondCounter() < end)
        juce::Thread::sleep (2);

    ASSERT_TRUE (manager.isIdle());
    // Once the manager reports idle, both tables must be there without further waiting; a queue
    // that is merely empty could still have its last table in progress.
    const auto second = manager.findWavetable ("ALG_2");
    const auto fourth = manager.findWavetable ("ALG_4");
    ASSERT_NE (second, nullptr);
    ASSERT_NE (fourth, nullptr);
    EXPECT_EQ (second->numFrames, 65);
    EXPECT_EQ (fourth->numFrames, 65);
}

TEST (WavetableManagerTest, CachedLookupReplacesTheCacheOnlyWhenTheGridChanged)
{
    WavetableManager manager;
    WavetableGrid::Ptr cache;

    // Fills the empty cache with the sine, as ALG_0 has not been requested yet.
    const auto first = manager.getCachedWavetable ("ALG_0", cache);
    EXPECT_EQ (first, manager.getDefaultWavetable());
    EXPECT_EQ (cache, first);

    manager.requestAlgorithmicWavetable (0);
    manager.startWhenSafe();
    auto rendered = kova::test::waitForWavetable (manager, "ALG_0");
    ASSERT_NE (rendered, nullptr);

    const std::weak_ptr<const WavetableGrid> placeholder = cache;
    // The stored grid now differs from the cached sine, so the cache is replaced. The same call
    // again finds the same grid and leaves the cache as it is.
    EXPECT_EQ (manager.getCachedWavetable ("ALG_0", cache), rendered);
    EXPECT_EQ (cache, rendered);
    EXPECT_EQ (manager.getCachedWavetable ("ALG_0", cache), rendered);

    // Letting go of a grid (as a voice does on the audio thread) never frees
    // it: the store still owns every grid it handed out.
    const std::weak_ptr<const WavetableGrid> watched = rendered;
    cache.reset();
    // With this the test has given up its last shared pointer to the rendered grid, and what keeps
    // it alive is the store.
    rendered.reset();
    EXPECT_FALSE (placeholder.expired());
    EXPECT_FALSE (watched.expired());
}

TEST (WavetableManagerTest, StoppingMidRenderDoesNotWaitForTheQueue)
{
    const auto start = juce::Time::getMillisecondCounter();
    {
        // The inner scope makes the destructor part of the measured time.
        WavetableManager manager;
        for (int type = 0; type < 6; ++type)
            manager.requestAlgorithmicWavetable (type);
        manager.startWhenSafe();
        // Gives the thread a moment to get into a table, so that destruction meets a render in
        // progress.
        juce::Thread::sleep (20);
    }
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 1000u);
}

// JUCE's shutdown stops the module store's thread, and a plug-in's next
// instance starts it again: a table cut short must neither be published half
// built nor be lost.
TEST (WavetableManagerTest, StoppedRenderingKeepsOnlyWholeTablesAndResumes)
{
    WavetableManager manager;
    // The top level holds little more than the fundamental. Noise may have hardly any there, which
    // would make the peak check below unreliable.
    constexpr int numTables = 5; // the shapes with a strong fundamental: not the noise
    for (int type = 0; type < numTables; ++type)
        manager.requestAlgorithmicWavetable (type);

    manager.startWhenSafe();
    // Waiting for the first table makes sure that at least one is stored before the stop.
    ASSERT_NE (kova::test::waitForWavetable (manager, "ALG_0"), nullptr);
    manager.stopRendering(); // most likely in the middle of the next table
    // stopRendering must not return before the thread has ended, or the counts below could still
    // change.
    EXPECT_FALSE (manager.isThreadRunning());

    int stored = 0;
    for (int type = 0; type < numTables; ++type)
    {
        // Tables that were not finished are simply not found, and their number is not fixed, as it
        // depends on how far the thread came.
        if (const auto grid = manager.findWavetable (WavetableManager::algorithmicName (type)))
        {
            ++stored;
            // A whole table has every frame, and its top level, filled.
            const auto* lastFrame = grid->frame (WavetableGrid::numLevels - 1, WavetableManager::algorithmicFrames - 1);
            float peak = 0.0f;
            for (int s = 0; s < wavetableManagerFrameSize; ++s)
                peak = std::max (peak, std::abs (lastFrame[s]));
            // Frames that were never filled would be silent and have a peak of 0.
            EXPECT_GT (peak, 0.1f) << type;
        }
    }
    // Each request is either stored or waiting. With two tables done and the third cut short, that
    // is 2 + 3 = 5; a lost or doubled request would change the sum.
    EXPECT_EQ (stored + manager.getNumQueuedRequests(), numTables) << "a table cut short goes back to the queue";

    // The same manager starts again and continues with its queue, without new requests.
    manager.startWhenSafe();
    for (int type = 0; type < numTables; ++type)
        EXPECT_NE (kova::test::waitForWavetable (manager, WavetableManager::algorithmicName (type)), nullptr) << type;
    EXPECT_TRUE (manager.isIdle());
}

TEST (WavetableManagerTest, TheModuleStoreStartsItsThreadThroughTheMessageLoop)
{
    const auto store = WavetableManager::getInstance();
    // Repeated calls share one instance while somebody holds it.
    EXPECT_EQ (store.get(), WavetableManager::getInstance().get());
    EXPECT_EQ (store->getThreadName(), "WavetableRenderThread");

    // No call to startWhenSafe here: unlike a manager created directly, the shared store gets its
    // thread running by itself.
    store->requestAlgorithmicWavetable (5);
    const auto grid = kova::test::waitForWavetable (*store, "ALG_5");
    ASSERT_NE (grid, nullptr);
    // The thread stays alive after its queue has been worked off.
    EXPECT_TRUE (store->isThreadRunning());
    EXPECT_EQ (grid->numFrames, 65);
}

//==============================================================================
class WavetableFileTest : public ::testing::Test
{
protected:
    // Builds a grid from the file on the test's own thread and hands the error text back through
    // the second argument; it is empty on success. ready is set here because the build does not do
    // it, and isPlayable depends on it.
    WavetableGrid build (const juce::File& file, juce::String& error)
    {
        WavetableGrid grid;
        error = builder.buildWavetableFromFile (grid, file.getFullPathName());
        grid.ready = true;
        return grid;
    }

    // The fixed seed gives the same samples on each call, and noise has content throughout the
    // spectrum, so a cut at any bin can be seen.
    static std::vector<float> noise (int length)
    {
        juce::Random random (42);
        std::vector<float> samples ((size_t) length);
        for (auto& s : samples)
            s = random.nextFloat() * 2.0f - 1.0f;
        return samples;
    }

    static bool isDefaultSine (const WavetableGrid& grid)
    {
        // A sine has its peak of 1 a quarter into the frame, at sample 512. Level 3 serves as well
        // as any, since a plain sine is the same at each level.
        return grid.numFrames == 1 && std::abs (grid.frame (3, 0)[512] - 1.0f) < 1.0e-6f;
    }

    WavetableManager builder;
    kova::test::TemporaryFolder temp;
};

TEST_F (WavetableFileTest, WholeFramesBecomeLevelZeroUnchanged)
{
    // 5000 samples hold two whole frames of 2048; the remaining 904 do not make a frame and are
    // dropped.
    const auto samples = noise (5000);
    const auto file = temp.file ("two.wav");
    kova::test::writeWav (file, samples);

    juce::String error;
    const auto grid = build (file, error);
    EXPECT_TRUE (error.isEmpty()) << error;
    ASSERT_EQ (grid.numFrames, 2);
    ASSERT_TRUE (grid.isPlayable());

    for (int f = 0; f < 2; ++f)
        for (int s = 0; s < wavetableManagerFrameSize; s += 111)
            EXPECT_FLOAT_EQ (grid.frame (0, f)[s], samples[(size_t) (f * wavetableManagerFrameSize + s)]);
}

TEST_F (WavetableFileTest, EachLevelIsCutAbruptlyAtItsBin)
{
    const auto file = temp.file ("noise.wav");
    kova::test::writeWav (file, noise (wavetableManagerFrameSize * 3));

    juce::String error;
    const auto grid = build (file, error);
    ASSERT_EQ (grid.numFrames, 3);

    for (int level = 1; level < 11; ++level)
    {
        // Unlike the algorithmic tables there is no fade: level 5 keeps bin 32 in full and nothing
        // from bin 33 on.
        const int cutoff = std::max (1024 >> level, 1);
        for (int frame = 0; frame < 3; ++frame)
        {
            const auto full = harmonics (grid, 0, frame);
            const auto limited = harmonics (grid, level, frame);
            EXPECT_LT (highestBinAbove (limited, cutoff), 1.0e-5f) << level;
            EXPECT_NEAR (limited[(size_t) cutoff], full[(size_t) cutoff], 1.0e-4f) << level;
            // The levels above 0 lose their offset, while level 0 keeps whatever the file has.
            EXPECT_NEAR (limited[0], 0.0f, 1.0e-5f) << level;
        }
    }
}

TEST_F (WavetableFileTest, LongFilesStopAtTheFrameLimit)
{
    const auto file = temp.file ("long.wav");
    // Enough for 258 whole frames, two more than the limit. The surplus is ignored and does not
    // count as an error.
    kova::test::writeWav (file, noise (256 * wavetableManagerFrameSize + 5000));

    juce::String error;
    const auto grid = build (file, error);
    EXPECT_TRUE (error.isEmpty()) << error;
    EXPECT_EQ (grid.numFrames, 256);
    EXPECT_EQ (grid.data.size(), (size_t) 11 * 256 * wavetableManagerFrameSize);
}

TEST_F (WavetableFileTest, ReadsOtherBasicFormatsAndOnlyTheFirstChannel)
{
    const auto samples = noise (wavetableManagerFrameSize);
    // The second channel is the negative of the first, so a mix of both would be silent and a read
    // of the wrong one would have its sign flipped.
    std::vector<float> inverted (samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
        inverted[i] = -samples[i];

    const auto file = temp.file ("stereo.aiff");
    {
        juce::AiffAudioFormat aiff;
        std::unique_ptr<juce::AudioFormatWriter> writer (aiff.createWriterFor (new juce::FileOutputStream (file), 48000.0, 2, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        const float* channels[] = { samples.data(), inverted.data() };
        writer->writeFromFloatArrays (channels, 2, wavetableManagerFrameSize);
    }

    juce::String error;
    const auto grid = build (file, error);
    EXPECT_TRUE (error.isEmpty()) << error;
    ASSERT_EQ (grid.numFrames, 1);
    for (int s = 0; s < wavetableManagerFrameSize; s += 101)
        EXPECT_NEAR (grid.frame (0, 0)[s], samples[(size_t) s], 1.0e-5f) << s;
}

TEST_F (WavetableFileTest, AHeaderClaimingAHugeLengthReadsNoMoreThanTheFrameLimit)
{
    const auto file = temp.file ("lying.wav");
    kova::test::writeWav (file, noise (wavetableManagerFrameSize * 2));

    // Claim far more audio than the file holds.
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    const auto* begin = static_cast<const char*> (bytes.getData());
    const char tag[] = { 'd', 'a', 't', 'a' };
    // A WAV file stores the length of its audio as four bytes right after the tag "data". If the
    // tag is not found, search returns the end and the assertion below stops the test before
    // anything is overwritten.
    const auto dataChunk = (int) (std::search (begin, begin + bytes.getSize(), tag, tag + 4) - begin);
    ASSERT_LT (dataChunk, (int) bytes.getSize());
    const juce::uint32 huge = 0x7ffffff0;
    bytes.copyFrom (&huge, dataChunk + 4, 4);
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

    juce::String error;
    const auto grid = build (file, error);
    EXPECT_TRUE (grid.isPlayable());
    // A range instead of a fixed count: what matters is a playable grid within the limit of 256
    // frames, whatever the reader makes of the claimed length.
    EXPECT_GE (grid.numFrames, 1);
    EXPECT_LE (grid.numFrames, 256);
}

TEST_F (WavetableFileTest, UnusableFilesFallBackToTheSineWithAnError)
{
    // 1000 samples are less than one frame, so there is nothing to build from.
    const auto shortFile = temp.file ("short.wav");
    kova::test::writeWav (shortFile, noise (1000));

    const auto emptyFile = temp.file ("empty.wav");
    kova::test::writeWav (emptyFile, {});

    const auto textFile = temp.file ("notes.wav");
    // Far longer than a frame, so it is the content and not the size that makes this file
    // unusable.
    textFile.replaceWithText (juce::String::repeatedString ("not audio at all\n", 500));

    // No bytes at all, whereas empty.wav has a valid header without samples.
    const auto zeroBytes = temp.file ("zero.wav");
    zeroBytes.create();

    const juce::File files[] = { shortFile, emptyFile, textFile, zeroBytes, temp.file ("missing.wav") };
    for (const auto& file : files)
    {
        juce::String error;
        const auto grid = build (file, error);
        EXPECT_TRUE (isDefaultSine (grid)) << file.getFileName();
        EXPECT_TRUE (grid.isPlayable()) << file.getFileName();
        EXPECT_TRUE (error.isNotEmpty()) << file.getFileName();
    }

    juce::String error;
    WavetableGrid grid;
    // Passed as text and not through build, because that helper takes a juce::File and would turn
    // it into a full path. A path that is not absolute is turned down with an error and the sine.
    error = builder.buildWavetableFromFile (grid, "relative/path.wav");
    EXPECT_TRUE (error.isNotEmpty());
    EXPECT_EQ (grid.numFrames, 1);
}

TEST_F (WavetableFileTest, TheStoreKeepsTheErrorUnderTheTableName)
{
    const auto bad = temp.file ("bad.wav");
    bad.replaceWithText ("nothing here");
    const auto good = temp.file ("good.wav");
    kova::test::writeWav (good, noise (wavetableManagerFrameSize));

    WavetableManager manager;
    const auto badName = manager.requestFileWavetable (bad);
    const auto goodName = manager.requestFileWavetable (good);
    // The full path is part of the name, so files of the same name in different folders are
    // separate tables.
    EXPECT_EQ (badName, "FILE_" + bad.getFullPathName());

    manager.startWhenSafe();
    // A file that fails is stored as well, with the sine as its grid. Otherwise this wait would
    // run out and the request would never be settled.
    const auto badGrid = kova::test::waitForWavetable (manager, badName);
    const auto goodGrid = kova::test::waitForWavetable (manager, goodName);
    ASSERT_NE (badGrid, nullptr);
    ASSERT_NE (goodGrid, nullptr);

    EXPECT_EQ (badGrid->numFrames, 1);
    EXPECT_TRUE (badGrid->ready);
    EXPECT_TRUE (manager.getLoadError (badName).contains ("bad.wav"));
    // The good file has just one frame too, so the frame count does not tell the two apart; the
    // error text kept under the name does.
    EXPECT_EQ (goodGrid->numFrames, 1);
    EXPECT_TRUE (manager.getLoadError (goodName).isEmpty());
}
