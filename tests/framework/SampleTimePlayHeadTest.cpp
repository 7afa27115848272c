/*
 * Checks a play head that follows another one and works out the time in samples when the followed
 * head does not supply it. The sources are tried in order: samples, seconds, then quarter notes
 * with a tempo.
 */
#include <gtest/gtest.h>

#include "framework/SampleTimePlayHead.h"

namespace
{
class FixedHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override { return position; }
    juce::Optional<PositionInfo> position;
};

juce::AudioPlayHead::PositionInfo at (juce::Optional<juce::int64> samples, juce::Optional<double> seconds,
                                      juce::Optional<double> ppq, juce::Optional<double> bpm)
{
    juce::AudioPlayHead::PositionInfo info;
    info.setTimeInSamples (samples);
    info.setTimeInSeconds (seconds);
    info.setPpqPosition (ppq);
    info.setBpm (bpm);
    return info;
}
} // namespace

TEST (SampleTimePlayHead, AlwaysGivesATimeInSamples)
{
    struct Case { const char* what; juce::AudioPlayHead::PositionInfo position; juce::int64 expected; };
    // At 48000 Hz, 0.5 seconds make 24000 samples; 4 quarter notes at 120 per minute last 2
    // seconds, or 96000. In the first case 9 seconds would disagree with 1234, and the given
    // samples win.
    const Case cases[] = {
        { "the followed head's own time wins", at (1234, 9.0, 4.0, 120.0), 1234 },
        { "from seconds", at ({}, 0.5, 4.0, 120.0), 24000 },
        { "from quarter notes at the tempo", at ({}, {}, 4.0, 120.0), 96000 },
        { "quarter notes without a tempo", at ({}, {}, 4.0, {}), 0 },
        { "nothing known", at ({}, {}, {}, {}), 0 },
    };

    FixedHead followed;
    SampleTimePlayHead head;
    head.follow (&followed);
    head.setSampleRate (48000.0);
    for (const auto& c : cases)
    {
        followed.position = c.position;
        const auto position = head.getPosition();
        // A position with no known fields still counts as one and yields time 0.
        ASSERT_TRUE (position.hasValue()) << c.what;
        ASSERT_TRUE (position->getTimeInSamples().hasValue()) << c.what;
        EXPECT_EQ (*position->getTimeInSamples(), c.expected) << c.what;
        EXPECT_EQ (position->getPpqPosition(), c.position.getPpqPosition()) << c.what << ": ppq passes through";
    }
}

TEST (SampleTimePlayHead, HasNoPositionWithoutOne)
{
    SampleTimePlayHead head;
    EXPECT_FALSE (head.getPosition().hasValue()) << "following nothing";

    FixedHead followed;
    head.follow (&followed);
    // Here the followed head returns no position at all, which must stay empty and not turn into
    // time 0.
    EXPECT_FALSE (head.getPosition().hasValue()) << "the followed head has none";
}
