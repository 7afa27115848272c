#include "synth/WavetableHandover.h"

void WavetableHandover::offer (WavetableGrid::Ptr grid)
{
    // Whatever this slot held was given up by the audio thread long ago (or
    // never taken): it is let go here, on the message thread.
    slots[(size_t) back] = std::move (grid);
    back = middle.exchange (back | fresh) & ~fresh;
}

bool WavetableHandover::take (WavetableGrid::Ptr& current) noexcept
{
    if ((middle.load() & fresh) == 0)
        return false;
    front = middle.exchange (front) & ~fresh;
    current = slots[(size_t) front];
    return true;
}
