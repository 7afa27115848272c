#include <gtest/gtest.h>

#include "framework/ADSRMod.h"
#include "framework/MidiMod.h"
#include "framework/WaveGenMod.h"
#include "framework/ScopedCurrentPlugin.h"
#include "framework/ModulatorTestSupport.h"
#include "support/AllocationCounter.h"
#include "support/SameBits.h"
#include "support/TestEnvironment.h"
#include "synth/SynthTestSupport.h"

#include <algorithm>
#include <atomic>
#include <set>
#include <limits>
#include <cmath>
#include <thread>

using kova::test::TestVoice;

namespace
{
constexpr double kovaVoiceRate = 48000.0;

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
        voice->setCurrentSampleRate (kovaVoiceRate);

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
    kova::test::SharedTiming timing { (float) kovaVoiceRate };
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

    EXPECT_NEAR (kova::test::measureFrequency (leftChannel (*voice, 20, 480), kovaVoiceRate), 440.0, 0.05);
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
    lone->setCurrentSampleRate (kovaVoiceRate);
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

// Every restore rebuilds the voices and attaches them again. Each state then
// starts as a new one would, yet the states no modulator holds any more are
// kept, with the long blocks of values they reserved, instead of being made
// anew (three allocations each).
TEST_F (KovaVoiceTest, AttachingAgainStartsEveryStateAfreshWithoutMakingItAnew)
{
    host.addModulator (AutoMod::lfoKind);
    for (int i = 0; i < 6; ++i)
        host.midiModulators.add (new MidiMod (i, &host.midiModulators));
    voice->attachToModulators (&host.modulators);
    voice->attachToMidiModulators (&host.midiModulators);

    voice->start (60, 0.9f, 0.7f);
    voice->render (4800);
    voice->stop (false);

    std::set<AutoMod::ModState*> played;
    for (auto* list : { &voice->getModStates(), &voice->getMidiModStates() })
        for (auto* state : *list)
            played.insert (state);
    ASSERT_EQ (played.size(), 8u);
    EXPECT_TRUE (std::any_of (played.begin(), played.end(), [] (auto* s) { return s->stage != 0 || ! s->values.empty(); }))
        << "the note moved the states";

    size_t allocations = 0;
    {
        const kova::test::ScopedAllocationCounter counter;
        voice->attachToModulators (&host.modulators);
        voice->attachToMidiModulators (&host.midiModulators);
        allocations = counter.getAllocations();
    }
    // Made anew, each state and its two blocks of values took three.
    EXPECT_LT (allocations, 3 * played.size());

    struct Attached { AutoMod::ModulatorList* modulators; AutoMod::ModStateList* states; };
    for (const auto [modulators, states] : { Attached { &host.modulators, &voice->getModStates() },
                                             Attached { &host.midiModulators, &voice->getMidiModStates() } })
    {
        ASSERT_EQ (states->size(), modulators->size());
        for (int i = 0; i < states->size(); ++i)
        {
            auto* state = states->getObjectPointerUnchecked (i);
            EXPECT_EQ (played.count (state), 1u) << "kept, not made anew";
            EXPECT_TRUE (modulators->getObjectPointerUnchecked (i)->hasModState (state));
            EXPECT_EQ (state->getReferenceCount(), 2) << "held by the voice and its modulator alone";
            EXPECT_TRUE (state->values.empty() && state->inputSamples.empty());
            EXPECT_GE (state->values.capacity(), (size_t) AutoMod::ModState::reservedSize);
            EXPECT_EQ (state->noteClock + state->releaseClock + state->sampleClock, 0u);
            EXPECT_EQ (state->stage, 0);
            EXPECT_FALSE (state->active || state->newestOnly);
            EXPECT_TRUE (state->displayCandidate);
            EXPECT_EQ (state->phase + state->inputLevel + state->stageTime + state->releaseStartLevel
                           + state->previousInput + state->holdCounter, 0.0f);
            EXPECT_EQ (state->blockLength + state->reserved, 0);
        }
    }
}

// A restore of another patch replaces modulators before the voices attach
// again: the states are taken back from the modulators they were handed to,
// which are no longer in the list, so the old ones keep none and the voice
// makes none anew.
TEST_F (KovaVoiceTest, AttachingAfterTheModulatorsWereReplacedTakesTheStatesBackFromTheOldOnes)
{
    host.addModulator (AutoMod::lfoKind);
    voice->attachToModulators (&host.modulators);
    voice->start (60);
    voice->render (480);
    voice->stop (false);

    const std::set<AutoMod::ModState*> before (voice->getModStates().begin(), voice->getModStates().end());
    ASSERT_EQ (before.size(), 2u);
    const AutoMod::Ptr oldEnvelope = host.modulators[0], oldLfo = host.modulators[1];

    host.setModulatorType (0, AutoMod::lfoKind);
    host.setModulatorType (1, AutoMod::adsrKind);
    ASSERT_NE (host.modulators[0].get(), oldEnvelope.get());
    ASSERT_NE (host.modulators[1].get(), oldLfo.get());

    size_t allocations = 0;
    {
        const kova::test::ScopedAllocationCounter counter;
        voice->attachToModulators (&host.modulators);
        allocations = counter.getAllocations();
    }
    // Made anew, the two states and their blocks of values would take six
    // more than the few the lists' bookkeeping takes.
    EXPECT_LT (allocations, 6u);

    EXPECT_EQ (oldEnvelope->getNumModStates(), 0) << "the replaced modulators hold nothing of the voice";
    EXPECT_EQ (oldLfo->getNumModStates(), 0);
    auto& states = voice->getModStates();
    ASSERT_EQ (states.size(), 2);
    for (int i = 0; i < states.size(); ++i)
    {
        auto* state = states.getObjectPointerUnchecked (i);
        EXPECT_EQ (before.count (state), 1u) << "kept, not made anew";
        EXPECT_TRUE (host.modulators[i]->hasModState (state));
        EXPECT_EQ (state->getReferenceCount(), 2) << "held by the voice and its new modulator alone";
        EXPECT_FALSE (state->active);
        EXPECT_EQ (state->stage, 0);
    }

    // The voice plays on with the new modulators: the new envelope runs its kept state.
    host.modulators[1]->addLink (voice->getParam (KovaVoice::gainIndex), 1.0f);
    voice->start (62);
    voice->render (480);
    EXPECT_TRUE (states[1]->stage != 0 || ! states[1]->values.empty());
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

// Each parameter's modulation is the sum over the links that reach it, in list
// order: per sample from the main list (what the views and the oscillator's
// position read), and the newest value for the settled sum, MIDI modulators
// included. Disabled modulators and links of depth 0 add nothing.
TEST_F (KovaVoiceTest, ModulationSumsEveryLinkToAParameterInListOrder)
{
    auto* freq = voice->getParam (KovaVoice::filterFreqIndex);
    auto* res = voice->getParam (KovaVoice::filterResIndex);
    auto* position = voice->getParam (KovaVoice::positionIndex);
    auto lfo = host.addModulator (AutoMod::lfoKind);
    lfo->addLink (freq, 0.3f);
    lfo->addLink (position, 0.4f);
    auto env = host.addModulator (AutoMod::adsrKind);
    env->addLink (freq, -0.2f);
    env->addLink (voice->getParam (KovaVoice::panIndex), 0.0f);
    auto off = host.addModulator (AutoMod::adsrKind);
    off->addLink (freq, 1.0f);
    off->enabled = false;
    host.midiModulators.add (new MidiMod (0, &host.midiModulators));
    host.midiModulators[0]->addLink (freq, 0.1f);
    host.midiModulators[0]->addLink (res, 0.25f);
    voice->attachToModulators (&host.modulators);
    voice->attachToMidiModulators (&host.midiModulators);

    constexpr int n = 256;
    voice->start (60, 0.6f);
    for (int block = 0; block < 3; ++block)
        voice->render (n);

    const auto& lfoValues = voice->getModStates()[1]->values;
    const auto& envValues = voice->getModStates()[2]->values;
    ASSERT_GE ((int) lfoValues.size(), n);
    ASSERT_GE ((int) envValues.size(), n);
    const auto* perSample = freq->getValueObject()->perSampleModulation.data();
    const auto* positionModulation = voice->getOscillator().getPositionModulation();
    float spreadOfLfo = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        ASSERT_NEAR (perSample[i], 0.3f * lfoValues[(size_t) i] - 0.2f * envValues[(size_t) i], 1.0e-6f) << i;
        ASSERT_NEAR (positionModulation[i], 0.4f * lfoValues[(size_t) i], 1.0e-6f) << i;
        spreadOfLfo = std::max (spreadOfLfo, std::abs (lfoValues[(size_t) i] - lfoValues[0]));
    }
    EXPECT_GT (spreadOfLfo, 0.0f) << "the LFO moves within the block";

    // The MIDI modulator holds the velocity, so its last block's value is this one's.
    const float velocity = voice->getMidiModStates()[0]->getNewestValue();
    EXPECT_GT (velocity, 0.1f);
    EXPECT_NEAR (freq->getValueObject()->modulationSum,
                 0.3f * lfoValues[n - 1] - 0.2f * envValues[n - 1] + 0.1f * velocity, 1.0e-6f);
    EXPECT_NEAR (res->getValueObject()->modulationSum, 0.25f * velocity, 1.0e-6f);
    EXPECT_EQ (voice->getParam (KovaVoice::panIndex)->getValueObject()->modulationSum, 0.0f);
}

// A voice nobody watches asks an LFO that feeds only block-kovaVoiceRate settings for
// its newest value alone; an LFO that also moves the wavetable position still
// gives it the whole block. Either way the voice ends each block with exactly
// the modulation a watched voice has.
TEST_F (KovaVoiceTest, AnUnwatchedVoiceSettlesTheSameModulationFromTheNewestValues)
{
    auto cutoffOnly = host.addModulator (AutoMod::lfoKind);
    auto withRows = host.addModulator (AutoMod::lfoKind);
    dynamic_cast<WaveGenMod&> (*withRows).getFreqParam().setPlainValue (7.3f);
    dynamic_cast<WaveGenMod&> (*withRows).getSkewParam().setPlainValue (35.0f);

    struct Run
    {
        std::vector<float> cutoffs, positions, newest;
        std::vector<bool> newestOnly;
    };
    const int sizes[] = { 256, 100, 512, 7, 333, 64 };

    auto play = [&] (bool watched)
    {
        Run run;
        TestVoice v;
        v.getParam (KovaVoice::unisonDepthIndex)->setPlainValue (1.0f);
        auto* cutoff = v.getParam (KovaVoice::filterFreqIndex);
        auto* position = v.getParam (KovaVoice::positionIndex);
        for (AutoMod* m : { cutoffOnly.get(), withRows.get(), (AutoMod*) adsr })
            m->removeAllLinks();
        adsr->addLink (v.getParam (KovaVoice::gainIndex), 1.0f);
        cutoffOnly->addLink (cutoff, 0.3f);
        withRows->addLink (cutoff, -0.2f);
        withRows->addLink (position, 0.4f);
        v.attachToModulators (&host.modulators);
        v.setCurrentSampleRate (kovaVoiceRate);
        v.start (60);
        if (! watched)
            host.setCurrentVoice (nullptr);

        for (int block = 0; block < 60; ++block)
        {
            const int n = sizes[block % 6];
            v.render (n);
            run.cutoffs.push_back (cutoff->getPlainValue());
            const auto* row = v.getOscillator().getPositionModulation();
            run.positions.insert (run.positions.end(), row, row + n);
            for (int i : { 1, 2 })
            {
                run.newest.push_back (v.getModStates()[i]->getNewestValue());
                run.newestOnly.push_back (v.getModStates()[i]->newestOnly);
            }
        }
        return run;
    };

    const auto watched = play (true);
    const auto unwatched = play (false);

    for (size_t i = 0; i < watched.newestOnly.size(); i += 2)
    {
        EXPECT_FALSE (watched.newestOnly[i] || watched.newestOnly[i + 1]) << "a watched voice shows every value";
        EXPECT_TRUE (unwatched.newestOnly[i]) << "the cutoff is settled once per block";
        EXPECT_FALSE (unwatched.newestOnly[i + 1]) << "the position follows every sample";
    }
    ASSERT_EQ (watched.cutoffs.size(), unwatched.cutoffs.size());
    for (size_t i = 0; i < watched.cutoffs.size(); ++i)
        ASSERT_TRUE (kova::test::sameBits (watched.cutoffs[i], unwatched.cutoffs[i])) << "block " << i;
    for (size_t i = 0; i < watched.newest.size(); ++i)
        ASSERT_TRUE (kova::test::sameBits (watched.newest[i], unwatched.newest[i])) << i;
    ASSERT_EQ (watched.positions.size(), unwatched.positions.size());
    for (size_t i = 0; i < watched.positions.size(); ++i)
        ASSERT_TRUE (kova::test::sameBits (watched.positions[i], unwatched.positions[i])) << "sample " << i;

    const auto [lo, hi] = std::minmax_element (watched.cutoffs.begin(), watched.cutoffs.end());
    EXPECT_GT (*hi - *lo, 100.0f) << "the LFOs sweep the cutoff";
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
    voice->setCurrentSampleRate (kovaVoiceRate);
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

    EXPECT_NEAR (kova::test::measureFrequency (leftChannel (*voice, 20, 480), kovaVoiceRate), 220.0, 0.1);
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

namespace
{
constexpr double lowPartial = 110.0, highPartial = 1760.0; // note 45 and its 16th harmonic

// Equal parts of a fundamental and its 16th harmonic, on every level.
WavetableGrid::Ptr twoPartialTable()
{
    constexpr int size = WavetableGrid::defaultSamplesPerFrame;
    auto grid = std::make_shared<WavetableGrid>();
    allocateStateTable (*grid, size, 1);
    for (int level = 0; level < WavetableGrid::numLevels; ++level)
        for (int s = 0; s < size; ++s)
        {
            const double phase = juce::MathConstants<double>::twoPi * s / size;
            grid->frame (level, 0)[s] = (float) (0.5 * std::sin (phase) + 0.5 * std::sin (16.0 * phase));
        }
    grid->ready = true;
    return grid;
}

// The voice's filter mix linked to a "Filter Mix" of its owner, as the synth
// links it, over a tone of two partials.
class KovaVoiceFilterMixTest : public KovaVoiceTest
{
protected:
    void SetUp() override
    {
        host.table = twoPartialTable();
        KovaVoiceTest::SetUp();
        filterMix.setPlainValue (100.0f);
        voice->getFilter().getParam (1)->linkTo (&filterMix, true, true);
    }

    struct Partials
    {
        double low, high;
    };

    // Both partials of the steady output, once the filter and the mix have settled.
    Partials measure()
    {
        voice->render (9600);
        const auto samples = leftChannel (*voice, 18, 480);
        return { kova::test::toneAmplitude (samples, 0, samples.size(), kovaVoiceRate, lowPartial),
                 kova::test::toneAmplitude (samples, 0, samples.size(), kovaVoiceRate, highPartial) };
    }

    // The unfiltered partials (filter wide open), then the low-pass at 300 Hz.
    Partials startThroughLowPass()
    {
        voice->start (45);
        const auto open = measure();
        voice->getParam (KovaVoice::filterFreqIndex)->setPlainValue (300.0f);
        return open;
    }

    MidiParam filterMix { "Filter Mix", { 0.0f, 100.0f } };
};
} // namespace

TEST_F (KovaVoiceFilterMixTest, MixBlendsTheUnfilteredAndTheFilteredTone)
{
    const auto open = startThroughLowPass();
    ASSERT_GT (open.high, 0.01);

    // The 300 Hz low-pass leaves about -60 dB of the high partial: what is
    // left of it is the unfiltered share.
    struct Case
    {
        float mix;
        double highShare, tolerance;
    };
    for (const auto c : { Case { 100.0f, 0.0, 0.003 }, Case { 0.0f, 1.0, 0.01 }, Case { 50.0f, 0.5, 0.01 },
                          Case { 25.0f, 0.75, 0.01 } })
    {
        filterMix.setPlainValue (c.mix);
        const auto tone = measure();
        EXPECT_NEAR (tone.high / open.high, c.highShare, c.tolerance) << c.mix << " %";
        if (c.mix == 0.0f)
        {
            EXPECT_NEAR (tone.low / open.low, 1.0, 0.01) << "the fundamental as unfiltered";
        }
    }
}

TEST_F (KovaVoiceFilterMixTest, SwitchedOffFilterPassesTheUnfilteredTone)
{
    const auto open = startThroughLowPass();
    auto& enabled = *voice->getFilter().getParam (0);

    ASSERT_LT (measure().high / open.high, 0.003) << "on: low-passed";
    enabled.setPlainValue (0.0f);
    const auto off = measure();
    EXPECT_NEAR (off.high / open.high, 1.0, 0.01);
    EXPECT_NEAR (off.low / open.low, 1.0, 0.01);

    enabled.setPlainValue (1.0f);
    EXPECT_LT (measure().high / open.high, 0.003) << "on again";
}

TEST_F (KovaVoiceTest, MixAndSwitchChangesCrossfadeOverFiveMilliseconds)
{
    // From the unfiltered tone to a filter that lets practically nothing of
    // 440 Hz through (20 Hz low-pass): the output is the unfiltered tone times
    // a gain falling linearly from 1 to 0 over 240 samples.
    struct Case
    {
        const char* name;
        float mixBefore, enabledBefore;
    };
    for (const auto c : { Case { "mix 0 % to 100 %", 0.0f, 1.0f }, Case { "switched on", 100.0f, 0.0f } })
    {
        SCOPED_TRACE (c.name);
        auto& filter = voice->getFilter();
        filter.getParam (0)->setPlainValue (c.enabledBefore);
        filter.getParam (1)->setPlainValue (c.mixBefore);
        voice->getParam (KovaVoice::filterFreqIndex)->setPlainValue (20.0f);
        voice->start (69);
        voice->render (9600);

        // The unfiltered tone: a sine fitted to the last 10 ms before the change.
        constexpr int fitLength = 480, blocks = 10, block = 48;
        const auto before = leftChannel (*voice, blocks, block);
        const double w = juce::MathConstants<double>::twoPi * 440.0 / kovaVoiceRate;
        double ss = 0.0, sc = 0.0, cc = 0.0, ys = 0.0, yc = 0.0;
        for (int i = 0; i < fitLength; ++i)
        {
            const double s = std::sin (w * i), co = std::cos (w * i);
            ss += s * s; sc += s * co; cc += co * co;
            ys += before[(size_t) i] * s; yc += before[(size_t) i] * co;
        }
        const double det = ss * cc - sc * sc;
        const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
        const double amplitude = std::hypot (a, b);
        auto unfiltered = [&] (int i) { return a * std::sin (w * i) + b * std::cos (w * i); };
        ASSERT_GT (amplitude, 0.05);
        for (int i = 0; i < fitLength; ++i)
            ASSERT_NEAR (before[(size_t) i], unfiltered (i), 0.002 * amplitude) << "steady before, sample " << i;

        if (c.enabledBefore == 0.0f)
            filter.getParam (0)->setPlainValue (1.0f);
        else
            filter.getParam (1)->setPlainValue (100.0f);
        const auto after = leftChannel (*voice, blocks, block);
        for (int j = 0; j < blocks * block; ++j)
        {
            const double gain = 1.0 - juce::jmin (j, 240) / 240.0;
            ASSERT_NEAR (after[(size_t) j], gain * unfiltered (fitLength + j), 0.005 * amplitude) << "sample " << j;
        }
        voice->stop (false);
        voice->render (4800);
    }
}

// The voice's "is anything still sounding" test says what the two channels'
// RMS levels, summed, say about being above 0, over awkward contents: tiny
// and subnormal samples (with denormals flushed and not), infinities, NaNs,
// signed zeros, a cleared buffer, one sample and odd lengths.
TEST (KovaVoiceSignal, CarriesSignalAgreesWithTheSummedRmsLevels)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float subnormal = std::numeric_limits<float>::denorm_min() * 1000.0f;
    struct Case { const char* what; float left, right; int at; };
    const Case cases[] = {
        { "silence", 0.0f, 0.0f, 0 },        { "negative zeros", -0.0f, -0.0f, 3 },
        { "one sample left", 0.25f, 0.0f, 0 }, { "last sample right", 0.0f, -0.5f, -1 },
        { "square underflows", 1.0e-30f, 0.0f, 5 }, { "square just normal", 2.0e-19f, 0.0f, 9 },
        { "subnormal", subnormal, 0.0f, 2 },  { "infinity", inf, 0.0f, 4 },
        { "NaN beside a tone", 0.5f, nan, 6 }, { "NaN alone", nan, 0.0f, 1 },
        { "infinity and NaN", inf, nan, 7 },  { "minus infinity", 0.0f, -inf, 8 },
    };

    for (const bool flushDenormals : { false, true })
    {
        std::unique_ptr<juce::ScopedNoDenormals> flush;
        if (flushDenormals)
            flush = std::make_unique<juce::ScopedNoDenormals>();

        for (const auto& c : cases)
            for (int n : { 1, 3, 4, 13, 256 })
            {
                juce::AudioBuffer<float> buffer (2, 256);
                buffer.clear();
                buffer.getWritePointer (0); // written to: no longer marked clear
                const int at = c.at < 0 ? n - 1 : juce::jmin (c.at, n - 1);
                buffer.setSample (0, at, c.left);
                buffer.setSample (1, (at + 1) % n, c.right);

                const bool expected = buffer.getRMSLevel (1, 0, n) + buffer.getRMSLevel (0, 0, n) > 0.0f;
                EXPECT_EQ (KovaVoice::carriesSignal (buffer, n), expected)
                    << c.what << ", n " << n << (flushDenormals ? ", flushed" : "");
            }
    }

    juce::AudioBuffer<float> cleared (2, 64);
    cleared.clear();
    EXPECT_FALSE (KovaVoice::carriesSignal (cleared, 64));
    juce::AudioBuffer<float> tone (2, 64);
    tone.clear();
    tone.setSample (1, 40, 0.1f);
    EXPECT_TRUE (KovaVoice::carriesSignal (tone, 64));
    EXPECT_FALSE (KovaVoice::carriesSignal (tone, 40)) << "only the first n samples count";
}

// The modulator list changes while a note is held (an editor opens, a
// modulator is added): the held note goes on at its level with the states of
// the modulators that stay, and an added one gets a state of its own.
TEST_F (KovaVoiceTest, AHeldNoteKeepsItsStatesWhenTheModulatorsAttachAgain)
{
    voice->start (69, 0.9f, 0.7f);
    voice->render (4800);
    const float before = voice->render (4800).getRMSLevel (0, 0, 4800);
    ASSERT_GT (before, 0.01f);
    ASSERT_EQ (voice->getModStates().size(), 1);
    auto* envelopeState = voice->getModStates().getObjectPointerUnchecked (0);
    const int stage = envelopeState->stage;
    ASSERT_TRUE (envelopeState->active);

    host.addModulator (AutoMod::lfoKind);
    voice->attachToModulators (&host.modulators);

    ASSERT_EQ (voice->getModStates().size(), 2);
    EXPECT_EQ (voice->getModStates().getObjectPointerUnchecked (0), envelopeState) << "the envelope's state stays";
    EXPECT_TRUE (envelopeState->active);
    EXPECT_EQ (envelopeState->stage, stage);
    EXPECT_TRUE (host.modulators[0]->hasModState (envelopeState));
    auto* added = voice->getModStates().getObjectPointerUnchecked (1);
    EXPECT_NE (added, envelopeState);
    EXPECT_TRUE (host.modulators[1]->hasModState (added));
    EXPECT_FALSE (host.modulators[1]->hasModState (envelopeState));

    const float after = voice->render (4800).getRMSLevel (0, 0, 4800);
    EXPECT_NEAR (after, before, 0.1f * before) << "the held note goes on at its level";

    // Released and silent, the next attach starts afresh as before.
    voice->stop (false);
    voice->attachToModulators (&host.modulators);
    EXPECT_FALSE (voice->getModStates().getObjectPointerUnchecked (0)->active);
    EXPECT_EQ (voice->getModStates().getObjectPointerUnchecked (0)->stage, 0);
}
