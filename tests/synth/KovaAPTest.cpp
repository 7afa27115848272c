#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>
#include <thread>

#include "framework/HostParameter.h"
#include "framework/MidiMod.h"
#include "framework/WaveGenMod.h"
#include "services/MySharedData.h"
#include "support/ComponentTestSupport.h"
#include "support/TestEnvironment.h"
#include "synth/KovaAP.h"
#include "app/PluginFactory.h"
#include "synth/KovaVoice.h"
#include "synth/QL_MPEInstrument.h"
#include "synth/SynthTestSupport.h"
#include "framework/EffectsHost.h"
#include "framework/GainProcessor.h"
#include "framework/PluginEffect.h"
#include "framework/PluginReferencer.h"
#include "services/KnownPlugins.h"

namespace
{
class KovaAPTest : public ::testing::Test
{
protected:
    kova::test::ScopedDataFolders folders;
    std::shared_ptr<MySharedData> shared = getSharedData();
};

void settleMessages()
{
    for (int i = 0; i < 6; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
}
} // namespace

TEST_F (KovaAPTest, TheFactoryMakesTheMainSynthWithItsParameters)
{
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    auto* synth = dynamic_cast<KovaAP*> (processor.get());
    ASSERT_NE (synth, nullptr);
    EXPECT_TRUE (synth->getIsMainPlugin());
    EXPECT_EQ (synth->getName(), "Kova");
    EXPECT_TRUE (synth->supportsMPE());
    EXPECT_EQ (synth->effectType, 34);

    ASSERT_EQ (synth->getNumParams(), KovaAP::numParameters);
    ASSERT_EQ (processor->getParameters().size(), 45);

    struct Expected { int index; const char* identifier; const char* display; };
    const Expected names[] = {
        { 0, "Volume", "Volume" }, { 1, "WavetablePosition", "Position" }, { 4, "FilterFreq", "Filter Freq" },
        { 7, "FilterLFOFreq", "LFO Freq" }, { 8, "FilterLFOAmp", "LFO %" }, { 11, "UnisonDepth", "Depth" },
        { 21, "synthFX01", "synthFX0 1" }, { 29, "synthFX21", "synthFX2 1" }, { 37, "ModWheel", "Mod Wheel" },
        { 38, "PitchBendAmount", "Bend Amount" }, { 39, "PortamentoSpeed", "Slide" }, { 44, "UnisonClarity", "Unison Clarity" },
    };
    for (const auto& n : names)
    {
        EXPECT_EQ (synth->parameter (n.index).getIdentifier().toString(), n.identifier) << n.index;
        EXPECT_EQ (synth->parameter (n.index).getDisplayName(), n.display) << n.index;
    }

    EXPECT_NEAR (synth->parameter (KovaAP::volume).getPlainValue(), 0.0f, 1e-4f);
    EXPECT_NEAR (synth->parameter (KovaAP::voiceGain).getPlainValue(), -80.0f, 1e-3f);
    EXPECT_NEAR (synth->parameter (KovaAP::filterFreq).getPlainValue(), 8000.1f, 1.0f);
    EXPECT_NEAR (synth->parameter (KovaAP::pitchBendAmount).getPlainValue(), 2.0f, 1e-4f);
    EXPECT_TRUE (processor->getParameters()[KovaAP::modWheel]->isMetaParameter());
    EXPECT_FALSE (processor->getParameters()[KovaAP::volume]->isMetaParameter());
    EXPECT_EQ (synth->getGroupName (5), "Filter");
    EXPECT_EQ (synth->getGroupName (25), "Effects");
    EXPECT_EQ (synth->getGroupName (0), "");
}

TEST_F (KovaAPTest, ModWheelAndFilterFrequencyAreOneValue)
{
    KovaAP synth;
    synth.parameter (KovaAP::modWheel).setValueNormalised (0.25f, true);
    EXPECT_NEAR (synth.parameter (KovaAP::filterFreq).getValue(), 0.25f, 1e-3f);
    synth.parameter (KovaAP::filterFreq).setPlainValue (800.0f);
    EXPECT_NEAR (synth.parameter (KovaAP::modWheel).getValue(), 0.5f, 1e-3f) << "the mel scale puts 800 Hz at the middle";
}

TEST_F (KovaAPTest, BuiltInModulatorsAreFixedAndLinked)
{
    KovaAP synth;
    auto* envelope = synth.getVoiceGainEnvelope();
    ASSERT_NE (envelope, nullptr);
    EXPECT_EQ (envelope->getModType(), AutoMod::adsrKind);
    EXPECT_TRUE (envelope->isFixed);
    EXPECT_EQ (synth.modulators[0].get(), envelope) << "the first, empty slot was reused";
    ASSERT_EQ (envelope->getNumLinks(), 2);
    EXPECT_EQ (envelope->getLinks()[1].target.get(), &synth.parameter (KovaAP::voiceGain));

    auto* lfo = synth.getFilterLfo();
    ASSERT_NE (lfo, nullptr);
    EXPECT_TRUE (lfo->isFixed);
    ASSERT_EQ (lfo->getNumLinks(), 2);
    EXPECT_FLOAT_EQ (lfo->getLinks()[0].depth, 1.0f);
    EXPECT_FLOAT_EQ (lfo->getLinks()[1].depth, 0.5f);
    EXPECT_EQ (synth.parameter (KovaAP::filterLfoFreq).getValueObject(), lfo->getFreqParam().getValueObject());

    ASSERT_EQ (synth.midiModulators.size(), 6);
    for (int i = 0; i < 6; ++i)
    {
        auto* midi = dynamic_cast<MidiMod*> (synth.midiModulators[i].get());
        ASSERT_NE (midi, nullptr);
        EXPECT_EQ (midi->getSourceIndex(), i);
        EXPECT_TRUE (midi->isFixed);
    }
    EXPECT_EQ (synth.midiModStates.size(), 6);
}

TEST_F (KovaAPTest, OnlyStereoInAndOutIsAccepted)
{
    KovaAP synth;
    using Set = juce::AudioChannelSet;
    InternalPlugin::BusesLayout stereo, monoOut, noInput;
    stereo.inputBuses.add (Set::stereo());
    stereo.outputBuses.add (Set::stereo());
    monoOut.inputBuses.add (Set::stereo());
    monoOut.outputBuses.add (Set::mono());
    noInput.outputBuses.add (Set::stereo());
    EXPECT_TRUE (synth.isBusesLayoutSupported (stereo));
    EXPECT_FALSE (synth.isBusesLayoutSupported (monoOut));
    EXPECT_FALSE (synth.isBusesLayoutSupported (noInput));

    // Two channels that are not left and right are not stereo.
    InternalPlugin::BusesLayout discrete;
    discrete.inputBuses.add (Set::discreteChannels (2));
    discrete.outputBuses.add (Set::discreteChannels (2));
    EXPECT_FALSE (synth.isBusesLayoutSupported (discrete));
}

TEST_F (KovaAPTest, HostsSeeOneProgramInRange)
{
    std::unique_ptr<juce::AudioProcessor> synth (createPluginFilter());
    EXPECT_EQ (synth->getNumPrograms(), 1);
    EXPECT_EQ (synth->getCurrentProgram(), 0);
    EXPECT_FALSE (synth->getProgramName (0).isEmpty());
}

namespace
{
// What a host learns of each parameter: the last value the processor reported.
struct HostCopy : juce::AudioProcessorListener
{
    std::map<int, float> values;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override { values[index] = value; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
};
} // namespace

TEST_F (KovaAPTest, AHostHearsOfBothFacesOfTheFilterFrequencyAndRestoresThemInAnyOrder)
{
    // A host keeps a copy of every parameter and may set them all again after
    // restoring the state: the copies of the mod wheel and the filter
    // frequency must agree, or the one set last undoes the saved frequency.
    for (const int moved : { (int) KovaAP::filterFreq, (int) KovaAP::modWheel })
        for (const bool wheelLast : { false, true })
        {
            SCOPED_TRACE (testing::Message() << "moved " << moved << ", wheel set last " << wheelLast);
            std::unique_ptr<juce::AudioProcessor> source (createPluginFilter());
            source->setPlayConfigDetails (2, 2, 48000.0, 512);
            source->prepareToPlay (48000.0, 512);
            HostCopy host;
            source->addListener (&host);
            juce::AudioBuffer<float> buffer (2, 512);
            juce::MidiBuffer midi;

            // The host moves one face, as automation does, from its audio thread.
            source->getParameters()[moved]->setValue (0.3f);
            host.values[moved] = 0.3f;
            source->processBlock (buffer, midi);
            // The other face is reported from the message thread.
            EXPECT_TRUE (kova::test::runMessageLoopUntil ([&]
                         { return host.values.count (KovaAP::filterFreq) + host.values.count (KovaAP::modWheel) == 2; }));
            const float saved = source->getParameters()[KovaAP::filterFreq]->getValue();
            ASSERT_EQ (host.values.count (KovaAP::filterFreq) + host.values.count (KovaAP::modWheel), 2u);
            EXPECT_NEAR (host.values[KovaAP::filterFreq], saved, 1.0e-4f);
            EXPECT_NEAR (host.values[KovaAP::modWheel], saved, 1.0e-4f);
            juce::MemoryBlock state;
            source->getStateInformation (state);
            source->removeListener (&host);

            std::unique_ptr<juce::AudioProcessor> restored (createPluginFilter());
            restored->setStateInformation (state.getData(), (int) state.getSize());
            EXPECT_NEAR (restored->getParameters()[KovaAP::filterFreq]->getValue(), saved, 1.0e-4f);
            const int first = wheelLast ? (int) KovaAP::filterFreq : (int) KovaAP::modWheel;
            const int second = wheelLast ? (int) KovaAP::modWheel : (int) KovaAP::filterFreq;
            restored->getParameters()[first]->setValue (host.values[first]);
            restored->getParameters()[second]->setValue (host.values[second]);
            EXPECT_NEAR (restored->getParameters()[KovaAP::filterFreq]->getValue(), saved, 1.0e-4f);
        }
}

namespace
{
// Every value the processor reports, per parameter, in order; and apart,
// those it reports as edits (between a gesture's begin and end).
struct HostLog : juce::AudioProcessorListener
{
    std::map<int, std::vector<float>> reports, edits;
    std::map<int, bool> inGesture;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        reports[index].push_back (value);
        if (inGesture[index])
            edits[index].push_back (value);
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { inGesture[index] = true; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { inGesture[index] = false; }
    std::size_t plainReports (int index) { return reports[index].size() - edits[index].size(); }
};
} // namespace

// "Filter Freq" and "Mod Wheel" front one value. Whichever road moves it (the
// host, an editor, another parameter sharing the value, a change nobody
// reported), the host hears the new value for both, once by each of the two
// roads a VST3 plug-in has: within the next block (JUCE's wrapper turns that
// report into an output parameter change of the process call) and as an
// edit from the message thread (begin, perform, end). What the host set
// itself is never sent back to it.
// At 44.1, 48 and 96 kHz, with the shortest, a usual and the longest blocks.
TEST_F (KovaAPTest, BothFacesOfTheSharedValueReportEveryMoveWhicheverRoadMadeIt)
{
    struct Road { const char* name; std::function<void (KovaAP&, MidiParam&)> move; float value; bool hostSetFilter; };
    const Road roads[] = {
        { "host sets Filter Freq", [] (KovaAP& s, MidiParam&) { s.getParameters()[KovaAP::filterFreq]->setValue (0.55f); }, 0.55f, true },
        { "editor moves Filter Freq", [] (KovaAP& s, MidiParam&) { s.parameter (KovaAP::filterFreq).setValueNormalised (0.3f, true); }, 0.3f, false },
        { "a third parameter on the value", [] (KovaAP&, MidiParam& other) { other.setValueNormalised (0.7f, true); }, 0.7f, false },
        { "an unreported change", [] (KovaAP& s, MidiParam&) { s.parameter (KovaAP::modWheel).setValueNormalised (0.2f, false); }, 0.2f, false },
    };
    const std::pair<double, int> settings[] = { { 44100.0, 32 }, { 48000.0, 512 }, { 96000.0, 8192 } };
    for (const auto& [rate, block] : settings)
        for (const auto& road : roads)
        {
            SCOPED_TRACE (testing::Message() << road.name << " at " << rate << " Hz, blocks of " << block);
            KovaAP synth;
            synth.setPlayConfigDetails (2, 2, rate, block);
            synth.prepareToPlay (rate, block);
            MidiParam other ("Other", synth.parameter (KovaAP::filterFreq));
            juce::AudioBuffer<float> buffer (2, block);
            juce::MidiBuffer midi;
            synth.processBlock (buffer, midi);

            HostLog host;
            synth.addListener (&host);
            road.move (synth, other);
            const auto editorReports = host.plainReports (KovaAP::filterFreq); // an editor's own move
            synth.processBlock (buffer, midi);
            // The block's report, made in the block.
            EXPECT_EQ (host.plainReports (KovaAP::modWheel), 1u);
            EXPECT_TRUE (host.edits[KovaAP::modWheel].empty());
            // The edit, from the message thread's timer.
            EXPECT_TRUE (kova::test::runMessageLoopUntil ([&]
                         { return ! host.edits[KovaAP::modWheel].empty()
                                  && (road.hostSetFilter || editorReports > 0 || ! host.edits[KovaAP::filterFreq].empty()); }));
            // Nothing new: nothing reported again over several more blocks and timer rounds.
            synth.processBlock (buffer, midi);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
            synth.processBlock (buffer, midi);
            synth.removeListener (&host);

            EXPECT_NEAR (synth.getParameters()[KovaAP::modWheel]->getValue(), road.value, 1.0e-4f);
            ASSERT_EQ (host.reports[KovaAP::modWheel].size(), 2u);
            EXPECT_EQ (host.edits[KovaAP::modWheel].size(), 1u);
            for (const float value : host.reports[KovaAP::modWheel])
                EXPECT_NEAR (value, road.value, 1.0e-4f);
            if (road.hostSetFilter)
            {
                EXPECT_TRUE (host.reports[KovaAP::filterFreq].empty());
            }
            else if (editorReports > 0)
            {
                // The editor's move told the host already, by both roads' standard.
                ASSERT_EQ (host.reports[KovaAP::filterFreq].size(), 1u);
                EXPECT_NEAR (host.reports[KovaAP::filterFreq].back(), road.value, 1.0e-4f);
            }
            else
            {
                ASSERT_EQ (host.reports[KovaAP::filterFreq].size(), 2u);
                EXPECT_EQ (host.edits[KovaAP::filterFreq].size(), 1u);
                for (const float value : host.reports[KovaAP::filterFreq])
                    EXPECT_NEAR (value, road.value, 1.0e-4f);
            }
            for (const auto& [index, values] : host.reports)
                EXPECT_TRUE (index == KovaAP::modWheel || index == KovaAP::filterFreq || values.empty()) << index;
        }
}

// A host takes a report as an edit and sends it back a block or so later.
// By then the value may have moved on: the echo must not undo the newer
// value, and the host's next real move of that face still counts.
TEST_F (KovaAPTest, AReportTheHostSendsBackLateNeverUndoesANewerValue)
{
    KovaAP stateSource;
    stateSource.getParameters()[KovaAP::filterFreq]->setValue (0.25f);
    juce::MemoryBlock state;
    stateSource.getStateInformation (state);

    struct Newer { const char* name; std::function<void (KovaAP&)> move; float value; bool restores; };
    const Newer newer[] = {
        { "the host moves Filter Freq", [] (KovaAP& s) { s.getParameters()[KovaAP::filterFreq]->setValue (0.7f); }, 0.7f, false },
        { "the editor moves Filter Freq", [] (KovaAP& s) { s.parameter (KovaAP::filterFreq).setValueNormalised (0.3f, true); }, 0.3f, false },
        { "a state is restored", [&] (KovaAP& s) { s.setStateInformation (state.getData(), (int) state.getSize()); }, 0.25f, true },
    };
    for (const auto& n : newer)
    {
        SCOPED_TRACE (n.name);
        KovaAP synth;
        synth.setPlayConfigDetails (2, 2, 48000.0, 512);
        synth.prepareToPlay (48000.0, 512);
        HostLog host;
        synth.addListener (&host);
        synth.getParameters()[KovaAP::filterFreq]->setValue (0.55f);
        ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] { return ! host.reports[KovaAP::modWheel].empty(); }));
        EXPECT_NEAR (host.reports[KovaAP::modWheel].back(), 0.55f, 1.0e-4f);

