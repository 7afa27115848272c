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
// A chain with one slot, played by a thread of its own until stopped.
struct PlayedChain
{
    explicit PlayedChain (double rate, int block) : blockSize (block)
    {
        owner.prepareToPlay (rate, block);
        audio = std::thread ([this]
        {
            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;
            double phase = 0.0;
            while (! stop.load())
            {
                for (int i = 0; i < blockSize; ++i, phase += 0.05)
                    for (int c = 0; c < 2; ++c)
                        buffer.setSample (c, i, 0.5f * (float) std::sin (phase));
                chain.processEffects (buffer, midi);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < blockSize; ++i)
                        if (! std::isfinite (buffer.getSample (c, i)))
                            finite = false;
                ++blocks;
                std::this_thread::yield();
            }
        });
    }

    ~PlayedChain()
    {
        stop = true;
        audio.join();
    }

    bool load (int type)
    {
        chain.getSlot (0)->setDescription (KnownPlugins::describeBuiltIn ({ "Effect", type }), true);
        return kova::test::runMessageLoopUntil ([this, type]
        {
            auto* builtIn = chain.getEffect (0)->getBuiltIn();
            return builtIn != nullptr && builtIn->effectType == type && ! chain.isLoading();
        });
    }

    bool settled (InternalPlugin& effect)
    {
        return kova::test::runMessageLoopUntil ([&]
        {
            return ! effect.isLoading() && ! effect.hasRestorePending() && ! effect.restoreInProgress.load();
        });
    }

    kova::test::ScopedDataFolders folders;
    std::shared_ptr<MySharedData> shared = getSharedData();
    kova::test::PassThroughProcessor owner;
    EffectsHost& chain = owner.createEffectsHost ("FXHost", "Effects Host", 1);
    const int blockSize;
    std::atomic<bool> stop { false }, finite { true };
    std::atomic<int> blocks { 0 };
    std::thread audio;
};

// How many of the slot's effect parameters are enabled, of how many.
std::pair<int, int> enabledMirrors (PluginEffect& slotEffect)
{
    int on = 0, all = 0;
    for (int i = 0; i < slotEffect.getNumParams(); ++i)
        if (auto* parameter = slotEffect.getExistingParam (i))
        {
            ++all;
            on += parameter->isEnabled() ? 1 : 0;
        }
    return { on, all };
}
} // namespace

// The slot's switch is flipped on the message thread while the slot's
// built-in restores its state on its load job (which switches on every
// parameter it reads) and the audio thread reads the flags (the curve
// dynamics effect asks per band). Every thread sees the flags whole, and
// once a load is done each parameter is enabled exactly when the slot is
// switched on.
TEST (EffectsChainThreads, SwitchingASlotWhileItsEffectRestoresLeavesTheFlagsAsTheSwitchSays)
{
    struct Case { int type; double rate; int block; };
    for (const auto c : { Case { 19, 44100.0, 32 }, Case { 2, 96000.0, 8192 }, Case { 43, 48000.0, 256 }, Case { 17, 48000.0, 512 } })
    {
        const int type = c.type;
        SCOPED_TRACE (type);
        PlayedChain played (c.rate, c.block);
        ASSERT_TRUE (played.load (type));
        auto& slotEffect = *played.chain.getEffect (0);
        auto& effect = *slotEffect.getBuiltIn();

        juce::ValueTree saved ("state");
        effect.writeStateInto (saved);
        for (int round = 0; round < 16; ++round)
        {
            effect.loadState (saved.createCopy());
            slotEffect.enabled.setValueNormalised ((round % 2) == 0 ? 0.0f : 1.0f, true);
            kova::test::runMessageLoop (1 + round % 3);
        }

        // A state brings its own switch back: one saved off loads off.
        for (const bool on : { false, true, false })
        {
            ASSERT_TRUE (played.settled (effect));
            slotEffect.enabled.setValueNormalised (on ? 1.0f : 0.0f, true);
            kova::test::runMessageLoop (5);
            juce::ValueTree switched ("state");
            effect.writeStateInto (switched);
            effect.loadState (switched);
            ASSERT_TRUE (played.settled (effect));
            EXPECT_EQ (slotEffect.enabled.getPlainValue(), on ? 1.0f : 0.0f);
            const int all = enabledMirrors (slotEffect).second;
            ASSERT_TRUE (kova::test::runMessageLoopUntil ([&]
            {
                return enabledMirrors (slotEffect).first == (on ? all : 0);
            })) << "on " << on << ": " << enabledMirrors (slotEffect).first << " of " << all << " enabled";
            EXPECT_GT (all, 0);
        }
        const int now = played.blocks.load();
        ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] { return played.blocks.load() > now + 4; }));
        EXPECT_TRUE (played.finite.load());
    }
}
