#pragma once

#include <cstddef>
#include <cstdint>

// How a fuzz input (and a seed file) is laid out: the first byte picks the
// road by which the rest reaches a processor; on the effect road the second
// byte picks the built-in effect type (an index into the factory's list).
namespace StateRoads
{
enum Road
{
    synthHostState = 0, // the synth's setStateInformation
    pluginHostState,    // a plain processor's setStateInformation
    effectHostState,    // a built-in effect's setStateInformation
    presetText,         // a preset file's XML, restored as a preset load does
    slotTree,           // an effects-chain slot holding an external plug-in
    numRoads
};

inline Road roadOf (std::uint8_t first) { return static_cast<Road> (first % numRoads); }

// The bytes the road hands on after its header.
inline std::size_t headerSize (Road road) { return road == effectHostState ? 2 : 1; }
} // namespace StateRoads
