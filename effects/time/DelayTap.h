#pragma once

#include "synth/FlowFilterProcessor.h"

// One tap of the delay: its ring of input history, the block it read, its
// band-pass filter and its nine knobs (the last four share the filter's).
struct DelayTap
{
    explicit DelayTap (int number);

    FlowFilterProcessor filter;

    MidiParam gain, feedback, time, offset, pan;
    MidiParam sweep, res, filterGain, filterShape;

    juce::AudioBuffer<float> ring { 2, 10240 };
    juce::AudioBuffer<float> scratch { 2, 512 };
    double writePosition = 0.0;
    double delaySamples = 1000.0, offsetSamples = 0.0;
    double previousDelaySamples = 1000.0;
    float previousFeedbackGain = 0.0f;
    double previousOutputGain[2] = { 0.0, 0.0 };

    // Sweep, Res, Filter Gain and Filter Shape in knob order.
    MidiParam* filterKnob (int k);

    // Silences the tap: history, last block, gain memories and filter state.
    // Only the part of the ring written since it was last silent is zeroed,
    // so a restore or a transport break costs what was played, not the
    // whole ten seconds of history.
    void clear();

    // Records that n samples of the ring from `start` on (wrapping) may no
    // longer be silent. Every write into the ring reports itself here.
    void noteWritten (int start, int n);
    // Forgets what was written: the ring was just zeroed or made anew.
    void noteSilent() { writtenLength = 0; }
    int getWrittenLength() const { return writtenLength; }

private:
    // The circular span of the ring that may hold sound: `writtenLength`
    // samples from `writtenStart` on; the rest is known to be zero.
    int writtenStart = 0, writtenLength = 0;

    JUCE_DECLARE_NON_COPYABLE (DelayTap)
};
