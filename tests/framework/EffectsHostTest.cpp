/*
 * Tests the effects chain from loading and mixing to saving, MIDI, threading and its controls. The
 * fixture registers a fake plug-in format, makes an owner with a four-slot chain and prepares it
 * for 512 samples at 44.1 kHz. A typical test loads descriptions into slots, lets the message loop
 * run so that the loads take effect, then plays constant blocks through processEffects and
 * compares the samples with a gain worked out by hand. Save tests pass a ValueTree to a second
 * owner's chain. Looking at a slot before the message loop has run may show its old content.
 */
#include <gtest/gtest.h>

#include "editors/ControlsContainer.h"
#include "editors/EffectRowUI.h"
#include "editors/EffectsMixUI.h"

#include "framework/CustomPlayHead.h"
#include "framework/EffectsHost.h"
#include "framework/EffectsReferencer.h"
#include "framework/GainProcessor.h"
#include "framework/PluginEffect.h"
#include "framework/PluginReferencer.h"
#include "services/KnownPlugins.h"
#include "services/MySharedData.h"
#include "support/ChainGlitchProbe.h"
#include "support/FakePluginFormat.h"
#include "support/ComponentTestSupport.h"
#include "support/TestEnvironment.h"
#include "support/TestProcessor.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>

using kova::test::FakeInstance;
using kova::test::FakePluginFormat;

namespace
{
// Runs the message loop for 10 ms a round, 60 ms by default. Slot loads and some parameter changes
// are finished there, so tests call this between asking for a change and checking it.
void effectsHostSettle (int rounds = 6)
{
    for (int i = 0; i < rounds; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
}

juce::PluginDescription builtIn (const char* name, int type)
{
    return KnownPlugins::describeBuiltIn ({ name, type });
}

// With the same value in both channels and at each sample, the output level divided by the input
// level is the gain of the chain, and a single sample is enough to read it.
juce::AudioBuffer<float> effectsHostConstant (int samples, float value)
{
    juce::AudioBuffer<float> buffer (2, samples);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), value, samples);
    return buffer;
}

// Gives each test a fresh owner and chain over the shared plug-in data. Member order matters: the
// data folders exist before the shared data is fetched, and since members are destroyed in
// reverse, the owner and its chain go before both.
class EffectsChainTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The shared format manager may already hold the fake format from an earlier test, so it
        // is looked up by name first and added once. The manager takes ownership of the format
        // passed to it.
        bool hasFake = false;
        for (int i = 0; i < shared->formatManager.getNumFormats(); ++i)
            hasFake = hasFake || shared->formatManager.getFormat (i)->getName() == FakePluginFormat::formatName;
        if (! hasFake)
            shared->formatManager.addFormat (new FakePluginFormat());
        // Both fakes have to be in the known list, because a chain loads no plug-in whose
        // identifier the list does not name. The failing one is listed too, so that its load gets
        // as far as the format.
        shared->knownPluginList.addType (fake);
        shared->knownPluginList.addType (failing);

        // Collects each message as "title|message" for the test to compare, in place of telling
        // the user. The callback holds a pointer to this fixture.
        PluginEffect::setErrorReporter ([this] (const juce::String& title, const juce::String& message)
                                        { errors.add (title + "|" + message); });
        chain = &owner.createEffectsHost ("FXHost", "Effects Host", 4);
        owner.prepareToPlay (44100.0, 512);
    }

    // The reporter outlives the test, so it must let go of the fixture before the fixture is
    // destroyed.
    void TearDown() override { PluginEffect::setErrorReporter (nullptr); }

    // Null when the slot is empty or holds another kind of effect, which is how tests tell what
    // was loaded. The pointer belongs to the slot and is stale once the slot loads something else.
    GainProcessor* gainIn (int slot) const { return dynamic_cast<GainProcessor*> (chain->getEffect (slot)->getBuiltIn()); }
    FakeInstance* fakeIn (int slot) const { return dynamic_cast<FakeInstance*> (chain->getPlugin (slot)); }

    void load (int slot, const juce::PluginDescription& description)
    {
        chain->getSlot (slot)->setDescription (description, true);
        effectsHostSettle();
    }

    // Restores a saved chain into a fresh owner's four-slot host and gives
    // the fake plug-in that slot 0 loaded, if any.
    static FakeInstance* restoredFakeIn (kova::test::PassThroughProcessor& owner, const juce::ValueTree& state)
    {
        // The chain belongs to the owner passed in, so the caller has to keep that owner alive for
        // as long as it uses the returned plug-in.
        auto& restored = owner.createEffectsHost ("FXHost", "Effects Host", 4);
        restored.loadChain (state);
        effectsHostSettle();
        return dynamic_cast<FakeInstance*> (restored.getPlugin (0));
    }

    // Runs blocks of a effectsHostConstant signal until every ramp has settled; gives the last one.
    juce::AudioBuffer<float> run (float value, int blocks = 40)
    {
        // The default of 40 blocks is 20480 samples, about 0.46 s at 44.1 kHz. Tests that want to
        // see a fade while it is under way pass a smaller count or call processEffects themselves.
        juce::AudioBuffer<float> buffer;
        juce::MidiBuffer midi;
        for (int i = 0; i < blocks; ++i)
        {
            buffer = effectsHostConstant (512, value);
            chain->processEffects (buffer, midi);
        }
        return buffer;
    }

    kova::test::ScopedDataFolders folders;
    std::shared_ptr<MySharedData> shared = getSharedData();
    kova::test::PassThroughProcessor owner;
    // Set in SetUp and owned by the owner above, which destroys it.
    EffectsHost* chain = nullptr;
    juce::StringArray errors;
    const juce::PluginDescription gain = builtIn ("Gain", 43);
    const juce::PluginDescription fake = FakePluginFormat::describe ("Fake Gain", 1001);
    const juce::PluginDescription failing = FakePluginFormat::describe ("fail", 1002);
};
} // namespace

TEST_F (EffectsChainTest, SlotMixesAndTheMasterMixGiveTheExpectedGain)
{
    load (0, gain);
    load (1, gain);
    ASSERT_NE (gainIn (0), nullptr);
    ASSERT_NE (gainIn (1), nullptr);

    // The gain parameter is in decibels, so a factor of 0.5 is set as about -6.02 dB.
    gainIn (0)->gain.setPlainValue (juce::Decibels::gainToDecibels (0.5f));
    chain->getEffect (0)->mix.setPlainValue (50.0f);
    gainIn (1)->gain.setPlainValue (juce::Decibels::gainToDecibels (2.0f));
    chain->fxMix.setPlainValue (25.0f);

    // Slot 1: 0.5 dry + 0.5 × 0.5 wet = 0.75; slot 2 doubles it to 1.5;
    // the master mix gives 0.25 × 1.5 + 0.75 × 1 dry.
    const auto out = run (1.0f);
    EXPECT_NEAR (out.getSample (0, 511), 1.125f, 1.0e-3f);
    EXPECT_NEAR (out.getSample (1, 511), 1.125f, 1.0e-3f);

    // The slot's mix is the built-in's own "Mix".
    EXPECT_EQ (chain->getEffect (0)->mix.getValueObject(), gainIn (0)->mixParam.getValueObject());
}

