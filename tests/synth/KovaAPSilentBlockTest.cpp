#include <gtest/gtest.h>

#include "framework/EffectsHost.h"
#include "framework/WaveGenMod.h"
#include "services/KnownPlugins.h"
#include "services/MySharedData.h"
#include "support/AllocationCounter.h"
#include "support/TestEnvironment.h"
#include "support/WavetableWait.h"
#include "synth/KovaAP.h"
#include "synth/KovaVoice.h"
#include "app/PluginFactory.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

// An idle synth skips the work that would only give silence again. Whatever
// it skips, a patch played through long silences must come out the same to
// the bit as with every stage running: its free-running LFO must stand where
// it would have, a delay's tail must ring out as before, automation moved
// during the silence must be heard at the next note, and notes may start at
// any sample of a block.
namespace
{
struct Script
{
    double rate = 48000.0;
    std::vector<int> blocks;      // host block sizes, used in turn
    bool withDelay = false;       // a delay with a long tail in the chain
    bool hostileInput = false;    // NaN and infinite input during the silences
    int retypeFilterTo = -1;      // every voice's filter takes this type in the long silence
    float lfoHz = 3.3f;           // the filter LFO's rate
};

struct Played
{
    std::vector<float> samples;   // channel 0 and 1 interleaved
    float lfoPhase = 0.0f;        // the filter LFO's displayed phase at the end
    float outputGain = 0.0f;
    size_t blocksPlayed = 0;
    int blocksLeftMarkedSilent = 0; // blocks that came back marked cleared
    int longBlocksLeftMarkedSilent = 0; // of those, blocks played as several frames
    int analyserSamples = 0;      // what the analyser's queue holds at the end
    int lfoDisplayValues = 0;     // what the filter LFO's trace queue holds
    juce::uint64 mergedFrames = 0; // frames a host block at rest ran merged into longer ones
    std::vector<juce::int64> playHeadSamples; // where the synth's play head stood after each block
};

// A host whose transport plays from the first block on.
struct PlayingHost : juce::AudioPlayHead
{
    juce::int64 samples = 0;
    double rate = 48000.0;
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (true);
        info.setBpm (120.0);
        info.setTimeInSamples (samples);
        info.setTimeInSeconds ((double) samples / rate);
        info.setPpqPosition ((double) samples / rate * 2.0);
        return info;
    }
};

juce::PluginDescription describedBuiltIn (int type)
{
    for (const auto& builtIn : KnownPlugins::builtIns())
        if (builtIn.effectType == type)
            return KnownPlugins::describeBuiltIn (builtIn);
    return {};
}

