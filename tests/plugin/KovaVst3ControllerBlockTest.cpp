#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include "plugin/KovaVst3Support.h"
#include "support/AllocationCounter.h"

// A host that sets every parameter in every block, the MIDI controller ones
// of all 16 channels included: the plug-in's wrapper turns each of those into
// a MIDI event of the block. The block that first carries them all must not
// reallocate the wrapper's MIDI buffer, nor any of the synth's own.
TEST (KovaVst3ControllerBlock, EveryParameterInEveryBlockAllocatesNothing)
{
    if (! kova::test::ScopedAllocationCounter::countsMallocAndLocks())
        GTEST_SKIP() << "a sanitizer's runtime owns the allocator here";

    juce::PluginDescription description;
    auto kova = kova::test::loadKovaVst3 (description, 48000.0, 512);
    ASSERT_NE (kova, nullptr);
    auto& parameters = kova->getParameters();
    ASSERT_GE (parameters.size(), 16 * 130) << "the controller parameters of every channel";

    juce::Random random (7);
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const int blockSize : { 32, 512, 8192 })
        {
            kova->releaseResources();
            kova->prepareToPlay (rate, blockSize);
            const int channels = juce::jmax (kova->getTotalNumInputChannels(), kova->getTotalNumOutputChannels());
            juce::AudioBuffer<float> buffer (channels, blockSize);
            juce::MidiBuffer midi;
            midi.ensureSize (256);

            // Light blocks first, as a host starts: its own lists (the
            // hosting side's event list too, with a note) settle there.
            for (int block = 0; block < 3; ++block)
            {
                midi.clear();
                if (block == 0)
                    midi.addEvent (juce::MidiMessage::noteOn (1, 48, (juce::uint8) 90), 0);
                if (block == 2)
                    midi.addEvent (juce::MidiMessage::noteOff (1, 48), 0);
                buffer.clear();
                kova->processBlock (buffer, midi);
            }

            std::size_t allocations = 0, releases = 0;
            bool finite = true;
            for (int block = 0; block < 6; ++block)
            {
                for (auto* parameter : parameters)
                    parameter->setValue (random.nextFloat());
                midi.clear();
                if (block == 0)
                    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
                buffer.clear();

                const kova::test::ScopedAllocationCounter counter;
                kova->processBlock (buffer, midi);
                allocations += counter.getAllocations();
                releases += counter.getDeallocations();
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < blockSize; ++i)
                        finite = finite && std::isfinite (buffer.getSample (c, i));
            }
            EXPECT_EQ (allocations, 0u) << rate << " Hz, " << blockSize << " samples";
            EXPECT_EQ (releases, 0u) << rate << " Hz, " << blockSize << " samples";
            EXPECT_TRUE (finite) << rate << " Hz, " << blockSize << " samples";
        }
}
