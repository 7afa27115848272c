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
} // namespace kova::test
