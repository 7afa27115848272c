#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "dsp/WavetableManager.h"
#include "framework/CurveMod.h"
#include "framework/MidiMod.h"
#include "framework/WaveGenMod.h"
#include "services/MySharedData.h"
#include "support/AllocationCounter.h"
#include "support/TestEnvironment.h"
#include "support/WavetableWait.h"
#include "synth/KovaAP.h"
#include "synth/KovaVoice.h"
#include "app/PluginFactory.h"

// The synth's audio thread never waits while an editor on the message thread
// edits curves, adds and removes modulators and plays the on-screen keyboard.
// The frame itself takes no lock at all (curves, modulator lists and keys
// come through copies and queues); what is left are the voice engine's own
// uncontended locks (JUCE's MPE synthesiser and instrument, the voices'
// modulator lists), whose count per block is printed.
namespace
{
struct LockCount
{
    std::size_t calls = 0, waits = 0, allocations = 0;
    int blocks = 0;
    float peak = 0.0f;
    bool finite = true;
};

// The host: legacy and MPE notes, pitch bend, a controller, pressure.
void fillHostMidi (juce::MidiBuffer& midi, int block, int blockSize, int blocksPerChord)
{
    midi.clear();
    if (block % blocksPerChord == 0)
    {
        const int chord = block / blocksPerChord;
        const int root = 48 + chord % 12, previous = 48 + (chord + 11) % 12;
        midi.addEvent (juce::MidiMessage::noteOff (1, previous), 0);
        midi.addEvent (juce::MidiMessage::noteOff (2, previous + 4), 0);
        midi.addEvent (juce::MidiMessage::noteOn (1, root, 0.8f), 0);
        midi.addEvent (juce::MidiMessage::noteOn (2, root + 4, 0.6f), juce::jmin (3, blockSize - 1));
    }
    midi.addEvent (juce::MidiMessage::pitchWheel (2, 8192 + (int) (3000.0 * std::sin (0.01 * block))), blockSize / 2);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, block % 128), blockSize - 1);
    midi.addEvent (juce::MidiMessage::channelPressureChange (2, (block * 3) % 128), blockSize / 3);
}

// A synth whose filter LFO moves, prepared for the rate and block size.
std::unique_ptr<juce::AudioProcessor> synthWithFilterLfo (double rate, int block)
{
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    dynamic_cast<KovaAP&> (*processor).parameter (KovaAP::filterLfoAmp).setPlainValue (60.0f);
    processor->setPlayConfigDetails (2, 2, rate, block);
    processor->prepareToPlay (rate, block);
    return processor;
}

class AudioThread
{
public:
    AudioThread (juce::AudioProcessor& p, int size, int numBlocks, double rate)
        : processor (p), blockSize (size), blocks (numBlocks), buffer (2, size),
          blocksPerChord (juce::jmax (1, (int) (0.05 * rate) / size))
    {
        midi.ensureSize (4096);
        thread = std::thread ([this] { run(); });
    }
    ~AudioThread() { if (thread.joinable()) thread.join(); }

    bool isDone() const { return done.load(); }
    LockCount join() { thread.join(); return result; }
    // Audio runs faster than real time: it goes on past its blocks until
    // the editor has worked beside it, however slow the message thread is.
    void editorStepped() { ++editorSteps; }
    static constexpr int editorStepsWanted = 3;

private:
    void run()
    {
        // The first blocks after a prepare settle what the editor's changes
        // were waiting for; every block after them is counted.
        const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds (100);
        for (int block = 0; block < blocks
                            || (editorSteps.load() < editorStepsWanted && std::chrono::steady_clock::now() < giveUpAt);
             ++block)
        {
            fillHostMidi (midi, block, blockSize, blocksPerChord);
            buffer.clear();
            const kova::test::ScopedAllocationCounter counter;
            processor.processBlock (buffer, midi);
            result.calls += counter.getLockCalls();
            result.waits += counter.getLockWaits();
            result.allocations += counter.getAllocations() + counter.getDeallocations();
            for (int c = 0; c < 2; ++c)
            {
                const auto range = juce::FloatVectorOperations::findMinAndMax (buffer.getReadPointer (c), blockSize);
                result.finite = result.finite && std::isfinite (range.getStart()) && std::isfinite (range.getEnd());
                result.peak = juce::jmax (result.peak, std::abs (range.getStart()), std::abs (range.getEnd()));
            }
            ++result.blocks;
        }
        done = true;
    }

