#include "support/AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local int countingDepth = 0;
thread_local std::size_t allocations = 0;
thread_local std::size_t deallocations = 0;

void* allocate (std::size_t size)
{
    if (countingDepth > 0)
        ++allocations;

    if (auto* memory = std::malloc (size == 0 ? 1 : size))
        return memory;

    throw std::bad_alloc();
}

void release (void* memory) noexcept
{
    if (memory != nullptr && countingDepth > 0)
        ++deallocations;

    std::free (memory);
}
} // namespace

// A sanitizer build brings its own global operators; there nothing is counted.
#if ! KOVA_SANITIZED
void* operator new (std::size_t size)                  { return allocate (size); }
void* operator new[] (std::size_t size)                { return allocate (size); }
void operator delete (void* memory) noexcept           { release (memory); }
void operator delete[] (void* memory) noexcept         { release (memory); }
void operator delete (void* memory, std::size_t) noexcept   { release (memory); }
void operator delete[] (void* memory, std::size_t) noexcept { release (memory); }
#endif

namespace kova::test
{
ScopedAllocationCounter::ScopedAllocationCounter()
    : allocationsAtStart (allocations), deallocationsAtStart (deallocations)
{
    ++countingDepth;
}

ScopedAllocationCounter::~ScopedAllocationCounter()
{
    --countingDepth;
}

std::size_t ScopedAllocationCounter::getAllocations() const   { return allocations - allocationsAtStart; }
std::size_t ScopedAllocationCounter::getDeallocations() const { return deallocations - deallocationsAtStart; }
} // namespace kova::test
