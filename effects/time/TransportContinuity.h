#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// Tells whether a block carries on from the one before it, by the audio's own
// time: where the host's transport stands at the block's start against where
// the previous block left it. No clock takes part, so a render slower or
// faster than real time is judged the same as one in real time.
class TransportContinuity
{
public:
    // More transport time than this skipped or gone back over, and the block
    // no longer follows on.
    static constexpr double pauseSeconds = 0.5;

    // Called once for every block before it is processed, with the
    // transport's position at its start, its sample count and the rate it
    // runs at. True when the block does not follow on from the previous one:
    // the transport has just started to play, or it stands more than
    // pauseSeconds away from where the previous block left it (a jump, or
    // blocks that played without reaching us). A transport that gives no
    // time breaks nothing, nor one that plays without moving.
    bool isBreak (const juce::Optional<juce::AudioPlayHead::PositionInfo>& position, int numSamples, double sampleRate);

    // Forgets the previous block: the next one breaks nothing.
    void reset();

private:
    bool known = false, wasPlaying = false;
    double previousStart = 0.0, expectedStart = 0.0;
};
