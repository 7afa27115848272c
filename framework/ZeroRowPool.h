#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

// Fixed-length rows of floats for values that keep a buffer per sample.
// An instance makes hundreds of such values and most never touch their rows:
// rows come from large zero-filled pages reserved from the system, so a new
// row costs neither a copy of zeros nor a page until it is first written.
// Rows handed back are kept for reuse; whoever takes one back learns whether
// it may hold old samples.
//
// Threads: taken and given back wherever values are made and dropped (the
// message thread, load workers); never on the audio thread, which only
// writes the rows it was given.
class ZeroRowPool
{
public:
    struct Row
    {
        float* data = nullptr;
        bool zero = false; // known to hold zeros only
    };

    // Rows of the given length; one pool per length for the whole process.
    static ZeroRowPool& forLength (int rowLength);

    explicit ZeroRowPool (int rowLength, int rowsPerChunk = 64);
    ~ZeroRowPool();

    int getRowLength() const { return length; }
    Row take();
    // A row that was never written comes back as still zero.
    void giveBack (float* row, bool stillZero);

    // For tests: rows kept for reuse, and chunks reserved.
    size_t getNumSpareRows() const;
    size_t getNumChunks() const;

private:
    struct Chunk
    {
        void* base = nullptr;
        size_t bytes = 0;
        bool mapped = false;
    };

    void reserveChunk();

    const int length;
    const int rowsPerChunk;
    mutable std::mutex mutex;
    std::vector<Chunk> chunks;
    std::vector<Row> spare;

    ZeroRowPool (const ZeroRowPool&) = delete;
    ZeroRowPool& operator= (const ZeroRowPool&) = delete;
};