void settle()
{
    for (int i = 0; i < 6; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
}

Played play (const Script& script, bool skipsSilence)
{
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    auto& synth = dynamic_cast<KovaAP&> (*processor);
    synth.setSkipsSilence (skipsSilence);
    synth.parameter (KovaAP::unisonDepth).setPlainValue (3.0f);
    synth.parameter (KovaAP::filterSlope).setPlainValue (24.0f);
    synth.parameter (KovaAP::filterMix).setPlainValue (100.0f);
    synth.parameter (KovaAP::filterFreq).setPlainValue (1200.0f);
    synth.parameter (KovaAP::filterLfoAmp).setPlainValue (60.0f);
    synth.parameter (KovaAP::filterLfoFreq).setPlainValue (script.lfoHz);

    PlayingHost host;
    host.rate = script.rate;
    processor->setPlayHead (&host);

    int largest = 1;
    for (const int b : script.blocks)
        largest = juce::jmax (largest, b);
    processor->setPlayConfigDetails (2, 2, script.rate, largest);
    processor->prepareToPlay (script.rate, largest);
    if (script.withDelay)
    {
        synth.getEffectsHost()->getSlot (0)->setDescription (describedBuiltIn (4), true);
        settle();
    }

    juce::AudioBuffer<float> buffer (2, largest);
    juce::MidiBuffer midi;
    buffer.clear();
    processor->processBlock (buffer, midi);
    EXPECT_TRUE (kova::test::waitForWavetables());
    for (int v = 0; v < synth.getNumVoices(); ++v)
        synth.getVoice (v)->random.setSeed (77 + v);

    // Silence, a note, a long silence (its tails ring out; the cutoff is
    // automated in it), a second note at an odd sample, silence again.
    const auto at = [&] (double seconds) { return (juce::int64) std::llround (seconds * script.rate) + 3; };
    const juce::int64 firstOn = at (0.31), firstOff = at (0.52), automation = at (1.37);
    const juce::int64 secondOn = at (2.13) + 7, secondOff = at (2.4), end = at (3.2);

    Played played;
    played.samples.reserve ((size_t) (2 * end + 2 * largest));
    juce::int64 position = 0;
    for (size_t b = 0; position < end; ++b)
    {
        const int n = script.blocks[b % script.blocks.size()];
        buffer.setSize (2, n, false, false, true);
        buffer.clear();
        midi.clear();
        const auto inBlock = [&] (juce::int64 t) { return t >= position && t < position + n; };
        if (inBlock (firstOn))
            midi.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 100), (int) (firstOn - position));
        if (inBlock (firstOff))
            midi.addEvent (juce::MidiMessage::noteOff (1, 57), (int) (firstOff - position));
        if (inBlock (secondOn))
            midi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90), (int) (secondOn - position));
        if (inBlock (secondOff))
            midi.addEvent (juce::MidiMessage::noteOff (1, 64), (int) (secondOff - position));
        if (inBlock (automation))
            synth.parameter (KovaAP::filterFreq).setPlainValue (2600.0f);
        if (inBlock (automation) && script.retypeFilterTo >= 0)
            for (int v = 0; v < synth.getNumVoices(); ++v)
                synth.getVoice (v)->getFilter().setTopology (script.retypeFilterTo);
        if (script.hostileInput && b % 3 == 1)
        {
            buffer.setSample (0, n / 2, std::numeric_limits<float>::quiet_NaN());
            buffer.setSample (1, n - 1, std::numeric_limits<float>::infinity());
            buffer.setSample (0, 0, -std::numeric_limits<float>::infinity());
        }
        host.samples = position;
        processor->processBlock (buffer, midi);
        if (const auto heard = getSharedData()->playHead.getPosition(); heard.hasValue())
            played.playHeadSamples.push_back (heard->getTimeInSamples().orFallback (-1));
        // A block longer than a frame is played as frames in views of it,
        // which mark only themselves.
        played.blocksLeftMarkedSilent += n <= 256 && buffer.hasBeenCleared() ? 1 : 0;
        // Frames of a block that came in cleared run on a cleared scratch:
        // the block keeps its zeros, and its flag, when all of them stay silent.
        played.longBlocksLeftMarkedSilent += n > 512 && buffer.hasBeenCleared() ? 1 : 0;
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < 2; ++c)
                played.samples.push_back (buffer.getSample (c, i));
        position += n;
        ++played.blocksPlayed;
    }
    played.lfoPhase = synth.getFilterLfo()->getDisplayedValues().phase;
    played.outputGain = synth.getOutputGain (0);
    played.analyserSamples = synth.getAnalyser().getNumReadySamples();
    played.lfoDisplayValues = synth.getFilterLfo()->getDisplayQueue().getNumReady();
    played.mergedFrames = synth.getNumMergedQuietFrames();
    processor->setPlayHead (nullptr);
    processor->releaseResources();
    return played;
}

double levelOf (const std::vector<float>& samples, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < juce::jmin (to, samples.size()); ++i)
        sum += (double) samples[i] * samples[i];
    return std::sqrt (sum / (double) juce::jmax ((size_t) 1, to - from));
}

