#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include "plugin/KovaVst3Support.h"
#include "support/TestEnvironment.h"
#include "synth/KovaAP.h"

#include <atomic>
#include <cmath>

// Kova as a host sees it: the built Kova.vst3 loaded through JUCE's VST3
// hosting, with a second thread playing blocks at real-time pace while the
// test thread (the host's message thread) saves, restores and reads back.

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int modWheel = 37;

std::unique_ptr<juce::AudioPluginInstance> loadKova (int blockSize)
{
    juce::PluginDescription description;
    auto instance = kova::test::loadKovaVst3 (description, sampleRate, blockSize);
    if (instance != nullptr)
    {
        instance->setPlayConfigDetails (0, 2, sampleRate, blockSize);
        instance->prepareToPlay (sampleRate, blockSize);
    }
    return instance;
}

// Plays blocks of silence at the pace an audio device would ask for them.
class RealTimeAudio : public juce::Thread
{
public:
    RealTimeAudio (juce::AudioPluginInstance& instanceToPlay, int blockSizeToUse)
        : juce::Thread ("test audio"), instance (instanceToPlay), blockSize (blockSizeToUse)
    {
        startThread();
    }

    ~RealTimeAudio() override { stopThread (5000); }

    void run() override
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        const double blockMs = 1000.0 * blockSize / sampleRate;
        double due = juce::Time::getMillisecondCounterHiRes();
        while (! threadShouldExit())
        {
            buffer.clear();
            instance.processBlock (buffer, midi);
            midi.clear();
            ++blocks;
            due += blockMs;
            const double now = juce::Time::getMillisecondCounterHiRes();
            if (due > now)
                wait ((int) (due - now));
            else
                due = now; // a late block is not made up for
        }
    }

    // Polls until the audio thread has played `count` more blocks.
    bool waitForBlocks (int count)
    {
        const int target = blocks.load() + count;
        for (int waited = 0; blocks.load() < target; waited += 2)
        {
            if (waited > 20000)
                return false;
            juce::Thread::sleep (2);
        }
        return true;
    }

private:
    juce::AudioPluginInstance& instance;
    const int blockSize;
    std::atomic<int> blocks { 0 };
};

// A fresh instance loads its settings on a worker, started from the message
// loop, and stays silent meanwhile: a note measured then would start late or
// not at all. This plays a held note, dispatching messages as a host does,
// until it sounds steadily, then silences it and waits for the silence.
bool kovaVst3HostSettle (juce::AudioPluginInstance& instance, int blockSize)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    auto play = [&]
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        buffer.clear();
        instance.processBlock (buffer, midi);
        midi.clear();
        return buffer.getMagnitude (0, 0, blockSize);
    };

    float previousPeak = 0.0f;
    int steadyBlocks = 0;
    for (int block = 0; steadyBlocks < 10; ++block)
    {
        if (block > 5000)
            return false;
        // A note sent while the load runs is not played: sent again until heard.
        if (previousPeak <= 1.0e-3f)
            midi.addEvent (juce::MidiMessage::noteOn (1, 48, (juce::uint8) 100), 0);
        const float peak = play();
        const bool steady = peak > 1.0e-3f && std::abs (peak - previousPeak) < 0.1f * peak;
        steadyBlocks = steady ? steadyBlocks + 1 : 0;
        previousPeak = peak;
    }

    midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);
    midi.addEvent (juce::MidiMessage::allSoundOff (1), 0);
    int silentBlocks = 0;
    for (int block = 0; silentBlocks < 5; ++block)
    {
        if (block > 5000)
            return false;
        silentBlocks = play() < 1.0e-6f ? silentBlocks + 1 : 0;
    }
    return true;
}

// The effect-slot proxies follow whatever the chain holds, and the mod wheel
// is one value with the filter frequency: they are not set at random.
bool isSetAtRandom (int index)
{
    return ! (index >= 20 && index < 36) && index != modWheel;
}

// How far a saved value may lie from the one set: a step of a parameter in
// whole steps (skewed ones have wide steps at one end), semitones or measures.
float toleranceFor (int numSteps)
{
    if (numSteps == 0x7fffffff)
        return 1.0e-3f;
    return numSteps < 1000 ? 0.2f : 1.0f / 24.0f + 1.0e-3f;
}
} // namespace

