#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>

// Carries notes between a processor's on-screen keyboard state and its audio
// thread without either side taking the other's lock: keys played on the
// keyboard (or the XY pad) reach the next block at its first sample, and the
// notes the host plays light their keys. JUCE's own merge takes the state's
// lock in every block, which an editor pressing keys holds.
class KeyboardStateBridge : private juce::MidiKeyboardState::Listener
{
public:
    explicit KeyboardStateBridge (juce::MidiKeyboardState& keyboardState);
    ~KeyboardStateBridge() override;

    // Audio thread: notes the host's events for the display, then adds the
    // keys played since the last block, at sample 0. Waits for nothing and
    // allocates nothing of its own.
    void processNextMidiBuffer (juce::MidiBuffer& midi);

    // Message thread: shows the host's notes in the keyboard state (its
    // listeners hear of them here rather than on the audio thread).
    void showHostNotes();

    // Whether keys played wait for the next block. Audio thread.
    bool hasPendingKeys() const { return fifo.getNumReady() > 0; }

    // While no block runs: forgets the host's notes and keys not yet played.
    void reset();

    // Keys that can wait for the next block; more are dropped.
    static constexpr int capacity = 512;

private:
    void handleNoteOn (juce::MidiKeyboardState*, int midiChannel, int midiNoteNumber, float velocity) override;
    void handleNoteOff (juce::MidiKeyboardState*, int midiChannel, int midiNoteNumber, float velocity) override;
    void push (const juce::MidiMessage& message);
    void noteHostEvent (const juce::uint8* data, int numBytes) noexcept;

    juce::MidiKeyboardState& state;

    // Keys played, one producer at a time (the state calls its listeners
    // under its own lock), read by the audio thread.
    juce::AbstractFifo fifo { capacity };
    std::array<std::array<juce::uint8, 3>, capacity> pending {};

    // Per note, the channels the host holds it on (written by the audio
    // thread), and what the state was last shown of them.
    std::array<std::atomic<juce::uint16>, 128> hostNotes {};
    std::array<std::atomic<juce::uint8>, 128> hostVelocities {};
    std::array<juce::uint16, 128> shownHostNotes {};
    // The thread showing host notes: the state's calls back to this listener
    // from there are not keys played.
    std::atomic<juce::Thread::ThreadID> showingThread { nullptr };
    juce::MidiBuffer hostNoteEvents;
};