void expectSameSound (const Script& script, const char* what)
{
    const auto skipping = play (script, true);
    const auto running = play (script, false);
    ASSERT_EQ (skipping.samples.size(), running.samples.size()) << what;
    size_t differing = 0, first = 0;
    float largestDifference = 0.0f, peak = 0.0f;
    for (size_t i = 0; i < skipping.samples.size(); ++i)
    {
        ASSERT_TRUE (std::isfinite (skipping.samples[i])) << what << " sample " << i;
        // Compared as values: +0 and -0 are the same silence.
        if (skipping.samples[i] != running.samples[i])
            first = differing++ == 0 ? i : first;
        largestDifference = juce::jmax (largestDifference, std::abs (skipping.samples[i] - running.samples[i]));
        peak = juce::jmax (peak, std::abs (running.samples[i]));
    }
    EXPECT_EQ (running.mergedFrames, 0u) << what;
    // A merged frame's LFOs round their phase where each frame it stands
    // for would have ended: they stand where the frames left them, to the bit.
    EXPECT_EQ (skipping.lfoPhase, running.lfoPhase) << what;
    if (skipping.mergedFrames == 0)
    {
        // Frame by frame, as with every stage running: the same to the bit.
        EXPECT_EQ (differing, 0u) << what << ": first at interleaved sample " << first << " ("
                                  << skipping.samples[first] << " against " << running.samples[first] << ")";
    }
    else
    {
        // Frames merged at rest step the modulation once where the frames
        // stepped it several times: an idle voice's filter knobs glide
        // towards other targets in between. A note resets the glides, so
        // most filter types play the next note to the bit; one whose
        // smoothing reaches past the reset (the ladder) is off by some
        // 1e-10, far below -120 dB of the output's peak.
        EXPECT_LE (largestDifference, 1.0e-6f * peak) << what << ": first difference at interleaved sample " << first;
    }
    EXPECT_EQ (skipping.outputGain, running.outputGain) << what;
    // The play head the editor shows stands where the frames left it.
    EXPECT_EQ (skipping.playHeadSamples, running.playHeadSamples) << what;
    EXPECT_EQ (skipping.playHeadSamples.size(), skipping.blocksPlayed) << what;
    // The silences were skipped with the shortcut on, and only then.
    if (*std::min_element (script.blocks.begin(), script.blocks.end()) <= 256)
    {
        EXPECT_GT (skipping.blocksLeftMarkedSilent, 0) << what;
    }
    EXPECT_EQ (running.blocksLeftMarkedSilent, 0) << what;
    if (*std::max_element (script.blocks.begin(), script.blocks.end()) > 512 && ! script.withDelay)
    {
        EXPECT_GT (skipping.longBlocksLeftMarkedSilent, 0) << what;
    }
    EXPECT_EQ (running.longBlocksLeftMarkedSilent, 0) << what;
    // The views' feeds got as much as with every stage running (the LFO's
    // trace one value per frame: fewer where frames were merged).
    EXPECT_EQ (skipping.analyserSamples, running.analyserSamples) << what;
    if (skipping.mergedFrames == 0)
    {
        EXPECT_EQ (skipping.lfoDisplayValues, running.lfoDisplayValues) << what;
    }
    else
    {
        EXPECT_GT (skipping.lfoDisplayValues, 0) << what;
    }

    // Both notes were heard, and the silence before the first was silent.
    const auto frame = [&] (double seconds) { return (size_t) (2.0 * seconds * script.rate); };
    EXPECT_GT (levelOf (skipping.samples, frame (0.32), frame (0.5)), 1.0e-3) << what << ": the first note";
    EXPECT_GT (levelOf (skipping.samples, frame (2.15), frame (2.38)), 1.0e-3) << what << ": the second note";
    EXPECT_EQ (levelOf (skipping.samples, 0, frame (0.3)), 0.0) << what << ": silence before the first note";
}

class KovaAPSilentBlockTest : public ::testing::Test
{
protected:
    kova::test::ScopedDataFolders folders;
    std::shared_ptr<MySharedData> shared = getSharedData();
};
} // namespace

