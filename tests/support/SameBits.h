#pragma once

#include <cstdint>
#include <cstring>

namespace kova::test
{
// Two samples with the same bits: what a reordered path must not lose.
inline bool sameBits (float a, float b)
{
    std::uint32_t x, y;
    std::memcpy (&x, &a, sizeof x);
    std::memcpy (&y, &b, sizeof y);
    return x == y;
}
} // namespace kova::test
