/*
 * Exercises hosting a real VST3 plug-in in an effects chain, from the scan of its bundle to the
 * sound it makes. The fixture scans the bundle, registers the description it finds in the shared
 * plug-in list, and hands it to the test bodies. A body puts that description in a slot and runs
 * the message loop before it looks at the plug-in. One test follows parameter values from the
 * host's mirrors into the plug-in, the audio and a saved tree, then back out in a second
 * processor. The other keeps swapping slots while a probe measures the signal.
 */
#include <gtest/gtest.h>

#include "framework/EffectsHost.h"
#include "framework/PluginEffect.h"
#include "services/MySharedData.h"
#include "services/KnownPlugins.h"
#include "support/ChainGlitchProbe.h"
#include "support/TestEnvironment.h"
#include "support/TestProcessor.h"

namespace
{
// Pumps the message loop for about 60 ms, six turns of 10 ms, so that work posted to the message
// thread gets to run. The tests call it between a change to a chain and the checks that depend on
// it.
void pluginEffectVst3Settle()
{
    for (int i = 0; i < 6; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
}

// Climbs two levels because a VST3 binary sits in Contents and an architecture folder: from
// Name.vst3/Contents/x86_64-linux this gives Name.vst3, the path the scan needs.
juce::File pluginEffectVst3TestBundle()
{
    return juce::File (KOVA_TEST_VST3_BINARY_DIR).getParentDirectory().getParentDirectory();
}

// Feeds ten blocks of 512 samples and returns the very last sample of the left channel, so a ramp
// or latency in the first blocks does not reach the result.
float runConstant (EffectsHost& chain, float value)
{
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (int i = 0; i < 10; ++i)
    {
        // The chain processes in place, so the buffer holds its output after each block. Without
        // refilling, a gain would be applied again to its own result.
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), value, 512);
        chain.processEffects (buffer, midi);
    }
    return buffer.getSample (0, 511);
}

class PluginEffectVst3Test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::VST3PluginFormat format;
        format.findAllTypesForFile (found, pluginEffectVst3TestBundle().getFullPathName());
        // A fatal failure here leaves SetUp before found[0] is read, and GoogleTest then skips the
        // test body, so the tests can use found[0] unchecked.
        ASSERT_EQ (found.size(), 1) << pluginEffectVst3TestBundle().getFullPathName();
        shared->knownPluginList.addType (*found[0]);
    }

    // Must stay the first member: members are built in order and destroyed in reverse, so the
    // shared data is fetched and released while these folders are in place.
    kova::test::ScopedDataFolders folders;
    std::shared_ptr<MySharedData> shared = getSharedData();
    juce::OwnedArray<juce::PluginDescription> found;
};
} // namespace

