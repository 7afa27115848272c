/*
 * Drives the instrument with raw MIDI messages and compares three views of the result: the number
 * of playing notes, the callbacks counted by a listener, and the heap allocations made meanwhile.
 * The fixture sets the channel mode, prepares the note storage and attaches the listener before a
 * test sends anything. Allocation counters are opened only after that preparation, so they measure
 * playing alone.
 */
#include <gtest/gtest.h>

#include "support/AllocationCounter.h"
#include "synth/QL_MPEInstrument.h"

namespace
{
// Records what the instrument tells the synthesiser.
struct NoteLog : juce::MPEInstrument::Listener
{
    void noteAdded (juce::MPENote) override { ++added; }
    // Releases that arrive with an invalid note are counted apart, so a test can tell them from
    // releases that name a real note.
    void noteReleased (juce::MPENote note) override { ++released; invalidReleased += note.isValid() ? 0 : 1; }
    int added = 0, released = 0, invalidReleased = 0;
};

class QL_MPEInstrumentTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The end of a juce::Range is exclusive, so this covers channels 1 to 16.
        instrument.enableLegacyMode (2, juce::Range<int> (1, 17));
        instrument.prepareNoteStorage();
        instrument.addListener (&log);
    }

    void TearDown() override { instrument.removeListener (&log); }

    void send (const juce::MidiMessage& message) { instrument.processNextMidiEvent (message); }

    QL_MPEInstrument instrument;
    NoteLog log;
};
} // namespace

TEST_F (QL_MPEInstrumentTest, AKeyboardOfHeldNotesComesAndGoesWithoutAllocating)
{
    kova::test::ScopedAllocationCounter counter;
    for (int round = 0; round < 3; ++round)
    {
        // The pedal holds every key of the keyboard, then lets them all go.
        for (int channel = 1; channel <= 16; ++channel)
            send (juce::MidiMessage::controllerEvent (channel, 64, 127));
        // With the pedal already down, each note off leaves its note sounding, so the count climbs
        // to the maximum although no key is held.
        for (int note = 0; note < QL_MPEInstrument::maxHeldNotes; ++note)
        {
            send (juce::MidiMessage::noteOn (1 + note % 16, note, (juce::uint8) 90));
            send (juce::MidiMessage::noteOff (1 + note % 16, note));
        }
        EXPECT_EQ (instrument.getNumPlayingNotes(), QL_MPEInstrument::maxHeldNotes);
        for (int channel = 1; channel <= 16; ++channel)
            send (juce::MidiMessage::controllerEvent (channel, 64, 0));
        EXPECT_EQ (instrument.getNumPlayingNotes(), 0);

        // Chords that come and go, one note at a time.
        for (int note = 40; note < 80; ++note)
        {
            send (juce::MidiMessage::noteOn (1, note, (juce::uint8) 90));
            // From note 43 on, each new note ends the one three below it. After 79 starts and 76
            // ends, 77, 78 and 79 remain.
            if (note >= 43)
                send (juce::MidiMessage::noteOff (1, note - 3));
        }
        EXPECT_EQ (instrument.getNumPlayingNotes(), 3);
        for (int note = 77; note < 80; ++note)
            send (juce::MidiMessage::noteOff (1, note));
    }
    EXPECT_EQ (counter.getAllocations(), 0u);
    EXPECT_EQ (counter.getDeallocations(), 0u);
    // Each round adds 128 pedalled notes and 40 chord notes, 504 over the three rounds.
    EXPECT_EQ (log.added, 3 * (128 + 40));
    EXPECT_EQ (log.released, log.added);
    EXPECT_EQ (log.invalidReleased, 0);
}

TEST_F (QL_MPEInstrumentTest, MoreNotesThanAKeyboardStillPlayAndReleaseAllOfThem)
{
    for (int channel = 1; channel <= 2; ++channel)
        for (int note = 0; note < 128; ++note)
            send (juce::MidiMessage::noteOn (channel, note, (juce::uint8) 90));
    EXPECT_EQ (instrument.getNumPlayingNotes(), 256);

    instrument.releaseAllNotes();
    EXPECT_EQ (instrument.getNumPlayingNotes(), 0);
    // Invalid releases are subtracted, so 256 real notes must have been reported whatever else the
    // listener heard.
    EXPECT_EQ (log.released - log.invalidReleased, 256);

    // Refilled after JUCE emptied the list: the next notes allocate nothing.
    instrument.prepareNoteStorage();
    kova::test::ScopedAllocationCounter counter;
    send (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90));
    send (juce::MidiMessage::noteOff (1, 60));
    EXPECT_EQ (counter.getAllocations(), 0u);
    EXPECT_EQ (instrument.getNumPlayingNotes(), 0);
}

TEST_F (QL_MPEInstrumentTest, MonoPlayReleasesEveryNoteWhenTheLastKeyGoesUp)
{
    instrument.poly = false;
    instrument.prepareNoteStorage();
    send (juce::MidiMessage::controllerEvent (1, 64, 127));
    send (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90));
    send (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90));

    // Counting starts after the note ons, so only the releases have to be free of allocations.
    kova::test::ScopedAllocationCounter counter;
    send (juce::MidiMessage::noteOff (1, 64));
    EXPECT_EQ (instrument.getMonoStack().size(), 1);
    send (juce::MidiMessage::noteOff (1, 60));
    EXPECT_EQ (instrument.getMonoStack().size(), 0);
    EXPECT_EQ (instrument.getNumPlayingNotes(), 0) << "held by the pedal or not";
    EXPECT_EQ (counter.getAllocations(), 0u);
    EXPECT_EQ (counter.getDeallocations(), 0u);
}
