#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <juce_dsp/juce_dsp.h>

#include "dsp/FilterTopology.h"
#include "support/SameBits.h"

namespace kova::test
{
inline juce::dsp::ProcessSpec filterSpec (double sampleRate, int blockSize = 512, int channels = 2)
{
    return { sampleRate, (juce::uint32) blockSize, (juce::uint32) channels };
}

// Steady-state gain of `process` for a sine of the given amplitude: the filter settles for
// half a second, then the output is correlated with sine and cosine over whole periods.
template <typename Process>
double measureProcessGain (Process&& process, double frequency, double sampleRate, double amplitude = 1.0)
{
    const double omega = juce::MathConstants<double>::twoPi * frequency / sampleRate;
    const int settle = (int) (0.5 * sampleRate);
    const double periods = std::ceil (frequency * 0.5);
    const int measure = (int) std::round (periods * sampleRate / frequency);

    double phase = 0.0;
    for (int i = 0; i < settle; ++i, phase += omega)
        process ((float) (amplitude * std::sin (phase)));

    double inPhase = 0.0, quadrature = 0.0;
    for (int i = 0; i < measure; ++i, phase += omega)
    {
        const double y = process ((float) (amplitude * std::sin (phase)));
        inPhase += y * std::sin (phase);
        quadrature += y * std::cos (phase);
    }

    return 2.0 * std::sqrt (inPhase * inPhase + quadrature * quadrature) / (measure * amplitude);
}

inline double measureGain (FilterTopology& filter, double frequency, double sampleRate, double amplitude = 1.0)
{
    filter.reset();
    return measureProcessGain ([&] (float x) { return filter.processSample (x); }, frequency, sampleRate, amplitude);
}

// A topology of class T, prepared and set up the way CreativeFilter does it.
template <typename T, typename... ConstructorArgs>
std::unique_ptr<T> makePrepared (int mode, float cutoff, float resonance, float drive, float slope,
                                 double sampleRate = 44100.0, ConstructorArgs... args)
{
    auto filter = std::make_unique<T> (args...);
    filter->prepare (filterSpec (sampleRate));
    filter->setMode (mode);
    filter->setParameters (cutoff, resonance, drive, slope);
    return filter;
}

// A topology made by the factory, prepared and set up the way CreativeFilter does it.
inline std::unique_ptr<FilterTopology> makePreparedFilter (int type, int mode, double sampleRate,
                                                           float cutoff, float resonance, float drive, float slope)
{
    auto filter = createFilter (type);
    filter->prepare (filterSpec (sampleRate));
    filter->reset();
    filter->setMode (mode);
    filter->forceUpdate();
    filter->setParameters (cutoff, resonance, drive, slope);
    return filter;
}
} // namespace kova::test