TEST (KovaVst3Host, ARestoreHoldsEverySavedValueWhenItReturnsWhileAudioRuns)
{
    kova::test::ScopedDataFolders folders;
    auto kova = loadKova (512);
    ASSERT_NE (kova, nullptr);
    RealTimeAudio audio (*kova, 512);
    auto& parameters = kova->getParameters();
    ASSERT_GE (parameters.size(), 45);
    juce::Random random (20261214);

    auto setRandomValues = [&]
    {
        std::vector<float> values ((size_t) parameters.size(), 0.0f);
        for (int i = 0; i < 45; ++i)
            if (isSetAtRandom (i))
            {
                values[(size_t) i] = 0.02f + 0.96f * random.nextFloat();
                parameters[i]->setValueNotifyingHost (values[(size_t) i]);
            }
        // Values set by a host reach the plug-in with the next block.
        EXPECT_TRUE (audio.waitForBlocks (3));
        return values;
    };
    auto expectValues = [&] (const std::vector<float>& expected, const char* when, int round)
    {
        for (int i = 0; i < 45; ++i)
        {
            if (! isSetAtRandom (i))
                continue;
            EXPECT_NEAR (parameters[i]->getValue(), expected[(size_t) i], 1.0e-4f)
                << when << ", round " << round << ", parameter " << i << " " << parameters[i]->getName (40);
        }
    };

    for (int round = 0; round < 16; ++round)
    {
        const auto set = setRandomValues();
        juce::MemoryBlock state;
        kova->getStateInformation (state);
        // The state holds what was set (parameters in steps or semitones snap).
        const auto saved = kova::test::valuesHeldBy (state);
        for (int i = 0; i < 45; ++i)
            if (isSetAtRandom (i))
            {
                EXPECT_NEAR (saved[(size_t) i], set[(size_t) i], toleranceFor (parameters[i]->getNumSteps()))
                    << "saved, round " << round << ", parameter " << i << " " << parameters[i]->getName (40);
            }

        setRandomValues();
        kova->setStateInformation (state.getData(), (int) state.getSize());
        expectValues (saved, "right after the restore", round);

        if (round % 4 == 3)
        {
            // The load job that follows must not bring other values back.
            for (int i = 0; i < 20; ++i)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
            expectValues (saved, "a second after the restore", round);
        }
    }
}

TEST (KovaVst3Host, ANewInstanceHoldsItsHostDefaults)
{
    auto kova = loadKova (512);
    ASSERT_NE (kova, nullptr);
    for (auto* parameter : kova->getParameters())
        EXPECT_NEAR (parameter->getValue(), parameter->getDefaultValue(), 1.0e-5f)
            << parameter->getParameterIndex() << " " << parameter->getName (40);
}

TEST (KovaVst3Host, ANoteStartsOnTheSampleItWasSentFor)
{
    // The plug-in oversamples at 48 kHz: event positions must follow.
    constexpr int blockSize = 1024;
    auto onsetOf = [] (int offset)
    {
        auto kova = loadKova (blockSize);
        if (kova == nullptr)
            return -1;
        if (! kovaVst3HostSettle (*kova, blockSize))
            return -2;
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), offset);
        for (int block = 0; block < 3; ++block)
        {
            buffer.clear();
            kova->processBlock (buffer, midi);
            midi.clear();
            for (int i = 0; i < blockSize; ++i)
                if (std::abs (buffer.getSample (0, i)) > 1.0e-3f)
                    return block * blockSize + i;
        }
        return -1;
    };

    int reference = onsetOf (0);
    ASSERT_NE (reference, -2) << "the instance never settled";
    ASSERT_GE (reference, 0) << "the note sounds";
    // A fresh instance plays its first note the same way each time, unless
    // background work (tables rendered late on a loaded machine) is still
    // under way: a wrong position is measured again in other instances, and
    // fails only when it is wrong each time, as a misplaced event would be.
    for (const int offset : { 1, 100, 511, 700, 1023 })
    {
        juce::String onsets;
        bool placed = false;
        for (int attempt = 0; attempt < 3 && ! placed; ++attempt)
        {
            // The reference instance may have been the one still at work.
            if (attempt > 0)
                reference = juce::jmax (0, onsetOf (0));
            const int onset = onsetOf (offset);
            ASSERT_GE (onset, 0) << "offset " << offset << (onset == -2 ? ": never settled" : ": no note");
            onsets << " " << (onset - reference);
            placed = std::abs (onset - reference - offset) <= 2;
        }
        EXPECT_TRUE (placed) << "note-on sent at offset " << offset << " started at" << onsets;
    }
}

TEST (KovaVst3Host, TheHostsCopiesOfBothFacesOfTheFilterFrequencyFollowAMoveOfEither)
{
    // A host saves its own copy of every parameter and may set them again on
    // reload: its copy of the face it did not move must follow the other.
    constexpr int filterFreq = 4;
    kova::test::ScopedDataFolders folders;
    for (const int moved : { filterFreq, modWheel })
        for (const bool playing : { true, false })
        {
            SCOPED_TRACE (testing::Message() << "moved " << moved << (playing ? ", audio running" : ", audio stopped"));
            auto kova = loadKova (512);
            ASSERT_NE (kova, nullptr);
            auto& parameters = kova->getParameters();
            const int other = moved == filterFreq ? modWheel : filterFreq;
            std::unique_ptr<RealTimeAudio> audio;
            if (playing)
                audio = std::make_unique<RealTimeAudio> (*kova, 512);
            for (const float value : { 0.87f, 0.12f })
            {
                parameters[moved]->setValueNotifyingHost (value);
                if (! playing)
                {
                    juce::AudioBuffer<float> buffer (2, 512);
                    juce::MidiBuffer midi;
                    kova->processBlock (buffer, midi);
                }
                else
                    ASSERT_TRUE (audio->waitForBlocks (3));
                bool heard = false;
                for (int i = 0; i < 200 && ! heard; ++i)
                {
                    juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
                    heard = std::abs (parameters[other]->getValue() - value) < 1.0e-3f;
                }
                EXPECT_NEAR (parameters[other]->getValue(), value, 1.0e-3f) << "the host's copy of " << other;
                EXPECT_NEAR (parameters[moved]->getValue(), value, 1.0e-3f);
            }
        }
}
