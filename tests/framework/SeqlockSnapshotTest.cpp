#include <gtest/gtest.h>

#include "framework/SeqlockSnapshot.h"
#include "support/AudioLoopThread.h"

#include <array>
#include <chrono>

using kova::test::AudioLoopThread;

namespace
{
// Sixteen copies of one number: a read that mixes two writes shows two numbers.
// The reader goes on until the writers are done and it has read a fair
// number of times itself: on a loaded machine the writers may finish before
// the reader first runs. A minute bounds a reader the writers keep out.
bool keepsReading (bool writersDone, int reads, std::chrono::steady_clock::time_point start)
{
    constexpr int enoughReads = 1000;
    if (reads >= 2000000 || std::chrono::steady_clock::now() - start > std::chrono::minutes (1))
        return false;
    return ! writersDone || reads < enoughReads;
}

struct Words
{
    std::array<std::uint32_t, 16> word {};
    bool whole() const
    {
        for (auto w : word)
            if (w != word[0])
                return false;
        return true;
    }
};
} // namespace

TEST (SeqlockSnapshot, StartsEmptyAndKeepsTheLastWrite)
{
    SeqlockSnapshot<Words> snapshot;
    Words read;
    read.word.fill (9);
    ASSERT_TRUE (snapshot.read (read));
    EXPECT_TRUE (read.whole());
    EXPECT_EQ (read.word[0], 0u);

    Words value;
    value.word.fill (42);
    EXPECT_TRUE (snapshot.write (value));
    ASSERT_TRUE (snapshot.read (read));
    EXPECT_EQ (read.word[15], 42u);
    EXPECT_TRUE (read.whole());
}

// One writer as fast as it can go and a reader: every successful read is
// one write whole, and the numbers read never go back.
TEST (SeqlockSnapshot, ReadsAreWholeWritesWhileAWriterRuns)
{
    SeqlockSnapshot<Words> snapshot;
    std::uint32_t next = 1;
    AudioLoopThread writer ([&]
    {
        Words value;
        value.word.fill (next++);
        snapshot.write (value);
    });

    int reads = 0, mixed = 0, backwards = 0;
    std::uint32_t last = 0;
    const auto start = std::chrono::steady_clock::now();
    while (keepsReading (writer.blocks() >= 200000, reads, start))
    {
        Words read;
        if (! snapshot.read (read))
            continue;
        ++reads;
        mixed += read.whole() ? 0 : 1;
        backwards += read.word[0] < last ? 1 : 0;
        last = read.word[0];
    }
    writer.stop();
    EXPECT_GT (reads, 0);
    EXPECT_EQ (mixed, 0);
    EXPECT_EQ (backwards, 0);

    Words read;
    ASSERT_TRUE (snapshot.read (read));
    EXPECT_EQ (read.word[0], next - 1) << "the last write is what stays";
}

// Two writers never wait for each other: one that finds the other under way
// drops its value instead of mixing it in.
TEST (SeqlockSnapshot, TwoWritersNeverMixTheirValues)
{
    SeqlockSnapshot<Words> snapshot;
    std::atomic<int> dropped { 0 };
    auto writerOf = [&] (std::uint32_t base)
    {
        return [&, base, n = std::uint32_t (0)]() mutable
        {
            Words value;
            value.word.fill (base + (n++ % 1000));
            if (! snapshot.write (value))
                dropped.fetch_add (1);
        };
    };
    AudioLoopThread a (writerOf (1000)), b (writerOf (5000));

    int reads = 0, mixed = 0;
    const auto start = std::chrono::steady_clock::now();
    while (keepsReading (a.blocks() >= 100000 && b.blocks() >= 100000, reads, start))
    {
        Words read;
        if (snapshot.read (read))
        {
            ++reads;
            mixed += read.whole() ? 0 : 1;
        }
    }
    a.stop();
    b.stop();
    EXPECT_GT (reads, 0);
    EXPECT_EQ (mixed, 0);
    Words read;
    ASSERT_TRUE (snapshot.read (read));
    EXPECT_TRUE (read.whole());
}