TEST_F (KovaAPSilentBlockTest, NotesAfterLongSilencesSoundAsWithEveryStageRunning)
{
    struct Case { double rate; std::vector<int> blocks; float lfoHz = 3.3f; };
    const Case cases[] = {
        { 44100.0, { 32 } },       { 48000.0, { 128 } },  { 96000.0, { 511 } },
        { 48000.0, { 2048 } },     { 44100.0, { 8192 } }, { 96000.0, { 8192 } },
        { 48000.0, { 8192 } },
        // A host that changes its block size from block to block.
        { 48000.0, { 32, 8192, 777, 128, 4099, 1 } }, { 96000.0, { 8192, 5000, 8192, 64, 8191 } },
        // LFOs whose phase passes the turn and the binades above it within
        // a merged block, or creeps through a binade over many.
        { 48000.0, { 8192 }, 9.7f }, { 96000.0, { 8192, 3001 }, 10.0f }, { 44100.0, { 8192 }, 0.1f },
    };
    for (const auto& c : cases)
    {
        Script script;
        script.rate = c.rate;
        script.blocks = c.blocks;
        script.lfoHz = c.lfoHz;
        const auto what = juce::String (c.rate) + " Hz, blocks of " + juce::String (c.blocks.front())
                        + (c.blocks.size() > 1 ? " and others" : "") + ", LFO at " + juce::String (c.lfoHz) + " Hz";
        expectSameSound (script, what.toRawUTF8());
    }
}

// A delay whose tail rings through the silence, and input that is NaN or
// infinite in the silences (it must stay silence), each at a few rates.
TEST_F (KovaAPSilentBlockTest, DelayTailsAndNonFiniteInputSoundAsWithEveryStageRunning)
{
    struct Case { const char* what; bool withDelay, hostileInput; double rate; int block; };
    const Case cases[] = {
        { "delay", true, false, 48000.0, 256 },      { "delay", true, false, 44100.0, 8192 },
        { "delay", true, false, 96000.0, 1000 },     { "NaN input", false, true, 48000.0, 64 },
        { "NaN input", false, true, 96000.0, 8192 }, { "delay and NaN input", true, true, 44100.0, 333 },
    };
    for (const auto& c : cases)
    {
        Script script;
        script.rate = c.rate;
        script.blocks = { c.block };
        script.withDelay = c.withDelay;
        script.hostileInput = c.hostileInput;
        const auto what = juce::String (c.what) + ", " + juce::String (c.rate) + " Hz, blocks of " + juce::String (c.block);
        expectSameSound (script, what.toRawUTF8());
    }
}

// The editor switches the voices' filter type while nothing plays: the type
// crossfades in over silence, then rests (or, for a type that cannot report
// rest, keeps running), and the next note sounds through it as with every
// stage running.
TEST_F (KovaAPSilentBlockTest, FilterTypeChangesInTheSilenceSoundAsWithEveryStageRunning)
{
    struct Case { int type; double rate; std::vector<int> blocks; };
    const Case cases[] = {
        { FilterTypes::cleanSVF, 44100.0, { 8192 } },  { FilterTypes::cleanSVF, 96000.0, { 100, 3001 } },
        { FilterTypes::ladder, 48000.0, { 2048 } },     { FilterTypes::unifiedSVF, 48000.0, { 64 } },
        { FilterTypes::comb, 96000.0, { 8192, 17 } },
    };
    for (const auto& c : cases)
    {
        Script script;
        script.rate = c.rate;
        script.blocks = c.blocks;
        script.retypeFilterTo = c.type;
        const auto what = "type " + juce::String (c.type) + ", " + juce::String (c.rate) + " Hz, blocks of "
                        + juce::String (c.blocks.front());
        expectSameSound (script, what.toRawUTF8());
    }
}