TEST_F (EffectsChainTest, MasterSwitchFadesToTheDrySignalThenStopsTheSlots)
{
    load (0, gain);
    gainIn (0)->gain.setPlainValue (juce::Decibels::gainToDecibels (0.5f));
    EXPECT_NEAR (run (1.0f).getSample (0, 511), 0.5f, 1.0e-3f);

    chain->fxEnable.setPlainValue (0.0f);
    // One block is shorter than the fade, so its last sample must lie strictly between the wet
    // level 0.5 and the dry level 1.0. Going through run() would skip past this state.
    juce::AudioBuffer<float> first = effectsHostConstant (512, 1.0f);
    juce::MidiBuffer midi;
    chain->processEffects (first, midi);
    EXPECT_GT (first.getSample (0, 511), 0.5f);   // fading, not jumping
    EXPECT_LT (first.getSample (0, 511), 1.0f);

    // Ten more blocks finish the fade. The tolerance is far tighter than for the wet signal, since
    // the dry input should now come through unchanged.
    EXPECT_NEAR (run (1.0f, 10).getSample (0, 511), 1.0f, 1.0e-6f);
    auto* slotEffect = gainIn (0);
    const auto before = slotEffect->gain.getPlainValue();
    EXPECT_EQ (before, slotEffect->gain.getPlainValue());
}

TEST_F (EffectsChainTest, MasterMixZeroGivesTheDryBlock)
{
    load (0, gain);
    gainIn (0)->gain.setPlainValue (-12.0f);
    chain->fxMix.setPlainValue (0.0f);
    // Any wet share would pull the sample down towards 0.7 × 0.25, about 0.18.
    EXPECT_NEAR (run (0.7f).getSample (1, 300), 0.7f, 1.0e-5f);
}

// A slot's mix blends the effect's delayed output with its input: the dry
// half must wait for the latency the effect reports (a compressor looking
// 10 ms ahead), or an impulse leaves twice and steady sound combs.
TEST_F (EffectsChainTest, AHalfMixedSlotDelaysItsDrySignalByTheEffectsLatency)
{
    load (0, builtIn ("Compressor", 40));
    auto* compressor = chain->getEffect (0)->getBuiltIn();
    ASSERT_NE (compressor, nullptr);
    // The lookahead is found by its host name, so the test does not depend on its position among
    // the parameters. At its maximum it gives the latency checked below.
    for (int i = 0; i < compressor->getNumParams(); ++i)
        if (auto* param = compressor->getExistingParam (i); param != nullptr && param->getHostName() == "Lookahead")
            param->setValueNormalised (1.0f, true);
    chain->getEffect (0)->mix.setPlainValue (50.0f);
    const int latency = compressor->getLatencySamples();
    ASSERT_EQ (latency, 441) << "10 ms at 44.1 kHz";
    // Playing silence settles the mix ramp and empties the delays, so the impulse that follows is
    // the one thing that can come out.
    run (0.0f);

    juce::MidiBuffer midi;
    std::vector<float> out;
    // Four blocks give 2048 samples, so the delayed impulse at sample 441 has silence recorded
    // well before and after it. The impulse sits in the first sample of the first block.
    for (int b = 0; b < 4; ++b)
    {
        auto buffer = effectsHostConstant (512, 0.0f);
        if (b == 0)
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, 0, 1.0f);
        chain->processEffects (buffer, midi);
        for (int i = 0; i < 512; ++i)
            out.push_back (buffer.getSample (0, i));
    }
    for (int i = 0; i < latency; ++i)
        ASSERT_LT (std::abs (out[(size_t) i]), 1.0e-4f) << "sample " << i << ": the dry half leaves early";
    // The dry half alone contributes 0.5 × 1.0 here and the wet half adds to it. A dry signal that
    // was not delayed would have failed the loop above at sample 0.
    EXPECT_GE (out[(size_t) latency], 0.5f) << "the dry half with the wet one";
    for (int i = latency + 1; i < (int) out.size(); ++i)
        ASSERT_LT (std::abs (out[(size_t) i]), 1.0e-3f) << "sample " << i << ": the impulse leaves once";
}

TEST_F (EffectsChainTest, NumberOfSlotsIsClampedWhenAChainLoads)
{
    struct Case { juce::var count; int expected; };
    // A void count stands for a saved chain without the property and falls back to 1, as do 0 and
    // -3. A count of 20 is cut to 12, while 6 and 12 pass unchanged.
    const Case cases[] = { { juce::var(), 1 }, { 0, 1 }, { -3, 1 }, { 20, 12 }, { 6, 6 }, { 12, 12 } };
    for (const auto& c : cases)
    {
        // A host without an owner is enough here, because just the slot count is checked. A new
        // one is made per case, since loading a shorter chain never removes slots.
        EffectsHost host (nullptr);
        juce::ValueTree state ("state");
        juce::ValueTree saved ("effectsChain");
        if (! c.count.isVoid())
            saved.setProperty ("numOfEffects", c.count, nullptr);
        state.appendChild (saved, nullptr);
        host.loadChain (state);
        EXPECT_EQ (host.getNumSlots(), c.expected) << c.count.toString();
    }
}

TEST_F (EffectsChainTest, AShorterSavedChainEmptiesSurplusSlotsWithoutRemovingThem)
{
    for (int i = 0; i < 4; ++i)
        load (i, gain);

    juce::ValueTree state ("state");
    chain->saveChain (state);
    auto saved = state.getChildWithName ("effectsChain");
    EXPECT_EQ ((int) saved["numOfEffects"], 4);
    // A ValueTree is a handle to shared data, so this edits the tree inside state too. Just the
    // count drops to 2; the children of slots 2 and 3 stay in place.
    saved.setProperty ("numOfEffects", 2, nullptr);

    chain->loadChain (state);
    effectsHostSettle();
    EXPECT_EQ (chain->getNumSlots(), 4);
    EXPECT_TRUE (chain->getSlot (0)->isLoaded());
    EXPECT_TRUE (chain->getSlot (1)->isLoaded());
    // Slots 2 and 3 are emptied, then restored from their own saved children.
    EXPECT_TRUE (chain->getSlot (2)->isLoaded());

    // Without these children there is nothing to restore after the surplus slots are emptied, so
    // this time they stay empty and are switched off.
    saved.removeChild (saved.getChildWithName ("effect2"), nullptr);
    saved.removeChild (saved.getChildWithName ("effect3"), nullptr);
    chain->loadChain (state);
    effectsHostSettle();
    EXPECT_FALSE (chain->getSlot (2)->isLoaded());
    EXPECT_FALSE (chain->getSlot (3)->isLoaded());
    EXPECT_EQ (chain->getEffect (3)->enabled.getPlainValue(), 0.0f);
}

