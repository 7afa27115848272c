#pragma once

#include <juce_core/juce_core.h>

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

    juce::Array<float> steps;
    // The owner's draw source; seeded from the clock, re-seeded by tests.
    juce::Random random;
    // The step that fired last, -1 for none.
    int currentStep = -1;
};
