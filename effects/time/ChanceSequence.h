#pragma once

#include <juce_data_structures/juce_data_structures.h>

// Sixteen sixteenth-note steps, each with the chance (0..1) that it fires
// when the play head reaches it. Held by the processors that draw against
// it; the editor writes the chances, the audio thread reads them (single
// floats, the array never grows in use).
struct ChanceSequence
{
    static constexpr int numSteps = 16;

    ChanceSequence();

    // The chance of a step; 0 for an index outside the pattern.
    float chanceOf (int index) const { return index >= 0 && index < steps.size() ? steps[index] : 0.0f; }

    // The chances as the owner's state keeps them ("prob0".."prob15"); a
    // stored value that is not a number in 0..1 reads as the nearest one,
    // and as 0 when it is no number at all.
    void readChances (const juce::ValueTree& tree);
    void writeChances (juce::ValueTree& tree) const;

    juce::Array<float> steps;
    // The owner's draw source; seeded from the clock, re-seeded by tests.
    juce::Random random;
    // The step that fired last, -1 for none.
    int currentStep = -1;
};
