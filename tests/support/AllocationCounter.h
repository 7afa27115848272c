#pragma once

#include <cstddef>

namespace kova::test
{
// Counts heap allocations and releases, and lock waits, made by the current thread while an
// object of this class is alive, to check that audio-thread code neither allocates, frees
// nor waits.
//
// Every form of operator new and delete is counted (plain, array, nothrow, aligned, sized).
// Outside sanitizer builds malloc, calloc, realloc, the aligned allocators and free are
// counted too, and so are the waits: a pthread mutex found held by another thread (a free
// one is taken without waiting), condition-variable and read-write lock waits, and
// sched_yield (a contended juce::SpinLock yields). A try-lock that fails is not a wait.
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();

    std::size_t getAllocations() const;
    std::size_t getDeallocations() const;
    std::size_t getLockWaits() const;
    // Every pthread mutex lock call, waiting or not (a try-lock is no call):
    // the audio thread's count shows which locks it takes at all.
    std::size_t getLockCalls() const;

    // False in sanitizer builds, whose runtime owns malloc and the lock functions: there only
    // operator new and delete are counted.
    static bool countsMallocAndLocks();

private:
    std::size_t allocationsAtStart, deallocationsAtStart, lockWaitsAtStart, lockCallsAtStart;
};
} // namespace kova::test
