/*
 * Drives a float FIFO from one thread and then from two, using ramps of consecutive numbers so
 * that a lost, repeated or reordered value shows up as a wrong number. A write returns how many
 * values it stored, and one slot of the storage stays free, so a queue of size n holds at most n -
 * 1. The single-threaded cases fix which values survive an overflow, how reads wrap and which ring
 * targets are refused. The threaded cases pair one writing thread with one reading thread, the
 * test's own, and check order as the values come out.
 */
#include <gtest/gtest.h>

#include "framework/LockFreeQueue.h"

#include <atomic>
#include <chrono>
#include <numeric>
#include <thread>

namespace
{
// Values rise by 1 from start, so a stored value tells its position in the offer. Floats hold
// whole numbers exactly up to 2^24, far above what is used here.
std::vector<float> ramp (int count, float start = 0.0f)
{
    std::vector<float> values ((size_t) count);
    std::iota (values.begin(), values.end(), start);
    return values;
}

// Sizes the result by the ready count before reading, so it empties the queue provided no other
// thread writes in between.
std::vector<float> readAll (LockFreeQueue& queue)
{
    std::vector<float> out ((size_t) queue.getNumReady());
    queue.read (out.data(), (int) out.size());
    return out;
}
} // namespace

TEST (LockFreeQueue, OverflowKeepsTheNewestValuesThatFit)
{
    LockFreeQueue queue;
    const auto values = ramp (5000);
    // The default size leaves room for 999 values. An offer larger than that is first cut to its
    // newest 999, so 5000 values lose the first 4001 (0 to 4000) and 4001 to 4999 remain.
    queue.write (values.data(), 5000);

    const auto stored = readAll (queue);
    ASSERT_EQ (stored.size(), 999u);
    EXPECT_EQ (stored.front(), 4001.0f);
    EXPECT_EQ (stored.back(), 4999.0f);
}

TEST (LockFreeQueue, AFullQueueDropsTheNewestOfTheOffer)
{
    LockFreeQueue queue;
    const auto old = ramp (500);
    queue.write (old.data(), 500);
    const auto fresh = ramp (600, 1000.0f);
    // With 500 values stored there is room for 999 - 500 = 499 more. The offer of 600 is under the
    // capacity, so its front is kept and its last 101 values are dropped: 1000 to 1498 go in.
    // Values already stored are not overwritten.
    queue.write (fresh.data(), 600);
    EXPECT_EQ (queue.getNumReady(), 999);

    const auto stored = readAll (queue);
    EXPECT_EQ (stored[0], 0.0f);
    EXPECT_EQ (stored[499], 499.0f);
    EXPECT_EQ (stored[500], 1000.0f);
    EXPECT_EQ (stored[998], 1498.0f);
}

TEST (LockFreeQueue, ReadCopiesOnlyWhatIsReadyAcrossTheWrap)
{
    LockFreeQueue queue;
    queue.resize (8);
    const auto first = ramp (6);
    // Six values go in and four come out, leaving 4 and 5. The five that follow bring the queue to
    // 7, the most a size of 8 can hold, so this covers a full queue and a wrapped one together.
    queue.write (first.data(), 6);
    float sink[4];
    queue.read (sink, 4);
    const auto second = ramp (5, 10.0f); // wraps the storage end
    queue.write (second.data(), 5);

    std::vector<float> out (20, -1.0f);
    queue.read (out.data(), 20);
    const std::vector<float> expected { 4, 5, 10, 11, 12, 13, 14 };
    EXPECT_EQ (std::vector<float> (out.begin(), out.begin() + 7), expected);
    EXPECT_EQ (out[7], -1.0f) << "nothing beyond the ready values is touched";
    EXPECT_EQ (queue.getNumReady(), 0);

    // A count of zero or below asks for nothing. No expectation follows, so these calls are here
    // to show that they return without harm.
    queue.read (out.data(), 0);
    queue.read (out.data(), -3);
}

TEST (LockFreeQueue, ReadIntoRingDiscardsTheOldestWhenMoreIsReady)
{
    LockFreeQueue queue;
    const auto values = ramp (300);
    queue.write (values.data(), 300);

    juce::Array<float> ring;
    ring.resize (256);
    // Of 300 ready values a ring of 256 can take the last 256, so 0 to 43 are thrown away and 44
    // lands at the start index. The discarded values leave the queue as well, which is why nothing
    // is ready afterwards.
    EXPECT_EQ (queue.readIntoRing (ring, 0), 256);
    EXPECT_EQ (ring[0], 44.0f);
    EXPECT_EQ (ring[255], 299.0f);
    EXPECT_EQ (queue.getNumReady(), 0);
}

TEST (LockFreeQueue, ReadIntoRingWrapsAtTheRingsEnd)
{
    LockFreeQueue queue;
    const auto values = ramp (10, 1.0f);
    queue.write (values.data(), 10);

    juce::Array<float> ring;
    ring.resize (256);
    // Starting at 250, six values fill slots 250 to 255 and the other four go on at 0 to 3. Slot 4
    // keeps the zero that resize put there, so the read stops at its count.
    EXPECT_EQ (queue.readIntoRing (ring, 250), 10);
    EXPECT_EQ (ring[250], 1.0f);
    EXPECT_EQ (ring[255], 6.0f);
    EXPECT_EQ (ring[0], 7.0f);
    EXPECT_EQ (ring[3], 10.0f);
    EXPECT_EQ (ring[4], 0.0f);
}

