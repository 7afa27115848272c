#pragma once

namespace kova::test
{
// Sanitizer builds run many times slower: bounds of time that hold a
// release build to its promise are widened there, never dropped.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitizedBuild = true;
#elif defined(__has_feature)
    #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool sanitizedBuild = true;
    #else
constexpr bool sanitizedBuild = false;
    #endif
#else
constexpr bool sanitizedBuild = false;
#endif

// How many times a test repeats one path (lifetime cycles, restores while
// playing): `rounds` in a normal build, at most `sanitizedRounds` under a
// sanitizer, where each round costs ten to a hundred times as much. The
// paths stay the same; a sanitizer needs them taken, not taken often.
constexpr int sanitizerSized (int rounds, int sanitizedRounds)
{
    return sanitizedBuild && sanitizedRounds < rounds ? sanitizedRounds : rounds;
}
} // namespace kova::test
