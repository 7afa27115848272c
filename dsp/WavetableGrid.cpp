/*
 * Sizes a grid and swaps in one zeroed block for it, freeing whatever data the grid held before.
 */
#include "dsp/WavetableGrid.h"

void allocateStateTable (WavetableGrid& grid, int samplesPerFrame, int frames)
{
    grid.samplesPerFrame = samplesPerFrame;
    grid.numFrames = frames;

    std::vector<float> fresh;
    if (samplesPerFrame > 0 && frames > 0)
        fresh.assign ((size_t) WavetableGrid::numLevels * (size_t) frames * (size_t) samplesPerFrame, 0.0f);

    grid.data.swap (fresh);
}