TEST (LockFreeQueue, ReadIntoRingRefusesBadTargets)
{
    LockFreeQueue queue;
    const auto values = ramp (10);
    queue.write (values.data(), 10);

    juce::Array<float> ring;
    // An empty ring has no valid start index, and for a ring of 16 the valid ones are 0 to 15.
    // Each refusal returns 0.
    EXPECT_EQ (queue.readIntoRing (ring, 0), 0);
    ring.resize (16);
    EXPECT_EQ (queue.readIntoRing (ring, -1), 0);
    EXPECT_EQ (queue.readIntoRing (ring, 16), 0);
    EXPECT_EQ (queue.getNumReady(), 10) << "a refused read leaves the queue untouched";
}

TEST (LockFreeQueue, ResizeEmptiesTheQueue)
{
    LockFreeQueue queue;
    const auto values = ramp (100);
    queue.write (values.data(), 100);
    queue.resize (256);
    EXPECT_EQ (queue.getNumReady(), 0);
    EXPECT_EQ (queue.getTotalSize(), 256);
    const auto more = ramp (300);
    queue.write (more.data(), 300);
    EXPECT_EQ (queue.getNumReady(), 255);
}

TEST (LockFreeQueue, ProducerAndConsumerThreadsKeepOrder)
{
    LockFreeQueue queue;
    queue.resize (64);
    constexpr int total = 200000;
    std::thread producer ([&]
    {
        float block[16];
        for (int next = 0; next < total;)
        {
            // Waits for room for a whole block, because a write into a fuller queue would drop
            // values and break the sequence. Only this thread adds values, so the room seen here
            // can grow but not shrink before the write. The total of 200000 is a multiple of 16,
            // so the last block ends exactly on it.
            if (queue.getTotalSize() - 1 - queue.getNumReady() < 16)
            {
                std::this_thread::yield();
                continue;
            }
            for (float& v : block)
                v = (float) next++;
            queue.write (block, 16);
        }
    });

    float expected = 0.0f;
    bool ordered = true;
    float buffer[32];
    while (expected < (float) total)
    {
        const int ready = std::min (queue.getNumReady(), 32);
        queue.read (buffer, ready);
        for (int i = 0; i < ready; ++i)
            ordered = ordered && buffer[i] == expected++;
    }
    producer.join();
    EXPECT_TRUE (ordered);
}

// A producer that writes into a queue nobody reads (a closed view) finds it
// full and stops trying; each read gives the room back, and the writes that
// follow land again, in order, newest values kept as before.
TEST (LockFreeQueue, AFullQueueTakesValuesAgainAfterEveryRead)
{
    // Size 2 is the smallest useful case: it holds a single value, so one read empties it and one
    // write fills it.
    for (const int size : { 2, 8, 100 })
    {
        SCOPED_TRACE (size);
        LockFreeQueue queue;
        queue.resize (size);
        float next = 0.0f;
        int kept = 0;
        // Each write offers one value and returns 1 or 0, so kept counts the values that landed.
        // For size 8 that is the first 7 of 24 offers, the values 0 to 6.
        for (int i = 0; i < 3 * size; ++i, next += 1.0f)
            kept += queue.write (&next, 1);
        EXPECT_EQ (kept, size - 1);
        EXPECT_EQ (queue.getNumReady(), size - 1);

        float taken[2] {};
        queue.read (taken, 1);
        EXPECT_EQ (taken[0], 0.0f);
        EXPECT_EQ (queue.write (&next, 1), 1) << "a read made room";
        const float written = next;
        next += 1.0f;
        EXPECT_EQ (queue.write (&next, 1), 0);

        const auto rest = readAll (queue);
        ASSERT_EQ ((int) rest.size(), size - 1);
        EXPECT_EQ (rest.back(), written);
        const auto more = ramp (3, 500.0f);
        // For size 2 just one of the three values fits and it must be 502. The larger sizes take
        // all three, and 502 is again the last.
        EXPECT_EQ (queue.write (more.data(), 3), juce::jmin (3, size - 1));
        EXPECT_EQ (readAll (queue).back(), 502.0f) << "the newest of the offer";
    }
}

// The consumer on another thread reads while the producer keeps writing
// into a queue that fills: whatever arrives is in order with nothing lost,
// and values keep arriving after every read up to the end.
TEST (LockFreeQueue, AProducerThatFillsTheQueueKeepsDeliveringToAReader)
{
    LockFreeQueue queue;
    queue.resize (16);
    std::atomic<bool> done { false };
    std::atomic<int> written { 0 };
    std::atomic<int> received { 0 };
    // The producer goes on until the reader has taken many queues' worth, so a
    // busy machine that runs the producer to the end before the reader starts
    // cannot pass off a single full queue as delivery; the time limit only ends a hang.
    std::thread producer ([&]
    {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (60);
        for (unsigned tries = 0; received.load() < 2000; ++tries)
        {
            if ((tries & 4095) == 0 && std::chrono::steady_clock::now() > giveUp)
                break;

            // Counting only what landed keeps the values small and exact.
            const float value = (float) written.load();
            // A refused write adds 0, so the same number is offered again on the next try. That is
            // why the reader can expect an unbroken 0, 1, 2 and so on even though many offers find
            // the queue full.
            written += queue.write (&value, 1);
        }
        done = true;
    });

    float last = -1.0f;
    bool ordered = true;
    float buffer[16];
    // The flag has to be tested before the ready count. Once done reads true the producer has made
    // its last write, so a count of zero then means that nothing is left; in the other order a
    // late value could be missed.
    while (! done.load() || queue.getNumReady() > 0)
    {
        const int ready = std::min (queue.getNumReady(), 16);
        queue.read (buffer, ready);
        for (int i = 0; i < ready; ++i)
        {
            ordered = ordered && buffer[i] == last + 1.0f;
            last = buffer[i];
        }
        received += ready;
    }
    producer.join();
    EXPECT_TRUE (ordered);
    EXPECT_EQ (received.load(), written.load());
    EXPECT_GE (received.load(), 2000);
}
