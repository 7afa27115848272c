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
    auto& s = slots[(size_t) slot];
    const auto sequence = s.sequence.load (std::memory_order_relaxed);
    s.sequence.store (sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);
    s.on.store (on, std::memory_order_relaxed);
    s.channel.store (note.midiChannel, std::memory_order_relaxed);
    s.noteNumber.store (note.initialNote, std::memory_order_relaxed);
    s.bend.store ((float) note.totalPitchbendInSemitones, std::memory_order_relaxed);
    s.pressure.store (note.pressure.asUnsignedFloat(), std::memory_order_relaxed);
    s.timbre.store (note.timbre.asUnsignedFloat(), std::memory_order_relaxed);
    s.order.store (order, std::memory_order_relaxed);
    s.sequence.store (sequence + 2, std::memory_order_release);
}

void MPENoteSnapshot::show (const juce::MPENote& note) noexcept
{
    const int key = keyOf (note);
    if (key < 0 || note.keyState == juce::MPENote::off)
        return;
    if (const int slot = slotOfKey[(size_t) key]; slot >= 0)
    {
        write (slot, note, slots[(size_t) slot].order.load (std::memory_order_relaxed), true);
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
    // A write takes a few nanoseconds: a slot still changing after this many
    // tries is being rewritten as fast as it is read, or its writer was
    // interrupted halfway.
    constexpr int maxTries = 64;
    int count = 0;
    const int end = slotsInUse.load (std::memory_order_acquire);
    for (int i = 0; i < end; ++i)
    {
        const auto& s = slots[(size_t) i];
        for (int attempt = 0; attempt < maxTries; ++attempt)
        {
            const auto before = s.sequence.load (std::memory_order_acquire);
            if ((before & 1) != 0)
                continue;
            const bool on = s.on.load (std::memory_order_relaxed);
            Note note;
            note.channel = s.channel.load (std::memory_order_relaxed);
            note.noteNumber = s.noteNumber.load (std::memory_order_relaxed);
            note.bend = s.bend.load (std::memory_order_relaxed);
            note.pressure = s.pressure.load (std::memory_order_relaxed);
            note.timbre = s.timbre.load (std::memory_order_relaxed);
            note.order = s.order.load (std::memory_order_relaxed);
            std::atomic_thread_fence (std::memory_order_acquire);
            if (s.sequence.load (std::memory_order_relaxed) != before)
                continue;
            if (on)
                notes[(size_t) count++] = note;
            break;
        }
    }
    // The count of starts may wrap in a long session: compared as a difference.
    std::sort (notes.begin(), notes.begin() + count,
               [] (const Note& a, const Note& b) { return (juce::int32) (a.order - b.order) < 0; });
    return count;
}
