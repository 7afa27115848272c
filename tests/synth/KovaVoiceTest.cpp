#include <gtest/gtest.h>

#include "framework/ADSRMod.h"
#include "framework/MidiMod.h"
#include "framework/ScopedCurrentPlugin.h"
#include "framework/ModulatorTestSupport.h"
#include "support/AllocationCounter.h"
#include "support/TestEnvironment.h"
#include "synth/SynthTestSupport.h"

#include <atomic>
#include <cmath>
#include <thread>

using kova::test::TestVoice;

namespace
{
constexpr double rate = 48000.0;

class KovaVoiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        host.setModulatorType (0, AutoMod::adsrKind);
        adsr = dynamic_cast<ADSRMod*> (host.modulators[0].get());
        ASSERT_NE (adsr, nullptr);

        voice = std::make_unique<TestVoice>();
        adsr->addLink (voice->getParam (KovaVoice::gainIndex), 1.0f);
        voice->attachToModulators (&host.modulators);
        voice->setCurrentSampleRate (rate);

        // One plain sine copy through an open filter.
        voice->getParam (KovaVoice::unisonDepthIndex)->setPlainValue (1.0f);
        voice->getParam (KovaVoice::filterFreqIndex)->setPlainValue (20000.0f);
        setEnvelope (0.1f, 1.0f, 100.0f, 1.0f);
        voice->render (512 * 10); // the filter settles
    }

    void TearDown() override { voice.reset(); }

    void setEnvelope (float attackMs, float decayMs, float sustainPercent, float releaseMs)
    {
        adsr->getAttackParam().setPlainValue (attackMs);
        adsr->getDecayParam().setPlainValue (decayMs);
        adsr->getSustainParam().setPlainValue (sustainPercent);
        adsr->getReleaseParam().setPlainValue (releaseMs);
        adsr->updateTimes();
    }

    kova::test::ScopedDataFolders folders;
    kova::test::SharedTiming timing { (float) rate };
    kova::test::TestSynthHost host;
    ScopedCurrentPlugin scope { &host };
    ADSRMod* adsr = nullptr;
    std::unique_ptr<TestVoice> voice;
};

// The left channel of some blocks of a voice.
std::vector<float> leftChannel (TestVoice& voice, int blocks, int blockSize)
{
    std::vector<float> samples;
    for (int block = 0; block < blocks; ++block)
    {
        const auto out = voice.render (blockSize);
        samples.insert (samples.end(), out.getReadPointer (0), out.getReadPointer (0) + blockSize);
    }
    return samples;
}

// What the gain stage makes of an envelope value: the voice gain's dB range
// with skew 3.
float gainFor (float envelope)
{
    const float dB = -80.0f + 86.0f * std::pow (juce::jlimit (0.0f, 1.0f, envelope), 1.0f / 3.0f);
    return std::pow (10.0f, dB * 0.05f);
}
} // namespace

TEST_F (KovaVoiceTest, PlaysA4At440Hz)
{
    voice->start (69);
    voice->render (4800);

    EXPECT_NEAR (kova::test::measureFrequency (leftChannel (*voice, 20, 480), rate), 440.0, 0.05);
    EXPECT_EQ (host.getCurrentVoice(), voice.get());
}

TEST_F (KovaVoiceTest, GainFollowsTheEnvelopeThroughTheVoiceGainRange)
{
    // The full-level reference: an envelope at 1 plays at +6 dB.
    voice->start (69);
    voice->render (4800);
    const float full = voice->render (4800).getRMSLevel (0, 0, 4800);
    ASSERT_GT (full, 0.01f);
    voice->stop (false);

    setEnvelope (20.0f, 20.0f, 50.0f, 30.0f);
    auto reference = kova::test::makeConsumer (*adsr);
    voice->render (512);

    voice->start (69);
    adsr->trigger (reference.get(), true);
    constexpr int block = 240;
    for (int b = 0; b < 60; ++b)
    {
        if (b == 40)
            voice->stop (true);
        kova::test::runBlock (*adsr, *reference, block, b < 40 ? 1.0f : 0.0f);

        double sum = 0.0;
        for (auto value : reference->values)
            sum += std::pow (gainFor (value) / gainFor (1.0f), 2.0f);
        const float expected = full * (float) std::sqrt (sum / block);

        const float measured = voice->render (block).getRMSLevel (0, 0, block);
        if (expected > full * 0.01f)
        {
            EXPECT_NEAR (measured / expected, 1.0f, 0.08f) << "block " << b;
        }
    }
}

