/*
 * Defines the module-wide shared objects and the range functions that map between hertz and a
 * skewed mel position in 0..1, clamping that position both ways, plus the on/off snap.
 */
#include "services/KovaConstants.h"

juce::String lastRequestedPresetName;
juce::ValueTree apiUserData { "userData" };
juce::CriticalSection presetSearchLock;

float convertSpectrumFullRange_Mel (float, float, float normalised)
{
    double v = juce::jlimit (0.0, 1.0, (double) normalised);
    // Undoes the power used below: 0.5 becomes the r of melSkewPower, which comes out as 800 Hz.
    if (melSkewPower != 1.0f)
        v = std::pow (v, 1.0 / (double) melSkewPower);
    const double mel = melOf20Hz + (melOf20000Hz - melOf20Hz) * v;
    return (float) ((std::pow (10.0, mel / 2595.0) - 1.0) * 700.0);
}

float convertSpectrumNormalized_Mel (float, float, float hz)
{
    if (! (hz > 0.0f)) // also catches NaN
        hz = 0.0f;
    const double mel = 2595.0 * std::log10 ((double) hz / 700.0 + 1.0);
    const float d = juce::jlimit (0.0f, 1.0f, (float) ((mel - melOf20Hz) / (melOf20000Hz - melOf20Hz)));
    if (melSkewPower != 1.0f)
        return std::pow (d, melSkewPower);
    return d;
}

float buttonSnap (float, float, float value)
{
    return value >= 0.5f ? 1.0f : 0.0f;
}
