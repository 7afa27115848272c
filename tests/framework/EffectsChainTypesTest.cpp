/*
 * Drives a one-slot effects chain through the built-in types given by getInternalEffectTypes while
 * a second thread plays a sine through it. The main thread pumps the message loop until each type
 * has loaded and played for some blocks, moves its parameters, saves the chain and loads the
 * result into a second, silent chain to compare the values. The two threads share the chain and
 * three atomics: stop ends the audio loop, finite latches a bad sample and blocks shows progress.
 * The audio thread has to be joined before the chain it plays goes away.
 */
#include <gtest/gtest.h>

#include "effects/InternalEffectFactory.h"
#include "framework/EffectsHost.h"
#include "framework/InternalPlugin.h"
#include "framework/MidiParam.h"
#include "framework/PluginEffect.h"
#include "framework/PluginReferencer.h"
#include "services/KnownPlugins.h"
#include "services/MySharedData.h"
#include "support/ComponentTestSupport.h"
#include "support/TestEnvironment.h"
#include "support/TestProcessor.h"

#include <atomic>
#include <cmath>
#include <thread>

namespace
{
// Every parameter's normalised value, in order.
std::vector<float> valuesOf (InternalPlugin& effect)
{
    std::vector<float> values;
    // An index without an existing parameter is skipped, so the result can be shorter than
    // getNumParams().
    for (int i = 0; i < effect.getNumParams(); ++i)
        if (auto* parameter = effect.getExistingParam (i))
            values.push_back (parameter->getValue());
    return values;
}
} // namespace

// Every built-in effect type goes through one slot in turn while another
// thread plays the chain: none crashes or makes the output non-finite, each
// replaced effect is deleted, and each one's state comes back in a fresh
// chain with the values it had.
TEST (EffectsChainTypes, EveryTypeLoadsIntoOneSlotInTurnWhileAudioRunsAndRestoresItsState)
{
    kova::test::ScopedDataFolders folders;
    auto shared = getSharedData();
    kova::test::PassThroughProcessor owner;
    auto& chain = owner.createEffectsHost ("FXHost", "Effects Host", 1);
    owner.prepareToPlay (48000.0, 256);

    std::atomic<bool> stop { false }, finite { true };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        // The phase carries on from block to block, which keeps the sine free of jumps. At 0.05
        // radians a sample one period is about 126 samples, or 382 Hz at 48 kHz.
        double phase = 0.0;
        while (! stop.load())
        {
            for (int i = 0; i < 256; ++i, phase += 0.05)
                for (int c = 0; c < 2; ++c)
                    buffer.setSample (c, i, 0.5f * (float) std::sin (phase));
            chain.processEffects (buffer, midi);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    if (! std::isfinite (buffer.getSample (c, i)))
                        finite = false;
            ++blocks;
            std::this_thread::yield();
        }
    });

    const auto types = getInternalEffectTypes();
    EXPECT_GE (types.size(), 26u);
    juce::WeakReference<InternalPlugin> previous;
    juce::Array<juce::PluginDescription> offered;
    for (const int type : types)
    {
        SCOPED_TRACE (type);
        chain.getSlot (0)->setDescription (KnownPlugins::describeBuiltIn ({ "Effect", type }), true);
        ASSERT_TRUE (kova::test::runMessageLoopUntil ([&]
        {
            // Checking the type as well matters, because the slot may still hold the previous
            // type's effect while the new one loads.
            auto* builtIn = chain.getEffect (0)->getBuiltIn();
            return builtIn != nullptr && builtIn->effectType == type && ! chain.isLoading();
        }));
        auto& effect = *chain.getEffect (0)->getBuiltIn();
        // The weak reference turns null when its object is deleted, so a leaked predecessor shows
        // here. In the first round it is null from the start.
        EXPECT_EQ (previous.get(), nullptr) << "the effect it replaced is gone";
        previous = &effect;

        const int now = blocks.load();
        ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] { return blocks.load() > now + 8; }));

        // A value off its default in every parameter that takes one.
        for (int i = 0; i < effect.getNumParams(); ++i)
            if (auto* parameter = effect.getExistingParam (i))
                parameter->setValueNormalised (std::fmod (0.37f + 0.13f * (float) i, 1.0f), true);
        kova::test::runMessageLoop (20);
        // The reference is what the parameters hold, not what was asked of them, so a parameter
        // that rounds its value still compares fairly. Parameter 5, for instance, was asked for
        // 0.37 + 0.65 = 1.02, wrapped to 0.02.
        const auto before = valuesOf (effect);

        // The known-plug-in list must name the effect for a chain to restore it.
        const auto description = effect.getPluginDescription();
        if (shared->knownPluginList.getTypeForIdentifierString (description.createIdentifierString()) == nullptr)
        {
            shared->knownPluginList.addType (description);
            // Remembers what was added to the shared list, so that the end of the test can take
            // out just those entries.
            offered.add (description);
        }

        juce::ValueTree session ("session");
        chain.saveChain (session);
        kova::test::PassThroughProcessor restoredOwner;
        auto& restored = restoredOwner.createEffectsHost ("FXHost", "Effects Host", 1);
        restoredOwner.prepareToPlay (48000.0, 256);
        restored.loadChain (session);
        ASSERT_TRUE (kova::test::runMessageLoopUntil ([&]
        {
            auto* builtIn = restored.getEffect (0)->getBuiltIn();
            return builtIn != nullptr && ! restored.isLoading() && ! builtIn->restoreInProgress;
        }));
        auto* back = restored.getEffect (0)->getBuiltIn();
        EXPECT_EQ (back->effectType, type);
        // Nested processors restore on load jobs of their own, after the
        // effect's: their values may arrive a little later.
        auto matches = [&]
        {
            const auto current = valuesOf (*back);
            if (current.size() != before.size())
                return false;
            for (size_t i = 0; i < before.size(); ++i)
                if (std::abs (current[i] - before[i]) > 1.0e-4f)
                    return false;
            return true;
        };
        // The result is ignored on purpose: a timeout here leads to the comparison below, which
        // names the parameter that differs.
        kova::test::runMessageLoopUntil (matches);
        const auto after = valuesOf (*back);
        ASSERT_EQ (after.size(), before.size());
        for (size_t i = 0; i < before.size(); ++i)
            EXPECT_NEAR (after[i], before[i], 1.0e-4f) << effect.getName() << " parameter " << i << " "
                                                       << effect.getExistingParam ((int) i)->getName (30);
    }

    chain.getSlot (0)->clear();
    ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] { return ! chain.getEffect (0)->isLoaded(); }));
    EXPECT_EQ (previous.get(), nullptr);
    stop = true;
    audio.join();
    EXPECT_TRUE (finite.load());
    // Holds because each type had to see more than 8 further blocks before its turn went on.
    EXPECT_GT (blocks.load(), (int) types.size() * 8);
    for (const auto& description : offered)
        shared->knownPluginList.removeType (description);
}
