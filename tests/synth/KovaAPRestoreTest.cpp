#include <gtest/gtest.h>

#include "dsp/WavetableManager.h"
#include "framework/WaveGenMod.h"
#include "services/MySharedData.h"
#include "services/SafeValueTreeReader.h"
#include "services/TreeBytesWriter.h"
#include "support/SameBits.h"
#include "support/TestEnvironment.h"
#include "support/WavetableWait.h"
#include "synth/KovaAP.h"
#include "synth/KovaVoice.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

// Hosts restore states into instances they keep (an undo, a preset switch,
// a session reopened): the synth then keeps its voices and the links they
// already have. What it plays afterwards must be what a fresh instance plays
// given the same state, bit for bit.

namespace
{
constexpr double kovaAPRestoreRate = 48000.0;
constexpr int kovaAPRestoreBlockSize = 512;

class KovaAPRestoreTest : public ::testing::Test
{
protected:
    kova::test::ScopedDataFolders folders;
    std::shared_ptr<MySharedData> shared = getSharedData();
};

void kovaAPRestorePrepare (KovaAP& synth)
{
    synth.setPlayConfigDetails (2, 2, kovaAPRestoreRate, kovaAPRestoreBlockSize);
    synth.prepareToPlay (kovaAPRestoreRate, kovaAPRestoreBlockSize);
}

// A state with every host parameter drawn from `seed`, in the given kovaAPRestorePlay
// mode, with one more modulator of the given kind moving the tone.
juce::MemoryBlock kovaAPRestoreStateOf (int seed, bool poly, int extraModulator = AutoMod::emptyKind)
{
    KovaAP source;
    juce::Random random (seed);
    for (auto* parameter : source.getParameters())
        parameter->setValueNotifyingHost (random.nextFloat());
    // Loud enough to compare.
    source.parameter (KovaAP::volume).setPlainValue (0.0f);
    source.parameter (KovaAP::voiceGain).setPlainValue (0.0f);
    source.poly = poly;
    if (extraModulator != AutoMod::emptyKind)
        if (const auto added = source.addModulator (extraModulator))
            added->addLink (&source.parameter (KovaAP::oscTone), 0.5f);
    source.rebuildVoices();
    juce::MemoryBlock state;
    source.getStateInformation (state);
    return state;
}

// Restored as a host restores: suspended, until the load has run.
bool restore (KovaAP& synth, const juce::MemoryBlock& state)
{
    synth.suspendProcessing (true);
    synth.setStateInformation (state.getData(), (int) state.getSize());
    for (int i = 0; i < 6; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    const bool finished = synth.waitForLoadToFinish (5000) && kova::test::waitForWavetables();
    synth.suspendProcessing (false);
    return finished;
}

// A three-note chord and its release, from silence.
std::vector<float> kovaAPRestorePlay (KovaAP& synth)
{
    std::vector<float> out;
    juce::AudioBuffer<float> buffer (2, kovaAPRestoreBlockSize);
    juce::MidiBuffer midi;
    for (int block = 0; block < 24; ++block)
    {
        buffer.clear();
        midi.clear();
        if (block == 1)
            for (const int note : { 48, 55, 64 })
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 37);
        if (block == 16)
            for (const int note : { 48, 55, 64 })
                midi.addEvent (juce::MidiMessage::noteOff (1, note), 5);
        synth.processBlock (buffer, midi);
        for (int c = 0; c < 2; ++c)
            out.insert (out.end(), buffer.getReadPointer (c), buffer.getReadPointer (c) + kovaAPRestoreBlockSize);
    }
    return out;
}

// The filter LFO's four host parameters.
constexpr int lfoParameters[] = { KovaAP::filterLfoFreq, KovaAP::filterLfoAmp, KovaAP::filterLfoWarp, KovaAP::filterLfoPhase };

// Every value either face of an LFO parameter (the host's and the LFO's own)
// takes while it lives, as the host reads it then: the load runs beside a
// host's audio and message threads, which may read at any moment.
class LfoValueWatch
{
public:
    explicit LfoValueWatch (KovaAP& s) : synth (s)
    {
        auto* lfo = synth.getFilterLfo();
        MidiParam* own[] = { &lfo->getFreqParam(), &lfo->getAmpParam(), &lfo->getSkewParam(), &lfo->getPhaseParam() };
        for (int k = 0; k < 4; ++k)
            for (auto* face : { &synth.parameter (lfoParameters[k]), own[k] })
            {
                EXPECT_EQ (face->getValueObject(), synth.parameter (lfoParameters[k]).getValueObject());
                EXPECT_FALSE ((bool) face->valueCallback);
                face->valueCallback = [this, k]
                {
                    const juce::ScopedLock lock (seenLock);
                    seen.emplace_back (k, synth.getParameters()[lfoParameters[k]]->getValue());
                };
                faces.push_back (face);
            }
    }
    ~LfoValueWatch()
    {
        for (auto* face : faces)
            face->valueCallback = nullptr;
    }