        n.move (synth);
        synth.getParameters()[KovaAP::modWheel]->setValue (host.reports[KovaAP::modWheel].back()); // the echo
        ASSERT_TRUE (synth.waitForLoadToFinish (6000));
        EXPECT_NEAR (synth.getParameters()[KovaAP::filterFreq]->getValue(), n.value, 1.0e-4f);
        EXPECT_NEAR (synth.getParameters()[KovaAP::modWheel]->getValue(), n.value, 1.0e-4f);

        // The host hears of the newer value on the face it did not move
        // (after a restore it reads every value back itself) ...
        if (! n.restores)
        {
            EXPECT_TRUE (kova::test::runMessageLoopUntil ([&]
                         { return std::abs (host.reports[KovaAP::modWheel].back() - n.value) < 1.0e-4f; }));
        }
        // ... and its own later moves of either face, even to the echoed value, count.
        synth.getParameters()[KovaAP::modWheel]->setValue (0.4f);
        EXPECT_NEAR (synth.getParameters()[KovaAP::filterFreq]->getValue(), 0.4f, 1.0e-4f);
        synth.getParameters()[KovaAP::filterFreq]->setValue (0.55f);
        EXPECT_NEAR (synth.getParameters()[KovaAP::modWheel]->getValue(), 0.55f, 1.0e-4f);
        synth.removeListener (&host);
    }
}