    juce::AudioProcessor& processor;
    const int blockSize, blocks;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    const int blocksPerChord;
    LockCount result;
    std::atomic<bool> done { false };
    std::atomic<int> editorSteps { 0 };
    std::thread thread;
};

// Rewrites a curve as an editor does: under its lock, then the path rebuilt.
void editCurve (Curve& curve, int step)
{
    const juce::ScopedLock scope (curve.getLock());
    auto& points = curve.getPoints();
    if (points.size() >= 2)
    {
        points.getFirst()->y = (step & 1) != 0 ? 1.0f : 0.0f;
        points.getLast()->y = (step & 1) != 0 ? 0.0f : 1.0f;
    }
    curve.updatePath (0.0f, 1.0f);
}

// One editor step on the message thread.
void editorStep (KovaAP& synth, int step)
{
    {
        const AutoMod::ModulatorList::ScopedLockType lock (synth.modulators.getLock());
        for (auto* modulator : synth.modulators)
        {
            if (auto* curveMod = dynamic_cast<CurveMod*> (modulator))
                editCurve (curveMod->getCurve(), step);
            if (auto* midiMod = dynamic_cast<MidiMod*> (modulator))
                editCurve (midiMod->getCurve(), step);
        }
    }

    // A modulator comes and goes; the list never holds more than a few.
    if (step % 2 == 0)
    {
        if (auto added = synth.addModulator (step % 4 == 0 ? AutoMod::lfoKind : AutoMod::curveKind))
            added->addLink (&synth.parameter (KovaAP::oscSkew), 0.3f);
    }
    else if (synth.modulators.size() > 3)
    {
        synth.removeModulator (synth.modulators.size() - 2);
    }

    // Keys pressed and released on the on-screen keyboard.
    const int key = 60 + step % 12;
    synth.keyboardState.noteOn (1, key, 0.7f);
    synth.keyboardState.noteOff (1, 60 + (step + 11) % 12, 0.0f);
}
} // namespace

class KovaAPAudioThreadLocksTest : public ::testing::Test
{
protected:
    kova::test::ScopedDataFolders folders;
    std::shared_ptr<MySharedData> shared = getSharedData();
};

