#pragma once

#include "effects/time/WaveGenProcessor.h"

// What the LFO-driven effects set up and do alike.
namespace timefx
{
// The nested LFO's settings: sine, generator flag on, the given stereo flag.
void setUpNestedLfo (WaveGenProcessor& lfo, bool stereo);

// A rate knob shared with the LFO's "Freq": 0.1 .. 10 Hz unquantised; bars
// from `lowestBars` to `highestBars` with `centreBars` at the middle of the
// knob; starts in beat mode at `bars`.
void setUpRate (MidiParam& freq, float lowestBars, float highestBars, float centreBars, float hzNormalised, float bars);

// Zeroes samples that are not finite: one NaN in a delay ring or a filter
// state would otherwise silence the effect for good.
void clearNonFinite (juce::AudioBuffer<float>& buffer);

// clearNonFinite, and samples beyond +-limit held at the limit: effects that
// keep their input circulating (feedback rings, reverbs) would otherwise ring
// with an absurd value for far longer than their tail.
void clearNonFiniteAndLimit (juce::AudioBuffer<float>& buffer, float limit);

// Runs the LFO over n samples of its own work buffer and hands out its two channels.
void runLfo (WaveGenProcessor& lfo, int n, juce::MidiBuffer& midi, const float* (&wave)[2]);

// The editor frame around the effect's panel, after seeding the palette with
// the colour mixed 0.8 towards violet at brightness 0.1.
juce::AudioProcessorEditor* makeEditor (InternalPlugin& effect, juce::Colour seed, juce::Point<int> size);
} // namespace timefx