// A host that has not sent a report of ours back when a state is restored
// sends it later with its fresh copy: the restored value. By then it may
// have moved the other face: that move stands.
TEST_F (KovaAPTest, AReportSentBackWithTheRestoredValueNeverUndoesALaterMove)
{
    KovaAP stateSource;
    stateSource.getParameters()[KovaAP::filterFreq]->setValue (0.25f);
    juce::MemoryBlock state;
    stateSource.getStateInformation (state);

    KovaAP synth;
    synth.setPlayConfigDetails (2, 2, 48000.0, 512);
    synth.prepareToPlay (48000.0, 512);
    HostLog host;
    synth.addListener (&host);
    synth.getParameters()[KovaAP::filterFreq]->setValue (0.55f);
    ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] { return ! host.reports[KovaAP::modWheel].empty(); }));

    synth.setStateInformation (state.getData(), (int) state.getSize());
    const float restored = synth.getParameters()[KovaAP::modWheel]->getValue(); // as the host reads it back
    EXPECT_NEAR (restored, 0.25f, 1.0e-3f);
    synth.getParameters()[KovaAP::filterFreq]->setValue (0.7f);
    synth.getParameters()[KovaAP::modWheel]->setValue (restored); // the report, as the host holds it now
    ASSERT_TRUE (synth.waitForLoadToFinish (6000));
    EXPECT_NEAR (synth.getParameters()[KovaAP::filterFreq]->getValue(), 0.7f, 1.0e-4f);
    juce::MemoryBlock saved;
    synth.getStateInformation (saved);
    KovaAP reader;
    reader.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_NEAR (reader.getParameters()[KovaAP::filterFreq]->getValue(), 0.7f, 1.0e-4f);

    // A real move of the mod wheel to the restored value still counts.
    synth.getParameters()[KovaAP::modWheel]->setValue (restored);
    EXPECT_NEAR (synth.getParameters()[KovaAP::filterFreq]->getValue(), restored, 1.0e-4f);
    synth.removeListener (&host);
}

// A host may deliver a report made before a restore more than once: a block
// carries its queued copy, then the host passes its own copy of the settings
// on again after the restore. No copy of it is a move of the host's.
TEST_F (KovaAPTest, AReportMadeBeforeARestoreNeverComesBackAsAMoveHoweverOftenItIsDelivered)
{
    KovaAP stateSource;
    stateSource.getParameters()[KovaAP::filterFreq]->setValue (0.25f);
    juce::MemoryBlock state;
    stateSource.getStateInformation (state);

    for (const int copiesBeforeRestore : { 0, 1, 2 })
    {
        SCOPED_TRACE (copiesBeforeRestore);
        KovaAP synth;
        synth.setPlayConfigDetails (2, 2, 48000.0, 512);
        synth.prepareToPlay (48000.0, 512);
        HostLog host;
        synth.addListener (&host);
        auto* filterFreq = synth.getParameters()[KovaAP::filterFreq];
        auto* modWheel = synth.getParameters()[KovaAP::modWheel];
        filterFreq->setValue (0.55f);
        ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] { return ! host.reports[KovaAP::modWheel].empty(); }));
        const float reported = host.reports[KovaAP::modWheel].back();
        EXPECT_NEAR (reported, 0.55f, 1.0e-4f);
        for (int i = 0; i < copiesBeforeRestore; ++i)
            modWheel->setValue (reported); // the queued copy, delivered by a block

        synth.setStateInformation (state.getData(), (int) state.getSize());
        const float restored = modWheel->getValue();
        EXPECT_NEAR (restored, 0.25f, 1.0e-3f);
        filterFreq->setValue (0.7f); // the host's own move
        modWheel->setValue (reported); // the host's copy of the settings, passed on again
        modWheel->setValue (reported);
        ASSERT_TRUE (synth.waitForLoadToFinish (6000));
        EXPECT_NEAR (filterFreq->getValue(), 0.7f, 1.0e-4f);
        EXPECT_NEAR (modWheel->getValue(), 0.7f, 1.0e-4f);
        juce::MemoryBlock saved;
        synth.getStateInformation (saved);
        KovaAP reader;
        reader.setStateInformation (saved.getData(), (int) saved.getSize());
        EXPECT_NEAR (reader.getParameters()[KovaAP::filterFreq]->getValue(), 0.7f, 1.0e-4f);

        // Moves after the restore still count, to any value.
        modWheel->setValue (0.4f);
        EXPECT_NEAR (filterFreq->getValue(), 0.4f, 1.0e-4f);
        filterFreq->setValue (0.9f);
        EXPECT_NEAR (modWheel->getValue(), 0.9f, 1.0e-4f);
        synth.removeListener (&host);
    }
}

namespace
{
// Prepares at 48 kHz for blocks the size of the buffer, and plays one.
void prepareAndPlayABlock (KovaAP& synth, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    synth.setPlayConfigDetails (2, 2, 48000.0, buffer.getNumSamples());
    synth.prepareToPlay (48000.0, buffer.getNumSamples());
    synth.processBlock (buffer, midi);
}

// A host whose plug-in wrapper keeps a copy of every parameter, as a VST3
// wrapper's controller does: a report sets the copy and, where the value
// differs from the parameter's, hands it straight back to the parameter,
// before the host queues the same value as an edit for the next block. On a
// report of the mod wheel it also makes its own move, from its own thread
// (which then joins), at the moment given.
struct WrapperHost : juce::AudioProcessorListener
{
    enum class When { never, beforeHandingBack, afterHandingBack };
    juce::AudioProcessor& processor;
    When when = When::never;
    int movedFace = 0;
    float movedTo = 0.0f;
    std::map<int, float> copies;
    std::vector<std::pair<int, float>> queued;

    explicit WrapperHost (juce::AudioProcessor& p) : processor (p) {}

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        copies[index] = value;
        const bool moveNow = index == KovaAP::modWheel && when != When::never;
        if (moveNow && when == When::beforeHandingBack)
            move();
        if (auto* parameter = processor.getParameters()[index]; parameter->getValue() != value)
            parameter->setValue (value);
        if (moveNow && when == When::afterHandingBack)
            move();
        if (moveNow)
            when = When::never;
        queued.emplace_back (index, value);
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    void move()
    {
        std::thread hostThread ([this] { processor.getParameters()[movedFace]->setValue (movedTo); });
        hostThread.join();
        copies[movedFace] = movedTo;
    }
    // The next block brings the queued edits back, those that differ.
    void deliverQueued()
    {
        for (const auto& [index, value] : queued)
            if (auto* parameter = processor.getParameters()[index]; parameter->getValue() != value)
                parameter->setValue (value);
        queued.clear();
    }
};
} // namespace

// The wrapper's own copy of a report can come back to the parameter while
// the report is made, and the same value again a block later as the host's
// edit. Neither copy is a move of the host's: a move the host made on either
// face in between stands, and in the end the host's copies of both faces
// hold the value.
TEST_F (KovaAPTest, AReportThatComesBackByTwoRoadsNeverUndoesAMoveMadeMeanwhile)
{
    using When = WrapperHost::When;
    struct Case { When when; int face; float to; float expected; };
    const Case cases[] = {
        { When::never, KovaAP::filterFreq, 0.0f, 0.55f },
        { When::beforeHandingBack, KovaAP::filterFreq, 0.843f, 0.843f },
        { When::afterHandingBack, KovaAP::filterFreq, 0.843f, 0.843f },
        { When::beforeHandingBack, KovaAP::modWheel, 0.2f, 0.2f },
        { When::afterHandingBack, KovaAP::modWheel, 0.2f, 0.2f },
        { When::beforeHandingBack, KovaAP::filterFreq, 0.0f, 0.0f },
        { When::beforeHandingBack, KovaAP::filterFreq, 1.0f, 1.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "host moves " << c.face << " to " << c.to << " at " << (int) c.when);
        KovaAP synth;
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        prepareAndPlayABlock (synth, buffer, midi);
        WrapperHost host (synth);
        synth.addListener (&host);

        synth.getParameters()[KovaAP::filterFreq]->setValue (0.55f);
        host.copies[KovaAP::filterFreq] = 0.55f;
        host.when = c.when;
        host.movedFace = c.face;
        host.movedTo = c.to;
        synth.processBlock (buffer, midi);
        ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] { return host.copies.count (KovaAP::modWheel) > 0; }));
        EXPECT_EQ (host.when, When::never) << "the host's move was made";
        host.deliverQueued();
        synth.processBlock (buffer, midi);
        EXPECT_NEAR (synth.getParameters()[KovaAP::filterFreq]->getValue(), c.expected, 1.0e-4f);

        // Reports that follow come back the same ways, and change nothing.
        EXPECT_TRUE (kova::test::runMessageLoopUntil ([&]
                     { host.deliverQueued();
                       return std::abs (host.copies[KovaAP::filterFreq] - c.expected) < 1.0e-4f
                           && std::abs (host.copies[KovaAP::modWheel] - c.expected) < 1.0e-4f; }));
        synth.processBlock (buffer, midi);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
        host.deliverQueued();
        synth.removeListener (&host);
        EXPECT_NEAR (synth.getParameters()[KovaAP::filterFreq]->getValue(), c.expected, 1.0e-4f);
        EXPECT_NEAR (synth.getParameters()[KovaAP::modWheel]->getValue(), c.expected, 1.0e-4f);
        juce::MemoryBlock saved;
        synth.getStateInformation (saved);
        KovaAP reader;
        reader.setStateInformation (saved.getData(), (int) saved.getSize());
        EXPECT_NEAR (reader.getParameters()[KovaAP::filterFreq]->getValue(), c.expected, 1.0e-4f) << "saved";
    }
}