TEST_F (KovaAPAudioThreadLocksTest, TheAudioThreadNeverWaitsNorAllocatesWhileAnEditorEditsCurvesModulatorsAndPlaysKeys)
{
    // Under a sanitizer, whose runtime owns the lock and allocation functions,
    // nothing is counted: the test still runs the editor against the audio
    // thread for the race detector.
    const bool counted = kova::test::ScopedAllocationCounter::countsMallocAndLocks();

    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    auto& synth = dynamic_cast<KovaAP&> (*processor);
    for (const int kind : { AutoMod::lfoKind, AutoMod::curveKind, AutoMod::midiKind })
        if (auto modulator = synth.addModulator (kind))
            modulator->addLink (&synth.parameter (KovaAP::oscSkew), 0.4f);

    struct Case { double rate; int blockSize; };
    const Case cases[] = { { 44100.0, 32 }, { 48000.0, 32 }, { 96000.0, 32 },
                           { 44100.0, 512 }, { 48000.0, 512 }, { 96000.0, 512 } };
    int step = 0;
    for (const auto& c : cases)
    {
        processor->releaseResources();
        processor->prepareToPlay (c.rate, c.blockSize);
        const auto store = WavetableManager::getInstance();
        const auto renderLimit = std::chrono::steady_clock::now() + std::chrono::seconds (60);
        while (! store->isIdle() && std::chrono::steady_clock::now() < renderLimit)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        ASSERT_TRUE (store->isIdle()) << "the tables were not rendered within 60 s";

        const int numBlocks = (int) std::ceil (1.0 * c.rate / c.blockSize);
        AudioThread audio (*processor, c.blockSize, numBlocks, c.rate);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds (120);
        int stepsThisCase = 0;
        while (! audio.isDone() && std::chrono::steady_clock::now() < limit)
        {
            editorStep (synth, step++);
            ++stepsThisCase;
            audio.editorStepped();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
        }
        const auto run = audio.join();

        const auto where = juce::String (c.rate) + " Hz, " + juce::String (c.blockSize) + " samples";
        EXPECT_GE (run.blocks, numBlocks) << where;
        if (counted)
        {
            const double callsPerBlock = (double) run.calls / juce::jmax (1, run.blocks);
            std::printf ("%s: %.2f lock calls per block\n", where.toRawUTF8(), callsPerBlock);
            EXPECT_EQ (run.waits, 0u) << where;
            EXPECT_EQ (run.allocations, 0u) << where;
        }
        EXPECT_TRUE (run.finite) << where;
        EXPECT_GT (run.peak, 0.0f) << where << ": the notes were heard";
        EXPECT_GE (stepsThisCase, AudioThread::editorStepsWanted) << where << ": the editor worked while audio ran";
    }
    synth.keyboardState.allNotesOff (0);
}

// A key pressed on the on-screen keyboard plays in the next block, from its
// first sample; the host's notes light their keys on the message thread,
// and never come back to the synth as if they had been played there.
TEST_F (KovaAPAudioThreadLocksTest, KeysReachTheNextBlockAndTheHostsNotesShowOnTheKeyboard)
{
    KovaAP synth;
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        synth.prepareToPlay (rate, 64);
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;
        midi.ensureSize (1024);
        auto sounding = [&] (int note)
        {
            for (int i = 0; i < synth.getNumVoices(); ++i)
                if (auto* voice = synth.getVoice (i); voice->isActive() && voice->getCurrentlyPlayingNote().initialNote == note)
                    return true;
            return false;
        };
        auto play = [&]
        {
            buffer.clear();
            synth.processBlock (buffer, midi);
            midi.clear();
        };

        synth.keyboardState.noteOn (1, 72, 0.9f);
        play();
        EXPECT_TRUE (sounding (72)) << rate;
        synth.keyboardState.noteOff (1, 72, 0.0f);
        play();
        for (int i = 0; i < synth.getNumVoices(); ++i)
        {
            if (auto* voice = synth.getVoice (i); voice->getCurrentlyPlayingNote().initialNote == 72)
            {
                EXPECT_NE (voice->getCurrentlyPlayingNote().keyState, juce::MPENote::keyDown) << rate;
            }
        }

        midi.addEvent (juce::MidiMessage::noteOn (1, 50, 0.8f), 10);
        play();
        EXPECT_FALSE (synth.keyboardState.isNoteOn (1, 50)) << "shown on the message thread, not in the block";
        const auto limit = juce::Time::getMillisecondCounter() + 10000;
        while (! synth.keyboardState.isNoteOn (1, 50) && juce::Time::getMillisecondCounter() < limit)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        EXPECT_TRUE (synth.keyboardState.isNoteOn (1, 50)) << rate;

        // Shown, not played again: the next blocks carry no second note-on.
        for (int k = 0; k < 4; ++k)
            play();
        int voicesOn50 = 0;
        for (int i = 0; i < synth.getNumVoices(); ++i)
            if (auto* voice = synth.getVoice (i); voice->isActive() && voice->getCurrentlyPlayingNote().initialNote == 50)
                ++voicesOn50;
        EXPECT_EQ (voicesOn50, 1) << rate;

        midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);
        play();
        const auto offLimit = juce::Time::getMillisecondCounter() + 10000;
        while (synth.keyboardState.isNoteOn (1, 50) && juce::Time::getMillisecondCounter() < offLimit)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        EXPECT_FALSE (synth.keyboardState.isNoteOn (1, 50)) << rate;
        synth.releaseResources();
    }
}

