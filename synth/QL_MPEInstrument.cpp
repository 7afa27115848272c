#include "synth/QL_MPEInstrument.h"

QL_MPEInstrument::QL_MPEInstrument()
{
    // Every key of a keyboard fits: the stack never grows on the audio thread.
    monoStack.ensureStorageAllocated (128);
}

void QL_MPEInstrument::noteOn (int midiChannel, int midiNoteNumber, juce::MPEValue velocity)
{
    juce::MPEInstrument::noteOn (midiChannel, midiNoteNumber, velocity);
    if (poly.load())
        return;

    for (const auto& key : monoStack)
        if (key.note == midiNoteNumber)
            return;
    if (monoStack.size() < 128)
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
            releaseAllNotes();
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