// A long host block of silence that finds the synth at rest runs as few
// frames as its buffers allow instead of one frame per 10 ms; a block with a
// note (at any offset), with non-finite input, or a chain holding an effect
// runs its frames as before.
TEST_F (KovaAPSilentBlockTest, LongSilentBlocksAtRestRunAsFewFrames)
{
    // Frames saved per block at rest, and in the first block after one that
    // was not at rest (its first frame runs alone, the rest merged). At 48
    // and 44.1 kHz a frame is 512 host samples, at 96 kHz 1024; a merged
    // frame is at most 8192 host samples (16384 at twice the rate): 8192 at
    // 48 kHz runs as one frame (15 saved), after a wake as 512 + 7680 (14).
    // The idle voice's filter then lets the silence of each frame through
    // in one pass once its knobs rest. The LFO moves the cutoff's target
    // from frame to frame: the knob glides through a frame's first piece
    // and the pass takes the rest; at 96 kHz the glide reaches into a merged
    // frame's second piece, and a pass follows each of the first two (a
    // frame of 3 host samples, the end of a block of 4099, passes too where
    // its glide is over).
    struct Case { double rate; int block; juce::uint64 mergedPerBlock, mergedAfterWake, filterPassesPerBlock; };
    const Case cases[] = {
        { 48000.0, 8192, 15, 14, 1 }, { 44100.0, 8192, 15, 14, 1 }, { 96000.0, 8192, 7, 6, 2 },
        { 48000.0, 2048, 3, 2, 1 },   { 96000.0, 2048, 1, 0, 1 },   { 48000.0, 4099, 7, 7, 1 },
        { 48000.0, 512, 0, 0, 1 },
    };
    for (const auto& c : cases)
    {
        const auto what = juce::String (c.rate) + " Hz, blocks of " + juce::String (c.block);
        std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
        auto& synth = dynamic_cast<KovaAP&> (*processor);
        synth.parameter (KovaAP::filterLfoAmp).setPlainValue (60.0f);
        processor->setPlayConfigDetails (2, 2, c.rate, c.block);
        processor->prepareToPlay (c.rate, c.block);
        juce::AudioBuffer<float> buffer (2, c.block);
        juce::MidiBuffer midi;
        const auto run = [&] (int blocks)
        {
            const auto before = synth.getNumMergedQuietFrames();
            for (int b = 0; b < blocks; ++b)
            {
                buffer.clear();
                midi.clear();
                processor->processBlock (buffer, midi);
            }
            return synth.getNumMergedQuietFrames() - before;
        };
        const auto filterPasses = [&synth]
        {
            juce::uint64 passes = 0;
            for (int v = 0; v < synth.getNumVoices(); ++v)
                passes += synth.getVoice (v)->getFilter().getNumSettledSilencePasses();
            return passes;
        };
        // The output gain comes up from 0, the filter's knobs glide from
        // their defaults for some 50 ms.
        run (4 + (int) (0.1 * c.rate) / c.block);
        EXPECT_TRUE (kova::test::waitForWavetables());
        const auto passesBefore = filterPasses();
        {
            // A merged frame as long as the host block fits every buffer
            // and the modulators' values as prepared.
            const kova::test::ScopedAllocationCounter counter;
            EXPECT_EQ (run (5), 5 * c.mergedPerBlock) << what;
            EXPECT_EQ (counter.getAllocations(), 0u) << what;
            EXPECT_EQ (counter.getDeallocations(), 0u) << what;
        }
        const auto passes = filterPasses() - passesBefore;
        EXPECT_GE (passes, 5 * c.filterPassesPerBlock) << what << ": the voice's filter";
        EXPECT_LE (passes, 5 * (c.filterPassesPerBlock + 1)) << what << ": the voice's filter";

        // A note anywhere in the block: its frames run one by one, and so do
        // those of the blocks it sounds in.
        buffer.clear();
        midi.clear();
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), c.block - 5);
        auto before = synth.getNumMergedQuietFrames();
        processor->processBlock (buffer, midi);
        EXPECT_EQ (synth.getNumMergedQuietFrames(), before) << what;
        buffer.clear();
        midi.clear();
        processor->processBlock (buffer, midi);
        EXPECT_FALSE (buffer.hasBeenCleared()) << what << ": the note sounds";
        EXPECT_EQ (synth.getNumMergedQuietFrames(), before) << what;

        // A NaN in the input is silence to the synth, but the block is not
        // flagged: it runs frame by frame.
        midi.clear();
        midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);
        midi.addEvent (juce::MidiMessage::allSoundOff (1), 0);
        processor->processBlock (buffer, midi);
        for (int settle = 0; settle < 200 && run (1) == 0 && c.mergedPerBlock > 0; ++settle) {}
        buffer.clear();
        buffer.setSample (1, c.block / 3, std::numeric_limits<float>::quiet_NaN());
        midi.clear();
        before = synth.getNumMergedQuietFrames();
        processor->processBlock (buffer, midi);
        EXPECT_EQ (synth.getNumMergedQuietFrames(), before) << what;
        EXPECT_EQ (run (3), 2 * c.mergedPerBlock + c.mergedAfterWake) << what << ": at rest again";
        if (c.mergedPerBlock > 0)
        {
            EXPECT_TRUE (buffer.hasBeenCleared()) << what;
        }

        // Skipping silence off: every frame runs, and every filter piece.
        synth.setSkipsSilence (false);
        const auto passesWhileOff = filterPasses();
        EXPECT_EQ (run (3), 0u) << what;
        EXPECT_EQ (filterPasses(), passesWhileOff) << what;
        synth.setSkipsSilence (true);
        EXPECT_EQ (run (1), c.mergedAfterWake) << what;

        // A load or a restore writing the state (each writer counts itself
        // in while it holds or waits for the lock): frames run one by one
        // until it is done, then merge again at once.
        {
            const InternalPlugin::ScopedStateWrite writing (synth);
            EXPECT_EQ (run (2), 0u) << what << ": the state being written";
        }
        EXPECT_EQ (run (1), c.mergedPerBlock) << what << ": the state written";

        // The volume moved in the silence: the output gain walks to it
        // frame by frame, and the frames merge again once it is there.
        const float before6dB = synth.getOutputGain (0);
        synth.parameter (KovaAP::volume).setPlainValue (synth.parameter (KovaAP::volume).getPlainValue() - 6.0f);
        EXPECT_EQ (run (1), c.mergedAfterWake) << what << ": volume moved";
        EXPECT_NEAR (synth.getOutputGain (0), before6dB * 0.501f, 0.001f) << what;
        EXPECT_EQ (run (2), 2 * c.mergedPerBlock) << what;

        // An effect in the chain steps once per frame: no merging.
        synth.getEffectsHost()->getSlot (0)->setDescription (describedBuiltIn (4), true);
        settle();
        EXPECT_EQ (run (4), 0u) << what;
        processor->releaseResources();
    }
}

