#pragma once

#include "dsp/FilterTopology.h"

// Two-pole Sallen-Key filter with an input waveshaper, a saturating feedback path and a
// feedback gain that rises with the signal's envelope. It keeps its mode and mix weights to
// itself; the base's mode field stays at its default.
class SallenKeyFilter : public FilterTopology
{
public:
    SallenKeyFilter();

    void prepare (const juce::dsp::ProcessSpec& processSpec) override;
    void reset() override;
    float processSample (float input) override;
    void setParameters (float newCutoff, float newResonance, float drive, float slope) override;
    void updateCoefficients() override;
    float getMagnitudeForFrequency (float frequency, float rate) override;
    void setMode (int newMode) override;

    double sampleRate = 44100.0;
    double s1 = 0.0, s2 = 0.0;
    double feedback = 0.0;   // K
    float cutoff = 1000.0f, resonance = 0.707f, driveGain = 1.0f, saturationGain = 1.0f;
    double envelope = 0.0;
    double inputMix = 0, lowpassMix = 0, bandpassMix = 0, highpassMix = 0, lowShelfMix = 0, peakMix = 0, highShelfMix = 0;
    int filterMode = FilterModes::lowpass;
    float gain = 0.0f;

private:
    double clampedCutoff (double rate) const noexcept { return cutoff < 20.0f ? 20.0 : juce::jmin ((double) cutoff, 0.48 * rate); }
};
