#pragma once

#include "dsp/CleanSVF.h"

// The clean cascade that switches modes at once and draws its response relative to the
// knob's cutoff (the spread offsets only the sound, not the curve).
class LinearSVF : public CleanSVF
{
public:
    void prepare (const juce::dsp::ProcessSpec& processSpec) override;
    float getMagnitudeForFrequency (float frequency, float rate) override;
    void setMode (int newMode) override;
};
