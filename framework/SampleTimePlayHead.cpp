/*
 * Completes the followed play head's position with a sample time when it has none.
 */
#include "framework/SampleTimePlayHead.h"

#include <cmath>

juce::Optional<juce::AudioPlayHead::PositionInfo> SampleTimePlayHead::getPosition() const
{
    auto* source = followed.load();
    if (source == nullptr)
        return {};

    auto position = source->getPosition();
    if (! position.hasValue() || position->getTimeInSamples().hasValue())
        return position;

    const double rate = sampleRate.load();
    double seconds = 0.0;
    if (const auto time = position->getTimeInSeconds())
        seconds = *time;
    else if (const auto ppq = position->getPpqPosition(); ppq.hasValue() && position->getBpm().orFallback (0.0) > 0.0)
        seconds = *ppq * 60.0 / *position->getBpm();

    // Stays 0 when there is neither a time in seconds nor a usable tempo. Two quarter notes at 120
    // bpm are 1 second, or 44100 samples at 44.1 kHz.
    position->setTimeInSamples ((juce::int64) std::llround (seconds * rate));
    return position;
}
