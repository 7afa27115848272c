/*
 * Replaces the program's allocation functions, and the pthread lock, wait and yield functions,
 * with versions that add to per-thread totals and then pass the call on to glibc. The totals move
 * only while the calling thread's counting depth is above zero, which a ScopedAllocationCounter
 * raises for its lifetime; its getters subtract the totals it saw at construction. Operator new
 * and delete go through malloc, aligned_alloc and free, so each request is counted once, there. In
 * sanitizer builds none of the replacements are compiled, so the totals stay at zero.
 */
#include "support/AllocationCounter.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

#include <dlfcn.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    #define KOVA_TEST_SANITIZED 1
#elif defined(__has_feature)
    #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
        // Clang reports sanitizers through __has_feature. The test is nested because a compiler
        // without that macro could not parse the call on the #elif line itself.
        #define KOVA_TEST_SANITIZED 1
    #endif
#endif
#ifndef KOVA_TEST_SANITIZED
    // Defined as 0 rather than left undefined, because countsMallocAndLocks() also uses it in an
    // ordinary expression.
    #define KOVA_TEST_SANITIZED 0
#endif

namespace
{
// Plain thread_locals of the executable live in its static TLS block: reading
// them allocates nothing, even from inside malloc.
thread_local int countingDepth = 0;
// The totals are never reset; each counter works with differences, which lets counters nest on one
// thread.
thread_local std::size_t allocations = 0;
thread_local std::size_t deallocations = 0;
thread_local std::size_t lockWaits = 0;
thread_local std::size_t lockCalls = 0;

// Runs before the real allocator is called, so a request that then fails is counted as well.
inline void noteAllocation() noexcept
{
    if (countingDepth > 0)
        ++allocations;
}

inline void noteRelease (void* memory) noexcept
{
    // Freeing null releases nothing, so it is not counted.
    if (memory != nullptr && countingDepth > 0)
        ++deallocations;
}

[[maybe_unused]] inline void noteLockWait() noexcept
{
    if (countingDepth > 0)
        ++lockWaits;
}

[[maybe_unused]] inline void noteLockCall() noexcept
{
    if (countingDepth > 0)
        ++lockCalls;
}

#if ! KOVA_TEST_SANITIZED
// A sanitizer's runtime brings its own operator new and malloc (a second
// definition would not link): there nothing is counted.
std::size_t roundUp (std::size_t size, std::size_t alignment) noexcept
{
    // Integer division drops the remainder: size 100 with alignment 64 gives 163 / 64 = 2, so 128,
    // while 128 stays 128.
    return (size + alignment - 1) / alignment * alignment;
}

// malloc and free below count: operator new only forwards to them.
void* rawAllocate (std::size_t size) noexcept                        { return std::malloc (size); }
void* rawAllocateAligned (std::size_t size, std::size_t alignment) noexcept
{
    // C11's aligned_alloc asks for a size that is a multiple of the alignment, hence the rounding.
    return std::aligned_alloc (alignment, roundUp (size, alignment));
}
// Blocks from malloc and from aligned_alloc may both go to free, so every form of delete can share
// this and ignore its size and alignment arguments.
void rawRelease (void* memory) noexcept                              { std::free (memory); }

void* allocate (std::size_t size)
{
    // malloc may answer a size of 0 with null, which would look like a failure here, while
    // operator new must return a non-null pointer. One byte is asked for instead.
    if (auto* memory = rawAllocate (size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    if (auto* memory = rawAllocateAligned (size == 0 ? 1 : size, static_cast<std::size_t> (alignment)))
        return memory;
    throw std::bad_alloc();
}
#endif
} // namespace

#if ! KOVA_TEST_SANITIZED
// Every replaceable form, so that no allocation escapes the count and each
// delete matches the new that made the block.
void* operator new (std::size_t size)                                          { return allocate (size); }
void* operator new[] (std::size_t size)                                        { return allocate (size); }
// The nothrow forms report failure by returning null, so they skip allocate() and its throw.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept          { return rawAllocate (size == 0 ? 1 : size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept        { return rawAllocate (size == 0 ? 1 : size); }
void* operator new (std::size_t size, std::align_val_t alignment)              { return allocateAligned (size, alignment); }
void* operator new[] (std::size_t size, std::align_val_t alignment)            { return allocateAligned (size, alignment); }
void* operator new (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return rawAllocateAligned (size == 0 ? 1 : size, static_cast<std::size_t> (alignment));
}
void* operator new[] (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return rawAllocateAligned (size == 0 ? 1 : size, static_cast<std::size_t> (alignment));
}

void operator delete (void* memory) noexcept                                             { rawRelease (memory); }
void operator delete[] (void* memory) noexcept                                           { rawRelease (memory); }
void operator delete (void* memory, std::size_t) noexcept                                { rawRelease (memory); }
void operator delete[] (void* memory, std::size_t) noexcept                              { rawRelease (memory); }
void operator delete (void* memory, const std::nothrow_t&) noexcept                      { rawRelease (memory); }
void operator delete[] (void* memory, const std::nothrow_t&) noexcept                    { rawRelease (memory); }
void operator delete (void* memory, std::align_val_t) noexcept                           { rawRelease (memory); }
void operator delete[] (void* memory, std::align_val_t) noexcept                         { rawRelease (memory); }
void operator delete (void* memory, std::size_t, std::align_val_t) noexcept              { rawRelease (memory); }
void operator delete[] (void* memory, std::size_t, std::align_val_t) noexcept            { rawRelease (memory); }
void operator delete (void* memory, std::align_val_t, const std::nothrow_t&) noexcept    { rawRelease (memory); }
void operator delete[] (void* memory, std::align_val_t, const std::nothrow_t&) noexcept  { rawRelease (memory); }

// glibc lets a program replace its allocator; these count, then hand over to
// glibc's own, so JUCE's HeapBlock, std::vector and C code are all seen.
extern "C"
{
// Calling glibc's own entry points by name needs no dlsym lookup, which may itself allocate and so
// come back into these functions.
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);
void* __libc_valloc (std::size_t);
void* __libc_pvalloc (std::size_t);
void __libc_free (void*);

void* malloc (std::size_t size) noexcept                             { noteAllocation(); return __libc_malloc (size); }
void* calloc (std::size_t count, std::size_t size) noexcept          { noteAllocation(); return __libc_calloc (count, size); }
// Counts as one allocation whether the block grows in place, moves or is new, and never as a
// release.
void* realloc (void* memory, std::size_t size) noexcept              { noteAllocation(); return __libc_realloc (memory, size); }
void* memalign (std::size_t alignment, std::size_t size) noexcept    { noteAllocation(); return __libc_memalign (alignment, size); }
void* aligned_alloc (std::size_t alignment, std::size_t size) noexcept
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}
void* valloc (std::size_t size) noexcept                             { noteAllocation(); return __libc_valloc (size); }
void* pvalloc (std::size_t size) noexcept                            { noteAllocation(); return __libc_pvalloc (size); }
void free (void* memory) noexcept                                    { noteRelease (memory); __libc_free (memory); }

int posix_memalign (void** result, std::size_t alignment, std::size_t size) noexcept
{
    // Alignment must be a power of two and at least a pointer's size. For 24, 24 & 23 is 16, so it
    // is refused; a refused call is not counted.
    if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    noteAllocation();
    auto* memory = __libc_memalign (alignment, size);
    // Failure is told by the return value, and *result is left untouched.
    if (memory == nullptr)
        return ENOMEM;
    *result = memory;
    return 0;
}
}

