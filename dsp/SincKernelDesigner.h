#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// Stretches the process-wide minimum-phase step prototype (one minus a
// band-limited step, 161 points) to a cutoff. Only used while the band-limited
// step residuals are built.
class SincKernelDesigner
{
public:
    SincKernelDesigner();

    static constexpr int zeroCrossings = 10;
    static constexpr int prototypeOversampling = 8;
    static constexpr int prototypeLength = 2 * zeroCrossings * prototypeOversampling + 1;

    void setOversampling (float factor) { oversampling = factor; }
    // Cutoff relative to the sample rate's Nyquist; re-stretches the kernel.
    void setCutoff (float newCutoff);

    const juce::AudioBuffer<float>& getKernel() const { return kernel; }

    // The shared prototype: starts at exactly 1 and falls to about 0.
    static const std::vector<float>& getPrototype();

    // Smallest cutoff the designer accepts (the narrowest residual level).
    static constexpr float minimumCutoff = 0.000875f;

private:
    static void designSincKernel();
    void resampleSincKernel();

    float oversampling = (float) prototypeOversampling;
    float cutoff = 0.5f;
    juce::AudioBuffer<float> kernel;
};