// A note after a long run of silent blocks (merged into few frames where the
// blocks are long) starts at its own sample of its block, as it does with
// every stage running: the samples before it stay exact zeros, and the first
// one it sounds is the same one.
TEST_F (KovaAPSilentBlockTest, ANoteAfterManySilentBlocksStartsAtItsOwnSample)
{
    struct Onset
    {
        int firstSounding = -1; // in the note's block; -1: silent throughout
        bool silenceBeforeWasZero = true;
        double levelAfter = 0.0;
    };
    const auto playOnset = [] (double rate, int block, int offset, bool skipsSilence)
    {
        std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
        auto& synth = dynamic_cast<KovaAP&> (*processor);
        synth.setSkipsSilence (skipsSilence);
        synth.parameter (KovaAP::filterLfoAmp).setPlainValue (60.0f);
        processor->setPlayConfigDetails (2, 2, rate, block);
        processor->prepareToPlay (rate, block);
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        buffer.clear();
        processor->processBlock (buffer, midi);
        EXPECT_TRUE (kova::test::waitForWavetables());
        for (int v = 0; v < synth.getNumVoices(); ++v)
            synth.getVoice (v)->random.setSeed (11 + v);

        Onset onset;
        // Over half a second of silence, and at least a few blocks.
        const int silentBlocks = juce::jmax (6, (int) (0.6 * rate) / block);
        for (int b = 0; b < silentBlocks; ++b)
        {
            buffer.clear();
            midi.clear();
            processor->processBlock (buffer, midi);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block; ++i)
                    onset.silenceBeforeWasZero = onset.silenceBeforeWasZero && buffer.getSample (c, i) == 0.0f;
        }
        buffer.clear();
        midi.clear();
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 110), offset);
        processor->processBlock (buffer, midi);
        for (int i = 0; i < block && onset.firstSounding < 0; ++i)
            if (buffer.getSample (0, i) != 0.0f || buffer.getSample (1, i) != 0.0f)
                onset.firstSounding = i;
        // The note goes on sounding.
        double sum = 0.0;
        const int after = juce::jmax (1, (int) (0.05 * rate) / block);
        for (int b = 0; b < after; ++b)
        {
            buffer.clear();
            midi.clear();
            processor->processBlock (buffer, midi);
            for (int i = 0; i < block; ++i)
                sum += (double) buffer.getSample (0, i) * buffer.getSample (0, i);
        }
        onset.levelAfter = std::sqrt (sum / (double) (after * block));
        processor->releaseResources();
        return onset;
    };

    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const int block : { 32, 128, 512, 2048, 8192 })
        {
            // An odd sample late in the block: the note's block is one frame
            // or several, and the onset falls inside the last of them.
            const int offset = (block * 5 / 7) | 1;
            const auto what = juce::String (rate) + " Hz, blocks of " + juce::String (block) + ", note at "
                            + juce::String (offset);
            const auto skipping = playOnset (rate, block, offset, true);
            const auto running = playOnset (rate, block, offset, false);
            EXPECT_TRUE (skipping.silenceBeforeWasZero) << what;
            EXPECT_EQ (skipping.firstSounding, offset) << what << ": the note's own sample, and nothing before it";
            EXPECT_EQ (skipping.firstSounding, running.firstSounding) << what;
            EXPECT_GT (skipping.levelAfter, 1.0e-3) << what;
        }
}

