#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

// What a hosted external effect reads as its play head: the position of the
// play head it follows, always with a time in samples (VST3 plug-ins need
// one). When the followed head leaves it out, it is worked out from the time
// in seconds or, failing that, from the position in quarter notes and the
// tempo, at the effect's own rate.
class SampleTimePlayHead : public juce::AudioPlayHead
{
public:
    void follow (juce::AudioPlayHead* source) { followed.store (source); }
    void setSampleRate (double rate)          { sampleRate.store (rate); }

    juce::Optional<PositionInfo> getPosition() const override;

private:
    std::atomic<juce::AudioPlayHead*> followed { nullptr };
    std::atomic<double> sampleRate { 44100.0 };
};
