#pragma once

#include <cstddef>
#include <cstdint>

// How a fuzz input (and a seed file) is laid out: the first byte picks the
// road by which the rest reaches a processor, and where its load job runs;
// on the effect road the second byte picks the built-in effect type (an
// index into the factory's list).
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

// A processor's load job runs on its own worker thread, as in a host, when
// the first byte's quotient is odd (the audio then plays blocks while it
// runs); otherwise on the fuzzing thread before the next input, which is
// faster and what every seed asks.
inline bool loadsOnWorker (std::uint8_t first) { return (first / numRoads) % 2 == 1; }
inline std::uint8_t firstByte (Road road, bool onWorker)
{
    return static_cast<std::uint8_t> (road + (onWorker ? numRoads : 0));
}

// The bytes the road hands on after its header.
inline std::size_t headerSize (Road road) { return road == effectHostState ? 2 : 1; }
} // namespace StateRoads
