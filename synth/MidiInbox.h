#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>

// Carries the short MIDI messages the editor makes on the message thread (the
// pitch wheel's bends) to the synth's audio thread, which takes them at the
// start of each block. One producer, one consumer, a fixed capacity; neither
// side waits, locks or allocates.
//
// When the audio thread has not emptied it (no blocks running) and it is full,
// a new message pushes out the oldest one: what the user hears when blocks
// resume is the controls' latest positions, not a stale stretch of them.
class MidiInbox
{
public:
    static constexpr int capacity = 256;

    // Message thread. Takes channel messages of one to three bytes; anything
    // else (system exclusive, an empty message) is refused with false.
    bool post (const juce::MidiMessage& message) noexcept;
    bool post (const juce::uint8* data, int numBytes) noexcept;

    // Audio thread: the oldest waiting message's bytes (numBytes 1 to 3);
    // false when none waits.
    bool pop (juce::uint8 (&data)[3], int& numBytes) noexcept;

    int getNumWaiting() const noexcept;
    // Messages pushed out by newer ones since the inbox was made.
    std::uint64_t getNumDropped() const noexcept { return dropped.load(); }

private:
    // Each message packed into one word (its bytes and its length), so a
    // slot is read and written whole, without a torn message.
    std::array<std::atomic<std::uint32_t>, capacity> slots {};
    // Counts of messages written and taken; the consumer advances the read
    // count only with a compare-exchange, because a producer that finds the
    // inbox full advances it too, to push out the oldest.
    std::atomic<std::uint64_t> writeCount { 0 }, readCount { 0 }, dropped { 0 };
};
