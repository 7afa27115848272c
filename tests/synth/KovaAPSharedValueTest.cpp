// The value that Mod Wheel and Filter Freq share, as hosts see it: reports
// of every move by each road, and restores that never undo a newer move.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>
#include <thread>

#include "framework/HostParameter.h"
#include "support/TestEnvironment.h"
#include "synth/KovaAP.h"
#include "synth/KovaAPTestFixture.h"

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

