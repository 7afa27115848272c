#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

// RMS and peak over a sliding window of the most recent samples. Pushing only
// stores a sample and carries the running sum of squares; the RMS and the
// peak are worked out when they are read. A peak read after many pushes
// scans the window; one read after a few pushes into a long window carries a
// monotonic index queue forward instead, so each sample enters and leaves it
// once. Either way the peak is the largest magnitude in the window.
class LevelWindow
{
public:
    // Holds no storage (and reads 0) until a length is set.
    LevelWindow();

    // Clears the window when the length changes; allocates only when it grows.
    void setLength (int lengthInSamples);
    int getLength() const { return length; }
    // True when setLength with this length would not allocate.
    bool canHoldWithoutAllocating (int lengthInSamples) const { return (size_t) (2 * lengthInSamples) <= samples.size(); }

    void pushSample (float sample)
    {
        if (length > 0)
            push (sample);
    }
    void pushBlock (const float* samples, int count);
    // Pushes count samples as pushBlock does, but carries the running sum
    // once for the whole block (the squares leaving and those coming each
    // summed first) rather than sample by sample: the same sum but for the
    // rounding of a double, and no serial chain of additions per sample.
    void pushBlockSummed (const float* block, int count) noexcept;

    float getPeak();
    float getRms() const;

    // For a caller that pushes a chunk in its own loop, with the arithmetic
    // of pushBlockSummed: where count samples and their squares go and where
    // the squares leaving lie, when each is one run (count within the window,
    // nothing wraps); kept is null otherwise. finishChunk then takes the
    // chunk's two sums, gone and added, formed as pushBlockSummed forms them.
    struct ChunkRun
    {
        float* kept = nullptr;
        double* squares = nullptr;
        const double* leaving = nullptr;
    };
    ChunkRun chunkRun (int count) noexcept
    {
        if (length < 1 || count <= 0 || count > length)
            return {};
        const int size = (int) samples.size();
        int leaving = writePosition - length;
        if (leaving < 0)
            leaving += size;
        if (leaving + count > size || writePosition + count > size)
            return {};
        return { samples.data() + writePosition, squares.data() + writePosition, squares.data() + leaving };
    }
    void finishChunk (int count, double gone, double added) noexcept
    {
        int write = writePosition + count;
        if (write >= (int) samples.size())
            write -= (int) samples.size();
        sumOfSquares = std::max (0.0, sumOfSquares - gone + added);
        writePosition = write;
        pushesSincePeak += count;
    }

private:
    void push (float x)
    {
        const int size = (int) samples.size();
        int leaving = writePosition - length;
        if (leaving < 0)
            leaving += size;

        samples[(size_t) writePosition] = x;
        const double square = (double) x * (double) x;
        sumOfSquares = std::max (0.0, sumOfSquares - squares[(size_t) leaving] + square);
        squares[(size_t) writePosition] = square;

        if (++writePosition == size)
            writePosition = 0;
        ++pushesSincePeak;
    }
    // The ring walk of one window with its state in locals: the compiler
    // would otherwise write the running sum back to memory after every
    // square stored (both are doubles), which puts a store and a load into
    // the chain of additions. Same arithmetic, in the same order, as push.
    struct Walk
    {
        float* samples;
        double* squares;
        int size, write, leaving;
        double sum;

        void push (float x) noexcept
        {
            samples[write] = x;
            const double square = (double) x * (double) x;
            sum = std::max (0.0, sum - squares[leaving] + square);
            squares[write] = square;
            if (++write == size)
                write = 0;
            if (++leaving == size)
                leaving = 0;
        }
    };
    Walk beginWalk() noexcept;
    // Takes the walk's end state as values: a walk whose address escaped
    // would keep its running sum in memory, a store and a load in its chain.
    void endWalk (int write, double sum, int count) noexcept;

    void scanPeak();
    void queueSample (int index);
    // Carries the queue over the latest count samples.
    void queueLatest (int count);

    std::vector<float> samples;
    std::vector<double> squares;
    std::vector<int> peakQueue;
    int peakFront = 0, peakBack = 0;
    int writePosition = 0;
    int length = 0;
    double sumOfSquares = 0.0;
    // Pushes since the peak was last worked out; the queue is only current
    // while the reads before kept it so.
    int pushesSincePeak = 0;
    bool queueCurrent = true;
    float peak = 0.0f;
};

// Inline: the loops that push and read a window chunk by chunk keep their
// vector state in registers across these (a call would spill it).
inline LevelWindow::Walk LevelWindow::beginWalk() noexcept
{
    const int size = (int) samples.size();
    int leaving = writePosition - length;
    if (leaving < 0)
        leaving += size;
    return { samples.data(), squares.data(), size, writePosition, leaving, sumOfSquares };
}

inline void LevelWindow::endWalk (int write, double sum, int count) noexcept
{
    writePosition = write;
    sumOfSquares = sum;
    pushesSincePeak += count;
}

inline float LevelWindow::getRms() const
{
    if (length < 1)
        return 0.0f;
    return (float) std::sqrt (std::max (0.0, sumOfSquares) / (double) length);
}

// Limits each element's change from the one before it (state carries the last
// value across blocks) to maxStep.
void slewLimit (float* values, int count, float maxStep, float& state);