namespace
{
// Holds a lock on a thread of its own (the audio thread's tries must fail)
// until it goes out of scope.
class LockHolder
{
public:
    explicit LockHolder (const juce::CriticalSection& lock)
        : thread ([this, &lock]
          {
              const juce::ScopedLock held (lock);
              holding = true;
              while (! released.load())
                  std::this_thread::sleep_for (std::chrono::microseconds (200));
          })
    {
        while (! holding.load())
            std::this_thread::yield();
    }
    ~LockHolder()
    {
        released = true;
        thread.join();
    }

private:
    std::atomic<bool> holding { false }, released { false };
    std::thread thread;
};
} // namespace

// Silent blocks step the current voice's modulation from the synth's own
// copies of the modulator lists: an editor holding the lists' locks holds
// nothing up. One holding the voice's own state list holds its modulation
// for those blocks, as before; both leave the output exact silence, and a
// note after them starts at its own sample.
TEST_F (KovaAPAudioThreadLocksTest, SilentBlocksStepTheVoicesModulationPastHeldListsAndHoldItForHeldStates)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const int block : { 32, 512, 8192 })
        {
            const auto what = juce::String (rate) + " Hz, blocks of " + juce::String (block);
            const auto processor = synthWithFilterLfo (rate, block);
            auto& synth = dynamic_cast<KovaAP&> (*processor);
            juce::AudioBuffer<float> buffer (2, block);
            juce::MidiBuffer midi;
            bool silent = true;
            const auto run = [&] (int blocks)
            {
                for (int b = 0; b < blocks; ++b)
                {
                    buffer.clear();
                    midi.clear();
                    processor->processBlock (buffer, midi);
                    for (int c = 0; c < 2; ++c)
                        for (int i = 0; i < block; ++i)
                            silent = silent && buffer.getSample (c, i) == 0.0f;
                }
            };
            run (4);
            ASSERT_TRUE (kova::test::waitForWavetables());
            auto* voice = synth.getCurrentVoice();
            ASSERT_NE (voice, nullptr) << what;
            const int lfoIndex = synth.modulators.indexOf (synth.getFilterLfo());
            ASSERT_GE (lfoIndex, 0) << what;
            ASSERT_LT (lfoIndex, voice->getModStates().size()) << what;
            // The voice's LFO state counts the samples it stepped through
            // (read by begin(), which takes no lock: a holder below has it).
            const auto clock = [&] { return voice->getModStates().begin()[lfoIndex]->sampleClock; };

            const int blocks = juce::jmax (3, (int) (0.1 * rate) / block);
            auto before = clock();
            run (blocks);
            const auto stepped = clock() - before;
            EXPECT_GT (stepped, 0u) << what;

            {
                const LockHolder list (synth.modulators.getLock());
                const LockHolder midiList (synth.midiModulators.getLock());
                before = clock();
                run (blocks);
                EXPECT_EQ (clock() - before, stepped) << what << ": the lists held";
            }
            {
                const LockHolder states (voice->getModStates().getLock());
                before = clock();
                run (blocks);
                EXPECT_EQ (clock() - before, 0u) << what << ": the voice's states held";
            }
            before = clock();
            run (blocks);
            EXPECT_EQ (clock() - before, stepped) << what << ": nothing held";
            EXPECT_TRUE (silent) << what;

            const int offset = (block * 2 / 3) | 1;
            buffer.clear();
            midi.clear();
            midi.addEvent (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100), offset);
            processor->processBlock (buffer, midi);
            int first = -1;
            for (int i = 0; i < block && first < 0; ++i)
                if (buffer.getSample (0, i) != 0.0f || buffer.getSample (1, i) != 0.0f)
                    first = i;
            EXPECT_EQ (first, offset) << what;
            processor->releaseResources();
        }
}

