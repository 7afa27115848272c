#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "framework/SeqlockSnapshot.h"

#include <array>
#include <atomic>

// The playing notes of an MPE instrument, as a view on another thread may
// read them. JUCE's instrument keeps its notes in an array that the audio
// thread appends to and closes up while it plays, which no other thread may
// read. This copy listens to the instrument and is written as each change is
// reported (on the thread that plays the instrument, under the instrument's
// lock), into fixed slots, without allocating. Each slot is a sequence lock
// (SeqlockSnapshot): a reader never sees half of one change, and neither
// side ever waits for the other.
class MPENoteSnapshot : public juce::MPEInstrument::Listener
{
public:
    // Every key of a keyboard; notes beyond that many are not shown.
    static constexpr int numSlots = 128;

    struct Note
    {
        int channel = 0;
        int noteNumber = 0;
        float bend = 0.0f; // the note's total bend, in semitones
        float pressure = 0.0f; // 0 … 1
        float timbre = 0.0f; // 0 … 1
        juce::uint32 order = 0; // counts the notes that started
    };
    using Notes = std::array<Note, numSlots>;

    MPENoteSnapshot();

    // Any thread: the notes playing now, in the order they started (the
    // order of the instrument's own list), copied into notes; returns how
    // many. A slot the writer keeps rewriting while it is read is left out of
    // this one read rather than waited for.
    int read (Notes& notes) const noexcept;

    // The instrument's reports (the thread that plays it).
    void noteAdded (juce::MPENote note) override;
    void notePressureChanged (juce::MPENote note) override;
    void notePitchbendChanged (juce::MPENote note) override;
    void noteTimbreChanged (juce::MPENote note) override;
    void noteReleased (juce::MPENote note) override;

private:
    struct Slot
    {
        Note note;
        bool on = false;
    };
    // The note's channel and key as one index, or -1 for one out of range
    // (the instrument's placeholders have no channel).
    static int keyOf (const juce::MPENote& note) noexcept;
    void write (int slot, const juce::MPENote& note, juce::uint32 order, bool on) noexcept;
    // Writes a note already shown into its slot, or gives it a free one.
    void show (const juce::MPENote& note) noexcept;

    std::array<SeqlockSnapshot<Slot>, numSlots> slots;
    // One past the highest slot ever given: readers look no further.
    std::atomic<int> slotsInUse { 0 };

    // Writer only: which slot each channel and key has (-1: none), which key
    // each slot holds, and the next start's count.
    std::array<juce::int16, 16 * 128> slotOfKey;
    std::array<juce::int16, numSlots> keyOfSlot;
    std::array<juce::uint32, numSlots> orderOfSlot {};
    juce::uint32 nextOrder = 0;

    JUCE_DECLARE_NON_COPYABLE (MPENoteSnapshot)
};
