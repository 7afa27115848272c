#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "dsp/WavetableGrid.h"

// The cubic coefficients of wavetable frames blended at one frame position
// and one band-limit level, kept for the oscillators of one synth. Voices
// playing one table at one position mostly read the same few whole levels:
// held once, those stay in the cache while every voice reads them, where
// a frame per voice would be streamed in again for each voice every block.
// A frame is found only at exactly its coordinates and the grid it was built
// from; its coefficients are those a voice would build for itself.
//
// Threads: one at a time (the synth's audio thread); nothing allocates
// after construction.
class LevelFrameStore
{
public:
    static constexpr int maxSamplesPerFrame = 4096;

    explicit LevelFrameStore (int numFrames = 32);

    // The coefficients of the grid at exactly these coordinates, built when
    // none are held; the frame at `keep` is never the one replaced. Null for
    // a grid that is not playable or whose frames are longer than
    // maxSamplesPerFrame, and for coordinates outside the grid (NaN too).
    const float* obtain (const WavetableGrid& grid, double frameCoordinate, double levelCoordinate,
                         const float* keep) noexcept;

    // Writes the grid's frames blended at the two coordinates as four cubic
    // coefficients per table sample. The scratch holds at least
    // samplesPerFrame + 3 floats; both ends must stay in range of the grid.
    static void build (const WavetableGrid& grid, double frameCoordinate, double levelCoordinate,
                       float* coefficients, float* scratch) noexcept;

    // A number no other grid object of this process has, its copies included.
    static std::uint64_t serialOf (const WavetableGrid& grid) noexcept { return grid.serial.value; }

private:
    // What each frame holds, apart from the frames themselves: a search
    // reads these few lines, not one line of every frame.
    struct Key
    {
        std::uint64_t grid = 0; // a serial; 0: nothing built
        double levelCoordinate = -1.0, frameCoordinate = -1.0;
        std::uint64_t lastUse = 0;
    };

    struct Frame
    {
        alignas (16) std::array<float, 4 * maxSamplesPerFrame> coefficients;
    };

    std::vector<Key> keys;
    std::vector<Frame> frames;
    std::array<float, maxSamplesPerFrame + 3> scratch {};
    std::uint64_t useClock = 0;
};