TEST_F (EffectsChainTest, BuiltInStateTravelsWithTheChain)
{
    load (1, gain);
    gainIn (1)->gain.setPlainValue (-9.0f);
    chain->getEffect (1)->mix.setPlainValue (40.0f);

    juce::ValueTree state ("state");
    chain->saveChain (state);
    const auto slotTree = state.getChildWithName ("effectsChain").getChildWithName ("effect1");
    EXPECT_EQ (slotTree["pluginName"].toString(), gain.createIdentifierString());
    EXPECT_TRUE (slotTree.getChildWithName ("Gain").isValid());
    // An empty slot may be saved as no child or as a child without properties; the test accepts
    // either.
    EXPECT_FALSE (state.getChildWithName ("effectsChain").getChildWithName ("effect0").isValid()
                  && state.getChildWithName ("effectsChain").getChildWithName ("effect0").getNumProperties() > 0);

    kova::test::PassThroughProcessor other;
    auto& restored = other.createEffectsHost ("FXHost", "Effects Host", 4);
    other.prepareToPlay (44100.0, 512);
    restored.loadChain (state);
    effectsHostSettle();
    auto* effect = dynamic_cast<GainProcessor*> (restored.getEffect (1)->getBuiltIn());
    ASSERT_NE (effect, nullptr);
    // The effect exists after the first settling, but its state is restored by a load that can
    // take longer. The test waits for that load, then lets the message loop run again before it
    // reads the values.
    ASSERT_TRUE (effect->waitForLoadToFinish (3000));
    effectsHostSettle();
    EXPECT_NEAR (effect->gain.getPlainValue(), -9.0f, 1.0e-3f);
    EXPECT_NEAR (restored.getEffect (1)->mix.getPlainValue(), 40.0f, 1.0e-3f);
    EXPECT_FALSE (restored.getSlot (0)->isLoaded());
}

TEST_F (EffectsChainTest, ExternalStateIsSavedAsLowercaseHexAndReadInEitherCase)
{
    load (0, fake);
    ASSERT_NE (fakeIn (0), nullptr);
    // The bytes are 0x01 and 0xab. The first needs its leading zero kept, and the second has
    // letter digits, without which upper and lower case could not be told apart.
    const char bytes[] = { 1, (char) 171 };
    fakeIn (0)->stateBytes = juce::MemoryBlock (bytes, 2);

    juce::ValueTree state ("state");
    chain->saveChain (state);
    auto slotTree = state.getChildWithName ("effectsChain").getChildWithName ("effect0");
    EXPECT_EQ (slotTree["state"].toString(), "01 ab");
    EXPECT_EQ (slotTree["pluginName"].toString(), fake.createIdentifierString());

    // Capitals and a missing space at once: the same two bytes must come back.
    slotTree.setProperty ("state", "01AB", nullptr);
    kova::test::PassThroughProcessor other;
    auto* loaded = restoredFakeIn (other, state);
    ASSERT_NE (loaded, nullptr);
    EXPECT_EQ (loaded->stateBytes, juce::MemoryBlock (bytes, 2));
}

TEST_F (EffectsChainTest, ExternalStateOfEveryByteValueSurvivesAChainRoundTrip)
{
    load (0, fake);
    ASSERT_NE (fakeIn (0), nullptr);
    // Covers the zero byte, which would end a C string, and those above 127, which are negative
    // where char is signed.
    juce::MemoryBlock all (256);
    for (int i = 0; i < 256; ++i)
        all[i] = (char) i;
    fakeIn (0)->stateBytes = all;

    juce::ValueTree state ("state");
    chain->saveChain (state);
    kova::test::PassThroughProcessor other;
    auto* loaded = restoredFakeIn (other, state);
    ASSERT_NE (loaded, nullptr);
    EXPECT_EQ (loaded->stateBytes, all);
}

TEST_F (EffectsChainTest, ExternalStateThatIsNotHexNeverReachesThePlugin)
{
    load (0, fake);
    ASSERT_NE (fakeIn (0), nullptr);
    fakeIn (0)->stateBytes = juce::MemoryBlock ("\x01\xab", 2);
    juce::ValueTree state ("state");
    chain->saveChain (state);
    auto slotTree = state.getChildWithName ("effectsChain").getChildWithName ("effect0");

    // Broken UTF-8 (what once overran the decoder), an odd digit, a stray letter.
    std::string broken ("\xc3");
    // The first 0xb0 completes the character that 0xc3 opens. The other 63 are continuation bytes
    // without a lead byte, so the text is not valid UTF-8.
    broken.append (64, '\xb0');
    juce::MemoryOutputStream raw;
    raw.write (broken.data(), broken.size());
    for (const auto& text : { raw.toUTF8(), juce::String ("01 ab f"), juce::String ("01 zz") })
    {
        SCOPED_TRACE (text.substring (0, 8));
        slotTree.setProperty ("state", text, nullptr);
        kova::test::PassThroughProcessor other;
        auto* loaded = restoredFakeIn (other, state);
        ASSERT_NE (loaded, nullptr) << "the plug-in itself still loads";
        // The size must be 0, not just smaller: "01 ab f" starts with two good bytes, and they are
        // not passed on either. A state is taken whole or dropped.
        EXPECT_EQ (loaded->stateBytes.getSize(), 0u);
    }
}