// Hostile values from the host on one face: the other hears what the value
// became, a finite number in range.
TEST_F (KovaAPTest, TheOtherFaceHearsWhatAHostileHostValueBecame)
{
    for (const float hostile : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(), 1.0e30f, -5.0f })
    {
        SCOPED_TRACE (hostile);
        KovaAP synth;
        juce::AudioBuffer<float> buffer (2, 32);
        juce::MidiBuffer midi;
        prepareAndPlayABlock (synth, buffer, midi);
        HostLog host;
        synth.addListener (&host);
        synth.getParameters()[KovaAP::filterFreq]->setValue (hostile);
        synth.processBlock (buffer, midi);
        kova::test::runMessageLoopUntil ([&] { return ! host.reports[KovaAP::modWheel].empty(); }, 1000);
        synth.removeListener (&host);
        const float value = synth.getParameters()[KovaAP::filterFreq]->getValue();
        ASSERT_TRUE (std::isfinite (value));
        EXPECT_GE (value, 0.0f);
        EXPECT_LE (value, 1.0f);
        for (const auto& [index, values] : host.reports)
            for (const float reported : values)
                EXPECT_TRUE (std::isfinite (reported)) << index;
        if (! host.reports[KovaAP::modWheel].empty())
        {
            EXPECT_EQ (host.reports[KovaAP::modWheel].back(), synth.getParameters()[KovaAP::modWheel]->getValue());
        }
    }
}

TEST_F (KovaAPTest, TheFaceOfTheFilterFrequencyAHostMovesDuringALoadKeepsItsValue)
{
    // The load that follows a restore puts back what the restore gave every
    // parameter the host left alone: one face of the shared value left alone
    // must not undo a move of the other.
    KovaAP source;
    source.getParameters()[KovaAP::filterFreq]->setValue (0.25f);
    juce::MemoryBlock state;
    source.getStateInformation (state);

    struct Case { std::vector<std::pair<int, float>> moves; float expected; };
    const Case cases[] = {
        { {}, 0.25f },
        { { { KovaAP::filterFreq, 0.7f } }, 0.7f },
        { { { KovaAP::modWheel, 0.6f } }, 0.6f },
        { { { KovaAP::modWheel, 0.6f }, { KovaAP::filterFreq, 0.4f } }, 0.4f },
        { { { KovaAP::filterFreq, 0.4f }, { KovaAP::modWheel, 0.6f } }, 0.6f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.moves.size() << " moves, expecting " << c.expected);
        KovaAP restored;
        restored.prepareToPlay (48000.0, 512);
        restored.getParameters()[KovaAP::modWheel]->setValue (0.9f); // before the restore: undone by it
        restored.setStateInformation (state.getData(), (int) state.getSize());
        for (const auto& [index, value] : c.moves)
            restored.getParameters()[index]->setValue (value);
        settleMessages();
        ASSERT_TRUE (restored.waitForLoadToFinish (6000));
        EXPECT_NEAR (restored.getParameters()[KovaAP::filterFreq]->getValue(), c.expected, 1.0e-4f);
        EXPECT_NEAR (restored.getParameters()[KovaAP::modWheel]->getValue(), c.expected, 1.0e-4f);
    }
}

// The load that follows a restore runs on its worker while the host already
// moves parameters on its own thread: a move the load meets half made (the
// value written, the move not yet known) stands, on either face, and both
// faces and the saved state hold it.
TEST_F (KovaAPTest, AHostMoveTheLoadAfterARestoreMeetsHalfMadeStands)
{
    KovaAP source;
    source.getParameters()[KovaAP::filterFreq]->setValue (0.25f);
    juce::MemoryBlock state;
    source.getStateInformation (state);

    for (const int face : { KovaAP::filterFreq, KovaAP::modWheel })
        for (const float moveTo : { 0.7f, 0.0f, 1.0f })
        {
            SCOPED_TRACE (testing::Message() << "the host moves " << face << " to " << moveTo);
            KovaAP synth;
            juce::AudioBuffer<float> buffer (2, 512);
            juce::MidiBuffer midi;
            prepareAndPlayABlock (synth, buffer, midi);
            synth.getParameters()[KovaAP::modWheel]->setValue (0.9f); // undone by the restore
            // The load job starts from the message loop, which runs only
            // once the host's move has written the value.
            synth.setStateInformation (state.getData(), (int) state.getSize());
            ASSERT_TRUE (synth.hasRestorePending());
            const auto hostThread = std::this_thread::get_id();
            bool loadRan = false;
            synth.parameter (face).valueCallback = [&]
            {
                if (std::this_thread::get_id() != hostThread || loadRan)
                    return;
                loadRan = true;
                EXPECT_TRUE (kova::test::runMessageLoopUntil ([&] { return ! synth.hasRestorePending(); }));
                EXPECT_TRUE (synth.waitForLoadToFinish (6000));
            };
            synth.getParameters()[face]->setValue (moveTo);
            synth.parameter (face).valueCallback = nullptr;
            EXPECT_TRUE (loadRan) << "the load ran within the move";
            ASSERT_TRUE (synth.waitForLoadToFinish (6000));

            const float expected = synth.getParameters()[face]->getValue();
            EXPECT_NEAR (expected, moveTo, 1.0e-3f);
            EXPECT_NEAR (synth.getParameters()[KovaAP::filterFreq]->getValue(), expected, 1.0e-6f);
            EXPECT_NEAR (synth.getParameters()[KovaAP::modWheel]->getValue(), expected, 1.0e-6f);
            juce::MemoryBlock saved;
            synth.getStateInformation (saved);
            KovaAP reader;
            reader.setStateInformation (saved.getData(), (int) saved.getSize());
            EXPECT_NEAR (reader.getParameters()[KovaAP::filterFreq]->getValue(), expected, 1.0e-4f) << "saved";
        }
}

TEST_F (KovaAPTest, TheScopeGetsOneValuePerMillisecond)
{
    KovaAP synth;
    synth.prepareToPlay (48000.0, 100);
    auto& queue = synth.getOscilloscopeQueue();
    juce::AudioBuffer<float> buffer (2, 100);
    juce::MidiBuffer midi;
    // 200 ms of host audio, oversampled twice inside: 200 values either way.
    for (int block = 0; block < 96; ++block)
        synth.processBlock (buffer, midi);
    EXPECT_EQ (queue.getNumReady(), 200);
}

