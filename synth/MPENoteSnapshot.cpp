#include "synth/MPENoteSnapshot.h"

#include <algorithm>

MPENoteSnapshot::MPENoteSnapshot()
{
    slotOfKey.fill (-1);
    keyOfSlot.fill (-1);
}

int MPENoteSnapshot::keyOf (const juce::MPENote& note) noexcept
{
    const int channel = note.midiChannel, key = note.initialNote;
    if (channel < 1 || channel > 16 || key < 0 || key > 127)
        return -1;
    return (channel - 1) * 128 + key;
}

void MPENoteSnapshot::write (int slot, const juce::MPENote& note, juce::uint32 order, bool on) noexcept
{
    Slot value;
    value.on = on;
    value.note.channel = note.midiChannel;
    value.note.noteNumber = note.initialNote;
    value.note.bend = (float) note.totalPitchbendInSemitones;
    value.note.pressure = note.pressure.asUnsignedFloat();
    value.note.timbre = note.timbre.asUnsignedFloat();
    value.note.order = order;
    orderOfSlot[(size_t) slot] = order;
    // One writer (the thread that plays the instrument): never dropped.
    slots[(size_t) slot].write (value);
}

void MPENoteSnapshot::show (const juce::MPENote& note) noexcept
{
    const int key = keyOf (note);
    if (key < 0 || note.keyState == juce::MPENote::off)
        return;
    if (const int slot = slotOfKey[(size_t) key]; slot >= 0)
    {
        write (slot, note, orderOfSlot[(size_t) slot], true);
        return;
    }
    // A note that found every slot taken when it started takes one at its
    // next change, should one have come free.
    for (int slot = 0; slot < numSlots; ++slot)
        if (keyOfSlot[(size_t) slot] < 0)
        {
            keyOfSlot[(size_t) slot] = (juce::int16) key;
            slotOfKey[(size_t) key] = (juce::int16) slot;
            write (slot, note, nextOrder++, true);
            if (slot >= slotsInUse.load (std::memory_order_relaxed))
                slotsInUse.store (slot + 1, std::memory_order_release);
            return;
        }
}

void MPENoteSnapshot::noteAdded (juce::MPENote note)
{
    // A key struck again is a new note: it goes after the notes already playing.
    if (const int key = keyOf (note); key >= 0 && slotOfKey[(size_t) key] >= 0)
        write (slotOfKey[(size_t) key], note, nextOrder++, true);
    else
        show (note);
}

void MPENoteSnapshot::notePressureChanged (juce::MPENote note) { show (note); }
void MPENoteSnapshot::notePitchbendChanged (juce::MPENote note) { show (note); }
void MPENoteSnapshot::noteTimbreChanged (juce::MPENote note) { show (note); }

void MPENoteSnapshot::noteReleased (juce::MPENote note)
{
    const int key = keyOf (note);
    if (key < 0)
        return;
    const int slot = slotOfKey[(size_t) key];
    if (slot < 0)
        return;
    write (slot, note, 0, false);
    slotOfKey[(size_t) key] = -1;
    keyOfSlot[(size_t) slot] = -1;
}

int MPENoteSnapshot::read (Notes& notes) const noexcept
{
    // A slot the writer keeps rewriting while it is read (or whose writer was
    // interrupted halfway) is left out of this one read.
    int count = 0;
    const int end = slotsInUse.load (std::memory_order_acquire);
    for (int i = 0; i < end; ++i)
        if (Slot slot; slots[(size_t) i].read (slot) && slot.on)
            notes[(size_t) count++] = slot.note;
    // The count of starts may wrap in a long session: compared as a difference.
    std::sort (notes.begin(), notes.begin() + count,
               [] (const Note& a, const Note& b) { return (juce::int32) (a.order - b.order) < 0; });
    return count;
}