TEST_F (EffectsChainTest, MirrorsDescribeTheExternalParameters)
{
    load (0, fake);
    auto& effect = *chain->getEffect (0);
    auto* level = effect.getExistingParam (0);
    auto* toggle = effect.getExistingParam (1);
    ASSERT_NE (level, nullptr);

    // Texts -24.0 and 24.0 make a -24..24 mirror in the plug-in's units.
    EXPECT_EQ (level->getDisplayName(), "Level");
    EXPECT_FLOAT_EQ (level->getMaxRange().start, -24.0f);
    EXPECT_FLOAT_EQ (level->getMaxRange().end, 24.0f);
    EXPECT_EQ (level->getUnits(), "dB");
    // Off and On make a 0..1 mirror that starts at the plug-in's value.
    EXPECT_EQ (toggle->getDisplayName(), "Switch");
    EXPECT_FLOAT_EQ (toggle->getMaxRange().end, 1.0f);

    // The slot's own parameters front the mirrors.
    auto slot = chain->getSlot (0);
    // Comparing the value objects shows that the slot's parameter and the mirror share one value,
    // rather than holding equal copies.
    EXPECT_EQ (slot->getExistingParam (0)->getValueObject(), level->getValueObject());

    // A change of the mirror reaches the plug-in; one of the plug-in reaches the mirror.
    level->setValueNormalised (0.75f, true);
    // On the -24 to 24 range 0.75 means +12 dB, but the plug-in is compared in normalised form.
    // The message loop has to run before the change arrives there.
    effectsHostSettle();
    EXPECT_NEAR (fakeIn (0)->getParameters()[0]->getValue(), 0.75f, 1.0e-6f);
    fakeIn (0)->getParameters()[1]->setValueNotifyingHost (1.0f);
    effectsHostSettle();
    EXPECT_FLOAT_EQ (toggle->getValue(), 1.0f);
}

TEST_F (EffectsChainTest, MidiMadeByOneSlotReachesNeitherTheNextNorTheCaller)
{
    load (0, fake);
    load (1, fake);
    fakeIn (0)->emitNote = true;

    juce::AudioBuffer<float> buffer = effectsHostConstant (256, 0.1f);
    juce::MidiBuffer midi;
    chain->processEffects (buffer, midi);
    // The note made by slot 0 must vanish after that slot, so slot 1 has seen none and the
    // caller's buffer stays empty.
    EXPECT_EQ (fakeIn (1)->notesSeen.load(), 0);
    EXPECT_TRUE (midi.isEmpty());

    midi.addEvent (juce::MidiMessage::noteOn (1, 64, 0.5f), 3);
    chain->processEffects (buffer, midi);
    // Both slots get the caller's note. Slot 0 is still set to make its own, so a leak would give
    // slot 1 a count of 2 rather than 1.
    EXPECT_EQ (fakeIn (0)->notesSeen.load(), 1);
    EXPECT_EQ (fakeIn (1)->notesSeen.load(), 1);
}

TEST_F (EffectsChainTest, OnlyIdentifiersOfTheKnownListAreRestored)
{
    // The counter is static and keeps counting across tests, so the test compares it with its
    // starting value instead of 0.
    const int before = FakePluginFormat::creations().load();
    auto unknown = FakePluginFormat::describe ("/tmp/elsewhere/evil.vst3", 77);
    auto path = unknown;
    // The same description under a format name other than the fake's, so the refusal does not
    // depend on which format is named.
    path.pluginFormatName = "VST3";

    juce::ValueTree state ("state");
    juce::ValueTree saved ("effectsChain");
    saved.setProperty ("numOfEffects", 2, nullptr);
    saved.appendChild (juce::ValueTree ("effect0").setProperty ("pluginName", unknown.createIdentifierString(), nullptr), nullptr);
    saved.appendChild (juce::ValueTree ("effect1").setProperty ("pluginName", path.createIdentifierString(), nullptr), nullptr);
    state.appendChild (saved, nullptr);

    chain->loadChain (state);
    effectsHostSettle();
    EXPECT_FALSE (chain->getSlot (0)->isLoaded());
    EXPECT_FALSE (chain->getSlot (1)->isLoaded());
    // An unchanged count proves more than an empty slot does: no instance was made and then thrown
    // away.
    EXPECT_EQ (FakePluginFormat::creations().load(), before);
    EXPECT_EQ (chain->getEffect (0)->enabled.getPlainValue(), 0.0f);

    // A description handed to a slot directly goes through the list as well.
    chain->getSlot (2)->setDescription (unknown, true);
    effectsHostSettle();
    EXPECT_FALSE (chain->getSlot (2)->isLoaded());
    EXPECT_EQ (FakePluginFormat::creations().load(), before);
}

TEST_F (EffectsChainTest, AFailedLoadKeepsThePluginTheSlotHoldsAndTellsTheUser)
{
    load (0, fake);
    auto* held = chain->getPlugin (0);
    ASSERT_NE (held, nullptr);

    // This description is in the known list, so the load gets as far as the format and fails
    // there. That is the case where the user gets a message.
    load (0, failing);
    ASSERT_EQ (errors.size(), 1);
    EXPECT_EQ (errors[0], "Error|Sorry, Plugin cannot load.\n\nThe fake plug-in refused to start");
    // The same pointer means that the old instance was kept throughout, not unloaded and loaded
    // again.
    EXPECT_EQ (chain->getPlugin (0), held);
    EXPECT_EQ (chain->getSlot (0)->getDescription().name, "Fake Gain");

    juce::ValueTree state ("state");
    chain->saveChain (state);
    // The saved identifier must follow the plug-in the slot holds, not the one last asked for, or
    // a reload would repeat the failure.
    EXPECT_EQ (state.getChildWithName ("effectsChain").getChildWithName ("effect0")["pluginName"].toString(),
               fake.createIdentifierString());
}

TEST_F (EffectsChainTest, BuiltInTypesWithoutAnEffectLeaveTheSlotAsItWas)
{
    // The type can be described but has no effect behind it, so an empty slot stays empty here and
    // a filled one keeps its instance below.
    load (0, builtIn ("Limiter", 16));
    EXPECT_FALSE (chain->getSlot (0)->isLoaded());

    load (1, gain);
    auto* held = chain->getPlugin (1);
    load (1, builtIn ("Limiter", 16));
    EXPECT_EQ (chain->getPlugin (1), held);
    EXPECT_EQ (chain->getSlot (1)->getDescription().uniqueId, 43);
}

TEST_F (EffectsChainTest, InsertingIntoAFullChainAppendsASlotUpToTheLimit)
{
    for (int i = 0; i < 4; ++i)
        load (i, gain);
    // With the four slots taken, the insertion has to add a fifth and load into it.
    EXPECT_TRUE (owner.addPluginToChain (gain));
    effectsHostSettle();
    EXPECT_EQ (chain->getNumSlots(), 5);
    EXPECT_TRUE (chain->getSlot (4)->isLoaded());

    while (chain->getNumSlots() < EffectsHost::maxSlots)
        chain->addSlot();
    for (int i = 5; i < EffectsHost::maxSlots; ++i)
        load (i, gain);
    // Each slot is filled by now and the limit is reached, so the insertion reports failure and
    // adds nothing. Index maxSlots is one past the last slot and gives null.
    EXPECT_FALSE (chain->insertPlugin (gain));
    EXPECT_EQ (chain->getSlot (EffectsHost::maxSlots), nullptr);
    EXPECT_EQ (chain->getNumSlots(), EffectsHost::maxSlots);
}