TEST_F (KovaAPTest, PlaysANoteFromMidi)
{
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    processor->setPlayConfigDetails (2, 2, 48000.0, 480);
    processor->prepareToPlay (48000.0, 480);

    juce::AudioBuffer<float> buffer (2, 480);
    juce::MidiBuffer midi;
    std::vector<float> left;
    for (int block = 0; block < 200; ++block)
    {
        buffer.clear();
        midi.clear();
        if (block == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 110), 0);
        processor->processBlock (buffer, midi);
        for (int i = 0; i < 480; ++i)
            left.push_back (buffer.getSample (0, i));
    }

    // The last second: a steady tone at A4.
    const size_t start = left.size() - 48000;
    double energy = 0.0;
    for (size_t i = start; i < left.size(); ++i)
        energy += (double) left[i] * left[i];
    const double rms = std::sqrt (energy / 48000.0);
    EXPECT_GT (rms, 1.0e-3) << "the note sounds";

    // The period is the lag of the strongest self-similarity (whatever the
    // table's harmonics), refined between neighbouring lags.
    auto correlation = [&] (int lag)
    {
        double sum = 0.0;
        for (size_t i = start; i + (size_t) lag < left.size(); ++i)
            sum += (double) left[i] * left[i + (size_t) lag];
        return sum;
    };
    int bestLag = 80;
    for (int lag = 80; lag <= 140; ++lag)
        if (correlation (lag) > correlation (bestLag))
            bestLag = lag;
    const double a = correlation (bestLag - 1), b = correlation (bestLag), c = correlation (bestLag + 1);
    const double period = bestLag + 0.5 * (a - c) / (a - 2.0 * b + c);
    EXPECT_NEAR (48000.0 / period, 440.0, 3.0) << "at A4";
    for (float v : left)
        ASSERT_TRUE (std::isfinite (v) && std::abs (v) <= 1.0f);

    midi.clear();
    midi.addEvent (juce::MidiMessage::noteOff (1, 69), 0);
    for (int block = 0; block < 200; ++block)
    {
        buffer.clear();
        processor->processBlock (buffer, midi);
        midi.clear();
    }
    EXPECT_LT (buffer.getRMSLevel (0, 0, 480), 1.0e-4f) << "and ends after its release";
}

namespace
{
std::vector<int> soundingNotes (KovaAP& synth)
{
    std::vector<int> notes;
    for (int i = 0; i < synth.getNumVoices(); ++i)
        if (auto* voice = synth.getVoice (i); voice != nullptr && voice->isActive())
            notes.push_back (voice->getCurrentlyPlayingNote().initialNote);
    return notes;
}

void kovaAPPlay (KovaAP& synth, const juce::MidiMessage& message)
{
    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    juce::MidiBuffer midi;
    midi.addEvent (message, 0);
    synth.processBlock (buffer, midi);
}
} // namespace

TEST_F (KovaAPTest, MonoPlayBringsBackTheKeyHeldBefore)
{
    KovaAP synth;
    synth.poly = false;
    synth.rebuildVoices();
    synth.prepareToPlay (96000.0, 256);

    kovaAPPlay (synth, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
    kovaAPPlay (synth, juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100));
    kovaAPPlay (synth, juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100));
    EXPECT_EQ (synth.getInstrument().getMonoStack().size(), 2) << "a key already held is not stacked twice";
    EXPECT_EQ (soundingNotes (synth), (std::vector<int> { 64 }));

    kovaAPPlay (synth, juce::MidiMessage::noteOff (1, 64));
    EXPECT_EQ (soundingNotes (synth), (std::vector<int> { 60 })) << "C sounds again";
    EXPECT_NEAR (synth.getInstrument().getMonoStack()[0].velocity, 100.0f / 127.0f, 0.003f) << "with its own velocity";

    kovaAPPlay (synth, juce::MidiMessage::noteOff (1, 60));
    EXPECT_EQ (synth.getInstrument().getNumPlayingNotes(), 0);
}

TEST_F (KovaAPTest, PolyPlayUsesTwelveVoices)
{
    KovaAP synth;
    EXPECT_EQ (synth.getNumVoices(), 12);
    synth.prepareToPlay (96000.0, 256);
    for (int note = 60; note < 64; ++note)
        kovaAPPlay (synth, juce::MidiMessage::noteOn (1, note, (juce::uint8) 90));
    auto notes = soundingNotes (synth);
    std::sort (notes.begin(), notes.end());
    EXPECT_EQ (notes, (std::vector<int> { 60, 61, 62, 63 }));
}

TEST_F (KovaAPTest, PitchWheelAndMpeZones)
{
    KovaAP synth;
    synth.prepareToPlay (96000.0, 256);
    kovaAPPlay (synth, juce::MidiMessage::pitchWheel (3, 16383));
    EXPECT_NEAR (synth.parameter (KovaAP::pitchBend).getValue(), 1.0f, 1e-4f) << "legacy mode: any channel";

    synth.setMPE (true);
    EXPECT_EQ (synth.getInstrument().getZoneLayout().getLowerZone().masterPitchbendRange, 4);
    kovaAPPlay (synth, juce::MidiMessage::pitchWheel (2, 0));
    EXPECT_NEAR (synth.parameter (KovaAP::pitchBend).getValue(), 1.0f, 1e-4f) << "a member channel bends its own note only";
    kovaAPPlay (synth, juce::MidiMessage::pitchWheel (1, 0));
    EXPECT_NEAR (synth.parameter (KovaAP::pitchBend).getValue(), 0.0f, 1e-4f) << "the master channel bends the synth";
}

TEST_F (KovaAPTest, RestoresKeepTheBuiltInModulatorsAsTheyWere)
{
    KovaAP source;
    source.getFilterLfo()->getGenerator().waveType = 3;
    juce::MemoryBlock saved;
    source.getStateInformation (saved);

    KovaAP restored;
    for (int load = 0; load < 3; ++load)
    {
        restored.setStateInformation (saved.getData(), (int) saved.getSize());
        settleMessages();
        ASSERT_TRUE (restored.waitForLoadToFinish (3000));
    }

    struct Expected { AutoMod* modulator; int parameter; std::vector<float> depths; };
    const Expected expected[] = {
        { restored.getVoiceGainEnvelope(), KovaAP::voiceGain, { 1.0f, 1.0f } },
        { restored.getFilterLfo(), KovaAP::filterFreq, { 1.0f, 0.5f } },
    };
    for (const auto& e : expected)
    {
        const auto links = e.modulator->getLinks();
        ASSERT_EQ (links.size(), e.depths.size()) << "no link is added by a load";
        for (size_t i = 0; i < links.size(); ++i)
        {
            EXPECT_EQ (links[i].target.get(), &restored.parameter (e.parameter));
            EXPECT_FLOAT_EQ (links[i].depth, e.depths[i]);
        }
    }

    // The LFO's waveform comes back as saved, and stays free-running.
    EXPECT_EQ (restored.getFilterLfo()->getGenerator().waveType, 3);
    EXPECT_FALSE (restored.getFilterLfo()->getGenerator().hardSync);
}

// A damaged state may claim fewer modulators than the synth's built-in
// ones: they stay, linked as before, and the next restores (which read the
// filter LFO through the synth's own pointer) find them alive.
TEST_F (KovaAPTest, AStateClaimingFewerModulatorsKeepsTheBuiltInOnes)
{
    KovaAP source;
    juce::MemoryBlock saved;
    source.getStateInformation (saved);

    for (const int claimed : { 0, 1, -3 })
    {
        auto root = juce::ValueTree::readFromData (saved.getData(), saved.getSize());
        root.getChildWithName ("Kova").setProperty ("numOfMods", claimed, nullptr);
        juce::MemoryOutputStream damaged;
        root.writeToStream (damaged);

        KovaAP restored;
        for (int load = 0; load < 3; ++load)
        {
            restored.setStateInformation (damaged.getData(), (int) damaged.getDataSize());
            settleMessages();
            ASSERT_TRUE (restored.waitForLoadToFinish (3000)) << claimed;
        }

        ASSERT_GE (restored.modulators.size(), 2) << claimed;
        EXPECT_EQ (restored.modulators[0].get(), restored.getVoiceGainEnvelope()) << claimed;
        EXPECT_EQ (restored.modulators[1].get(), restored.getFilterLfo()) << claimed;
        ASSERT_EQ (restored.getFilterLfo()->getLinks().size(), 2u) << claimed;
        EXPECT_EQ (restored.getFilterLfo()->getLinks()[1].target.get(), &restored.parameter (KovaAP::filterFreq));

        juce::MemoryBlock written;
        restored.getStateInformation (written);
        const auto again = juce::ValueTree::readFromData (written.getData(), written.getSize());
        EXPECT_EQ ((int) again.getChildWithName ("Kova")["numOfMods"], restored.modulators.size()) << claimed;
    }
}

TEST_F (KovaAPTest, StateKeepsPlayModeAndChainAndIsStable)
{
    KovaAP source;
    source.poly = false;
    source.parameter (KovaAP::unisonDetune).setPlainValue (33.0f);
    juce::MemoryBlock first;
    source.getStateInformation (first);

    KovaAP restored;
    restored.setStateInformation (first.getData(), (int) first.getSize());
    settleMessages();
    ASSERT_TRUE (restored.waitForLoadToFinish (3000));
    EXPECT_FALSE (restored.poly);
    EXPECT_NEAR (restored.parameter (KovaAP::unisonDetune).getPlainValue(), 33.0f, 0.01f);
    EXPECT_EQ (restored.getEffectsHost()->getName(), "VesperineSynthFXHost");
    EXPECT_EQ (restored.getEffectsHost()->getNumSlots(), 4);

    juce::MemoryBlock second;
    restored.getStateInformation (second);
    KovaAP again;
    again.setStateInformation (second.getData(), (int) second.getSize());
    settleMessages();
    ASSERT_TRUE (again.waitForLoadToFinish (3000));
    juce::MemoryBlock third;
    again.getStateInformation (third);
    EXPECT_EQ (second, third) << "saving and restoring in turn changes nothing";
}

