#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>

namespace juce { class MidiInput; }

// One learnt MIDI trigger of a parameter: a note or controller (from one
// source, or from any when the device is empty) that sets the parameter.
class MidiMapEntry
{
public:
    MidiMapEntry() = default;
    MidiMapEntry (const juce::MidiMessage& message, const juce::String& sourceName);
    MidiMapEntry (const juce::MidiMessage& message, const juce::MidiInput* source);

    // Note triggers fire for note-on and note-off of their note; other
    // messages compare their first two bytes (all bytes when exact).
    bool matches (const juce::MidiMessage& other, bool exact) const;
    bool isSameMapping (const MidiMapEntry& other) const;

    // The "mapEntry" record of the stored MIDI map, and back. A record of an
    // unknown type keeps the default message, which matches nothing.
    juce::ValueTree toValueTree() const;
    static MidiMapEntry fromValueTree (const juce::ValueTree& tree);

    static bool isNote (const juce::MidiMessage& m) { return m.isNoteOnOrOff(); }

    juce::String device;
    juce::MidiMessage message;
    int deviceMode = 0;
    float value = 0.0f;
    float lastValue = -1.0f;
    bool fine = false;
    float scale = 1.0f;

private:
    static float valueOf (const juce::MidiMessage& message);
};