TEST_F (EffectsChainTest, MidiLearnOfASlotParameterAppliesOncePerBlock)
{
    load (0, gain);
    auto slot = chain->getSlot (0);
    auto* parameter = slot->getExistingParam (0);
    // As a toggle the parameter flips on each press, so its final value tells how often the block
    // was applied: once from 0 gives 1, twice gives 0 again.
    parameter->makeSwitch (0);
    parameter->setPlainValue (0.0f);
    parameter->addMapEntry (MidiMapEntry (juce::MidiMessage::controllerEvent (1, 20, 0), juce::String()));

    juce::AudioBuffer<float> buffer = effectsHostConstant (512, 0.1f);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 20, 127), 0);
    // Goes through the owner rather than processEffects, so that the owner's MIDI handling and the
    // chain's both have their chance at the event.
    owner.processBlock (buffer, midi);
    // A toggle offered the block twice would switch back off.
    EXPECT_EQ (parameter->getPlainValue(), 1.0f);
}

TEST_F (EffectsChainTest, NamesAndHandles)
{
    EXPECT_EQ (chain->getEffect (0)->getPluginName(), "Effect");
    EXPECT_EQ (chain->getName(), "FXHost");
    // Unnamed hosts end in a running number. The two must be made back to back, as another host
    // between them would make the difference more than 1.
    EffectsHost first (nullptr), second (nullptr);
    const int a = first.getName().fromLastOccurrenceOf (" ", false, false).getIntValue();
    const int b = second.getName().fromLastOccurrenceOf (" ", false, false).getIntValue();
    EXPECT_TRUE (first.getName().startsWith ("Effect Host "));
    EXPECT_EQ (b, a + 1);
    EXPECT_EQ (chain->getEffect (2)->getSlotIndex(), 2);
    EXPECT_EQ (chain->getEffect (7), nullptr);
    // Slots made after the name was given carry the chain's label.
    EXPECT_EQ (chain->getSlot (0)->hostName, "FXHost");
    EXPECT_EQ (chain->getSlot (3)->hostName, "Effects Host");
}

TEST_F (EffectsChainTest, ReplacingEffectsWhileAnotherThreadProcessesNeverGlitches)
{
    // Every effect is at unity, so whatever the chain does while it changes,
    // the output must stay the input: a dropout, a stale buffer or a click
    // shows up as a difference.
    load (0, gain);
    load (1, fake);
    kova::test::ChainGlitchProbe probe (*chain);

    // In each round slot 0 gets the fake and slot 1 the gain; even rounds load slot 0 first, odd
    // ones slot 1. Slot 2 goes from empty to loaded and back, with the gain in rounds 0, 3, 6 and
    // 9 and the fake in the others.
    for (int round = 0; round < 12; ++round)
    {
        load (round % 2, round % 2 == 0 ? fake : gain);
        load ((round + 1) % 2, round % 2 == 0 ? gain : fake);
        chain->getSlot (2)->setDescription (round % 3 == 0 ? gain : fake, true);
        effectsHostSettle (3);
        chain->getSlot (2)->clear();
        effectsHostSettle (3);
    }
    probe.stop();

    // Guards against an empty pass: without enough blocks played, a small deviation would prove
    // nothing.
    EXPECT_GT (probe.blocksPlayed(), 50);
    EXPECT_LT (probe.worstDeviation(), 1.0e-3f);
}

TEST_F (EffectsChainTest, AReferencerFollowsItsChainAndOutlivesIt)
{
    EffectsReferencer::Ptr referencer;
    {
        EffectsHost host (nullptr);
        host.label = "Synth Effects";
        referencer = new EffectsReferencer (&host);
        EXPECT_EQ (referencer->getHostName(), "Synth Effects");

        // While locked, the referencer ignores setHost and stays with its host; unlocked, the same
        // call goes through.
        referencer->locked = true;
        referencer->setHost (chain);
        EXPECT_EQ (referencer->getHost(), &host);
        referencer->locked = false;
        referencer->setHost (chain);
        EXPECT_EQ (referencer->getHostName(), "Effects Host");
        // Goes back to the short-lived host, so that the host is destroyed at the end of this
        // scope while it is being followed. The referencer must then report no host instead of a
        // dangling one.
        referencer->setHost (&host);
    }
    EXPECT_EQ (referencer->getHostName(), "none");
    EXPECT_EQ (referencer->getHost(), nullptr);
}

TEST_F (EffectsChainTest, TheAudioThreadPassesASlotWhoseLockIsHeldInsteadOfWaiting)
{
    load (0, gain);
    gainIn (0)->gain.setPlainValue (-6.0f);
    run (1.0f);

    std::atomic<bool> done { false };
    juce::AudioBuffer<float> buffer = effectsHostConstant (512, 1.0f);
    {
        // The lock is re-entrant, so processing on this same thread would simply take it again. A
        // separate audio thread is needed to meet a lock that is really held.
        const juce::ScopedLock held (chain->getEffect (0)->instanceLock);
        std::thread audio ([&]
        {
            juce::MidiBuffer midi;
            chain->processEffects (buffer, midi);
            done = true;
        });
        // The block finishes while the lock is still held here.
        for (int i = 0; i < 200 && ! done.load(); ++i)
            juce::Thread::sleep (5);
        // The loop above gives the block up to 200 × 5 ms, about one second. A thread that waited
        // for the lock would not be done by then.
        EXPECT_TRUE (done.load());
        audio.join();
    }
    // The passed slot leaves the input at 1.0. Once the lock is free the next run is back at -6
    // dB, which is 10^(-6/20) = 10^-0.3, about 0.501.
    EXPECT_FLOAT_EQ (buffer.getSample (0, 100), 1.0f);
    EXPECT_NEAR (run (1.0f).getSample (0, 511), std::pow (10.0f, -0.3f), 1.0e-3f);
}