TEST_F (KovaAPTest, EffectProxiesFollowTheSlotsEffect)
{
    KovaAP synth;
    synth.prepareToPlay (96000.0, 256);
    juce::PluginDescription gain;
    for (const auto& builtIn : KnownPlugins::builtIns())
        if (builtIn.effectType == GainProcessor::type)
            gain = KnownPlugins::describeBuiltIn (builtIn);
    synth.getEffectsHost()->getSlot (1)->setDescription (gain, true);
    settleMessages();

    auto* effect = synth.getEffectsHost()->getEffect (1);
    ASSERT_NE (effect, nullptr);
    auto& proxy = synth.parameter (KovaAP::firstEffectProxy + 4);
    EXPECT_TRUE (proxy.getDisplayName().startsWith ("(" + effect->getPluginName() + ") ")) << proxy.getDisplayName();
    EXPECT_EQ (proxy.getValueObject(), effect->getParam (0)->getValueObject());
}

TEST_F (KovaAPTest, GlidingChordsMoveTheVoicesAlreadySounding)
{
    KovaAP synth;
    synth.parameter (KovaAP::portamentoSpeed).setValueNormalised (0.5f, true); // glide on
    synth.prepareToPlay (96000.0, 256);

    // C, E, G struck together from silence all sound: the voices started
    // within the window are part of the chord, not notes to glide from.
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        for (int note : { 60, 64, 67 })
            midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 90), 0);
        synth.processBlock (buffer, midi);
        for (int i = 0; i < 8; ++i)
            kovaAPPlay (synth, juce::MidiMessage::controllerEvent (1, 20, 0));
    }
    auto voiceOf = [&synth] (int note)
    {
        for (int i = 0; i < synth.getNumVoices(); ++i)
            if (synth.getVoice (i)->isActive() && synth.getVoice (i)->getCurrentlyPlayingNote().initialNote == note)
                return i;
        return -1;
    };
    const int c = voiceOf (60), e = voiceOf (64), g = voiceOf (67);
    ASSERT_TRUE (c >= 0 && e >= 0 && g >= 0);

    // D, F, A within the window, and a note pressed and let go inside it.
    for (auto message : { juce::MidiMessage::noteOn (1, 62, (juce::uint8) 90), juce::MidiMessage::noteOn (1, 65, (juce::uint8) 90),
                          juce::MidiMessage::noteOn (1, 69, (juce::uint8) 90), juce::MidiMessage::noteOn (1, 72, (juce::uint8) 90),
                          juce::MidiMessage::noteOff (1, 72) })
        kovaAPPlay (synth, message);
    EXPECT_EQ (voiceOf (62), -1) << "the window is still open";

    for (int i = 0; i < 8; ++i) // 8 x 256 samples at 96 kHz: past 15 ms
        kovaAPPlay (synth, juce::MidiMessage::controllerEvent (1, 20, 0));
    EXPECT_EQ (voiceOf (62), c);
    EXPECT_EQ (voiceOf (65), e);
    EXPECT_EQ (voiceOf (69), g);
    EXPECT_EQ (voiceOf (72), -1) << "a note released inside the window never sounds";
}

TEST_F (KovaAPTest, VoicesFollowTheModulatorList)
{
    KovaAP synth;
    synth.addModulator (AutoMod::curveKind);
    settleMessages();
    for (int i = 0; i < synth.getNumVoices(); ++i)
        EXPECT_EQ (synth.getVoice (i)->getModStates().size(), synth.modulators.size()) << "voice " << i;
}

TEST_F (KovaAPTest, AChordRendersItsThreeFundamentals)
{
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    processor->setPlayConfigDetails (2, 2, 48000.0, 512);
    processor->prepareToPlay (48000.0, 512);

    constexpr int order = 16, size = 1 << order;
    std::vector<float> left;
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (int note : { 60, 64, 67 })
        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
    while ((int) left.size() < size + 48000)
    {
        buffer.clear();
        processor->processBlock (buffer, midi);
        midi.clear();
        left.insert (left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 512);
    }

    std::vector<float> spectrum (2 * size, 0.0f);
    for (int i = 0; i < size; ++i) // the last 1.4 s, Hann-windowed
        spectrum[(size_t) i] = left[left.size() - size + (size_t) i]
                             * 0.5f * (1.0f - std::cos (juce::MathConstants<float>::twoPi * (float) i / (float) size));
    juce::dsp::FFT (order).performFrequencyOnlyForwardTransform (spectrum.data());

    auto levelAt = [&] (double hz)
    {
        const int centre = (int) std::round (hz * size / 48000.0);
        float peak = 0.0f;
        for (int k = centre - 3; k <= centre + 3; ++k)
            peak = std::max (peak, spectrum[(size_t) k]);
        return peak;
    };
    const float between = std::max (levelAt (295.0), levelAt (360.0));
    for (double fundamental : { 261.63, 329.63, 392.0 })
        EXPECT_GT (levelAt (fundamental), 10.0f * between) << fundamental << " Hz";
}

TEST_F (KovaAPTest, ThirteenHeldNotesStealOneOfTwelveVoices)
{
    KovaAP synth;
    synth.prepareToPlay (96000.0, 256);
    for (int note = 40; note < 53; ++note)
        kovaAPPlay (synth, juce::MidiMessage::noteOn (1, note, (juce::uint8) 90));
    auto notes = soundingNotes (synth);
    EXPECT_EQ (notes.size(), 12u);
    EXPECT_NE (std::find (notes.begin(), notes.end(), 52), notes.end()) << "the newest note always sounds";
}

TEST_F (KovaAPTest, VoicesRebuiltAndReattachedWhilePlayingNeverBreakTheSound)
{
    KovaAP synth;
    synth.prepareToPlay (48000.0, 256);

    KovaAP monoSource;
    monoSource.poly = false;
    juce::MemoryBlock monoState, polyState;
    monoSource.getStateInformation (monoState);
    synth.getStateInformation (polyState);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::atomic<float> loudest { 0.0f };
    std::atomic<bool> finite { true };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        for (int block = 0; ! stop.load(); ++block)
        {
            midi.clear();
            const int note = 48 + (block / 4) % 24;
            if (block % 4 == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
            if (block % 4 == 3)
                midi.addEvent (juce::MidiMessage::noteOff (1, note), 128);
            buffer.clear();
            synth.processBlock (buffer, midi);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    if (! std::isfinite (buffer.getSample (c, i)))
                        finite = false;
            loudest = juce::jmax (loudest.load(), buffer.getMagnitude (0, 256));
            ++blocks;
        }
    });

    for (int round = 0; round < 12; ++round)
    {
        const auto& state = round % 2 == 0 ? monoState : polyState;
        synth.setStateInformation (state.getData(), (int) state.getSize());
        settleMessages();
        ASSERT_TRUE (synth.waitForLoadToFinish (3000));
        synth.rebuildVoices();
        synth.setModulatorType (2 + round % 3, round % 2 == 0 ? AutoMod::curveKind : AutoMod::lfoKind);
        settleMessages();
    }
    stop = true;
    audio.join();

    EXPECT_TRUE (finite.load());
    EXPECT_GT (blocks.load(), 50);
    EXPECT_GT (loudest.load(), 1.0e-3f) << "notes still sound between the rebuilds";
    EXPECT_LT (loudest.load(), 4.0f);
    for (int i = 0; i < synth.getNumVoices(); ++i)
        EXPECT_EQ (synth.getVoice (i)->getModStates().size(), synth.modulators.size()) << "voice " << i;
}

