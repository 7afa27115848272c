#pragma once

#include <cmath>

// A level in dB as a linear gain; -100 dB and below is silence.
inline float gainFromDecibels (float dB)
{
    return dB > -100.0f ? std::pow (10.0f, dB / 20.0f) : 0.0f;
}
