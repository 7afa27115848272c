#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <cstring>

// A running summary of what a view would draw at its next frame. A view that
// is paced by the vertical blank keeps the key of the frame it painted last
// and repaints only when the present one differs: a still graph then costs
// one cheap walk over its data per frame instead of a paint. Equal inputs
// give equal keys; a view that cannot tell (an animation that runs by
// itself) marks the key moving, and a moving key never equals another.
class PictureKey
{
public:
    PictureKey& add (std::uint64_t value)
    {
        // FNV-1a over the value's bytes, cheap and well spread.
        for (int i = 0; i < 8; ++i)
        {
            hash ^= (value >> (8 * i)) & 0xffu;
            hash *= 0x100000001b3ull;
        }
        return *this;
    }
    PictureKey& add (std::uint32_t value) { return add ((std::uint64_t) value); }
    PictureKey& add (int value) { return add ((std::uint64_t) (std::uint32_t) value); }
    PictureKey& add (bool value) { return add ((std::uint64_t) (value ? 1 : 0)); }
    PictureKey& add (float value)
    {
        std::uint32_t bits;
        std::memcpy (&bits, &value, sizeof (bits));
        return add ((std::uint64_t) bits);
    }
    PictureKey& add (double value)
    {
        std::uint64_t bits;
        std::memcpy (&bits, &value, sizeof (bits));
        return add (bits);
    }
    PictureKey& add (juce::Colour colour) { return add ((std::uint64_t) colour.getARGB()); }
    PictureKey& add (const void* pointer) { return add ((std::uint64_t) reinterpret_cast<std::uintptr_t> (pointer)); }

    // The picture changes by itself (a running animation): repaint anyway.
    void markMoving() { moving = true; }
    bool isMoving() const { return moving; }

    // True when a frame with this key would look like the one painted with
    // the other.
    bool showsSameAs (const PictureKey& painted) const { return ! moving && ! painted.moving && hash == painted.hash; }

private:
    std::uint64_t hash = 0xcbf29ce484222325ull;
    bool moving = false;
};
