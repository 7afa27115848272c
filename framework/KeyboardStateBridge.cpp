/*
 * Carries notes both ways between a juce::MidiKeyboardState and the MIDI stream. Keys pressed on
 * the keyboard arrive as listener callbacks, wait in a fifo and join the next processed buffer.
 * Notes in that buffer are kept as one atomic channel mask per note, which showHostNotes()
 * compares with what it last showed and plays into the keyboard state.
 */
#include "framework/KeyboardStateBridge.h"

KeyboardStateBridge::KeyboardStateBridge (juce::MidiKeyboardState& keyboardState)
    : state (keyboardState)
{
    hostNoteEvents.ensureSize (4096);
    state.addListener (this);
}

KeyboardStateBridge::~KeyboardStateBridge()
{
    state.removeListener (this);
}

void KeyboardStateBridge::handleNoteOn (juce::MidiKeyboardState*, int midiChannel, int midiNoteNumber, float velocity)
{
    // Notes that showHostNotes() is playing call back on its own thread; queued, they would return
    // to the stream as new key presses.
    if (showingThread.load() != juce::Thread::getCurrentThreadId())
        push (juce::MidiMessage::noteOn (midiChannel, midiNoteNumber, velocity));
}

void KeyboardStateBridge::handleNoteOff (juce::MidiKeyboardState*, int midiChannel, int midiNoteNumber, float velocity)
{
    if (showingThread.load() != juce::Thread::getCurrentThreadId())
        push (juce::MidiMessage::noteOff (midiChannel, midiNoteNumber, velocity));
}

void KeyboardStateBridge::push (const juce::MidiMessage& message)
{
    // With the fifo full the scope covers no slot, and the message is dropped.
    const auto scope = fifo.write (1);
    scope.forEach ([&] (int index)
    {
        auto& slot = pending[(size_t) index];
        std::copy_n (message.getRawData(), juce::jmin ((int) slot.size(), message.getRawDataSize()), slot.begin());
    });
}

// Example: 92 3c 64 (hex) sets bit 0x0004 of note 60 and stores velocity 100. A note-on with
// velocity 0 clears the bit.
void KeyboardStateBridge::noteHostEvent (const juce::uint8* data, int numBytes) noexcept
{
    if (numBytes < 3)
        return;
    const int kind = data[0] & 0xf0;
    const auto channelBit = (juce::uint16) (1u << (data[0] & 0x0f));
    const int note = data[1] & 0x7f;
    if (kind == 0x90 && data[2] != 0)
    {
        // Stored before the mask's release, so a reader that acquires the bit also sees this
        // velocity.
        hostVelocities[(size_t) note].store (data[2], std::memory_order_relaxed);
        hostNotes[(size_t) note].fetch_or (channelBit, std::memory_order_release);
    }
    else if (kind == 0x80 || kind == 0x90)
    {
        hostNotes[(size_t) note].fetch_and ((juce::uint16) ~channelBit, std::memory_order_release);
    }
    else if (kind == 0xb0 && data[1] == 123) // all notes off
    {
        for (auto& channels : hostNotes)
            channels.fetch_and ((juce::uint16) ~channelBit, std::memory_order_release);
    }
}

void KeyboardStateBridge::processNextMidiBuffer (juce::MidiBuffer& midi)
{
    // Read before the waiting keys are added, so those never count as host notes.
    for (const auto event : midi)
        noteHostEvent (event.data, event.numBytes);

    // Nearly every block: no key waits, and no read is opened.
    const int ready = fifo.getNumReady();
    if (ready == 0)
        return;
    const auto scope = fifo.read (ready);
    scope.forEach ([&] (int index)
    {
        midi.addEvent (pending[(size_t) index].data(), (int) pending[(size_t) index].size(), 0);
    });
}

void KeyboardStateBridge::showHostNotes()
{
    hostNoteEvents.clear();
    for (int note = 0; note < 128; ++note)
    {
        const auto now = hostNotes[(size_t) note].load (std::memory_order_acquire);
        // Shown 0x0001 and now 0x0005 give 0x0004: one note-on, for channel 3.
        const auto changed = (juce::uint16) (now ^ shownHostNotes[(size_t) note]);
        if (changed == 0)
            continue;
        // At least 1, since a note-on with velocity 0 means note-off.
        const auto velocity = juce::jmax ((juce::uint8) 1, hostVelocities[(size_t) note].load (std::memory_order_relaxed));
        for (int channel = 0; channel < 16; ++channel)
            if ((changed & (1u << channel)) != 0)
                hostNoteEvents.addEvent ((now & (1u << channel)) != 0 ? juce::MidiMessage::noteOn (channel + 1, note, velocity)
                                                                      : juce::MidiMessage::noteOff (channel + 1, note),
                                         0);
        shownHostNotes[(size_t) note] = now;
    }

    // Under the state's lock, which also empties the copy of the keys it
    // keeps for JUCE's own merge (unused here).
    showingThread = juce::Thread::getCurrentThreadId();
    state.processNextMidiBuffer (hostNoteEvents, 0, 1, false);
    showingThread = nullptr;
}

void KeyboardStateBridge::reset()
{
    // Discards waiting keys as the fifo's reader, so it must not overlap processNextMidiBuffer().
    // The shown masks stay, letting the next showHostNotes() release the keys still lit.
    fifo.finishedRead (fifo.getNumReady());
    for (auto& channels : hostNotes)
        channels.store (0);
}