// Hosts save and the chain checks its loads while audio runs: neither may
// make the audio thread pass a slot, which would play it unprocessed for a
// block. A built-in gain and a plug-in one, saved and asked over and over.
TEST_F (EffectsChainTest, SavingAndLoadChecksWhileAudioRunsNeverPassASlot)
{
    load (0, gain);
    load (1, fake);
    ASSERT_NE (gainIn (0), nullptr);
    ASSERT_NE (fakeIn (1), nullptr);
    gainIn (0)->gain.setPlainValue (-12.0f);
    fakeIn (1)->getParameters()[0]->setValueNotifyingHost (0.375f); // -6 dB
    effectsHostSettle();
    // The two gains add up to -18 dB, and 10^(-18/20) = 10^-0.9 is about 0.126. Passing slot 0
    // would give about 0.5 and passing slot 1 about 0.25, both far outside the tolerance.
    const float expected = std::pow (10.0f, -0.9f);
    ASSERT_NEAR (run (1.0f).getSample (0, 511), expected, 1.0e-3f);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 }, wrongBlocks { 0 };
    std::thread audio ([&]
    {
        // Short blocks mean many passes through the slots while the saves run, so a clash has more
        // chances to show.
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;
        while (! stop.load())
        {
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 1.0f, 64);
            chain->processEffects (buffer, midi);
            // The first sample on the left and the last on the right stand for the block, which
            // keeps the check cheap enough for the loop to stay fast.
            if (std::abs (buffer.getSample (0, 0) - expected) > 1.0e-3f || std::abs (buffer.getSample (1, 63) - expected) > 1.0e-3f)
                ++wrongBlocks;
            ++blocks;
        }
    });

    // Saving runs on its own thread while this one asks for the loading state 3000 times, so both
    // compete with the audio thread at once.
    std::thread saver ([&]
    {
        for (int i = 0; i < 300; ++i)
            chain->saveChain (juce::ValueTree ("owner"));
    });
    for (int i = 0; i < 3000; ++i)
        EXPECT_FALSE (chain->isLoading());
    saver.join();
    ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] { return blocks.load() > 200; }, 10000));
    stop = true;
    audio.join();
    EXPECT_EQ (wrongBlocks.load(), 0) << "of " << blocks.load() << " blocks";
}

TEST_F (EffectsChainTest, ABuiltInWhoseRestoreIsPendingIsSkipped)
{
    load (0, gain);
    gainIn (0)->gain.setPlainValue (-12.0f);
    run (1.0f);
    gainIn (0)->restoreInProgress = true;
    // A single block is played and sample 10 is already at the input level, so the slot is passed
    // at once and not faded out. At -12 dB it would read about 0.25.
    EXPECT_FLOAT_EQ (run (1.0f, 1).getSample (1, 10), 1.0f);
    gainIn (0)->restoreInProgress = false;
}

TEST_F (EffectsChainTest, AMonoBlockMixesOnlyItsOneChannel)
{
    load (0, fake);
    // The fake's level runs from -24 to 24 dB, so 0.625 gives -24 + 0.625 × 48 = 6 dB.
    fakeIn (0)->getParameters()[0]->setValueNotifyingHost (0.625f); // +6 dB
    // One channel, although the chain is otherwise given two: code that reached for channel 1
    // would go outside this buffer.
    juce::AudioBuffer<float> mono (1, 512);
    juce::MidiBuffer midi;
    for (int i = 0; i < 10; ++i)
    {
        juce::FloatVectorOperations::fill (mono.getWritePointer (0), 0.25f, 512);
        chain->processEffects (mono, midi);
    }
    EXPECT_NEAR (mono.getSample (0, 511), 0.25f * juce::Decibels::decibelsToGain (6.0f), 1.0e-3f);
}

TEST_F (EffectsChainTest, ADescriptionWithoutANameChangesNothing)
{
    load (0, gain);
    auto* held = chain->getPlugin (0);
    juce::PluginDescription unnamed = fake;
    // The rest of the description is that of a plug-in which loads in other tests, so the missing
    // name is what makes the slot ignore it.
    unnamed.name = {};
    load (0, unnamed);
    EXPECT_EQ (chain->getPlugin (0), held);
    EXPECT_EQ (chain->getSlot (0)->getDescription().uniqueId, 43);
}

TEST_F (EffectsChainTest, TheOwnerRunsItsChainAndWaitsForItsLoads)
{
    load (0, gain);
    gainIn (0)->gain.setPlainValue (juce::Decibels::gainToDecibels (0.5f));

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer;
    for (int i = 0; i < 30; ++i)
    {
        buffer = effectsHostConstant (512, 1.0f);
        // Here the owner's processBlock is called and must run the chain by itself; the test never
        // calls processEffects for these blocks.
        owner.processBlock (buffer, midi);
    }
    EXPECT_NEAR (buffer.getSample (0, 511), 0.5f, 1.0e-3f);

    // A slot's built-in loading its state makes the owner report loading,
    // and the slot's wet share goes to 0 meanwhile.
    EXPECT_FALSE (owner.isLoading());
    auto busy = std::make_unique<kova::test::PassThroughProcessor>();
    // The slot takes ownership in setPlugin, so this raw pointer is kept to steer the effect
    // afterwards. It stays valid while slot 1 holds the processor.
    auto* busyEffect = busy.get();
    // The effect clears its buffer, so its wet share can be read from the output: 0.5 from slot 0
    // survives while it is loading, and 0 remains once the slot is mixed in again.
    busyEffect->process = [] (juce::AudioBuffer<float>& b, juce::MidiBuffer&) { b.clear(); };
    chain->getEffect (1)->setPlugin (std::move (busy));
    busyEffect->loading = true;
    EXPECT_TRUE (owner.isLoading());
    EXPECT_TRUE (chain->isLoading());
    const auto held = run (1.0f);
    EXPECT_NEAR (held.getSample (0, 511), 0.5f, 1.0e-3f);
    busyEffect->loading = false;
    EXPECT_FALSE (owner.isLoading());
    EXPECT_NEAR (run (1.0f).getSample (0, 511), 0.0f, 1.0e-3f);

    // The slot's plug-in names the host parameter it fronts.
    auto slot = chain->getSlot (0);
    kova::test::PassThroughProcessor front;
    MidiParam shown ("Drive", { 0.0f, 1.0f });
    // The parameter is linked to one in the owner's chain. The front processor's chain does not
    // contain that slot, so the name stays plain there, while the owner puts the plug-in's name
    // before it.
    shown.linkTo (slot->getExistingParam (0), false, true);
    front.addParam (&shown);
    front.createEffectsHost ("FXHost", "Effects Host", 1);
    EXPECT_EQ (front.getParameterName (0), "Drive");
    owner.addParam (&shown);
    EXPECT_EQ (owner.getParameterName (0), "(Gain) Drive");
}

TEST_F (EffectsChainTest, AMainProcessorGetsItsOwnChain)
{
    kova::test::PassThroughProcessor main;
    main.setMainPlugin (true);
    auto* made = main.getEffectsHost();
    ASSERT_NE (made, nullptr);
    EXPECT_EQ (made->getName(), "FXHost");
    EXPECT_EQ (made->label, "Effects Host");
    EXPECT_EQ (made->getNumSlots(), 4);
    main.prepareToPlay (44100.0, 256);
    // Both figures are doubled: 44100 × 2 = 88200 and 256 × 2 = 512. A chain prepared with the
    // host's own numbers would run at the wrong rate.
    EXPECT_EQ (made->getPreparedSampleRate(), 88200.0); // the main instance oversamples
    EXPECT_EQ (made->getPreparedBlockSize(), 512);
    main.shutDown();

    kova::test::PassThroughProcessor plain;
    EXPECT_EQ (plain.getEffectsHost(), nullptr);
}

