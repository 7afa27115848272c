/*
 * Turns a MIDI message into a learnt trigger, compares triggers with messages and with each other,
 * and converts them to and from stored records. The constructors take their value from valueOf,
 * and both public comparisons go through sameTrigger, so they agree on what counts as one trigger.
 * The words typeName gives are the ones fromValueTree tests, so a change to one needs the same
 * change in the other.
 */
#include "framework/MidiMapEntry.h"

#include "services/OutsideInt.h"

#include <juce_audio_devices/juce_audio_devices.h>

// The scale depends on the message type: controllers and programs give 0 to 127, a note-on gives
// its velocity from 0 to 1, and a pitch wheel at its centre, 8192, gives about 0.508.
float MidiMapEntry::valueOf (const juce::MidiMessage& m)
{
    if (m.isController())
        return (float) m.getControllerValue();
    // JUCE does not count a note-on with velocity 0 as a note-on here, so it falls through to 0
    // like a note-off.
    if (m.isNoteOn())
        return m.getFloatVelocity();
    if (m.isProgramChange())
        return (float) m.getProgramChangeNumber();
    if (m.isPitchWheel())
        return (float) m.getPitchWheelValue() / 16129.0f;
    return 0.0f;
}

MidiMapEntry::MidiMapEntry (const juce::MidiMessage& m, const juce::String& sourceName)
    : device (sourceName), message (m), value (valueOf (m))
{
}

MidiMapEntry::MidiMapEntry (const juce::MidiMessage& m, const juce::MidiInput* source)
    : device (source != nullptr ? source->getName() : juce::String()), message (m), value (valueOf (m))
{
    // Controllers resting at the bottom of their travel read as zero.
    if (m.isController() && value <= 3.0f)
        value = 0.0f;
}

namespace
{
bool sameTrigger (const juce::MidiMessage& a, const juce::MidiMessage& b, bool exact)
{
    // Equal sizes are required first, so the memcmp below stays inside both messages.
    if (a.getRawDataSize() != b.getRawDataSize())
        return false;
    // A note's on and off messages differ in their status byte, so notes are compared by channel
    // and number, and velocity is ignored even when exact is set.
    if (a.isNoteOnOrOff() && b.isNoteOnOrOff())
        return a.getChannel() == b.getChannel() && a.getNoteNumber() == b.getNoteNumber();
    // The first two bytes of a controller message are its status with channel and its number, so
    // controller 7 at 10 and at 90 are the same trigger.
    const int bytes = exact ? a.getRawDataSize() : juce::jmin (2, a.getRawDataSize());
    return std::memcmp (a.getRawData(), b.getRawData(), (size_t) bytes) == 0;
}

juce::String typeName (const juce::MidiMessage& m)
{
    if (m.isNoteOnOrOff())     return "NoteOn";
    if (m.isController())      return "Control";
    if (m.isProgramChange())   return "Program";
    if (m.isPitchWheel())      return "PitchWheel";
    return {};
}
} // namespace

bool MidiMapEntry::matches (const juce::MidiMessage& other, bool exact) const
{
    return sameTrigger (message, other, exact);
}

// Not symmetric: an entry without a device covers the same trigger from any source, while an entry
// with one needs an equal name.
bool MidiMapEntry::isSameMapping (const MidiMapEntry& other) const
{
    return sameTrigger (message, other.message, false)
        && (device.isEmpty() || device == other.device);
}

juce::ValueTree MidiMapEntry::toValueTree() const
{
    juce::ValueTree tree ("mapEntry");
    tree.setProperty ("device", device, nullptr);
    tree.setProperty ("type", typeName (message), nullptr);
    tree.setProperty ("channel", message.getChannel(), nullptr);
    tree.setProperty ("number", message.getRawDataSize() > 1 ? (int) message.getRawData()[1] : 0, nullptr);
    tree.setProperty ("midiValueNormalized", (double) value, nullptr);
    tree.setProperty ("deviceMode", deviceMode, nullptr);
    tree.setProperty ("fine", fine, nullptr);
    if (message.isController())
    {
        tree.setProperty ("controllerNumber", message.getControllerNumber(), nullptr);
        tree.setProperty ("controllerValue", message.getControllerValue(), nullptr);
    }
    return tree;
}

MidiMapEntry MidiMapEntry::fromValueTree (const juce::ValueTree& tree)
{
    MidiMapEntry entry;
    entry.device = tree.getProperty ("device").toString();
    // Stored files may be damaged: keep channel and data bytes in range.
    const int channel = OutsideInt::held (tree.getProperty ("channel", 1), 1, 1, 16);
    const int number = OutsideInt::held (tree.getProperty ("number", 0), 0, 0, 127);
    const int controllerValue = OutsideInt::held (tree.getProperty ("controllerValue", 0), 0, 0, 127);
    entry.value = (float) (double) tree.getProperty ("midiValueNormalized", 0.0);
    entry.deviceMode = OutsideInt::held (tree.getProperty ("deviceMode", 0), 0);

    const auto type = tree.getProperty ("type").toString();
    // Each factory call gets data in its legal range. The pitch wheel multiplies by the 16129 that
    // valueOf divided by, so a stored 0.508 comes back close to 8192.
    if (type == "NoteOn")
        entry.message = juce::MidiMessage::noteOn (channel, number, juce::jlimit (0.0f, 1.0f, entry.value));
    else if (type == "Control")
        entry.message = juce::MidiMessage::controllerEvent (channel, number, controllerValue);
    else if (type == "Program")
        entry.message = juce::MidiMessage::programChange (channel, number);
    else if (type == "PitchWheel")
        entry.message = juce::MidiMessage::pitchWheel (channel, juce::jlimit (0, 16383, juce::roundToInt (entry.value * 16129.0f)));
    return entry;
}
