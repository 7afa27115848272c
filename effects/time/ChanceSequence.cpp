/*
 * Starts the pattern with all chances at 0 and moves it to and from a state tree, one property per
 * step.
 */
#include "effects/time/ChanceSequence.h"

#include <cmath>

namespace
{
const juce::String probKey ("prob");
}

ChanceSequence::ChanceSequence()
{
    steps.insertMultiple (0, 0.0f, numSteps);
    random.setSeed ((juce::int64) juce::Time::getCurrentTime().getMilliseconds());
}

void ChanceSequence::readChances (const juce::ValueTree& tree)
{
    for (int i = 0; i < steps.size(); ++i)
    {
        const float chance = (float) tree.getProperty (probKey + juce::String (i), 0.0);
        // The finite test comes first because jlimit would let a NaN through; infinities become 0
        // too.
        steps.set (i, std::isfinite (chance) ? juce::jlimit (0.0f, 1.0f, chance) : 0.0f);
    }
}

void ChanceSequence::writeChances (juce::ValueTree& tree) const
{
    for (int i = 0; i < steps.size(); ++i)
        tree.setProperty (probKey + juce::String (i), (double) steps[i], nullptr);
}
