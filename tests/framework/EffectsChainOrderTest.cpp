#include <gtest/gtest.h>

#include "framework/EffectsHost.h"
#include "framework/GainProcessor.h"
#include "framework/PluginEffect.h"
#include "framework/PluginReferencer.h"
#include "services/KnownPlugins.h"
#include "services/MySharedData.h"
#include "framework/ClipperEffect.h"
#include "support/AllocationCounter.h"
#include "support/ComponentTestSupport.h"
#include "support/TestEnvironment.h"
#include "support/TestProcessor.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>

namespace
{
constexpr float clipLevel = kova::test::ClipperEffect::clipLevel;

bool waitFor (const std::function<bool()>& done, int timeoutMs = 10000)
{
    return kova::test::runMessageLoopUntil (done, timeoutMs);
}

// A 220 Hz sine of 0.5 played through a chain in 256-sample blocks, as an
// audio thread does; each block reports its largest step between
// neighbouring output samples (huge for a non-finite one) and its peak.
struct SineThroughChain
{
    SineThroughChain (EffectsHost& chainToPlay, double rate)
        : chain (chainToPlay), step (2.0 * juce::MathConstants<double>::pi * 220.0 / rate) {}

    float playBlock (float& peak)
    {
        for (int i = 0; i < 256; ++i, phase += step)
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, i, 0.5f * (float) std::sin (phase));
        chain.processEffects (buffer, midi);
        float worst = 0.0f;
        peak = 0.0f;
        for (int i = 0; i < 256; ++i)
        {
            const float x = buffer.getSample (0, i);
            worst = std::isfinite (x) ? juce::jmax (worst, std::abs (x - previous)) : 1.0e9f;
            peak = juce::jmax (peak, std::abs (x));
            previous = x;
        }
        return worst;
    }

    EffectsHost& chain;
    const double step;
    juce::AudioBuffer<float> buffer { 2, 256 };
    juce::MidiBuffer midi;
    double phase = 0.0;
    float previous = 0.0f;
};

class EffectsChainOrderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        chain = &owner.createEffectsHost ("FXHost", "Effects Host", 4);
        owner.prepareToPlay (44100.0, 512);
    }

    void load (int slot, const juce::PluginDescription& description)
    {
        chain->getSlot (slot)->setDescription (description, true);
        ASSERT_TRUE (waitFor ([&] { return chain->getEffect (slot)->isLoaded() && ! chain->isLoading(); }));
    }

    void setGain (int slot, float decibels)
    {
        auto* gain = dynamic_cast<GainProcessor*> (chain->getEffect (slot)->getBuiltIn());
        ASSERT_NE (gain, nullptr);
        gain->gain.setPlainValue (decibels);
    }

    // The level of a constant after every ramp has settled.
    float settledLevel (float input)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        for (int i = 0; i < 40; ++i)
        {
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (c), input, 512);
            chain->processEffects (buffer, midi);
        }
        return buffer.getSample (0, 511);
    }

    std::vector<juce::String> names() const
    {
        std::vector<juce::String> result;
        for (int i = 0; i < chain->getNumSlots(); ++i)
            result.push_back (chain->getEffect (i)->isLoaded() ? chain->getEffect (i)->getPluginName() : juce::String ("-"));
        return result;
    }

    kova::test::ScopedDataFolders folders;
    std::shared_ptr<MySharedData> shared = getSharedData();
    kova::test::ScopedClipperEffect clipperOffered;
    kova::test::PassThroughProcessor owner;
    EffectsHost* chain = nullptr;
    const juce::PluginDescription gain = KnownPlugins::describeBuiltIn ({ "Gain", GainProcessor::type });
    const juce::PluginDescription clipper = kova::test::ClipperEffect::describe();
};
} // namespace

