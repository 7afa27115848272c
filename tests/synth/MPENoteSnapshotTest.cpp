#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/AllocationCounter.h"
#include "synth/MPENoteSnapshot.h"
#include "synth/QL_MPEInstrument.h"

namespace
{
// The instrument's own playing notes, read on the thread that plays it: what
// the published copy must show, in the same order.
std::vector<MPENoteSnapshot::Note> notesOf (const QL_MPEInstrument& instrument)
{
    std::vector<MPENoteSnapshot::Note> notes;
    // The whole list, placeholders included.
    for (int i = 0; i < instrument.juce::MPEInstrument::getNumPlayingNotes(); ++i)
    {
        const auto note = instrument.getNote (i);
        if (note.midiChannel > 0 && note.keyState != juce::MPENote::off)
            notes.push_back ({ note.midiChannel, note.initialNote, (float) note.totalPitchbendInSemitones,
                               note.pressure.asUnsignedFloat(), note.timbre.asUnsignedFloat(), 0 });
    }
    return notes;
}

std::vector<MPENoteSnapshot::Note> published (const QL_MPEInstrument& instrument)
{
    MPENoteSnapshot::Notes notes;
    const int count = instrument.getNoteSnapshot().read (notes);
    return { notes.begin(), notes.begin() + count };
}

// Every field the display draws, bit for bit, and the order.
::testing::AssertionResult sameNotes (const std::vector<MPENoteSnapshot::Note>& expected,
                                      const std::vector<MPENoteSnapshot::Note>& shown)
{
    if (expected.size() != shown.size())
        return ::testing::AssertionFailure() << expected.size() << " notes playing, " << shown.size() << " shown";
    for (size_t i = 0; i < expected.size(); ++i)
    {
        const auto& e = expected[i];
        const auto& s = shown[i];
        if (e.channel != s.channel || e.noteNumber != s.noteNumber || e.bend != s.bend || e.pressure != s.pressure
            || e.timbre != s.timbre)
            return ::testing::AssertionFailure()
                << "note " << i << ": playing ch " << e.channel << " key " << e.noteNumber << " bend " << e.bend
                << " pressure " << e.pressure << " timbre " << e.timbre << ", shown ch " << s.channel << " key "
                << s.noteNumber << " bend " << s.bend << " pressure " << s.pressure << " timbre " << s.timbre;
        if (i > 0 && (juce::int32) (s.order - shown[i - 1].order) <= 0)
            return ::testing::AssertionFailure() << "note " << i << " is out of order";
    }
    return ::testing::AssertionSuccess();
}

// Any MIDI a host or a controller may send, with wild values among it.
juce::MidiMessage randomMessage (juce::Random& random)
{
    const int channel = 1 + random.nextInt (16);
    const int key = random.nextBool() ? 48 + random.nextInt (8) : random.nextInt (128); // keys struck again, and any
    const auto value7 = (juce::uint8) random.nextInt (128);
    switch (random.nextInt (14))
    {
        case 0: case 1: case 2: return juce::MidiMessage::noteOn (channel, key, (juce::uint8) juce::jmax (1, (int) value7));
        case 3: case 4: return juce::MidiMessage::noteOff (channel, key, value7);
        case 5: return juce::MidiMessage::noteOn (channel, key, (juce::uint8) 0); // a note-off by velocity 0
        case 6: return juce::MidiMessage::pitchWheel (channel, random.nextInt (16384));
        case 7: return juce::MidiMessage::channelPressureChange (channel, value7);
        case 8: return juce::MidiMessage::controllerEvent (channel, 74, value7);
        case 9: return juce::MidiMessage::controllerEvent (channel, random.nextBool() ? 70 : 102, value7);
        case 10: return juce::MidiMessage::controllerEvent (channel, random.nextBool() ? 64 : 66, random.nextBool() ? 127 : 0);
        case 11: return juce::MidiMessage::aftertouchChange (channel, key, value7);
        case 12: return random.nextInt (8) == 0 ? juce::MidiMessage::allNotesOff (channel) : juce::MidiMessage::allControllersOff (channel);
        default: return juce::MidiMessage::controllerEvent (channel, 106, value7);
    }
}
} // namespace

