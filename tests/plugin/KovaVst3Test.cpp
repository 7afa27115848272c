/*
 * Loads the built plug-in bundle through JUCE's VST3 hosting and checks its identity, its sound,
 * its state round trip and the repeatability of its output. Each test makes its own instances and,
 * where it plays, sets two outputs and prepares before the first block. The round trip runs from
 * one hosted instance through a saved state into a second one, with a directly built processor
 * reading the same state as referee. Message-loop time between its blocks lets work queued for the
 * message thread run.
 */
#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include "plugin/KovaVst3Support.h"
#include "support/TestEnvironment.h"
#include "synth/KovaAP.h"

#include <cstring>

namespace
{
juce::File bundle() { return kova::test::kovaBundle(); }

// Fills the description as a side effect, so a caller can read the identity from it or make
// further instances with it. The result is null when the bundle holds no plug-in, hence the check
// in each test.
std::unique_ptr<juce::AudioPluginInstance> kovaVst3LoadKova (juce::PluginDescription& description)
{
    return kova::test::loadKovaVst3 (description);
}
} // namespace

TEST (KovaVst3, TheBuiltBundleLoadsAsASynthWithItsIdentity)
{
    // Checked first so that an absent bundle fails with its path rather than as a null instance.
    ASSERT_TRUE (bundle().isDirectory()) << bundle().getFullPathName();
    juce::PluginDescription description;
    auto instance = kovaVst3LoadKova (description);
    ASSERT_NE (instance, nullptr);

    EXPECT_EQ (description.name, "Kova");
    EXPECT_EQ (description.manufacturerName, "Quillon Software");
    EXPECT_EQ (description.version, "9.42");
    EXPECT_TRUE (description.isInstrument);
    EXPECT_TRUE (description.category.contains ("Synth"));
}

TEST (KovaVst3, PlaysNotesAndKeepsItsState)
{
    juce::PluginDescription description;
    auto instance = kovaVst3LoadKova (description);
    ASSERT_NE (instance, nullptr);

    instance->setPlayConfigDetails (0, 2, 48000.0, 512);
    instance->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100), 0);
    float loudest = 0.0f;
    for (int block = 0; block < 60; ++block)
    {
        buffer.clear();
        instance->processBlock (buffer, midi);
        // The note-on goes out with the first block only; without this it would be struck again in
        // each of the 60 blocks.
        midi.clear();
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (c, i)));
        // Keeps the loudest block of the left channel, so a slow attack or a late start within the
        // 0.64 s played does not fail the test.
        loudest = std::max (loudest, buffer.getRMSLevel (0, 0, 512));
    }
    EXPECT_GT (loudest, 1.0e-3f) << "the held note sounds through the hosted plug-in";

    juce::MemoryBlock state;
    instance->getStateInformation (state);
    EXPECT_GT (state.getSize(), 0u);
    instance->setStateInformation (state.getData(), (int) state.getSize());
    instance->releaseResources();
}


