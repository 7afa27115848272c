#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// What an impulse response goes through between its file and the convolver:
// silence trimmed from both ends, a change of sample rate, and a level that
// does not depend on the recording's.
class ImpulseConditioner
{
public:
    // Samples quieter than this (-80 dB) at either end count as silence.
    static constexpr float silenceThreshold = 1.0e-4f;

    // Every channel cut to the span from the first to the last sample at or
    // above the threshold in any channel; all silence gives one zero sample.
    static juce::AudioBuffer<float> trimSilence (const juce::AudioBuffer<float>& impulse);

    // Scaled so that the loudest channel's energy gives a gain of -18 dB
    // (0.125 / its root sum of squares); an all but silent impulse is left as it is.
    static void normalise (juce::AudioBuffer<float>& impulse);

    // Resampled by windowed-sinc interpolation; the same buffer when the rates agree.
    static juce::AudioBuffer<float> resample (const juce::AudioBuffer<float>& impulse, double fromRate, double toRate);

    // Non-finite samples become silence and the rest is kept within +-limit,
    // so that nothing a file holds can overflow the transforms.
    static void sanitise (juce::AudioBuffer<float>& impulse, float limit = 1.0e6f);

    ImpulseConditioner() = delete;
};
