#include "framework/GainProcessor.h"

#include <cmath>

GainProcessor::GainProcessor()
{
    effectType = type;

    gain.setUnits ("dB");
    gain.setCurrentAndMaxRange (-100.0f, 24.0f);
    gain.setSkewForCentre (0.0f);
    // A fresh Gain leaves the level alone: unity, the knob's middle through
    // the skew (the position that reads 0 dB on a linear range is +16 dB here).
    gain.setPlainValue (0.0f);
    gain.setDefaultValue (gain.getValue(), true);
    addParam (&gain);
}

GainProcessor::~GainProcessor()
{
    shutDown();
}

void GainProcessor::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const float dB = gain.getPlainValue();
    const float target = dB > -100.0f ? std::pow (10.0f, dB * 0.05f) : 0.0f;
    buffer.applyGainRamp (0, buffer.getNumSamples(), lastGain, target);
    lastGain = target;
}