namespace
{
// The real functions, looked up once (dlsym itself takes no pthread mutex).
template <typename Function>
Function realFunction (std::atomic<Function>& slot, const char* name) noexcept
{
    auto function = slot.load (std::memory_order_acquire);
    if (function == nullptr)
    {
        // RTLD_NEXT skips this program's own definition; finding that one again would make the
        // wrapper call itself without end. Threads racing here look up the same function, so
        // storing it twice does no harm.
        function = reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
        slot.store (function, std::memory_order_release);
    }
    return function;
}

// Constant-initialised, so a lock taken while other static objects are being constructed already
// finds a valid empty slot.
std::atomic<int (*) (pthread_mutex_t*)> realMutexLock { nullptr };
std::atomic<int (*) (pthread_cond_t*, pthread_mutex_t*)> realCondWait { nullptr };
std::atomic<int (*) (pthread_cond_t*, pthread_mutex_t*, const timespec*)> realCondTimedWait { nullptr };
std::atomic<int (*) (pthread_rwlock_t*)> realReadLock { nullptr }, realWriteLock { nullptr };
std::atomic<int (*)()> realYield { nullptr };
} // namespace

extern "C"
{
// A mutex that is free (or already this thread's, when recursive) is taken
// without a wait; only one held by another thread counts.
int pthread_mutex_lock (pthread_mutex_t* mutex) noexcept
{
    // Counted before the outcome is known: a free mutex adds one call and no wait, a held one adds
    // one of each.
    noteLockCall();
    const int tried = pthread_mutex_trylock (mutex);
    if (tried == 0)
        return 0;
    if (tried == EBUSY)
        noteLockWait();
    // Any other result of the try also ends up here, so the caller gets the real function's
    // blocking behaviour and error code.
    return realFunction (realMutexLock, "pthread_mutex_lock") (mutex);
}

int pthread_cond_wait (pthread_cond_t* condition, pthread_mutex_t* mutex)
{
    noteLockWait();
    return realFunction (realCondWait, "pthread_cond_wait") (condition, mutex);
}

int pthread_cond_timedwait (pthread_cond_t* condition, pthread_mutex_t* mutex, const timespec* time)
{
    noteLockWait();
    return realFunction (realCondTimedWait, "pthread_cond_timedwait") (condition, mutex, time);
}

int pthread_rwlock_rdlock (pthread_rwlock_t* lock) noexcept
{
    // Unlike the mutex there is no try first, so every call counts as a wait, even when the lock
    // is free.
    noteLockWait();
    return realFunction (realReadLock, "pthread_rwlock_rdlock") (lock);
}

int pthread_rwlock_wrlock (pthread_rwlock_t* lock) noexcept
{
    noteLockWait();
    return realFunction (realWriteLock, "pthread_rwlock_wrlock") (lock);
}

int sched_yield() noexcept
{
    // Yielding holds no lock, but it is the visible trace of a spinning thread, so it goes into
    // the same total as the waits.
    noteLockWait();
    return realFunction (realYield, "sched_yield")();
}
}
#endif

