#pragma once

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <vector>

#include "support/ComponentTestSupport.h"
#include "support/PlayingThread.h"

// What a host does to the synth over a session, shared by the tests that
// drive it directly and those that drive the built VST3: saving random
// patches, restoring them (and damaged copies) while audio plays, and opening
// and closing instances with their editors.
namespace kova::test
{
// The normal parameters a host may set at random: not the effect-slot
// proxies (they follow the chain) nor the mod wheel (one value with the
// filter frequency).
inline bool isSetAtRandom (int index)
{
    return index < 45 && ! (index >= 20 && index < 36) && index != 37;
}

struct SavedPatches
{
    std::vector<juce::MemoryBlock> states;
    std::vector<std::vector<float>> values; // as the synth reads each state back
};

using ValueReader = std::function<std::vector<float> (const juce::MemoryBlock&)>;
// The damaged forms of a saved state that a restore is given.
using Damager = std::function<std::vector<juce::MemoryBlock> (const juce::MemoryBlock&, juce::Random&)>;

inline SavedPatches saveRandomPatches (juce::AudioProcessor& processor, int count, juce::Random& random,
                                       const ValueReader& readValues)
{
    SavedPatches patches;
    auto& parameters = processor.getParameters();
    for (int s = 0; s < count; ++s)
    {
        for (int i = 0; i < parameters.size(); ++i)
            if (isSetAtRandom (i))
                parameters[i]->setValueNotifyingHost (0.02f + 0.96f * random.nextFloat());
        patches.states.emplace_back();
        processor.getStateInformation (patches.states.back());
        patches.values.push_back (readValues (patches.states.back()));
    }
    return patches;
}

inline void expectValues (juce::AudioProcessor& processor, const std::vector<float>& wanted, const juce::String& when)
{
    auto& parameters = processor.getParameters();
    for (int i = 0; i < parameters.size(); ++i)
    {
        if (isSetAtRandom (i))
        {
            EXPECT_NEAR (parameters[i]->getValue(), wanted[(size_t) i], 1.0e-4f)
                << when << ", parameter " << i << " " << parameters[i]->getName (40);
        }
    }
}

// Restores the patches in turn, each followed by its damaged copies, while
// `audio` plays; the values are checked right after each good restore.
// Returns the index of the patch restored last.
inline int restoreWhilePlaying (juce::AudioProcessor& processor, const SavedPatches& patches, juce::Random& random,
                                const Damager& damage, int rounds)
{
    int last = 0;
    for (int round = 0; round < rounds; ++round)
    {
        last = round % (int) patches.states.size();
        const auto& state = patches.states[(size_t) last];
        processor.setStateInformation (state.getData(), (int) state.getSize());
        expectValues (processor, patches.values[(size_t) last], "right after the restore of round " + juce::String (round));

        // Damaged bytes change nothing, whether or not the load of the good
        // state before has started.
        for (auto& damaged : damage (state, random))
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (random.nextInt (4));
            processor.setStateInformation (damaged.getData(), (int) damaged.getSize());
        }
        juce::MessageManager::getInstance()->runDispatchLoopUntil (random.nextInt (30));
    }
    return last;
}

// Makes, prepares, plays, shows in a window, closes and destroys instances,
// with the audio thread playing (and in odd cycles a host moving parameters)
// until the editor has gone. Each instance of an even cycle sounds.
inline void openPlayShowAndClose (const std::function<std::unique_ptr<juce::AudioProcessor>()>& make, int blockSize,
                                  int cycles)
{
    for (int cycle = 0; cycle < cycles; ++cycle)
    {
        auto processor = make();
        ASSERT_NE (processor, nullptr);
        PlayingThread audio (*processor, blockSize, cycle % 2 == 1);
        {
            std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditorIfNeeded());
            ASSERT_NE (editor, nullptr);
            if (juce::Desktop::getInstance().getDisplays().displays.size() > 0)
                editor->addToDesktop (0);
            editor->setVisible (true);
            ASSERT_TRUE (audio.waitForBlocks (juce::jmax (8, 24000 / blockSize)));
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
            processor->editorBeingDeleted (editor.get());
        }
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        audio.stop();
        processor->releaseResources();

        EXPECT_TRUE (audio.finite.load()) << "cycle " << cycle;
        EXPECT_LE (audio.peak.load(), 4.0f) << "cycle " << cycle;
        if (cycle % 2 == 0) // a host's random moves may turn the volume down
        {
            EXPECT_GT (audio.peak.load(), 0.01f) << "cycle " << cycle;
        }
        processor.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (cycle % 3);
    }
}

// The order in which a session of three instances closes: another one at
// each rate a test runs at.
inline std::vector<int> closingOrderFor (double sampleRate)
{
    if (sampleRate < 46000.0)
        return { 0, 1, 2 };
    if (sampleRate < 90000.0)
        return { 2, 1, 0 };
    return { 1, 2, 0 };
}

// A session of several instances on one audio thread, closed as a DAW closes
// it: while the audio plays, the host moves parameters, shows every other
// instance's editor, saves every state and gives the last instance the
// first one's; then it closes the editors and takes the instances out of its
// graph, releases and destroys them one by one in `closingOrder`, the others
// still playing.
inline void playSessionAndClose (const std::function<std::unique_ptr<juce::AudioProcessor>()>& make, int blockSize,
                                 const std::vector<int>& closingOrder, juce::Random& random)
{
    const auto count = closingOrder.size();
    std::vector<std::unique_ptr<juce::AudioProcessor>> instances;
    for (size_t i = 0; i < count; ++i)
    {
        instances.push_back (make());
        ASSERT_NE (instances.back(), nullptr);
    }

    PlayingThread audio (blockSize);
    for (auto& instance : instances)
        audio.add (*instance);
    ASSERT_TRUE (audio.waitForBlocks (4));

    std::vector<std::unique_ptr<juce::AudioProcessorEditor>> editors (count);
    std::vector<juce::MemoryBlock> saved (count);
    for (size_t i = 0; i < count; ++i)
    {
        auto& parameters = instances[i]->getParameters();
        for (int p = 0; p < parameters.size(); ++p)
            if (isSetAtRandom (p))
                parameters[p]->setValueNotifyingHost (0.02f + 0.96f * random.nextFloat());
        if (i % 2 == 0)
        {
            editors[i].reset (instances[i]->createEditorIfNeeded());
            ASSERT_NE (editors[i], nullptr);
            if (juce::Desktop::getInstance().getDisplays().displays.size() > 0)
                editors[i]->addToDesktop (0);
            editors[i]->setVisible (true);
        }
        juce::MessageManager::getInstance()->runDispatchLoopUntil (random.nextInt (3));
        instances[i]->getStateInformation (saved[i]);
    }
    instances.back()->setStateInformation (saved.front().getData(), (int) saved.front().getSize());
    ASSERT_TRUE (audio.waitForBlocks (juce::jmax (8, 24000 / blockSize)));

    for (const int index : closingOrder)
    {
        auto& instance = instances[(size_t) index];
        if (auto& editor = editors[(size_t) index])
        {
            instance->editorBeingDeleted (editor.get());
            editor.reset();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (random.nextInt (3));
        }
        audio.remove (*instance);
        instance->releaseResources();
        instance.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (random.nextInt (3));
    }
    audio.stop();

    EXPECT_TRUE (audio.finite.load());
    EXPECT_LE (audio.peak.load(), 4.0f);
}
} // namespace kova::test
