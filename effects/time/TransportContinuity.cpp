#include "effects/time/TransportContinuity.h"

#include <cmath>

namespace
{
// The transport's time in seconds: its own seconds where it gives them (they
// do not depend on the rate a block runs at, oversampled or not), else its
// samples at the block's rate.
juce::Optional<double> secondsOf (const juce::AudioPlayHead::PositionInfo& position, double sampleRate)
{
    if (const auto seconds = position.getTimeInSeconds(); seconds.hasValue() && std::isfinite (*seconds))
        return *seconds;
    if (const auto samples = position.getTimeInSamples(); samples.hasValue() && sampleRate > 0.0 && std::isfinite (sampleRate))
        return (double) *samples / sampleRate;
    return {};
}
} // namespace

bool TransportContinuity::isBreak (const juce::Optional<juce::AudioPlayHead::PositionInfo>& position,
                                   int numSamples, double sampleRate)
{
    const auto start = position.hasValue() ? secondsOf (*position, sampleRate) : juce::Optional<double>();
    if (! start.hasValue())
    {
        reset();
        return false;
    }

    const bool playing = position->getIsPlaying();
    bool broken = false;
    if (known && playing)
    {
        if (! wasPlaying)
            broken = true;
        // A transport that claims to play without moving tells nothing about time.
        else if (*start != previousStart)
            broken = std::abs (*start - expectedStart) > pauseSeconds;
    }

    const double blockSeconds = sampleRate > 0.0 && std::isfinite (sampleRate) ? juce::jmax (0, numSamples) / sampleRate : 0.0;
    known = true;
    wasPlaying = playing;
    previousStart = *start;
    expectedStart = *start + (playing ? blockSeconds : 0.0);
    return broken;
}

void TransportContinuity::reset()
{
    known = wasPlaying = false;
    previousStart = expectedStart = 0.0;
}
