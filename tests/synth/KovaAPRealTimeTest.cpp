#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "dsp/WavetableManager.h"
#include "framework/WaveGenMod.h"
#include "services/MySharedData.h"
#include "support/AllocationCounter.h"
#include "support/TestEnvironment.h"
#include "synth/KovaAP.h"
#include "synth/KovaVoice.h"
#include "synth/QL_MPEInstrument.h"
#include "app/PluginFactory.h"

// The synth driven as a host drives it: blocks on an audio thread of their own
// with chords, pitch bend and every host parameter moving between blocks, while
// the message thread changes wave types, modulator kinds and the play mode. The
// audio thread must neither allocate, free nor wait, from its first block on.
namespace
{
struct AudioRun
{
    std::size_t allocations = 0, deallocations = 0, lockWaits = 0;
    int blocks = 0;
    float peak = 0.0f;
    bool finite = true;
};

// Everything the audio thread touches is made before it starts.
class HostThread
{
public:
    HostThread (juce::AudioProcessor& processorToPlay, int blockSizeToUse, int numBlocksToPlay, juce::uint32 seed)
        : processor (processorToPlay), blockSize (blockSizeToUse), numBlocks (numBlocksToPlay),
          buffer (2, blockSizeToUse), random ((juce::int64) seed)
    {
        midi.ensureSize (4096);
        thread = std::thread ([this] { run(); });
    }

    ~HostThread()
    {
        if (thread.joinable())
            thread.join();
    }

    bool isDone() const { return done.load(); }
    const AudioRun& join()
    {
        thread.join();
        return result;
    }

private:
    void run()
    {
        const kova::test::ScopedAllocationCounter counter;
        auto& parameters = processor.getParameters();
        const int blocksPerChord = juce::jmax (1, 4410 / blockSize); // a chord change every ~100 ms
        static constexpr int chords[4][3] = { { 60, 64, 67 }, { 57, 60, 64 }, { 62, 65, 69 }, { 55, 59, 62 } };

        for (int block = 0; block < numBlocks; ++block)
        {
            midi.clear();
            if (block % blocksPerChord == 0)
            {
                const int chord = (block / blocksPerChord) % 4, previous = (chord + 3) % 4;
                for (int k = 0; k < 3; ++k)
                {
                    // Legacy mode plays on channel 1; MPE on a member channel per note.
                    midi.addEvent (juce::MidiMessage::noteOff (2 + k, chords[previous][k]), 0);
                    midi.addEvent (juce::MidiMessage::noteOff (1, chords[previous][k]), 0);
                    midi.addEvent (juce::MidiMessage::noteOn (2 + k, chords[chord][k], 0.8f), 0);
                }
                midi.addEvent (juce::MidiMessage::noteOn (1, chords[chord][0] + 12, 0.6f), 0);
                midi.addEvent (juce::MidiMessage::noteOff (1, chords[previous][0] + 12), 0);
            }
            const int bend = 8192 + (int) (4000.0 * std::sin (0.05 * block));
            midi.addEvent (juce::MidiMessage::pitchWheel (1 + block % 4, bend), blockSize / 2);

            // A host moves one parameter per block, each in turn.
            parameters[block % parameters.size()]->setValue (random.nextFloat());

            buffer.clear();
            processor.processBlock (buffer, midi);

            for (int c = 0; c < buffer.getNumChannels(); ++c)
            {
                const auto range = juce::FloatVectorOperations::findMinAndMax (buffer.getReadPointer (c), blockSize);
                result.finite = result.finite && std::isfinite (range.getStart()) && std::isfinite (range.getEnd());
                result.peak = juce::jmax (result.peak, std::abs (range.getStart()), std::abs (range.getEnd()));
            }
            ++result.blocks;
        }

        result.allocations = counter.getAllocations();
        result.deallocations = counter.getDeallocations();
        result.lockWaits = counter.getLockWaits();
        done = true;
    }

    juce::AudioProcessor& processor;
    const int blockSize, numBlocks;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    juce::Random random;
    AudioRun result;
    std::atomic<bool> done { false };
    std::thread thread;
};

class KovaAPRealTimeTest : public ::testing::Test
{
protected:
    kova::test::ScopedDataFolders folders;
    std::shared_ptr<MySharedData> shared = getSharedData();
};

// What the editor does while audio runs, one step per call.
void changeFromTheMessageThread (KovaAP& synth, AutoMod::Ptr& free, int step)
{
    static constexpr int kinds[] = { AutoMod::lfoKind, AutoMod::envelopeFollowerKind, AutoMod::adsrKind,
                                     AutoMod::sequenceKind, AutoMod::curveKind, AutoMod::audioKind };
    synth.getFilterLfo()->getGenerator().setWaveType (step % 6);

    const int index = synth.modulators.indexOf (free.get());
    if (index >= 0)
    {
        synth.setModulatorType (index, kinds[step % 6]);
        free = synth.modulators[index];
        if (free != nullptr)
            free->addLink (&synth.parameter (KovaAP::oscSkew), 0.4f);
    }
    if (step % 5 == 4)
        synth.setMPE (! synth.mpe);
}
} // namespace