    std::vector<std::pair<int, float>> seen; // LFO parameter (0 … 3), value

private:
    KovaAP& synth;
    juce::CriticalSection seenLock;
    std::vector<MidiParam*> faces;
};

// The host values of the LFO's four parameters.
std::vector<float> lfoValues (KovaAP& synth)
{
    std::vector<float> values;
    for (const int i : lfoParameters)
        values.push_back (synth.getParameters()[i]->getValue());
    return values;
}

void setLfoValues (KovaAP& synth, float value)
{
    for (const int i : lfoParameters)
        synth.getParameters()[i]->setValueNotifyingHost (value + 0.01f * (float) i);
}

juce::ValueTree treeOf (const juce::MemoryBlock& state)
{
    return SafeValueTreeReader::readFromData (state.getData(), state.getSize());
}

// Every host value, after a load as a preset is loaded (the modulators'
// own copies of their values then come last) into a fresh synth.
std::vector<float> valuesAfterAPresetLoad (const juce::ValueTree& root)
{
    KovaAP fresh;
    kovaAPRestorePrepare (fresh);
    // Nothing plays: no fade to wait for.
    fresh.suspendProcessing (true);
    fresh.loadState (root);
    for (int i = 0; i < 6; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    EXPECT_TRUE (fresh.waitForLoadToFinish (5000));
    std::vector<float> values;
    for (auto* parameter : fresh.getParameters())
        values.push_back (parameter->getValue());
    return values;
}
} // namespace

TEST_F (KovaAPRestoreTest, ARestoreIntoAKeptSynthPlaysWhatAFreshOnePlays)
{
    // The last two replace a modulator by one of another kind, or drop it:
    // the voices then attach to modulators the restore made anew.
    struct Case { bool firstPoly, secondPoly; int firstExtra, secondExtra; };
    const int none = AutoMod::emptyKind;
    for (const auto [firstPoly, secondPoly, firstExtra, secondExtra] :
         { Case { true, true, none, none }, Case { false, true, none, none }, Case { true, false, none, none },
           Case { true, true, AutoMod::lfoKind, AutoMod::adsrKind }, Case { true, true, AutoMod::adsrKind, none } })
    {
        SCOPED_TRACE (juce::String (firstPoly ? "poly" : "mono") + " then " + (secondPoly ? "poly" : "mono")
                      + ", extra modulator " + juce::String (firstExtra) + " then " + juce::String (secondExtra));
        const auto first = kovaAPRestoreStateOf (7, firstPoly, firstExtra);
        const auto second = kovaAPRestoreStateOf (11, secondPoly, secondExtra);
        ASSERT_TRUE (kova::test::waitForWavetables());

        KovaAP kept;
        kovaAPRestorePrepare (kept);
        ASSERT_TRUE (restore (kept, first));
        ASSERT_TRUE (restore (kept, second));

        KovaAP fresh;
        kovaAPRestorePrepare (fresh);
        ASSERT_TRUE (restore (fresh, second));

        // Every voice fronts the synth's values under the synth's names.
        for (int v = 0; v < kept.getNumVoices(); ++v)
            for (int j = 0; j <= 18; ++j)
                if (auto* voiceParameter = kept.getVoice (v)->getParam (j))
                {
                    ASSERT_EQ (voiceParameter->getValueObject(), kept.parameter (j + 1).getValueObject()) << v << " " << j;
                    ASSERT_EQ (voiceParameter->getDisplayName(), kept.parameter (j + 1).getDisplayName());
                }

        // And each writes the state it was given back the same, byte for byte.
        juce::MemoryBlock keptState, freshState;
        kept.getStateInformation (keptState);
        fresh.getStateInformation (freshState);
        EXPECT_TRUE (keptState == freshState);

        const auto a = kovaAPRestorePlay (kept);
        const auto b = kovaAPRestorePlay (fresh);
        ASSERT_EQ (a.size(), b.size());
        long long differ = -1;
        float peak = 0.0f;
        for (size_t i = 0; i < a.size(); ++i)
        {
            if (differ < 0 && ! kova::test::sameBits (a[i], b[i]))
                differ = (long long) i;
            peak = std::max (peak, std::abs (b[i]));
        }
        EXPECT_LT (differ, 0) << "first differing sample";
        EXPECT_GT (peak, 1.0e-3f) << "the chord sounds";
    }
}

TEST_F (KovaAPRestoreTest, AHostReadsOnlyTheRestoredLfoValuesWhileTheLoadAfterARestoreRuns)
{
    // A host may save while an earlier restore still waits for its load, and
    // restore what it saved: the load after it must never show it the
    // earlier restore's LFO values, nor leave them behind.
    struct Case { float earlier, later; };
    for (const auto [earlier, later] : { Case { 0.25f, 0.9f }, Case { 0.8f, 0.1f }, Case { 0.5f, 0.55f } })
    {
        SCOPED_TRACE (juce::String (earlier) + " then " + juce::String (later));
        KovaAP synth;
        kovaAPRestorePrepare (synth);
        auto& parameters = synth.getParameters();

        setLfoValues (synth, earlier);
        juce::MemoryBlock earlierState;
        synth.getStateInformation (earlierState);
        // Its load waits for the message loop, not dispatched until the end.
        synth.setStateInformation (earlierState.getData(), (int) earlierState.getSize());

        setLfoValues (synth, later);
        const auto expected = lfoValues (synth);
        for (int k = 0; k < 4; ++k)
            ASSERT_GT (std::abs (expected[(size_t) k] - (earlier + 0.01f * (float) lfoParameters[k])), 0.02f) << k;
        juce::MemoryBlock laterState;
        synth.getStateInformation (laterState);

        ASSERT_NE (synth.getFilterLfo(), nullptr);
        {
            LfoValueWatch watch (synth);
            ASSERT_TRUE (restore (synth, laterState));
            for (const auto& [k, value] : watch.seen)
                EXPECT_NEAR (value, expected[(size_t) k], 1.0e-4f) << "parameter " << lfoParameters[k] << " while the load ran";
        }
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR (parameters[lfoParameters[k]]->getValue(), expected[(size_t) k], 1.0e-4f) << "parameter " << lfoParameters[k];
    }
}

TEST_F (KovaAPRestoreTest, AStateSavedWhileARestoreWaitsHoldsTheLfoValuesTheHostSaw)
{
    // Saved while one or two restores wait for their load, restored, saved
    // again once loaded: each state, loaded as a preset is (where the LFO's
    // own copies of its values come last), holds what the host saw. The
    // filter frequency and the mod wheel front one value: the face moved
    // last sets it, through every step.
    struct Case { bool hostMovesLfo; int lastFace; int restoresWaiting; };
    const Case cases[] = {
        { false, KovaAP::filterFreq, 1 }, { true, KovaAP::filterFreq, 1 },
        { false, KovaAP::modWheel, 1 },   { true, KovaAP::modWheel, 1 },
        { false, KovaAP::filterFreq, 2 }, { true, KovaAP::modWheel, 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("LFO moved: ") + (c.hostMovesLfo ? "yes" : "no") + ", last face "
                      + juce::String (c.lastFace) + ", restores waiting " + juce::String (c.restoresWaiting));
        KovaAP synth;
        kovaAPRestorePrepare (synth);
        auto& parameters = synth.getParameters();
        const int otherFace = c.lastFace == KovaAP::filterFreq ? KovaAP::modWheel : KovaAP::filterFreq;
        ASSERT_EQ (synth.parameter (otherFace).getValueObject(), synth.parameter (c.lastFace).getValueObject());

        for (int r = 0; r < c.restoresWaiting; ++r)
        {
            setLfoValues (synth, 0.2f + 0.3f * (float) r);
            juce::MemoryBlock state;
            synth.getStateInformation (state);
            synth.setStateInformation (state.getData(), (int) state.getSize());
        }
        if (c.hostMovesLfo)
            setLfoValues (synth, 0.85f);
        parameters[otherFace]->setValueNotifyingHost (0.3f);
        parameters[c.lastFace]->setValueNotifyingHost (0.7f);
        const auto expected = lfoValues (synth);
        const float sharedValue = parameters[c.lastFace]->getValue();
        ASSERT_NEAR (sharedValue, 0.7f, 1.0e-3f);

        ASSERT_TRUE (synth.hasRestorePending());
        juce::MemoryBlock pendingState;
        synth.getStateInformation (pendingState);

        // Each of the LFO's values, and the one the two faces front.
        auto expectHeld = [&] (const std::vector<float>& values, const char* where)
        {
            ASSERT_GT (values.size(), (size_t) KovaAP::modWheel);
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR (values[(size_t) lfoParameters[k]], expected[(size_t) k], 1.0e-4f)
                    << where << ", parameter " << lfoParameters[k];
            for (const int face : { KovaAP::filterFreq, KovaAP::modWheel })
                EXPECT_NEAR (values[(size_t) face], sharedValue, 1.0e-4f) << where << ", parameter " << face;
        };
        expectHeld (valuesAfterAPresetLoad (treeOf (pendingState)), "the state saved while a restore waited");

        ASSERT_TRUE (restore (synth, pendingState));
        ASSERT_FALSE (synth.hasRestorePending());
        std::vector<float> restored;
        for (auto* parameter : parameters)
            restored.push_back (parameter->getValue());
        expectHeld (restored, "restored");

        juce::MemoryBlock idleState;
        synth.getStateInformation (idleState);
        expectHeld (valuesAfterAPresetLoad (treeOf (idleState)), "saved again once loaded");
    }
}

TEST_F (KovaAPRestoreTest, AnLfoEntryAtOddsWithItsHostValuesNeverShowsThroughARestore)
{
    // States saved before the two copies were kept alike, or damaged ones,
    // may give the LFO's own entry other values than the host parameters
    // that front them. A host restore applies the host values: the load
    // after it must not show the entry's, not even for a moment.
    KovaAP source;
    setLfoValues (source, 0.4f);
    const auto held = lfoValues (source);
    juce::MemoryBlock sourceState;
    source.getStateInformation (sourceState);
    const int entryIndex = source.getModulatorIndex (source.getFilterLfo());
    ASSERT_GE (entryIndex, 0);

    struct Case { const char* name; std::function<void (juce::ValueTree&)> damage; };
    const Case cases[] = {
        { "other values", [] (juce::ValueTree& child) { child.setProperty ("value", (double) child.getProperty ("value") * 0.5 + 1.0, nullptr); } },
        { "no value", [] (juce::ValueTree& child) { child.removeProperty ("value", nullptr); } },
        { "not a number", [] (juce::ValueTree& child) { child.setProperty ("value", std::numeric_limits<double>::quiet_NaN(), nullptr); } },
        { "huge", [] (juce::ValueTree& child) { child.setProperty ("value", 1.0e300, nullptr); } },
        { "text", [] (juce::ValueTree& child) { child.setProperty ("value", "-17.5", nullptr); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto root = treeOf (sourceState);
        auto entry = root.getChildWithName (source.getSanitisedName()).getChildWithName ("mod" + juce::String (entryIndex));
        ASSERT_TRUE (entry.isValid());
        for (const char* name : { "Freq", "Amp", "Skew", "Phase" })
        {
            auto child = entry.getChildWithName (name);
            ASSERT_TRUE (child.isValid()) << name;
            c.damage (child);
        }
        juce::MemoryBlock damaged;
        TreeBytesWriter::write (root, damaged);

        for (const float before : { 0.1f, 0.9f })
        {
            KovaAP synth;
            kovaAPRestorePrepare (synth);
            setLfoValues (synth, before);
            {
                LfoValueWatch watch (synth);
                ASSERT_TRUE (restore (synth, damaged));
                EXPECT_FALSE (watch.seen.empty()) << "the restore moved no LFO value";
                for (const auto& [k, value] : watch.seen)
                    EXPECT_NEAR (value, held[(size_t) k], 1.0e-4f) << "parameter " << lfoParameters[k];
            }
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR (lfoValues (synth)[(size_t) k], held[(size_t) k], 1.0e-4f) << "parameter " << lfoParameters[k];
        }
    }
}
