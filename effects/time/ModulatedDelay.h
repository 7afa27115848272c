#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

#include "effects/time/VarispeedReader.h"

// The swept delay under the vibrato and the chorus: writes each block into a
// two-channel ring and reads it back at a delay of
// a × (1 − wave) samples behind the sample just written (at least one
// sample), where the amount a glides from the last block's to this block's.
// One reader reads both channels, which share every position.
// Audio thread, except prepare; allocates only for a block longer than prepared.
class ModulatedDelay
{
public:
    ModulatedDelay();

    void prepare (int blockSize, int ringLength, bool antiAlias);

    // Writes the input (one or two channels) into the ring and fills both
    // channels of `output` (n samples) with the delayed signal; `wave` holds
    // one LFO value per sample.
    void process (const juce::AudioBuffer<float>& input, const float* wave, float amountSamples,
                  juce::AudioBuffer<float>& output);

    int getRingLength() const { return ring.getNumSamples(); }
    // The positions the editors read to show the current delay (a torn read
    // only misplaces a marker for one paint).
    double getWritePosition() const { return writePosition; }
    double getReadPosition() const { return readPosition; }

private:
    juce::AudioBuffer<float> ring;
    VarispeedReader reader;
    std::vector<float> speeds;
    double writePosition = 0.0;
    // Kept in the same lap as the write position (negative just after the
    // write position wrapped), so a speed never jumps by a whole ring.
    double readPosition = 0.0;
    float lastAmount = 0.0f;
};
