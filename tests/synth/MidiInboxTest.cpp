/*
 * Checks a queue of short MIDI messages by giving each message a running number and reading the
 * numbers back. `numbered` packs the number into a pitch-wheel message, `numberOf` unpacks it from
 * the popped bytes, and `takeAll` drains the queue into a list. Order, loss and duplication then
 * show up as plain integer comparisons, on one thread and with a producer and a consumer running
 * together.
 */
#include <gtest/gtest.h>

#include "synth/MidiInbox.h"

#include <atomic>
#include <thread>
#include <vector>

namespace
{
// A pitch-wheel message carries 18 bits of sequence number: 14 in its value,
// 4 in its channel.
juce::MidiMessage numbered (int sequence)
{
    // Sequence 20000 becomes channel 2 (20000 >> 14 is 1) with value 3616. Numbers repeat from
    // 262144 on, so a test must post fewer than that.
    return juce::MidiMessage::pitchWheel (1 + (sequence >> 14) % 16, sequence & 0x3fff);
}

// The inverse of `numbered`: channel 2 with value 3616 gives 16384 + 3616 = 20000.
int numberOf (const juce::uint8 (&data)[3], int numBytes)
{
    const auto message = juce::MidiMessage (data, numBytes);
    return (message.getChannel() - 1) * 16384 + message.getPitchWheelValue();
}

std::vector<int> takeAll (MidiInbox& inbox)
{
    std::vector<int> taken;
    juce::uint8 data[3];
    int numBytes = 0;
    while (inbox.pop (data, numBytes))
    {
        EXPECT_EQ (numBytes, 3);
        taken.push_back (numberOf (data, numBytes));
    }
    return taken;
}
} // namespace

TEST (MidiInboxTest, ABurstBelowCapacityArrivesWholeAndInOrder)
{
    MidiInbox inbox;
    const int burst = MidiInbox::capacity - 1;
    for (int i = 0; i < burst; ++i)
        ASSERT_TRUE (inbox.post (numbered (i)));
    EXPECT_EQ (inbox.getNumWaiting(), burst);

    const auto taken = takeAll (inbox);
    ASSERT_EQ ((int) taken.size(), burst);
    for (int i = 0; i < burst; ++i)
        EXPECT_EQ (taken[(size_t) i], i);
    EXPECT_EQ (inbox.getNumDropped(), 0u);
    EXPECT_EQ (inbox.getNumWaiting(), 0);

    // Short messages keep their length.
    ASSERT_TRUE (inbox.post (juce::MidiMessage::channelPressureChange (3, 90)));
    juce::uint8 data[3];
    int numBytes = 0;
    ASSERT_TRUE (inbox.pop (data, numBytes));
    ASSERT_EQ (numBytes, 2);
    // Channel pressure is status 0xd0 plus the zero-based channel, so channel 3 gives 0xd2.
    EXPECT_EQ (data[0], 0xd2);
    EXPECT_EQ (data[1], 90);
}

TEST (MidiInboxTest, AFullInboxGivesUpItsOldestMessages)
{
    MidiInbox inbox;
    const int posted = MidiInbox::capacity + 44;
    for (int i = 0; i < posted; ++i)
        ASSERT_TRUE (inbox.post (numbered (i)));
    EXPECT_EQ (inbox.getNumWaiting(), MidiInbox::capacity);
    // Numbers 0 to 43 are pushed out, so 44 is the first one left. A post into a full inbox still
    // returns true.
    EXPECT_EQ (inbox.getNumDropped(), 44u);

    const auto taken = takeAll (inbox);
    ASSERT_EQ ((int) taken.size(), MidiInbox::capacity);
    EXPECT_EQ (taken.front(), 44) << "the oldest went";
    EXPECT_EQ (taken.back(), posted - 1) << "the newest, the control's latest position, stays";
}

TEST (MidiInboxTest, RefusesWhatIsNotAShortChannelMessage)
{
    MidiInbox inbox;
    const juce::uint8 sysex[] = { 0xf0, 0x7e, 0xf7 };
    const juce::uint8 clock[] = { 0xf8 };
    // Both bytes have the top bit clear, so neither can be a status byte.
    const juce::uint8 running[] = { 0x40, 0x7f };
    EXPECT_FALSE (inbox.post (juce::MidiMessage::createSysExMessage (sysex, 3)));
    EXPECT_FALSE (inbox.post (sysex, 3));
    EXPECT_FALSE (inbox.post (clock, 1));
    EXPECT_FALSE (inbox.post (running, 2)) << "a data byte without status";
    EXPECT_FALSE (inbox.post (nullptr, 3));
    EXPECT_FALSE (inbox.post (sysex, 0));
    EXPECT_FALSE (inbox.post (sysex, 4));
    EXPECT_EQ (inbox.getNumWaiting(), 0);
}

// One thread posts while another takes, faster and slower than each other:
// what arrives comes in order, once, and with the dropped ones adds up to
// everything posted.
TEST (MidiInboxTest, ProducerAndConsumerAtOnceLoseNothingButWhatWasPushedOut)
{
    MidiInbox inbox;
    constexpr int total = 200000;
    std::atomic<bool> done { false };
    std::thread producer ([&]
    {
        for (int i = 0; i < total; ++i)
        {
            inbox.post (numbered (i));
            if (i % 1000 == 0)
                std::this_thread::yield();
        }
        done = true;
    });

    int received = 0, last = -1;
    bool ordered = true;
    juce::uint8 data[3];
    int numBytes = 0;
    for (;;)
    {
        // The flag must be read before draining. Read afterwards, it could turn true just after
        // the last empty pop, and messages posted in between would be missed by the loop.
        const bool finished = done.load();
        while (inbox.pop (data, numBytes))
        {
            const int n = numberOf (data, numBytes);
            // Strictly greater rejects repeats as well as reordering, while gaps left by dropped
            // messages are allowed.
            ordered = ordered && n > last;
            last = n;
            ++received;
        }
        if (finished)
            break;
    }
    producer.join();
    received += (int) takeAll (inbox).size();

    EXPECT_TRUE (ordered);
    EXPECT_EQ (last, total - 1);
    EXPECT_EQ ((std::uint64_t) received + inbox.getNumDropped(), (std::uint64_t) total);
}
