#pragma once

#include "framework/FFTProcessor.h"
#include "ModulatorTestSupport.h"

#include <cmath>

namespace kova::test
{
// A host transport the tests move by hand: tempo, 4/4, playing state and the
// position in samples (the quarter-note position follows it).
struct ManualPlayHead : juce::AudioPlayHead
{
    ManualPlayHead (double rateToUse, double bpmToUse) : rate (rateToUse), bpm (bpmToUse) { moveTo (0); }

    // A history's worker reads it while the test moves it.
    juce::Optional<PositionInfo> getPosition() const override
    {
        const juce::SpinLock::ScopedLockType lock (infoLock);
        return info;
    }

    void moveTo (juce::int64 samples)
    {
        const juce::SpinLock::ScopedLockType lock (infoLock);
        info.setBpm (bpm);
        info.setTimeSignature (TimeSignature { 4, 4 });
        info.setIsPlaying (playing);
        info.setTimeInSamples (samples);
        info.setPpqPosition ((double) samples / rate * bpm / 60.0);
    }

    void setPlaying (bool shouldPlay)
    {
        const juce::SpinLock::ScopedLockType lock (infoLock);
        playing = shouldPlay;
        info.setIsPlaying (shouldPlay);
    }

    PositionInfo info;
    double rate, bpm;
    bool playing = true;
    mutable juce::SpinLock infoLock;
};

// A stereo block of a sine (same on both channels) starting at sample start.
inline juce::AudioBuffer<float> makeSine (float frequency, double rate, int numSamples, juce::int64 start = 0, float gain = 0.5f)
{
    juce::AudioBuffer<float> block (2, numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        const float value = gain * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * (double) (start + i) / rate);
        block.setSample (0, i, value);
        block.setSample (1, i, value);
    }
    return block;
}

// An analyser prepared at a rate without the default-preset load.
inline void prepareAnalyser (FFTProcessor& analyser, double rate, int blockSize)
{
    analyser.loadsDefaultPreset = false;
    analyser.prepareToPlay (rate, blockSize);
}
} // namespace kova::test