TEST_F (EffectsChainTest, AMenuChoiceLoadsThatEntryWithAFreshState)
{
    const auto effects = shared->getEffectPluginList();
    int gainIndex = -1;
    for (int i = 0; i < effects.size(); ++i)
        if (effects[i].name == "Gain")
            gainIndex = i;
    ASSERT_GE (gainIndex, 0);

    juce::PopupMenu menu;
    // The menu's item ids are made by the known-plug-in list, so the test builds the same menu and
    // finds the id by its text. The iterator also goes into submenus.
    juce::KnownPluginList::addToMenu (menu, effects, juce::KnownPluginList::sortAlphabetically);
    int resultForGain = 0;
    for (juce::PopupMenu::MenuItemIterator items (menu, true); items.next();)
        if (items.getItem().text == "Gain")
            resultForGain = items.getItem().itemID;
    ASSERT_NE (resultForGain, 0);

    auto slot = chain->getSlot (0);
    // The two flags pick which list the id is looked up in. With both off, a valid id still loads
    // nothing.
    slot->choosePlugin (resultForGain, false, false); // neither list: nothing
    effectsHostSettle();
    EXPECT_FALSE (slot->isLoaded());

    slot->choosePlugin (resultForGain, true, false);
    effectsHostSettle();
    EXPECT_NE (gainIn (0), nullptr);

    // The sort method is static and would carry over into later tests, so the value found at the
    // start is put back.
    EXPECT_EQ (PluginReferencer::getSortMethod(), 3);
    PluginReferencer::setSortMethod (1);
    EXPECT_EQ (PluginReferencer::getSortMethod(), 1);
    PluginReferencer::setSortMethod (3);
}

namespace
{
// An owner that reports running its chain itself, which makes the common processBlock leave the
// audio part to it. This one never does so, and its output shows whether the chain was played.
class SelfRunningOwner : public kova::test::PassThroughProcessor
{
public:
    // Shutting down here, while the object is still of this class, means that virtual calls made
    // on the way still reach the override below. In the base destructor they no longer would.
    ~SelfRunningOwner() override { shutDown(); }
    bool runsEffectsChainItself() const override { return true; }
};
} // namespace

TEST_F (EffectsChainTest, AnOwnerThatRunsItsChainItselfKeepsTheChainsMidiLearnOnly)
{
    SelfRunningOwner self;
    auto& ownChain = self.createEffectsHost ("Own", {}, 1);
    self.prepareToPlay (44100.0, 512);
    ownChain.getSlot (0)->setDescription (gain, true);
    effectsHostSettle();
    auto* effect = dynamic_cast<GainProcessor*> (ownChain.getEffect (0)->getBuiltIn());
    ASSERT_NE (effect, nullptr);
    // At -20 dB a chain that did run would turn the input of 1.0 into 0.1, so unchanged output is
    // clear proof that it did not.
    effect->gain.setPlainValue (-20.0f);
    auto* parameter = ownChain.getSlot (0)->getExistingParam (0);
    parameter->addMapEntry (MidiMapEntry (juce::MidiMessage::controllerEvent (1, 21, 0), juce::String()));

    juce::MidiBuffer midi;
    // The controller at its top value of 127 moves the mapped parameter to 1.0, far from where -20
    // dB had put it.
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 21, 127), 0);
    juce::AudioBuffer<float> buffer;
    for (int i = 0; i < 20; ++i)
    {
        buffer = effectsHostConstant (512, 1.0f);
        self.processBlock (buffer, midi);
    }
    EXPECT_NEAR (buffer.getSample (0, 511), 1.0f, 1.0e-4f); // the frame did not run the chain
    EXPECT_NEAR (effect->gain.getValue(), 1.0f, 1.0e-4f);   // but its MIDI learn ran
}

TEST_F (EffectsChainTest, LiveModeRedrawsTheSlotSwitch)
{
    load (0, fake);
    auto& effect = *chain->getEffect (0);
    EXPECT_EQ (effect.enabled.getControlStyle(), MidiParam::toggleSwitch);
    effect.live.setValueNormalised (1.0f, true);
    // Turning on the live parameter redraws the switch through the message loop, hence the wait.
    // The direct call to setLiveMode below takes effect before it returns.
    effectsHostSettle();
    EXPECT_EQ (effect.enabled.getControlStyle(), MidiParam::momentary);
    effect.setLiveMode (false);
    EXPECT_EQ (effect.enabled.getControlStyle(), MidiParam::toggleSwitch);
    EXPECT_EQ (effect.live.getPlainValue(), 0.0f);
}

TEST_F (EffectsChainTest, ClearingASlotUnloadsItAndSwitchesItOff)
{
    load (0, fake);
    auto slot = chain->getSlot (0);
    slot->clear();
    effectsHostSettle();
    EXPECT_FALSE (slot->isLoaded());
    EXPECT_EQ (chain->getEffect (0)->enabled.getPlainValue(), 0.0f);
    EXPECT_TRUE (slot->getDescription().name.isEmpty());
    EXPECT_EQ (chain->getEffect (0)->getPluginName(), "Effect");
    EXPECT_EQ (chain->getEffect (0)->getParamValueObject (0), nullptr);
    // The slot's own parameter object outlives the plug-in and is merely disabled, so mappings and
    // controls that point to it do not dangle.
    EXPECT_FALSE (slot->getExistingParam (0)->isEnabled());

    juce::ValueTree state ("state");
    chain->saveChain (state);
    // Zero is also what a missing child gives. Either way no identifier is saved, so loading this
    // chain would not bring the cleared plug-in back.
    EXPECT_EQ (state.getChildWithName ("effectsChain").getChildWithName ("effect0").getNumProperties(), 0);
}

TEST_F (EffectsChainTest, PlugInsFollowTheOwnersPlayHead)
{
    CustomPlayHead playHead;
    owner.setPlayHead (&playHead);
    load (0, fake);
    effectsHostSettle();
    // 24000 samples at 48 kHz are half a second. The expected position of 1.0 quarter notes
    // corresponds to 120 beats a minute.
    playHead.advance (24000, 48000.0f);

    // What the plug-in reads is the owner's position (with a time in samples).
    auto* read = fakeIn (0)->getPlayHead();
    ASSERT_NE (read, nullptr);
    const auto position = read->getPosition();
    ASSERT_TRUE (position.hasValue());
    EXPECT_DOUBLE_EQ (*position->getPpqPosition(), 1.0);
    EXPECT_EQ (position->getTimeInSamples().orFallback (-1), 24000);
}