TEST_F (EffectsChainOrderTest, MovingAnEffectChangesTheOrderTheChainRunsThem)
{
    load (0, gain);
    load (1, clipper);
    setGain (0, 12.0f); // × 3.98

    // Gain first: 0.1 → 0.398, clipped to 0.2.
    EXPECT_NEAR (settledLevel (0.1f), clipLevel, 1.0e-4f);

    ASSERT_TRUE (chain->moveEffect (1, 0));
    EXPECT_TRUE (chain->isReordering());
    ASSERT_TRUE (waitFor ([&] { return ! chain->isReordering(); }));
    EXPECT_EQ (names(), (std::vector<juce::String> { "Clipper", "Gain", "-", "-" }));

    // Clipper first: 0.1 passes, then the gain's +12 dB (which moved with its effect).
    EXPECT_NEAR (settledLevel (0.1f), 0.1f * std::pow (10.0f, 0.6f), 1.0e-3f);
    // A loud input shows it too: clipped to 0.2 first, then raised.
    EXPECT_NEAR (settledLevel (0.9f), clipLevel * std::pow (10.0f, 0.6f), 1.0e-3f);
}

TEST_F (EffectsChainOrderTest, AMoveShiftsTheEffectsBetweenAndKeepsEachOnesSwitchAndMix)
{
    load (0, gain);
    load (2, clipper);
    chain->getEffect (0)->mix.setPlainValue (40.0f);
    chain->getEffect (2)->enabled.setPlainValue (0.0f);

    ASSERT_TRUE (chain->moveEffect (0, 3));
    ASSERT_TRUE (waitFor ([&] { return ! chain->isReordering(); }));
    EXPECT_EQ (names(), (std::vector<juce::String> { "-", "Clipper", "-", "Gain" }));
    EXPECT_FLOAT_EQ (chain->getEffect (3)->mix.getPlainValue(), 40.0f);
    EXPECT_EQ (chain->getEffect (1)->enabled.getPlainValue(), 0.0f);
    EXPECT_FALSE (chain->getEffect (0)->isLoaded());

    // Moves that name no other slot change nothing.
    for (auto [from, to] : { std::pair { 1, 1 }, { -1, 0 }, { 0, 4 }, { 7, 2 }, { 2, std::numeric_limits<int>::min() } })
        EXPECT_FALSE (chain->moveEffect (from, to)) << from << " -> " << to;
    EXPECT_FALSE (chain->isReordering());
}

// While audio runs the chain fades to its dry signal, changes its order
// there and fades back: the output never steps further than a sine does
// plus the fade's share, and the audio thread neither allocates nor waits.
TEST_F (EffectsChainOrderTest, MovingWhileAudioRunsFadesThroughTheDrySignalWithoutAllocating)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        owner.prepareToPlay (rate, 256);
        load (0, gain);
        load (1, clipper);
        setGain (0, -12.0f);
        settledLevel (0.0f);

        std::atomic<bool> stop { false };
        std::atomic<float> worstStep { 0.0f };
        std::atomic<size_t> allocations { 0 }, waits { 0 };
        std::atomic<int> blocks { 0 }, worstBlock { -1 };
        std::vector<int> moveBlocks;
        std::atomic<float> lastPeak { 0.0f };
        std::thread audio ([&]
        {
            SineThroughChain sine (*chain, rate);
            kova::test::ScopedAllocationCounter counter;
            while (! stop.load())
            {
                float peak = 0.0f;
                const float worst = sine.playBlock (peak);
                if (worst > worstStep.load())
                    worstBlock = blocks.load();
                worstStep = juce::jmax (worstStep.load(), worst);
                lastPeak = peak;
                ++blocks;
            }
            allocations = counter.getAllocations() + counter.getDeallocations();
            waits = counter.getLockWaits();
        });

        ASSERT_TRUE (waitFor ([&] { return blocks.load() > 40; }));
        // Gain first: 0.5 · 0.251 peaks under the clip.
        const float quarter = std::pow (10.0f, -0.6f);
        EXPECT_NEAR (lastPeak.load(), 0.5f * quarter, 0.005f);

        for (int round = 0; round < 3; ++round)
        {
            moveBlocks.push_back (blocks.load());
            ASSERT_TRUE (chain->moveEffect (0, 1));
            ASSERT_TRUE (waitFor ([&] { return ! chain->isReordering(); }));
            const int now = blocks.load();
            ASSERT_TRUE (waitFor ([&] { return blocks.load() > now + (int) (0.2 * rate / 256.0); }));
        }
        // Three moves: the clipper runs first now, 0.2 then taken down 12 dB.
        EXPECT_NEAR (lastPeak.load(), clipLevel * quarter, 0.005f);

        stop = true;
        audio.join();

        // A 220 Hz sine of 0.5 steps by 0.5 · 2π · 220 / rate at most; a
        // hard switch between the orders would step by up to 0.075.
        const float sineStep = 0.5f * 2.0f * juce::MathConstants<float>::pi * 220.0f / (float) rate;
        // Kept in the test report: the margin left is watched under load.
        RecordProperty ("worstStepAt" + std::to_string ((int) rate), std::to_string (worstStep.load()));
        EXPECT_LT (worstStep.load(), sineStep + 0.01f) << "block " << worstBlock.load() << ", moves at "
                                                       << juce::String (moveBlocks.empty() ? -1 : moveBlocks.front());
        EXPECT_EQ (allocations.load(), 0u);
        EXPECT_EQ (waits.load(), 0u);

        chain->getSlot (0)->clear();
        chain->getSlot (1)->clear();
        ASSERT_TRUE (waitFor ([&] { return ! chain->getEffect (0)->isLoaded() && ! chain->getEffect (1)->isLoaded(); }));
    }
}

