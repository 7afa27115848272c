#pragma once

#include <array>
#include <vector>

// A minimum-phase band-limited step correction for one cutoff: waveform
// sources add it, scaled by the jump, at their discontinuities.
struct BandLimitedLevel
{
    std::vector<float> stepResidual; // starts near 1, falls to 0
    std::vector<float> rampResidual; // its running integral, starting and ending at 0
    int length = 0;
};

using BandLimitedLevels = std::array<BandLimitedLevel, 11>;

// Fills the eleven levels, the cutoff halving from level to level.
void buildBandLimitedLevels (BandLimitedLevels& levels);

// The process-wide levels, built on first use and read-only afterwards.
const BandLimitedLevels& getBandLimitedLevels();