TEST_F (KovaAPTest, NotesOfABlockThatFindsTheVoicesBeingRebuiltStillStartAndStop)
{
    // Editing the modulator list rebuilds or re-attaches the voices under a
    // lock that the audio thread only tries: a block that finds it taken is
    // silent, but its note-ons and note-offs must not be lost.
    KovaAP synth;
    synth.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    auto render = [&] (std::vector<juce::MidiMessage> events, int blocks)
    {
        juce::MidiBuffer midi;
        for (auto& event : events)
            midi.addEvent (event, 100);
        for (int block = 0; block < blocks; ++block)
        {
            buffer.clear();
            synth.processBlock (buffer, midi);
            midi.clear();
        }
    };
    // Holds the voices' lock on another thread, as a rebuild does, while `during` runs.
    auto whileRebuilding = [&] (std::function<void()> during)
    {
        std::atomic<bool> held { false }, done { false };
        std::thread rebuild ([&]
        {
            const juce::ScopedLock lock (synth.getVoiceRebuildLock());
            held = true;
            while (! done.load())
                std::this_thread::yield();
        });
        while (! held.load())
            std::this_thread::yield();
        during();
        done = true;
        rebuild.join();
    };
    auto sounding = [&]
    {
        int count = 0;
        for (int i = 0; i < synth.getNumVoices(); ++i)
            count += synth.getVoice (i)->isActive() ? 1 : 0;
        return count;
    };

    render ({}, 20);
    whileRebuilding ([&] { render ({ juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) }, 1); });
    render ({}, 4);
    EXPECT_EQ (sounding(), 1) << "the note-on is played with the next block";
    EXPECT_GT (buffer.getMagnitude (0, 256), 1.0e-3f);

    whileRebuilding ([&] { render ({ juce::MidiMessage::noteOff (1, 60) }, 1); });
    render ({}, 48000 * 3 / 256);
    EXPECT_EQ (sounding(), 0) << "the note-off is played with the next block: no note sticks";
    EXPECT_LT (buffer.getMagnitude (0, 256), 1.0e-4f);
}

TEST_F (KovaAPTest, AReleaseRingsOutAsLongAtAnyBlockSize)
{
    // The piece of a block in which the envelope ends still holds the last of
    // its release: dropping it cut up to a whole host block off the tail.
    auto lastSound = [] (int blockSize)
    {
        std::unique_ptr<juce::AudioProcessor> synth (createPluginFilter());
        synth->setPlayConfigDetails (2, 2, 44100.0, blockSize);
        synth->prepareToPlay (44100.0, blockSize);
        std::vector<float> left;
        const int perBig = 8192 / blockSize;
        kova::test::renderLeft (*synth, left, 22 * perBig, blockSize); // the output gain settles
        const size_t noteOn = left.size();
        kova::test::renderLeft (*synth, left, 6 * perBig, blockSize, { juce::MidiMessage::noteOn (1, 57, (juce::uint8) 100) });
        kova::test::renderLeft (*synth, left, 24 * perBig, blockSize, { juce::MidiMessage::noteOff (1, 57) });
        size_t last = 0;
        for (size_t i = noteOn; i < left.size(); ++i)
            if (std::abs (left[i]) > 1.0e-4f)
                last = i;
        return (int) (last - noteOn);
    };

    const int reference = lastSound (512);
    ASSERT_GT (reference, 6 * 8192) << "the note rings on after its release";
    EXPECT_LT (reference, 30 * 8192) << "and ends";
    EXPECT_NEAR (lastSound (8192), reference, 1024);
    EXPECT_NEAR (lastSound (64), reference, 1024);
}

TEST_F (KovaAPTest, OutputGainStepIsAHundredthOverTheBlockDuration)
{
    // The largest change per block is 0.01 divided by the block's duration
    // in seconds (the frame oversamples: twice the samples at twice the rate
    // last as long). Blocks longer than 10 ms kovaAPPlay as 512-sample frames, each
    // moving the gain as a 512-sample block does: a long block's gain comes up
    // from a new instance's 0 as fast as at 512 samples, not over seconds.
    struct Case { double rate; int block; float step; };
    const Case cases[] = { { 44100.0, 512, 0.01f * 44100.0f / 512.0f }, // 0.861
                           { 48000.0, 1024, 2 * 0.01f * 48000.0f / 512.0f }, { 44100.0, 256, 1.72265625f },
                           { 44100.0, 8192, 16 * 0.01f * 44100.0f / 512.0f } };
    const float rightAtFullLeft = std::pow (10.0f, -21.0f / 20.0f); // pan fully left: +3 dB left, −21 dB right

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, " << c.block << " samples");
        KovaAP synth;
        synth.setPlayConfigDetails (2, 2, c.rate, c.block);
        synth.prepareToPlay (c.rate, c.block);
        juce::AudioBuffer<float> buffer (2, c.block);
        juce::MidiBuffer midi;
        auto block = [&] { buffer.clear(); synth.processBlock (buffer, midi); };

        // Each step is a table of the gain both channels reach after each block.
        auto expectSteps = [&] (std::vector<std::pair<float, float>> expected, const char* what)
        {
            for (size_t i = 0; i < expected.size(); ++i)
            {
                block();
                EXPECT_NEAR (synth.getOutputGain (0), expected[i].first, 1.0e-4f) << what << ", block " << i;
                EXPECT_NEAR (synth.getOutputGain (1), expected[i].second, 1.0e-4f) << what << ", block " << i;
            }
        };
        auto rampTo = [&] (float from, float to)
        {
            std::vector<std::pair<float, float>> steps;
            float g = from;
            do
            {
                g = to > g ? juce::jmin (to, g + c.step) : juce::jmax (to, g - c.step);
                steps.emplace_back (g, g);
            } while (g != to);
            return steps;
        };

        // From silence to 0 dB at centre: 0 → 1, a whole step per block.
        expectSteps (rampTo (0.0f, 1.0f), "Volume 0 dB");
        synth.parameter (KovaAP::volume).setPlainValue (-100.0f);
        expectSteps (rampTo (1.0f, 0.0f), "Volume at its minimum");
        synth.parameter (KovaAP::volume).setPlainValue (6.0f);
        auto toFull = rampTo (0.0f, 1.0f);
        toFull.emplace_back (1.0f, 1.0f); // +6 dB is still clamped to 1
        expectSteps (toFull, "Volume +6 dB");

        synth.parameter (KovaAP::volume).setPlainValue (0.0f);
        synth.parameter (KovaAP::pan).setValueNormalised (0.0f, true);
        std::vector<std::pair<float, float>> toLeft;
        for (float g = 1.0f; g > rightAtFullLeft;)
        {
            g = juce::jmax (rightAtFullLeft, g - c.step);
            toLeft.emplace_back (1.0f, g); // the left side's +3 dB is clamped to 1
        }
        toLeft.emplace_back (1.0f, rightAtFullLeft);
        expectSteps (toLeft, "Pan fully left");
    }
}

namespace
{
// Prepares the synth for a steady tone (one copy, no filter sweep) and plays
// A4 for some blocks into `left`.
void playSteadyA4 (KovaAP& synth, double rate, int blockSize, int blocks, std::vector<float>& left)
{
    synth.parameter (KovaAP::unisonDepth).setPlainValue (1.0f);
    synth.parameter (KovaAP::filterLfoAmp).setPlainValue (0.0f);
    synth.setPlayConfigDetails (2, 2, rate, blockSize);
    synth.prepareToPlay (rate, blockSize);
    kova::test::renderLeft (synth, left, blocks, blockSize, { juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100) });
}
} // namespace

TEST_F (KovaAPTest, OutputRampsDownToSilenceWhenTheVolumeDrops)
{
    KovaAP synth;
    std::vector<float> left;
    playSteadyA4 (synth, 44100.0, 512, 96, left);
    synth.parameter (KovaAP::volume).setPlainValue (-100.0f);
    kova::test::renderLeft (synth, left, 4, 512);

    // The gain over one block, as a straight line fitted (least squares) to
    // the output against the same tone 22 cycles of A4 earlier, exactly 2205
    // samples at 44.1 kHz: whatever the wave's shape, only the gain is left.
    struct Line { double start, end; };
    auto gainOver = [&left] (size_t start)
    {
        double xx = 0, xxt = 0, xxtt = 0, xy = 0, xyt = 0;
        for (size_t k = 0; k < 512; ++k)
        {
            const double x = left[start + k - 2205], y = left[start + k], t = (double) k / 512.0;
            xx += x * x; xxt += x * x * t; xxtt += x * x * t * t; xy += x * y; xyt += x * y * t;
        }
        const double det = xx * xxtt - xxt * xxt;
        const double a = (xy * xxtt - xxt * xyt) / det, b = (xx * xyt - xxt * xy) / det;
        return Line { a, a + b };
    };

    const size_t drop = 96 * 512;
    ASSERT_GT (kova::test::rms (left.data() + drop - 512, 512), 1.0e-3f);
    const auto before = gainOver (drop - 512);
    EXPECT_NEAR (before.start, 1.0, 0.01) << "the note is steady before the drop";
    EXPECT_NEAR (before.end, 1.0, 0.01);

    // 1 → 1 − 0.861 over the first block, on to 0 over the second, then silence.
    const double rest = 1.0 - 0.01 * 44100.0 / 512.0;
    const auto first = gainOver (drop), second = gainOver (drop + 512);
    EXPECT_NEAR (first.start, 1.0, 0.01);
    EXPECT_NEAR (first.end, rest, 0.01);
    EXPECT_NEAR (second.start, rest, 0.01);
    EXPECT_NEAR (second.end, 0.0, 0.01);
    EXPECT_LT (kova::test::rms (left.data() + drop + 2 * 512 + 64, 2 * 512 - 64), 1.0e-4f);
}

