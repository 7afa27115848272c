/*
 * Sets a section's g, R and gain but leaves s1 and s2 alone, so retuning keeps the running state.
 */
#include "dsp/SvfSection.h"

#include <algorithm>
#include <cmath>

float setSvfCoefficients (SvfSection& section, float cutoff, float q, float gainDb)
{
    // std::clamp requires top to be at least 20.
    const double top = std::max (20.0, 0.45 * section.sampleRate);
    const double f = std::clamp ((double) cutoff, 20.0, top);
    section.g = (float) std::tan (3.14159265358979323846 * f / section.sampleRate);
    section.R = 1.0f / (2.0f * std::max (q, 0.05f));
    section.gain = std::pow (10.0f, gainDb / 20.0f);
    return section.gain;
}