namespace
{
bool isRestoredByItsOwnValue (int index)
{
    // The effect-slot proxies follow the effects the chain loads, and the mod
    // wheel is one value with the filter frequency.
    return ! (index >= 20 && index < 36) && index != 37;
}

// Spreads distinct values over the 45 parameters, so that two swapped ones would show. As 7 and 45
// share no factor, no remainder repeats: index 1 gives 0.19, index 7 gives 49 % 45 = 4 and so
// 0.13. The range is 0.05 to 0.93, clear of both ends.
float valueFor (int index)
{
    return 0.05f + 0.9f * (float) ((index * 7) % 45) / 45.0f;
}

void kovaVst3Play (juce::AudioPluginInstance& instance, int blocks)
{
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (int block = 0; block < blocks; ++block)
    {
        buffer.clear();
        instance.processBlock (buffer, midi);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
}
} // namespace

TEST (KovaVst3, AStateRoundTripThroughTheHostedPluginRestoresEveryParameter)
{
    juce::PluginDescription description;
    auto source = kovaVst3LoadKova (description);
    ASSERT_NE (source, nullptr);
    source->setPlayConfigDetails (0, 2, 48000.0, 512);
    source->prepareToPlay (48000.0, 512);
    kovaVst3Play (*source, 4);

    const auto& parameters = source->getParameters();
    ASSERT_GE (parameters.size(), 45);
    for (int i = 0; i < 45; ++i)
        if (isRestoredByItsOwnValue (i))
            parameters[i]->setValueNotifyingHost (valueFor (i));
    // Values set by the host reach the plug-in with a following block, so blocks must run before
    // the state is saved.
    kovaVst3Play (*source, 8);

    juce::MemoryBlock state;
    source->getStateInformation (state);

    auto restored = kovaVst3LoadKova (description);
    ASSERT_NE (restored, nullptr);
    restored->setPlayConfigDetails (0, 2, 48000.0, 512);
    restored->prepareToPlay (48000.0, 512);
    kovaVst3Play (*restored, 4);
    restored->setStateInformation (state.getData(), (int) state.getSize());
    kovaVst3Play (*restored, 40);

    // What the state holds, read by the processor itself: parameters that
    // keep to steps or semitones hold the snapped value.
    kova::test::ScopedDataFolders folders;
    KovaAP reference;
    const auto bytes = kova::test::componentState (state);
    reference.setStateInformation (bytes.getData(), (int) bytes.getSize());
    // The load needs this thread's message loop to get going, so up to 20 turns of 50 ms are
    // dispatched before the blocking wait below.
    for (int i = 0; i < 20 && ! reference.waitForLoadToFinish (0); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    ASSERT_TRUE (reference.waitForLoadToFinish (3000));

    for (int i = 0; i < 45; ++i)
    {
        if (! isRestoredByItsOwnValue (i))
            continue;
        const float held = reference.getParameters()[i]->getValue();
        const int steps = parameters[i]->getNumSteps();
        // Snapping to the nearest step moves a value by at most half a step: 5 steps lie 0.25
        // apart, which allows 0.125. Parameters with 1000 steps or more, or only one, get a flat
        // 0.05.
        const float halfStep = steps > 1 && steps < 1000 ? 0.5f / (float) (steps - 1) : 0.05f;
        EXPECT_NEAR (held, valueFor (i), halfStep + 1.0e-4f) << i << " " << parameters[i]->getName (40);
        // Much tighter than the check above, because both sides read the same saved state and its
        // values are already snapped.
        EXPECT_NEAR (restored->getParameters()[i]->getValue(), held, 1.0e-4f) << i << " " << parameters[i]->getName (40);
    }
}

// The hosted plug-in, fresh, with random values on every parameter: JUCE's
// wrapper hands the synth (which has no input) a scratch buffer it never
// clears, uninitialised at first. Before a note the output is silence; with
// one it stays finite and within +12 dBFS; two instances kovaVst3Play the same bits.
TEST (KovaVst3, AFreshInstanceWithRandomValuesPlaysTheSameBoundedSamplesAsAnother)
{
    constexpr int blockSize = 512, blocks = 16, noteBlock = 8;
    juce::PluginDescription description;
    // Called for the description it fills in; the instance itself is destroyed at once.
    ASSERT_NE (kovaVst3LoadKova (description), nullptr);
    juce::VST3PluginFormat format;
    auto playFresh = [&] (int seed)
    {
        std::vector<float> out;
        juce::String error;
        auto instance = format.createInstanceFromDescription (description, 48000.0, blockSize, error);
        if (instance == nullptr)
            return out;
        juce::Random random (seed);
        for (auto* parameter : instance->getParameters())
            parameter->setValueNotifyingHost (random.nextFloat());
        instance->setPlayConfigDetails (0, 2, 48000.0, blockSize);
        instance->prepareToPlay (48000.0, blockSize);
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        for (int block = 0; block < blocks; ++block)
        {
            buffer.clear();
            midi.clear();
            if (block == noteBlock)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 0);
            instance->processBlock (buffer, midi);
            // Each block adds 512 left samples and then 512 right ones, so everything before the
            // note lies in the first 2 * 8 * 512 = 8192 entries.
            for (int c = 0; c < 2; ++c)
                out.insert (out.end(), buffer.getReadPointer (c), buffer.getReadPointer (c) + blockSize);
        }
        instance->releaseResources();
        return out;
    };

    for (const int seed : { 20261215 }) // each instance costs seconds to load
    {
        const auto a = playFresh (seed), b = playFresh (seed);
        // Also catches an instance that could not be made, which returns an empty vector.
        ASSERT_EQ (a.size(), (size_t) 2 * blocks * blockSize);
        ASSERT_EQ (a.size(), b.size());
        float beforeNote = 0.0f, peak = 0.0f;
        size_t differ = 0;
        for (size_t i = 0; i < a.size(); ++i)
        {
            // Written as a true comparison so that a NaN fails it too.
            ASSERT_TRUE (std::abs (a[i]) <= 4.0f) << "seed " << seed << ", sample " << i << ": " << a[i];
            peak = std::max (peak, std::abs (a[i]));
            if (i < (size_t) 2 * noteBlock * blockSize)
                beforeNote = std::max (beforeNote, std::abs (a[i]));
            // Compares bits, so even 0.0 against -0.0 counts as a difference. The position is
            // stored plus one, leaving 0 to mean that none was found.
            if (differ == 0 && std::memcmp (&a[i], &b[i], sizeof (float)) != 0)
                differ = i + 1;
        }
        EXPECT_LT (beforeNote, 1.0e-6f) << "seed " << seed;
        EXPECT_EQ (differ, 0u) << "seed " << seed << ": first differing sample " << (long long) differ - 1;
    }
}