namespace kova::test
{
ScopedAllocationCounter::ScopedAllocationCounter()
    : allocationsAtStart (allocations), deallocationsAtStart (deallocations), lockWaitsAtStart (lockWaits),
      lockCallsAtStart (lockCalls)
{
    // A depth rather than a flag, so that an inner counter's end does not stop an outer one.
    // Construction and destruction must happen on the same thread, since the depth belongs to the
    // thread.
    ++countingDepth;
}

ScopedAllocationCounter::~ScopedAllocationCounter()
{
    --countingDepth;
}

// Reads the calling thread's total, so ask on the thread that made the counter. With 5 at
// construction and 7 now, the answer is 2, including what nested counters saw.
std::size_t ScopedAllocationCounter::getAllocations() const   { return allocations - allocationsAtStart; }
std::size_t ScopedAllocationCounter::getDeallocations() const { return deallocations - deallocationsAtStart; }
std::size_t ScopedAllocationCounter::getLockWaits() const     { return lockWaits - lockWaitsAtStart; }
std::size_t ScopedAllocationCounter::getLockCalls() const     { return lockCalls - lockCallsAtStart; }

// Lets a test tell a real zero from one that only means nothing was being counted.
bool ScopedAllocationCounter::countsMallocAndLocks()          { return ! KOVA_TEST_SANITIZED; }
} // namespace kova::test