TEST_F (KovaAPRealTimeTest, PlayingAndAutomatingNeverAllocatesOrWaitsOnTheAudioThread)
{
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    auto& synth = dynamic_cast<KovaAP&> (*processor);
    auto free = synth.addModulator (AutoMod::lfoKind);
    ASSERT_NE (free, nullptr);
    free->addLink (&synth.parameter (KovaAP::oscSkew), 0.4f);
    synth.parameter (KovaAP::voiceGain).setPlainValue (0.0f);

    struct Case { int blockSize; double seconds; };
    // ~10 s of audio; one-sample blocks cost the most per sample, so they play less.
    const Case cases[] = { { 1, 0.3 }, { 7, 1.2 }, { 64, 2.0 }, { 512, 2.0 }, { 1024, 2.0 }, { 4096, 2.5 } };
    int step = 0;
    for (const auto& c : cases)
    {
        processor->releaseResources();
        processor->prepareToPlay (44100.0, c.blockSize);
        const int numBlocks = (int) std::ceil (c.seconds * 44100.0 / c.blockSize);

        // A table the last case's automation picked is rendered in the
        // background; the audio thread, which is not paced, could otherwise
        // play a whole case before the voices have a table to sound.
        const auto store = WavetableManager::getInstance();
        const auto renderLimit = std::chrono::steady_clock::now() + std::chrono::seconds (60);
        while (! store->isIdle() && std::chrono::steady_clock::now() < renderLimit)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        ASSERT_TRUE (store->isIdle()) << "block size " << c.blockSize << ": the tables were not rendered within 60 s";

        HostThread audio (*processor, c.blockSize, numBlocks, (juce::uint32) c.blockSize);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds (120);
        while (! audio.isDone() && std::chrono::steady_clock::now() < limit)
        {
            changeFromTheMessageThread (synth, free, step++);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        }
        const auto run = audio.join();

        EXPECT_EQ (run.blocks, numBlocks) << c.blockSize;
        EXPECT_EQ (run.allocations, 0u) << "block size " << c.blockSize;
        EXPECT_EQ (run.deallocations, 0u) << "block size " << c.blockSize;
        EXPECT_EQ (run.lockWaits, 0u) << "block size " << c.blockSize;
        EXPECT_TRUE (run.finite) << c.blockSize;
        // Every parameter moves at random between blocks (volume and gains
        // too), so the level says little; but the voices must have played.
        EXPECT_GT (run.peak, 0.0f) << "block size " << c.blockSize << ": the chords were heard";
    }
    EXPECT_GT (step, 6) << "the message thread changed things while audio ran";
}

TEST_F (KovaAPRealTimeTest, BendAmountTakesEffectOnTheMessageThreadAndReleasesTheSoundingNotes)
{
    KovaAP synth;
    synth.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    midi.ensureSize (256);
    auto playBlock = [&]
    {
        buffer.clear();
        synth.processBlock (buffer, midi);
        midi.clear();
    };
    auto sounding = [&]
    {
        int count = 0;
        for (int i = 0; i < synth.getNumVoices(); ++i)
            count += synth.getVoice (i)->isActive() ? 1 : 0;
        return count;
    };

    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0);
    midi.addEvent (juce::MidiMessage::noteOn (1, 67, 0.8f), 0);
    playBlock();
    ASSERT_EQ (sounding(), 2);
    ASSERT_EQ (synth.getInstrument().getLegacyModePitchbendRange(), 2);

    // As a host sets it: normalised, on the audio thread between blocks.
    const float seven = synth.parameter (KovaAP::pitchBendAmount).getMaxRange().convertTo0to1 (7.0f);
    synth.getParameters()[KovaAP::pitchBendAmount]->setValue (seven);
    {
        const kova::test::ScopedAllocationCounter counter;
        playBlock();
        EXPECT_EQ (counter.getAllocations(), 0u);
        EXPECT_EQ (counter.getDeallocations(), 0u);
    }
    EXPECT_EQ (synth.getInstrument().getLegacyModePitchbendRange(), 2) << "not changed on the audio thread";

    const auto limit = juce::Time::getMillisecondCounter() + 10000;
    while (synth.getInstrument().getLegacyModePitchbendRange() != 7 && juce::Time::getMillisecondCounter() < limit)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    EXPECT_EQ (synth.getInstrument().getLegacyModePitchbendRange(), 7);
    EXPECT_EQ (synth.getInstrument().getNumPlayingNotes(), 0) << "the new range released the notes";
    for (int i = 0; i < 20; ++i)
        playBlock();
    for (int i = 0; i < synth.getNumVoices(); ++i)
        EXPECT_NE (synth.getVoice (i)->getCurrentlyPlayingNote().keyState, juce::MPENote::keyDown) << i;

    // And the next note plays with it, allocating nothing.
    midi.addEvent (juce::MidiMessage::noteOn (1, 64, 0.8f), 0);
    const kova::test::ScopedAllocationCounter counter;
    playBlock();
    EXPECT_EQ (counter.getAllocations(), 0u);
    EXPECT_GE (sounding(), 1);
}