TEST_F (KovaVoiceTest, WithoutEnvelopeLinkTheVoicePlaysAtMinus80Decibels)
{
    voice->start (69);
    voice->render (4800);
    const float full = voice->render (4800).getRMSLevel (0, 0, 4800);
    voice->stop (false);

    // The envelope still sounds the voice, but drives something else.
    adsr->removeAllLinks();
    auto lone = std::make_unique<TestVoice>();
    adsr->addLink (lone->getParam (KovaVoice::pitchIndex), 0.0001f);
    lone->attachToModulators (&host.modulators);
    lone->setCurrentSampleRate (rate);
    lone->getParam (KovaVoice::unisonDepthIndex)->setPlainValue (1.0f);
    lone->getParam (KovaVoice::filterFreqIndex)->setPlainValue (20000.0f);
    lone->render (4800);
    lone->start (69);
    lone->render (4800);
    const float quiet = lone->render (4800).getRMSLevel (0, 0, 4800);
    EXPECT_NEAR (juce::Decibels::gainToDecibels (quiet / full), -86.0f, 0.5f);
}

TEST_F (KovaVoiceTest, TailOffKeepsTheVoiceUntilTheReleaseHasEnded)
{
    setEnvelope (1.0f, 1.0f, 100.0f, 100.0f);
    voice->start (60);
    voice->render (4800);
    voice->stop (true);
    EXPECT_TRUE (voice->isActive());

    voice->render (4320); // 90 ms of the 100 ms release
    EXPECT_TRUE (voice->isActive());
    voice->render (960);
    voice->render (480);
    EXPECT_FALSE (voice->isActive());
}

TEST_F (KovaVoiceTest, StopWithoutTailOffFreesAtOnce)
{
    voice->start (60);
    voice->render (480);
    voice->stop (false);
    EXPECT_FALSE (voice->isActive());
    voice->render (4800); // only the filter's tail is left
    EXPECT_LT (voice->render (480).getRMSLevel (0, 0, 480), 1.0e-5f);
}

TEST_F (KovaVoiceTest, LegatoStartKeepsTheUnisonPhases)
{
    voice->start (60);
    voice->render (480);
    const auto phase = voice->getOscillator().getStartPhase (0);
    const auto running = voice->getOscillator().getPhase();

    voice->start (64); // the envelope still runs: legato
    EXPECT_EQ (voice->getOscillator().getStartPhase (0), phase);
    EXPECT_EQ (voice->getOscillator().getPhase(), running);

    voice->stop (false);
    voice->start (64);
    EXPECT_NE (voice->getOscillator().getStartPhase (0), phase);
    EXPECT_EQ (voice->getOscillator().getPhase(), 0.0);
}

TEST_F (KovaVoiceTest, MidiStatesTakeVelocityAndTimbre)
{
    for (int i = 0; i < 4; ++i)
        host.midiModulators.add (new MidiMod (i, &host.midiModulators));
    voice->attachToMidiModulators (&host.midiModulators);

    voice->start (60, 0.8f, 0.75f);
    auto& states = voice->getMidiModStates();
    EXPECT_NEAR (states[0]->inputLevel, 0.8f, 0.01f);
    EXPECT_NEAR (states[3]->inputLevel, 0.75f, 0.001f);

    voice->setTimbre (0.75f);
    EXPECT_NEAR (states[3]->inputLevel, 0.5f, 0.001f);
}

TEST_F (KovaVoiceTest, ModulationMovesTheSharedParameterForThisVoiceOnly)
{
    auto* lfoTarget = voice->getParam (KovaVoice::unisonSpreadIndex);
    auto env = host.addModulator (AutoMod::adsrKind);
    env->addLink (lfoTarget, -0.5f);
    voice->attachToModulators (&host.modulators);

    voice->start (60);
    voice->render (9600);
    // Sustain 50 % × depth −0.5 takes a quarter off the spread's range.
    EXPECT_NEAR (lfoTarget->getPlainValue(), 75.0f, 0.5f);
    EXPECT_EQ (lfoTarget->getValue(), 1.0f); // the setting itself stays
    EXPECT_NEAR (lfoTarget->getValueObject()->modulationSum, -0.25f, 0.005f);
}

