#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include "plugin/KovaVst3Support.h"
#include "support/AllocationCounter.h"

// The built Kova.vst3 played as a validator plays it: at several rates and
// block sizes, a note in the first block and its release in the last. The
// plug-in's wrapper and the synth together must not allocate, free or wait
// in any block, the first one after a prepare included. (The plug-in's calls
// to the allocator land in this program's counting one.)
TEST (KovaVst3RealTime, EveryBlockAtEveryRateAndSizeIsFreeOfAllocations)
{
    juce::PluginDescription description;
    auto kova = kova::test::loadKovaVst3 (description, 44100.0, 512);
    ASSERT_NE (kova, nullptr);

    // A note first: the hosting side (JUCE's, in this program) sizes its own
    // channel and event lists on its first blocks.
    {
        kova->prepareToPlay (44100.0, 512);
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        midi.addEvent (juce::MidiMessage::noteOff (1, 60), 100);
        kova->processBlock (buffer, midi);
    }

    juce::Random random (42);
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const int blockSize : { 64, 512, 1024 })
        {
            kova->releaseResources();
            kova->prepareToPlay (rate, blockSize);
            const int channels = juce::jmax (kova->getTotalNumInputChannels(), kova->getTotalNumOutputChannels());
            juce::AudioBuffer<float> buffer (channels, blockSize);
            juce::MidiBuffer midi;
            midi.ensureSize (64);
            const int note = random.nextInt (128);

            std::size_t allocations = 0, deallocations = 0, waits = 0;
            float peak = 0.0f;
            for (int block = 0; block < 10; ++block)
            {
                midi.clear();
                if (block == 0)
                    midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), juce::jmin (10, blockSize - 1));
                if (block == 9)
                    midi.addEvent (juce::MidiMessage::noteOff (1, note), 0);
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < blockSize; ++i)
                        buffer.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);

                const kova::test::ScopedAllocationCounter counter;
                kova->processBlock (buffer, midi);
                allocations += counter.getAllocations();
                deallocations += counter.getDeallocations();
                waits += counter.getLockWaits();
                peak = juce::jmax (peak, buffer.getMagnitude (0, blockSize));
            }
            EXPECT_EQ (allocations, 0u) << rate << " Hz, " << blockSize << " samples";
            EXPECT_EQ (deallocations, 0u) << rate << " Hz, " << blockSize << " samples";
            EXPECT_EQ (waits, 0u) << rate << " Hz, " << blockSize << " samples";
            EXPECT_GT (peak, 0.0f) << "the note sounds at " << rate << " Hz, " << blockSize << " samples";
        }
}
