#pragma once

#include <cstddef>

namespace kova::test
{
// Counts heap allocations and releases made by the current thread while an object of this
// class is alive, to check that audio-thread code neither allocates nor frees.
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();

    std::size_t getAllocations() const;
    std::size_t getDeallocations() const;

private:
    std::size_t allocationsAtStart, deallocationsAtStart;
};
} // namespace kova::test
