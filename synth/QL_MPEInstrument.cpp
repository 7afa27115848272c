#include "synth/QL_MPEInstrument.h"

namespace
{
// The note list is private to juce::MPEInstrument; an explicit instantiation
// may name a private member, which is the one way to reach it.
struct NoteListTag
{
    using Member = juce::Array<juce::MPENote> juce::MPEInstrument::*;
    friend Member noteListMember (NoteListTag);
};

template <typename Tag, typename Tag::Member member>
struct NoteListAccess
{
    friend typename Tag::Member noteListMember (Tag) { return member; }
};

template struct NoteListAccess<NoteListTag, &juce::MPEInstrument::notes>;

bool isPlaceholder (const juce::MPENote& note)
{
    return note.midiChannel == 0;
}
} // namespace

QL_MPEInstrument::QL_MPEInstrument()
{
    addListener (&noteSnapshot);
    // Room for exactly every key, which the stack never shrinks below.
    for (int i = 0; i < maxHeldNotes; ++i)
        monoStack.add ({});
    monoStack.minimiseStorageOverheads();
    monoStack.clearQuick();
    prepareNoteStorage();
}

QL_MPEInstrument::~QL_MPEInstrument()
{
    removeListener (&noteSnapshot);
}

void QL_MPEInstrument::prepareNoteStorage()
{
    auto& notes = this->*noteListMember (NoteListTag {});
    // Exactly 2 × maxHeldNotes of capacity with at least maxHeldNotes
    // entries: a removal never finds the list under half full.
    juce::Array<juce::MPENote> real;
    for (const auto& note : notes)
        if (! isPlaceholder (note))
            real.add (note);
    notes.clearQuick();
    for (int i = 0; i < 2 * maxHeldNotes; ++i)
        notes.add (juce::MPENote());
    notes.minimiseStorageOverheads();
    notes.removeLast (maxHeldNotes);
    for (int i = 0; i < juce::jmin (real.size(), maxHeldNotes); ++i)
        notes.add (real.getReference (i));
}

int QL_MPEInstrument::getNumPlayingNotes() const noexcept
{
    int count = 0;
    const auto& notes = this->*noteListMember (NoteListTag {});
    for (const auto& note : notes)
        count += isPlaceholder (note) ? 0 : 1;
    return count;
}

void QL_MPEInstrument::noteOn (int midiChannel, int midiNoteNumber, juce::MPEValue velocity)
{
    juce::MPEInstrument::noteOn (midiChannel, midiNoteNumber, velocity);
    if (poly.load())
        return;

    for (const auto& key : monoStack)
        if (key.note == midiNoteNumber)
            return;
    if (monoStack.size() < maxHeldNotes)
        monoStack.add ({ midiNoteNumber, velocity.asUnsignedFloat() });
}

void QL_MPEInstrument::noteOff (int midiChannel, int midiNoteNumber, juce::MPEValue velocity)
{
    juce::MPEInstrument::noteOff (midiChannel, midiNoteNumber, velocity);
    if (poly.load())
        return;

    for (int i = monoStack.size(); --i >= 0;)
    {
        if (monoStack.getReference (i).note != midiNoteNumber)
            continue;

        const bool wasNewest = i == monoStack.size() - 1;
        monoStack.remove (i);
        if (! wasNewest)
            return;

        if (monoStack.isEmpty())
        {
            releaseEveryNote();
        }
        else
        {
            const auto& previous = monoStack.getReference (monoStack.size() - 1);
            juce::MPEInstrument::noteOn (midiChannel, previous.note,
                                         juce::MPEValue::from7BitInt ((int) (previous.velocity * 127.0f)));
        }
        return;
    }
}

// releaseAllNotes without emptying the list: "all notes off" releases every
// note of a legacy channel, or of a zone on its master channel, held by the
// pedal or not, one at a time.
void QL_MPEInstrument::releaseEveryNote()
{
    for (int channel = 1; channel <= 16; ++channel)
        juce::MPEInstrument::processNextMidiEvent (juce::MidiMessage::allNotesOff (channel));
}
