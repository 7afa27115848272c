#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "support/ComponentTestSupport.h"

namespace kova::test
{
// Plays blocks with chords and a host moving one parameter per block until
// stopped; every block is checked for its level. A host's audio thread over a
// session of several instances plays each instance in its graph in turn; the
// message thread adds and removes instances under the graph's lock.
class PlayingThread
{
public:
    PlayingThread (juce::AudioProcessor& processorToPlay, int blockSizeToUse, bool moveParameters)
        : PlayingThread (blockSizeToUse, moveParameters, &processorToPlay)
    {
    }

    // An empty graph.
    explicit PlayingThread (int blockSizeToUse) : PlayingThread (blockSizeToUse, false, nullptr) {}

    ~PlayingThread() { stop(); }

    void add (juce::AudioProcessor& processor)
    {
        const Change change (*this);
        graph.push_back (&processor);
    }

    void remove (juce::AudioProcessor& processor)
    {
        const Change change (*this);
        graph.erase (std::remove (graph.begin(), graph.end(), &processor), graph.end());
    }

    void stop()
    {
        quit = true;
        if (thread.joinable())
            thread.join();
    }

    // Runs the message loop until `count` more blocks have played.
    bool waitForBlocks (int count) const
    {
        const int target = blocks.load() + count;
        return runMessageLoopUntil ([&] { return blocks.load() >= target; }, 30000);
    }

    std::atomic<int> blocks { 0 };
    std::atomic<bool> finite { true };
    std::atomic<float> peak { 0.0f };

private:
    PlayingThread (int blockSizeToUse, bool moveParameters, juce::AudioProcessor* first)
        : blockSize (blockSizeToUse), moves (moveParameters), buffer (2, blockSizeToUse)
    {
        midi.ensureSize (4096);
        if (first != nullptr)
            graph.push_back (first);
        thread = std::thread ([this] { run(); });
    }

    void run()
    {
        juce::Random random (7);
        for (int block = 0; ! quit.load(); ++block)
        {
            {
                const std::lock_guard<std::mutex> lock (graphLock);
                for (auto* processor : graph)
                    play (*processor, block, random);
            }
            ++blocks;
            // A mutex is not fair: under a slow build the next block could take
            // the lock again before a waiting change ever gets it.
            do
                std::this_thread::yield();
            while (changesWaiting.load() > 0 && ! quit.load());
        }
    }

    // The graph's lock for a change from the message thread, announced first
    // so that the playing thread lets it in between two blocks.
    struct Change
    {
        explicit Change (PlayingThread& t) : owner (t) { ++owner.changesWaiting; owner.graphLock.lock(); }
        ~Change() { owner.graphLock.unlock(); --owner.changesWaiting; }
        PlayingThread& owner;
    };

    void play (juce::AudioProcessor& processor, int block, juce::Random& random)
    {
        static constexpr int chords[2][3] = { { 60, 64, 67 }, { 57, 60, 65 } };
        auto& parameters = processor.getParameters();
        midi.clear();
        if (block % 8 == 0)
            for (int k = 0; k < 3; ++k)
            {
                midi.addEvent (juce::MidiMessage::noteOff (1, chords[(block / 8 + 1) % 2][k]), 0);
                midi.addEvent (juce::MidiMessage::noteOn (1, chords[(block / 8) % 2][k], 0.9f), 0);
            }
        if (moves && parameters.size() > 0)
            parameters[block % parameters.size()]->setValue (random.nextFloat());

        buffer.clear();
        processor.processBlock (buffer, midi);

        float blockPeak = 0.0f;
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < blockSize; ++i)
            {
                const float x = buffer.getSample (c, i);
                if (! std::isfinite (x))
                    finite = false;
                else
                    blockPeak = juce::jmax (blockPeak, std::abs (x));
            }
        if (blockPeak > peak.load())
            peak = blockPeak;
    }

    const int blockSize;
    const bool moves;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    std::mutex graphLock;
    std::atomic<int> changesWaiting { 0 };
    std::vector<juce::AudioProcessor*> graph;
    std::atomic<bool> quit { false };
    std::thread thread;
};

} // namespace kova::test
