#include "effects/time/ChanceSequence.h"

ChanceSequence::ChanceSequence()
{
    steps.insertMultiple (0, 0.0f, numSteps);
    random.setSeed ((juce::int64) juce::Time::getCurrentTime().getMilliseconds());
}