TEST_F (KovaAPTest, FilterMixBlendsEachVoicesFilter)
{
    KovaAP synth;
    // One steady note through a low-pass far below it.
    synth.parameter (KovaAP::filterFreq).setPlainValue (20.0f);
    std::vector<float> left;
    playSteadyA4 (synth, 48000.0, 480, 10, left);
    auto levelAt440 = [&] (float mixPercent)
    {
        synth.parameter (KovaAP::filterMix).setPlainValue (mixPercent);
        left.clear();
        kova::test::renderLeft (synth, left, 40, 480);
        return kova::test::toneAmplitude (left, left.size() - 8192, 8192, 48000.0, 440.0);
    };

    const double unfiltered = levelAt440 (0.0f);
    ASSERT_GT (unfiltered, 1.0e-3);
    EXPECT_NEAR (levelAt440 (50.0f) / unfiltered, 0.5, 0.02);
    EXPECT_LT (levelAt440 (100.0f) / unfiltered, 0.01);
    EXPECT_NEAR (levelAt440 (0.0f) / unfiltered, 1.0, 0.02) << "and back";
}

//==============================================================================
namespace
{
const juce::String degrees = juce::String::fromUTF8 ("\xc2\xb0");

juce::AudioProcessorParameter& hosted (juce::AudioProcessor& processor, int index)
{
    return *processor.getParameters()[index];
}
} // namespace

// What a host shows: the knob's texts, units included and no label beside them.
TEST_F (KovaAPTest, HostTextsReadLikeTheKnobs)
{
    KovaAP synth;
    struct Row { int index; float normalised; juce::String text; };
    const Row rows[] = {
        { KovaAP::volume, 0.0f, "-100 dB" },
        { KovaAP::volume, 1.0f, "6 dB" },
        { KovaAP::filterFreq, 0.0f, "20 Hz" },
        { KovaAP::filterFreq, 1.0f, "20 kHz" },
        { KovaAP::pan, 0.5f, "0" },
        { KovaAP::pan, 0.25f, "-50" },
        { KovaAP::filterLfoAmp, 0.5f, "50 %" },
        { KovaAP::unisonDetune, 0.0f, "0 cents" },
        { KovaAP::oscPhase, 0.75f, "90 " + degrees },
        { KovaAP::oscPhase, 0.0f, "-180 " + degrees },
        { KovaAP::oscTone, 7.0f / 24.0f, "7 semis" },
        { KovaAP::unisonDepth, 0.3f, "3" },     // 3.4 is stored as 3
        { KovaAP::pitchBend, 0.25f, "-0.50" },
        { KovaAP::filterSlope, 1.0f / 7.0f, "24 dB/Oct" },
    };
    for (const auto& row : rows)
    {
        auto& p = hosted (synth, row.index);
        EXPECT_EQ (p.getText (row.normalised, 128), row.text) << p.getName (64) << " at " << row.normalised;
        EXPECT_EQ (p.getLabel(), "") << p.getName (64);
    }

    // The values the synth starts with.
    EXPECT_EQ (hosted (synth, KovaAP::volume).getCurrentValueAsText(), "0 dB");
    EXPECT_EQ (hosted (synth, KovaAP::filterFreq).getCurrentValueAsText(), "8 kHz");
    EXPECT_EQ (hosted (synth, KovaAP::modWheel).getCurrentValueAsText(), "8 kHz");
    EXPECT_EQ (hosted (synth, KovaAP::voiceGain).getCurrentValueAsText(), "-80 dB");
    EXPECT_EQ (hosted (synth, KovaAP::pitchBendAmount).getCurrentValueAsText(), "2");
}

// Every host parameter reads its own texts back as the value they show.
TEST_F (KovaAPTest, HostTextsReadBack)
{
    KovaAP synth;
    for (auto* p : synth.getParameters())
        for (float v : { 0.0f, 0.1f, 0.25f, 0.5f, 0.77f, 1.0f })
        {
            const auto text = p->getText (v, 128);
            const float back = p->getValueForText (text);
            // "6.0 Hz" may read back as "6 Hz": the value, not the spelling, is kept.
            EXPECT_FLOAT_EQ (p->getValueForText (p->getText (back, 128)), back) << p->getName (64) << " at " << v;
            if (p->isDiscrete())
                EXPECT_EQ (p->getText (back, 128), text) << p->getName (64) << " at " << v;
            else
                EXPECT_NEAR (back, v, 0.02f) << p->getName (64) << " reads " << text;

            // Without its units, too.
            const auto units = dynamic_cast<HostParameter&> (*p).getTarget()->getUnits();
            if (units.isNotEmpty() && text.endsWith (" " + units))
            {
                const auto number = text.dropLastCharacters (units.length() + 1);
                EXPECT_FLOAT_EQ (p->getValueForText (number), back) << p->getName (64) << " reads " << number;
            }
        }
}

TEST_F (KovaAPTest, HostTextOutsideTheRangeClampsAndTextWithoutAValueChangesNothing)
{
    KovaAP synth;
    auto& volume = hosted (synth, KovaAP::volume);
    EXPECT_EQ (volume.getValueForText ("1000 dB"), 1.0f);
    EXPECT_EQ (volume.getValueForText ("-1e30"), 0.0f);
    EXPECT_EQ (volume.getValueForText ("1e999"), 1.0f);
    auto& freq = hosted (synth, KovaAP::filterFreq);
    EXPECT_EQ (freq.getValueForText ("100 kHz"), 1.0f);
    EXPECT_EQ (freq.getValueForText ("-5 Hz"), 0.0f);
    EXPECT_EQ (hosted (synth, KovaAP::unisonDepth).getValueForText ("12"), 1.0f);

    for (int index : { (int) KovaAP::volume, (int) KovaAP::filterFreq, (int) KovaAP::unisonDepth, (int) KovaAP::oscTone })
    {
        auto& p = hosted (synth, index);
        for (const char* garbage : { "", "   ", "loud", "dB", "nan", "-inf", "/4", "\xe2\x88\x9e:1" })
        {
            const float v = p.getValueForText (juce::String::fromUTF8 (garbage));
            EXPECT_EQ (v, p.getValue()) << p.getName (64) << " reads " << garbage;
        }
    }
}

TEST_F (KovaAPTest, TheLfoRateReadsInMeasuresInTheBeatMode)
{
    KovaAP synth;
    auto& rate = synth.parameter (KovaAP::filterLfoFreq);
    auto& p = hosted (synth, KovaAP::filterLfoFreq);
    rate.setPlainValue (2.5f);
    EXPECT_EQ (p.getCurrentValueAsText(), "2.5 Hz");

    rate.setBeatQuantise (5); // straight, dotted and triplet lengths
    for (const char* text : { "1/4", "1/4 dot", "1/8 trip", "1/64", "1 meas", "2 meas" })
        EXPECT_EQ (p.getText (p.getValueForText (text), 128), text);
    EXPECT_EQ (p.getText (1.0f, 128), "2 meas");
    rate.setPlainValue (0.25f);
    EXPECT_EQ (p.getCurrentValueAsText(), "1/4");
}

// A host plays a new instance as soon as it is prepared: the note of the very
// first block starts at once and is at a playing level once the output's fade
// in after prepare is over. The voices' filters, whose spectrum nobody looks
// at, have no analyser; the synth's own was sized.
TEST_F (KovaAPTest, ANewInstancePlaysFromTheFirstBlockAfterPrepare)
{
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    auto& synth = dynamic_cast<KovaAP&> (*processor);
    processor->setPlayConfigDetails (2, 2, 48000.0, 512);
    processor->prepareToPlay (48000.0, 512);

    EXPECT_GT (synth.getAnalyser().getBarRingLength(), 0);
    ASSERT_EQ (synth.getNumVoices(), 12);
    for (int i = 0; i < synth.getNumVoices(); ++i)
        EXPECT_EQ (synth.getVoice (i)->getFilter().findAnalyser(), nullptr) << i;

    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 110), 0);
    processor->processBlock (buffer, midi);
    EXPECT_EQ (soundingNotes (synth), std::vector<int> { 69 }) << "the note started in its own block";

    // 100 ms: twice the fade in.
    float loudest = 0.0f;
    for (int block = 0; block < 10; ++block)
    {
        buffer.clear();
        midi.clear();
        processor->processBlock (buffer, midi);
        loudest = juce::jmax (loudest, buffer.getRMSLevel (0, 0, 512));
    }
    EXPECT_GT (loudest, 1.0e-2f) << "and reaches a playing level";
    EXPECT_LE (buffer.getMagnitude (0, 512), 1.0f);
}