// An audio thread held up inside a block (a loaded machine, a slow plug-in)
// still runs: the move waits for the block to end and for the fade, instead
// of taking the held thread for stopped audio and switching the order under
// it at full wet level.
TEST_F (EffectsChainOrderTest, AMoveWaitsForABlockTheAudioThreadIsHeldUpIn)
{
    constexpr double rate = 48000.0;
    owner.prepareToPlay (rate, 256);
    load (0, gain);
    load (1, clipper);
    setGain (0, -12.0f);

    std::atomic<bool> holdNext { false }, held { false };
    juce::WaitableEvent release;
    auto* clipperEffect = dynamic_cast<kova::test::PassThroughProcessor*> (chain->getEffect (1)->getBuiltIn());
    ASSERT_NE (clipperEffect, nullptr);
    clipperEffect->process = [&, clip = clipperEffect->process] (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
    {
        if (holdNext.exchange (false))
        {
            held = true;
            release.wait (5000);
        }
        clip (buffer, midi);
    };

    std::atomic<bool> stop { false };
    std::atomic<float> worstStep { 0.0f };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&]
    {
        SineThroughChain sine (*chain, rate);
        while (! stop.load())
        {
            float peak = 0.0f;
            worstStep = juce::jmax (worstStep.load(), sine.playBlock (peak));
            ++blocks;
        }
    });

    ASSERT_TRUE (waitFor ([&] { return blocks.load() > 40; }));
    holdNext = true;
    ASSERT_TRUE (waitFor ([&] { return held.load(); }));
    ASSERT_TRUE (chain->moveEffect (0, 1));
    // Three times as long as the chain takes to call audio stopped: the order
    // must not change while the block is held.
    const bool changedWhileHeld = waitFor ([&] { return names().front() != "Gain"; }, 300);
    release.signal();
    EXPECT_FALSE (changedWhileHeld);

    ASSERT_TRUE (waitFor ([&] { return ! chain->isReordering(); }));
    const int now = blocks.load();
    ASSERT_TRUE (waitFor ([&] { return blocks.load() > now + 40; }));
    stop = true;
    audio.join();

    EXPECT_EQ (names(), (std::vector<juce::String> { "Clipper", "Gain", "-", "-" }));
    const float sineStep = 0.5f * 2.0f * juce::MathConstants<float>::pi * 220.0f / (float) rate;
    EXPECT_LT (worstStep.load(), sineStep + 0.01f);
}