TEST_F (PluginEffectVst3Test, AChainWithTheTestPluginRestoresItsStateAndMirrors)
{
    kova::test::PassThroughProcessor owner;
    auto& chain = owner.createEffectsHost ("FXHost", "Effects Host", 2);
    owner.prepareToPlay (44100.0, 512);
    chain.getSlot (1)->setDescription (*found[0], true);
    pluginEffectVst3Settle();

    auto* plugin = chain.getPlugin (1);
    ASSERT_NE (plugin, nullptr);
    EXPECT_FALSE (chain.getEffect (1)->isNative());
    EXPECT_EQ (chain.getEffect (1)->getPluginName(), "Kova Test Gain");

    auto& effect = *chain.getEffect (1);
    auto* gain = effect.getExistingParam (0);
    auto* invert = effect.getExistingParam (1);
    auto* mode = effect.getExistingParam (2);
    EXPECT_EQ (gain->getDisplayName(), "Gain");
    EXPECT_FLOAT_EQ (gain->getMaxRange().start, -24.0f);
    EXPECT_FLOAT_EQ (gain->getMaxRange().end, 24.0f);
    EXPECT_EQ (gain->getUnits(), "dB");
    EXPECT_EQ (invert->getDisplayName(), "Invert");
    EXPECT_FLOAT_EQ (mode->getMaxRange().end, 1.0f);
    EXPECT_NEAR (gain->getValue(), 0.5f, 1.0e-4f);

    // Mirror changes reach the plug-in, and the plug-in's gain the signal.
    gain->setValueNormalised (0.75f, true);
    mode->setValueNormalised (1.0f, true);
    pluginEffectVst3Settle();
    EXPECT_NEAR (plugin->getParameters()[0]->getValue(), 0.75f, 1.0e-4f);
    // The range runs from -24 to 24 dB, so 0.75 means -24 + 0.75 * 48 = 12 dB, a factor of about
    // 3.98. An input of 0.5 therefore comes out near 1.99.
    EXPECT_NEAR (runConstant (chain, 0.5f), 0.5f * juce::Decibels::decibelsToGain (12.0f), 1.0e-3f);

    juce::ValueTree state ("state");
    chain.saveChain (state);
    const auto slotTree = state.getChildWithName ("effectsChain").getChildWithName ("effect1");
    EXPECT_EQ (slotTree["pluginName"].toString(), found[0]->createIdentifierString());
    // Expects two-character groups parted by spaces, such as "0a 1f". The match ignores case, so
    // the next check is what holds the text to lower case.
    EXPECT_TRUE (slotTree["state"].toString().matchesWildcard ("?? ?? *", true));
    EXPECT_TRUE (slotTree["state"].toString().toLowerCase() == slotTree["state"].toString());

    kova::test::PassThroughProcessor other;
    // Created with 1 where the first host got 2, yet loading must still fill slot 1.
    auto& restored = other.createEffectsHost ("FXHost", "Effects Host", 1);
    other.prepareToPlay (44100.0, 512);
    restored.loadChain (state);
    pluginEffectVst3Settle();

    auto* again = restored.getPlugin (1);
    ASSERT_NE (again, nullptr);
    // The first processor is still alive, so a different address proves a separate instance and
    // not a reused one.
    EXPECT_NE (again, plugin);
    EXPECT_NEAR (again->getParameters()[0]->getValue(), 0.75f, 1.0e-4f);
    EXPECT_NEAR (again->getParameters()[2]->getValue(), 1.0f, 1.0e-4f);
    EXPECT_NEAR (restored.getEffect (1)->getExistingParam (0)->getValue(), 0.75f, 1.0e-4f);
    EXPECT_NEAR (restored.getSlot (1)->getExistingParam (0)->getValue(), 0.75f, 1.0e-4f);
    EXPECT_NEAR (runConstant (restored, 0.5f), 0.5f * juce::Decibels::decibelsToGain (12.0f), 1.0e-3f);
}

TEST_F (PluginEffectVst3Test, SwappingTheTestPluginAndAGainWhileAudioRunsNeverGlitches)
{
    kova::test::PassThroughProcessor owner;
    auto& chain = owner.createEffectsHost ("FXHost", "Effects Host", 2);
    owner.prepareToPlay (44100.0, 256);
    const auto gain = KnownPlugins::describeBuiltIn ({ "Gain", 43 });

    kova::test::ChainGlitchProbe probe (chain);
    for (int round = 0; round < 8; ++round)
    {
        // Even rounds put the VST3 in slot 0 and the built-in gain in slot 1, odd rounds the
        // reverse, so both slots change kind in each round after the first.
        chain.getSlot (0)->setDescription (round % 2 == 0 ? *found[0] : gain, true);
        chain.getSlot (1)->setDescription (round % 2 == 0 ? gain : *found[0], true);
        pluginEffectVst3Settle();
        // True in rounds 2 and 5, where the chain is also reloaded from its own saved state while
        // the probe is running.
        if (round % 3 == 2)
        {
            juce::ValueTree state ("state");
            chain.saveChain (state);
            chain.loadChain (state);
            pluginEffectVst3Settle();
        }
    }
    probe.stop();

    // The last round is 7, an odd one, so slot 0 ends with the built-in gain: getPlugin must
    // answer for built-in effects too.
    EXPECT_NE (chain.getPlugin (0), nullptr);
    // Guards the next check, which would say little if hardly any audio had been played during the
    // swaps.
    EXPECT_GT (probe.blocksPlayed(), 20);
    EXPECT_LT (probe.worstDeviation(), 1.0e-3f);
}
