/*
 * Hands out rows of floats of one length, cut from large chunks, and keeps returned rows for
 * reuse. Each row travels with a flag telling whether it still reads as zero; the pool clears
 * nothing itself, so a taker needing zeros must clear a row whose flag is false. Chunks are
 * released only with the pool, and one mutex per pool guards both lists.
 */
#include "framework/ZeroRowPool.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__unix__) || defined(__APPLE__)
 #include <sys/mman.h>
 #define KOVA_ZERO_ROWS_MAPPED 1
#else
 #define KOVA_ZERO_ROWS_MAPPED 0
#endif

ZeroRowPool& ZeroRowPool::forLength (int rowLength)
{
    // Never destroyed: values made by static objects may give rows back
    // while the program ends.
    static std::mutex poolsMutex;
    static auto* pools = new std::vector<ZeroRowPool*>();

    const std::lock_guard<std::mutex> guard (poolsMutex);
    for (auto* pool : *pools)
        if (pool->getRowLength() == rowLength)
            return *pool;
    pools->push_back (new ZeroRowPool (rowLength));
    return *pools->back();
}

ZeroRowPool::ZeroRowPool (int rowLength, int rowsInChunk)
    : length (std::max (1, rowLength)),
      rowsPerChunk (std::max (1, rowsInChunk))
{
}

// Whole chunks go at once, so no row may be in use by now.
ZeroRowPool::~ZeroRowPool()
{
    for (auto& chunk : chunks)
    {
#if KOVA_ZERO_ROWS_MAPPED
        if (chunk.mapped)
        {
            munmap (chunk.base, chunk.bytes);
            continue;
        }
#endif
        std::free (chunk.base);
    }
}

// The caller must hold the mutex, as take does.
void ZeroRowPool::reserveChunk()
{
    // Rows start on 64-byte boundaries, so vector maths meets aligned rows.
    const size_t rowBytes = ((size_t) length * sizeof (float) + 63) & ~(size_t) 63;
    Chunk chunk;
    // A length of 100 needs 400 bytes, rounded up to 448 per row.
    chunk.bytes = rowBytes * (size_t) rowsPerChunk;

#if KOVA_ZERO_ROWS_MAPPED
    // Fresh anonymous pages read as zero and cost nothing until written.
    void* mapped = mmap (nullptr, chunk.bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped != MAP_FAILED)
    {
        chunk.base = mapped;
        chunk.mapped = true;
    }
#endif
    if (chunk.base == nullptr)
    {
        // Rounding the address up below moves it by at most 63 bytes; the extra 64 keep the last
        // row inside.
        chunk.base = std::calloc (1, chunk.bytes + 64);
        if (chunk.base == nullptr)
            throw std::bad_alloc();
    }

    auto address = reinterpret_cast<std::uintptr_t> (chunk.base);
    address = (address + 63) & ~(std::uintptr_t) 63;
    // The chunk keeps its unrounded base, the address that free needs.
    chunks.push_back (chunk);

    spare.reserve (spare.size() + (size_t) rowsPerChunk);
    // Handed out from the start of the chunk on: the last row is taken last.
    for (int i = rowsPerChunk; --i >= 0;)
        spare.push_back ({ reinterpret_cast<float*> (address + (std::uintptr_t) i * rowBytes), true });
}

ZeroRowPool::Row ZeroRowPool::take()
{
    const std::lock_guard<std::mutex> guard (mutex);
    if (spare.empty())
        reserveChunk();
    const auto row = spare.back();
    spare.pop_back();
    return row;
}

// The flag is taken on the caller's word: a written row returned as zero would reach a later taker
// with its old values.
void ZeroRowPool::giveBack (float* row, bool stillZero)
{
    if (row == nullptr)
        return;
    const std::lock_guard<std::mutex> guard (mutex);
    spare.push_back ({ row, stillZero });
}

size_t ZeroRowPool::getNumSpareRows() const
{
    const std::lock_guard<std::mutex> guard (mutex);
    return spare.size();
}

size_t ZeroRowPool::getNumChunks() const
{
    const std::lock_guard<std::mutex> guard (mutex);
    return chunks.size();
}