// Modulators come and go from the message thread (the voices attach to the
// new lists there) while the audio thread plays silence: the audio thread
// never waits or allocates, the silence stays exact, and afterwards every
// voice holds one state per modulator and a note plays.
TEST_F (KovaAPAudioThreadLocksTest, ModulatorsEditedWhileSilentBlocksRunLeaveTheSilenceAndTheVoicesWhole)
{
    const bool counted = kova::test::ScopedAllocationCounter::countsMallocAndLocks();
    for (const int block : { 32, 512, 8192 })
    {
        const double rate = block == 512 ? 96000.0 : 48000.0;
        const auto what = juce::String (rate) + " Hz, blocks of " + juce::String (block);
        const auto processor = synthWithFilterLfo (rate, block);
        auto& synth = dynamic_cast<KovaAP&> (*processor);
        ASSERT_TRUE (kova::test::waitForWavetables());

        std::atomic<bool> stop { false };
        std::atomic<int> blocksRun { 0 };
        std::atomic<bool> silent { true }, calm { true };
        std::thread audio ([&]
        {
            juce::AudioBuffer<float> buffer (2, block);
            juce::MidiBuffer midi;
            midi.ensureSize (1024);
            while (! stop.load())
            {
                buffer.clear();
                midi.clear();
                {
                    const kova::test::ScopedAllocationCounter counter;
                    processor->processBlock (buffer, midi);
                    if (counter.getLockWaits() != 0 || counter.getAllocations() + counter.getDeallocations() != 0)
                        calm = false;
                }
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < block; ++i)
                        if (buffer.getSample (c, i) != 0.0f)
                            silent = false;
                ++blocksRun;
            }
        });

        for (int step = 0; step < 24; ++step)
        {
            if (step % 3 != 2)
            {
                const int kind = step % 3 == 0 ? AutoMod::lfoKind : AutoMod::midiKind;
                if (auto added = synth.addModulator (kind))
                    added->addLink (&synth.parameter (KovaAP::oscSkew), 0.2f);
            }
            else if (synth.modulators.size() > 2)
            {
                synth.removeModulator (synth.modulators.size() - 1);
            }
            juce::MessageManager::getInstance()->runDispatchLoopUntil (3);
        }
        // The voices attach to the last lists, and the audio thread copies them.
        for (int i = 0; i < 10; ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        const int before = blocksRun.load();
        while (blocksRun.load() < before + 3)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        stop = true;
        audio.join();

        EXPECT_TRUE (silent.load()) << what;
        if (counted)
        {
            EXPECT_TRUE (calm.load()) << what << ": the audio thread waited or allocated";
        }
        for (int v = 0; v < synth.getNumVoices(); ++v)
        {
            EXPECT_EQ (synth.getVoice (v)->getModStates().size(), synth.modulators.size()) << what << ", voice " << v;
            EXPECT_EQ (synth.getVoice (v)->getMidiModStates().size(), synth.midiModulators.size()) << what << ", voice " << v;
        }

        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), block / 2 + 1);
        buffer.clear();
        processor->processBlock (buffer, midi);
        float peak = 0.0f;
        for (int b = 0; b < juce::jmax (1, (int) (0.05 * rate) / block); ++b)
        {
            peak = juce::jmax (peak, buffer.getMagnitude (0, 0, block));
            buffer.clear();
            midi.clear();
            processor->processBlock (buffer, midi);
        }
        EXPECT_GT (peak, 1.0e-3f) << what << ": the note was heard";
        processor->releaseResources();
    }
}