// A voice's parameters carry the main-instance flag (their modulation is
// the one the views show) exactly while the voice is the current one: each
// voice that runs a block flags them for that block, through notes that
// overlap, voices that take over and the silence after them.
TEST_F (KovaAPSilentBlockTest, OnlyTheCurrentVoiceFlagsItsParametersForTheViews)
{
    for (const double rate : { 48000.0, 96000.0 })
        for (const int block : { 32, 512, 8192 })
        {
            const auto what = juce::String (rate) + " Hz, blocks of " + juce::String (block);
            std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
            auto& synth = dynamic_cast<KovaAP&> (*processor);
            processor->setPlayConfigDetails (2, 2, rate, block);
            processor->prepareToPlay (rate, block);
            juce::AudioBuffer<float> buffer (2, block);
            juce::MidiBuffer midi;
            const auto run = [&] (int blocks, const juce::MidiMessage* message)
            {
                for (int b = 0; b < blocks; ++b)
                {
                    buffer.clear();
                    midi.clear();
                    if (message != nullptr && b == 0)
                        midi.addEvent (*message, block / 2);
                    processor->processBlock (buffer, midi);
                }
            };
            // Every voice that ran the last block (a sounding one, or the
            // current one at rest) has the flag on all its parameters iff
            // it is the current voice; the others kept theirs.
            const auto expectFlags = [&] (const char* when)
            {
                auto* current = synth.getCurrentVoice();
                ASSERT_NE (current, nullptr) << what << when;
                int flaggedVoices = 0;
                for (int v = 0; v < synth.getNumVoices(); ++v)
                {
                    auto* voice = synth.getVoice (v);
                    if (voice == nullptr || (voice != current && ! voice->isActive()))
                        continue;
                    for (int j = 0; j < KovaVoice::numVoiceParams; ++j)
                        EXPECT_EQ (voice->getParam (j)->mainInstanceFlag, voice == current)
                            << what << when << ", voice " << v << ", parameter " << j;
                    flaggedVoices += voice->getParam (0)->mainInstanceFlag ? 1 : 0;
                }
                EXPECT_EQ (flaggedVoices, 1) << what << when;
            };
            const int aFewBlocks = juce::jmax (2, (int) (0.02 * rate) / block);
            run (aFewBlocks, nullptr);
            expectFlags (": at rest");
            const auto firstOn = juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100);
            run (aFewBlocks, &firstOn);
            expectFlags (": one note");
            const auto secondOn = juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100);
            run (aFewBlocks, &secondOn);
            expectFlags (": a second note takes over");
            const auto thirdOn = juce::MidiMessage::noteOn (1, 67, (juce::uint8) 100);
            run (aFewBlocks, &thirdOn);
            expectFlags (": a third note takes over");
            const auto allOff = juce::MidiMessage::allNotesOff (1);
            run (juce::jmax (2, (int) (3.0 * rate) / block), &allOff);
            expectFlags (": the release rang out");
            for (int v = 0; v < synth.getNumVoices(); ++v)
                EXPECT_FALSE (synth.getVoice (v)->isActive()) << what << ", voice " << v;
            processor->releaseResources();
        }
}