TEST_F (KovaVoiceTest, RendersLongAndShortBlocksWithoutAllocating)
{
    for (int i = 0; i < 6; ++i)
        host.midiModulators.add (new MidiMod (i, &host.midiModulators));
    voice->attachToMidiModulators (&host.midiModulators);
    voice->getParam (KovaVoice::unisonDepthIndex)->setPlainValue (9.0f);
    setEnvelope (5.0f, 5.0f, 50.0f, 5.0f);

    // Warm up: every buffer reaches its size once.
    voice->start (60);
    juce::AudioBuffer<float> out (2, 9000);
    out.clear();
    voice->renderNextBlock (out, 0, 9000);
    voice->stop (true);
    voice->renderNextBlock (out, 0, 9000);

    kova::test::ScopedAllocationCounter counter;
    for (int size : { 1, 17, 512, 2048, 2049, 9000 })
    {
        voice->start (48 + size % 24);
        voice->renderNextBlock (out, 0, size);
        voice->stop (true);
        voice->renderNextBlock (out, 0, size);
    }
    EXPECT_EQ (counter.getAllocations(), 0u);
    EXPECT_EQ (counter.getDeallocations(), 0u);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 9000; ++i)
            ASSERT_TRUE (std::isfinite (out.getSample (c, i)));
}

TEST_F (KovaVoiceTest, GlideOffsetMovesToZeroAtTheGlideRate)
{
    voice->start (60);
    voice->render (480);
    voice->glide (62.0f, 60.0f);
    EXPECT_FLOAT_EQ (voice->getGlideOffset(), -2.0f);

    voice->setGlideRate (100.0f); // 1 semitone per 10 ms
    voice->render (480);
    EXPECT_NEAR (voice->getGlideOffset(), -1.0f, 1e-4f);
    voice->render (960);
    EXPECT_EQ (voice->getGlideOffset(), 0.0f);

    voice->setPitchOffset (64.0f, 60.0f);
    EXPECT_FLOAT_EQ (voice->getGlideOffset(), 4.0f);
}

TEST_F (KovaVoiceTest, NoteStartTakesAWaitingFilterTypeAtOnce)
{
    voice->getFilter().setTopology (FilterTypes::ladder);
    voice->setCurrentSampleRate (rate);
    EXPECT_TRUE (voice->getFilter().hasPendingTypeChange());

    voice->start (60); // a note start takes the waiting type at once
    EXPECT_FALSE (voice->getFilter().hasPendingTypeChange());
    EXPECT_EQ (voice->getFilter().getFilter().currentType, FilterTypes::ladder);
    EXPECT_EQ (voice->getFilter().getFilter().fadePosition, 1.0f);
}

TEST_F (KovaVoiceTest, VoiceStateCarriesFilterKeysAndParameters)
{
    voice->getFilter().setTopology (FilterTypes::korg35);
    voice->getFilter().setFilterType (FilterModes::highpass);
    voice->getParam (KovaVoice::unisonCurveIndex)->setPlainValue (40.0f);

    juce::ValueTree tree ("voiceTree");
    voice->writeState (tree);
    EXPECT_EQ ((int) tree["topology"], FilterTypes::korg35);
    EXPECT_EQ ((int) tree["filterType"], FilterModes::highpass);

    TestVoice other;
    other.readState (tree);
    EXPECT_EQ (other.getFilter().getTopology(), FilterTypes::korg35);
    EXPECT_EQ (other.getFilter().getFilterMode(), FilterModes::highpass);
    EXPECT_EQ (tree.getNumChildren(), KovaVoice::numVoiceParams);
}

TEST_F (KovaVoiceTest, PitchOffsetBendsTheNoteUntilItGlidesBack)
{
    voice->start (69);
    voice->setGlideRate (0.001f); // practically held
    voice->setPitchOffset (57.0f, 69.0f);
    voice->render (4800);

    EXPECT_NEAR (kova::test::measureFrequency (leftChannel (*voice, 20, 480), rate), 220.0, 0.1);
}

TEST_F (KovaVoiceTest, BusyModulatorListNeverMakesTheVoiceWait)
{
    voice->start (69);
    voice->render (4800);
    const float before = voice->render (480).getRMSLevel (0, 0, 480);

    std::atomic<bool> locked { false }, done { false };
    std::thread editor ([&]
    {
        const AutoMod::ModulatorList::ScopedLockType lock (host.modulators.getLock());
        locked = true;
        while (! done)
            std::this_thread::yield();
    });
    while (! locked)
        std::this_thread::yield();

    // The pass is skipped: the block keeps the last gain.
    const float during = voice->render (480).getRMSLevel (0, 0, 480);
    done = true;
    editor.join();

    EXPECT_NEAR (during, before, before * 0.05f);
    EXPECT_TRUE (voice->isActive());
}
