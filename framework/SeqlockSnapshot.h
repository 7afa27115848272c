#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

// A small value that one thread writes now and then (the audio thread, once
// a block) and others read whole, never half old and half new, and without a
// lock: a sequence lock whose words are atomics. A write never waits; a
// write that finds another one under way is dropped, so two writers cannot
// mix their values. A read retries while a write runs, a handful of times,
// and reports failure when the writer kept it busy all along.
template <typename Value>
class SeqlockSnapshot
{
    static_assert (std::is_trivially_copyable_v<Value>, "the value is copied word by word");

public:
    SeqlockSnapshot() { write (Value {}); }

    // Lock-free, allocation-free; false when another write was under way.
    bool write (const Value& value) noexcept
    {
        auto s = sequence.load (std::memory_order_relaxed);
        if ((s & 1u) != 0 || ! sequence.compare_exchange_strong (s, s + 1, std::memory_order_relaxed))
            return false;
        std::atomic_thread_fence (std::memory_order_release);

        std::array<std::uint32_t, numWords> buffer {};
        std::memcpy (buffer.data(), &value, sizeof (Value));
        for (size_t i = 0; i < numWords; ++i)
            words[i].store (buffer[i], std::memory_order_relaxed);

        sequence.store (s + 2, std::memory_order_release);
        return true;
    }

    // True with a value that one write left whole.
    bool read (Value& value) const noexcept
    {
        for (int attempt = 0; attempt < maxAttempts; ++attempt)
        {
            const auto before = sequence.load (std::memory_order_acquire);
            if ((before & 1u) != 0)
                continue;

            std::array<std::uint32_t, numWords> buffer {};
            for (size_t i = 0; i < numWords; ++i)
                buffer[i] = words[i].load (std::memory_order_relaxed);
            std::atomic_thread_fence (std::memory_order_acquire);

            if (sequence.load (std::memory_order_relaxed) == before)
            {
                std::memcpy (static_cast<void*> (&value), buffer.data(), sizeof (Value));
                return true;
            }
        }
        return false;
    }

    // How many writes went in, for tests.
    std::uint32_t getNumWrites() const noexcept { return sequence.load (std::memory_order_acquire) / 2; }

private:
    static constexpr int maxAttempts = 64;
    static constexpr size_t numWords = (sizeof (Value) + sizeof (std::uint32_t) - 1) / sizeof (std::uint32_t);

    std::atomic<std::uint32_t> sequence { 0 };
    std::array<std::atomic<std::uint32_t>, numWords> words {};
};