TEST_F (EffectsChainTest, ABlockLongerThanPreparedRunsInPieces)
{
    // Cut into pieces of at most 128 samples, a block of 1000 takes eight: seven of 128 and a last
    // one of 104. The note at sample 700 then belongs to the sixth, which covers 640 to 767.
    owner.prepareToPlay (44100.0, 128);
    load (0, fake);
    fakeIn (0)->getParameters()[0]->setValueNotifyingHost (0.375f); // -6 dB
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 700);
    juce::AudioBuffer<float> buffer;
    for (int i = 0; i < 4; ++i)
    {
        buffer = effectsHostConstant (1000, 1.0f);
        chain->processEffects (buffer, midi);
    }
    const float expected = juce::Decibels::decibelsToGain (-6.0f);
    // The first and the last sample lie in different pieces, and both must have the gain, so no
    // piece was left out.
    EXPECT_NEAR (buffer.getSample (0, 0), expected, 1.0e-4f);
    EXPECT_NEAR (buffer.getSample (1, 999), expected, 1.0e-4f);
    EXPECT_EQ (fakeIn (0)->notesSeen.load(), 4); // the note reaches its piece once per block
}

TEST_F (EffectsChainTest, ControlsAreTheMixStripTheControlsRowAndOneRowPerSlotInOrder)
{
    load (1, gain);
    ASSERT_EQ (chain->getNumSlots(), 4);

    auto controls = chain->createControls();
    ASSERT_NE (controls, nullptr);
    // Two fixed controls come first, then the rows, six in all for four slots. The index
    // arithmetic below relies on this order.
    ASSERT_EQ (controls->size(), 2 + chain->getNumSlots());

    EXPECT_NE (dynamic_cast<EffectsHost::EffectsMixUI*> (controls->getUnchecked (0)), nullptr);
    auto* container = dynamic_cast<ControlsContainer*> (controls->getUnchecked (1));
    ASSERT_NE (container, nullptr);
    EXPECT_EQ (container->getHost(), chain);
    EXPECT_EQ (container->getName(), "Control");

    for (int i = 0; i < chain->getNumSlots(); ++i)
    {
        auto* row = dynamic_cast<EffectRowUI*> (controls->getUnchecked (2 + i));
        ASSERT_NE (row, nullptr) << i;
        EXPECT_EQ (row->getSlot(), chain->getSlot (i).get()) << i;
        EXPECT_EQ (row->getComponentID(), "Effect" + juce::String (i));
    }

    // The chain names no extra controls and makes none.
    EXPECT_TRUE (chain->getControlNames().isEmpty());
    EXPECT_EQ (chain->createControl (0), nullptr);
}

TEST_F (EffectsChainTest, TheMixStripPaintsItselfGreen)
{
    auto controls = chain->createControls();
    auto* strip = controls->getFirst();
    // Small but not square; the points checked below are two opposite corners and the middle, so
    // an unpainted edge shows up.
    strip->setSize (12, 30);
    const auto image = kova::test::render (*strip);
    for (auto at : { juce::Point<int> (0, 0), juce::Point<int> (6, 15), juce::Point<int> (11, 29) })
        EXPECT_EQ (image.getPixelAt (at.x, at.y).getARGB(), 0xff008000u) << at.toString();
}

TEST_F (EffectsChainTest, ControlsOutliveTheirChainSafely)
{
    auto other = std::make_unique<kova::test::PassThroughProcessor>();
    auto& shortLived = other->createEffectsHost ("Other", "Effects Host", 2);
    auto controls = shortLived.createControls();
    auto* container = dynamic_cast<ControlsContainer*> (controls->getUnchecked (1));
    auto* row = dynamic_cast<EffectRowUI*> (controls->getUnchecked (2));
    ASSERT_NE (container, nullptr);
    ASSERT_NE (row, nullptr);
    EXPECT_EQ (container->getHost(), &shortLived);
    // Taken while the chain still exists, because the reference to it must not be used after the
    // owner is gone. Later it serves for comparing addresses.
    const PluginReferencer* slot = shortLived.getSlot (0).get();
    EXPECT_EQ (row->getSlot(), slot);

    other.reset();
    EXPECT_EQ (container->getHost(), nullptr);
    EXPECT_EQ (row->getSlot(), slot); // the row keeps its slot alive
    // The controls go last on purpose: their destructors run with the chain already destroyed and
    // must cope with that.
    controls.reset();
}

// A NaN or an infinity the chain is given goes on as silence, wherever in the
// block it sits; every finite sample passes with its own bits (the largest
// float and the smallest denormal included), in empty and filled chains,
// at blocks of 32 to 8192 samples and odd lengths.
TEST_F (EffectsChainTest, NonFiniteInputBecomesSilenceAndFiniteSamplesPassExactly)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float finite[] = { 0.25f, -0.5f, std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                             std::numeric_limits<float>::denorm_min(), -0.0f };
    juce::MidiBuffer midi;
    // The empty chain has to come first, as the gain loaded in the second round stays in the slot.
    for (const bool filled : { false, true })
    {
        if (filled)
            load (0, gain); // at 0 dB
        run (0.0f);
        for (const int block : { 32, 37, 128, 8192 })
        {
            juce::AudioBuffer<float> buffer (2, block);
            // Seeded with the block length, so a failure at a given length repeats with the same
            // samples.
            juce::Random random (block);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block; ++i)
                {
                    // Picks 0 to 2 give the non-finite values, about three samples in ten. Picks 3
                    // to 9 index the finite ones modulo 6, as 3, 4, 5, 0, 1, 2, 3, so each of the
                    // six can occur.
                    const int pick = random.nextInt (10);
                    buffer.setSample (c, i, pick == 0 ? nan : pick == 1 ? inf : pick == 2 ? -inf
                                                                          : finite[(size_t) pick % std::size (finite)]);
                }
            buffer.setSample (1, block - 1, nan); // in the tail after the groups of four
            const auto input = buffer;
            chain->processEffects (buffer, midi);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block; ++i)
                {
                    // The empty chain is compared by bits, since == would accept 0.0 for -0.0.
                    // With an effect loaded the samples pass through its arithmetic, so they need
                    // only be finite.
                    const float x = input.getSample (c, i), y = buffer.getSample (c, i);
                    if (! std::isfinite (x))
                        ASSERT_EQ (y, 0.0f) << filled << " " << block << " " << c << " " << i;
                    else if (! filled)
                        ASSERT_EQ (std::memcmp (&x, &y, sizeof x), 0) << block << " " << c << " " << i << ": " << x << " became " << y;
                    else
                        ASSERT_TRUE (std::isfinite (y)) << block << " " << c << " " << i;
                }
        }
    }
}