// After every message of a long hostile stream, in each play mode, the copy
// shows exactly the notes the instrument plays, with their bend, pressure and
// timbre as the display draws them, in the instrument's own order.
TEST (MPENoteSnapshotTest, ShowsWhatTheInstrumentPlaysAfterEveryMessage)
{
    struct Case
    {
        const char* what;
        bool mpe, poly;
    };
    const Case cases[] = { { "legacy, poly", false, true }, { "legacy, mono", false, false },
                           { "MPE zone, poly", true, true }, { "MPE zone, mono", true, false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        QL_MPEInstrument instrument;
        instrument.poly = c.poly;
        if (c.mpe)
        {
            juce::MPEZoneLayout layout;
            layout.setLowerZone (15, 48, 2);
            instrument.setZoneLayout (layout);
        }
        else
        {
            instrument.enableLegacyMode (24, juce::Range<int> (1, 17));
        }
        instrument.prepareNoteStorage();
        ASSERT_TRUE (sameNotes ({}, published (instrument)));

        juce::Random random (c.mpe * 2 + c.poly + 11);
        for (int i = 0; i < 6000; ++i)
        {
            const auto message = randomMessage (random);
            // Past a keyboard of held notes the display shows no more (the
            // next test); the pedals here would hold that many before long.
            if (instrument.getNumPlayingNotes() >= MPENoteSnapshot::numSlots - 8)
            {
                instrument.releaseAllNotes();
                instrument.prepareNoteStorage();
            }
            instrument.processNextMidiEvent (message);
            if (i % 1500 == 1499)
            {
                // What the synth does when the bend range or the mode changes.
                if (c.mpe)
                    instrument.releaseAllNotes();
                else
                    instrument.setLegacyModePitchbendRange (2 + random.nextInt (20));
                instrument.prepareNoteStorage();
            }
            ASSERT_TRUE (sameNotes (notesOf (instrument), published (instrument))) << "after message " << i << ": "
                                                                                  << message.getDescription();
        }
    }
}

TEST (MPENoteSnapshotTest, ShowsAKeyboardOfNotesAndTakesTheNextAtItsNextChange)
{
    QL_MPEInstrument instrument;
    instrument.enableLegacyMode (2, juce::Range<int> (1, 17));
    instrument.prepareNoteStorage();
    for (int key = 0; key < 128; ++key)
        instrument.noteOn (1 + key % 15, key, juce::MPEValue::from7BitInt (90));
    EXPECT_EQ (published (instrument).size(), 128u);

    // One note more than there are slots: it stays off the display ...
    instrument.noteOn (16, 60, juce::MPEValue::from7BitInt (90));
    EXPECT_EQ (published (instrument).size(), 128u);
    // ... until a slot comes free and the note changes.
    instrument.noteOff (1, 0, juce::MPEValue::from7BitInt (0));
    EXPECT_EQ (published (instrument).size(), 127u);
    instrument.pressure (16, juce::MPEValue::fromUnsignedFloat (0.75f));
    const auto shown = published (instrument);
    ASSERT_EQ (shown.size(), 128u);
    EXPECT_EQ (shown.back().channel, 16);
    EXPECT_EQ (shown.back().noteNumber, 60);
    EXPECT_EQ (shown.back().pressure, juce::MPEValue::fromUnsignedFloat (0.75f).asUnsignedFloat());

    instrument.releaseAllNotes();
    EXPECT_TRUE (published (instrument).empty());
}

// Publishing runs on the audio thread: it neither allocates nor waits.
TEST (MPENoteSnapshotTest, PublishingNeitherAllocatesNorWaits)
{
    QL_MPEInstrument instrument;
    juce::MPEZoneLayout layout;
    layout.setLowerZone (15, 48, 2);
    instrument.setZoneLayout (layout);
    instrument.prepareNoteStorage();
    juce::Random random (3);
    std::vector<juce::MidiMessage> messages;
    for (int i = 0; i < 4000; ++i)
        messages.push_back (randomMessage (random));

    // Within a keyboard of held notes, which the instrument holds without
    // allocating (the pedals would hold more before long).
    kova::test::ScopedAllocationCounter counter;
    for (const auto& message : messages)
        if (! message.isNoteOn() || instrument.getNumPlayingNotes() < QL_MPEInstrument::maxHeldNotes)
            instrument.processNextMidiEvent (message);
    EXPECT_EQ (counter.getAllocations(), 0u);
    EXPECT_EQ (counter.getDeallocations(), 0u);
    EXPECT_EQ (counter.getLockWaits(), 0u);
}

namespace
{
// What a note struck alone on its channel shows: its pressure, bend and
// timbre follow from its key, so a note read half old and half new is seen.
struct KeyedValues
{
    static int channelOf (int key) { return 1 + key % 15; }
    static juce::MPEValue pressure (int key) { return juce::MPEValue::from7BitInt (key); }
    static juce::MPEValue bend (int key) { return juce::MPEValue::from14BitInt (key * 128 + 5); }
    static juce::MPEValue timbre (int key) { return juce::MPEValue::from7BitInt (127 - key); }
};
} // namespace

// An audio-like thread plays the instrument while another reads the copy:
// every note read is whole (all its values from one change) and the last
// read after the player stops shows exactly what it left playing.
TEST (MPENoteSnapshotTest, AReaderOnAnotherThreadSeesWholeNotesAndTheLastChange)
{
    QL_MPEInstrument instrument;
    instrument.enableLegacyMode (24, juce::Range<int> (1, 17));
    instrument.prepareNoteStorage();

    // The values each key is struck with, as published, from a quiet instrument.
    std::vector<MPENoteSnapshot::Note> expected (128);
    {
        QL_MPEInstrument reference;
        reference.enableLegacyMode (24, juce::Range<int> (1, 17));
        for (int key = 0; key < 128; ++key)
        {
            const int channel = KeyedValues::channelOf (key);
            reference.pitchbend (channel, KeyedValues::bend (key));
            reference.pressure (channel, KeyedValues::pressure (key));
            reference.timbre (channel, KeyedValues::timbre (key));
            reference.noteOn (channel, key, juce::MPEValue::from7BitInt (100));
            const auto shown = published (reference);
            ASSERT_EQ (shown.size(), 1u);
            expected[(size_t) key] = shown[0];
            reference.noteOff (channel, key, juce::MPEValue::from7BitInt (0));
        }
    }

    constexpr int rounds = 20000;
    std::atomic<bool> done { false };
    std::thread player ([&]
    {
        // Keys held on channels 1 to 15, at most five at a time, each struck
        // alone on its channel; on channel 16 one held note is bent and pressed.
        std::vector<int> held;
        instrument.noteOn (16, 100, juce::MPEValue::from7BitInt (64));
        for (int round = 0; round < rounds; ++round)
        {
            const int key = (round * 37) % 128;
            const int channel = KeyedValues::channelOf (key);
            bool channelBusy = false;
            for (int k : held)
                channelBusy = channelBusy || KeyedValues::channelOf (k) == channel;
            if (! channelBusy)
            {
                instrument.pitchbend (channel, KeyedValues::bend (key));
                instrument.pressure (channel, KeyedValues::pressure (key));
                instrument.timbre (channel, KeyedValues::timbre (key));
                instrument.noteOn (channel, key, juce::MPEValue::from7BitInt (100));
                held.push_back (key);
            }
            if (held.size() > 5 || (channelBusy && ! held.empty()))
            {
                instrument.noteOff (KeyedValues::channelOf (held.front()), held.front(), juce::MPEValue::from7BitInt (0));
                held.erase (held.begin());
            }
            instrument.pressure (16, juce::MPEValue::from7BitInt (round % 128));
            instrument.pitchbend (16, juce::MPEValue::from14BitInt ((round * 97) % 16384));
        }
        for (int k : held)
            instrument.noteOff (KeyedValues::channelOf (k), k, juce::MPEValue::from7BitInt (0));
        instrument.pressure (16, juce::MPEValue::from7BitInt (77));
        instrument.pitchbend (16, juce::MPEValue::from14BitInt (12000));
        done = true;
    });

    int reads = 0, notesSeen = 0, torn = 0, strays = 0;
    while (! done.load() || reads == 0)
    {
        for (const auto& note : published (instrument))
        {
            ++notesSeen;
            if (note.channel == 16)
            {
                strays += note.noteNumber == 100 && note.pressure >= 0.0f && note.pressure <= 1.0f
                                  && std::abs (note.bend) <= 24.0f ? 0 : 1;
                continue;
            }
            const auto& e = expected[(size_t) juce::jlimit (0, 127, note.noteNumber)];
            torn += note.channel == e.channel && note.bend == e.bend && note.pressure == e.pressure
                            && note.timbre == e.timbre ? 0 : 1;
        }
        ++reads;
    }
    player.join();

    EXPECT_EQ (torn, 0) << "of " << notesSeen << " notes in " << reads << " reads";
    EXPECT_EQ (strays, 0);
    const auto last = published (instrument);
    ASSERT_EQ (last.size(), 1u) << "only the note on channel 16 still plays";
    EXPECT_EQ (last[0].noteNumber, 100);
    EXPECT_EQ (last[0].pressure, juce::MPEValue::from7BitInt (77).asUnsignedFloat());
    EXPECT_FLOAT_EQ (last[0].bend, 24.0f * juce::MPEValue::from14BitInt (12000).asSignedFloat());
}
