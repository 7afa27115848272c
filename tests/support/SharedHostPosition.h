#pragma once

#include "services/MySharedData.h"

#include <cmath>

namespace kova::test
{
// Stands in for a host: the shared play head copies the position it is
// given. The run's default position (bar start, 120 BPM, 4/4, playing) comes
// back at the end.
struct SharedHostPosition : juce::AudioPlayHead
{
    SharedHostPosition() { set (0.0); }
    ~SharedHostPosition() override { set (0.0); }

    juce::Optional<PositionInfo> getPosition() const override { return position; }

    void set (double quarterNotes, bool playing = true, double bpm = 120.0, int numerator = 4)
    {
        position.setTimeSignature (TimeSignature { numerator, 4 });
        position.setPpqPosition (quarterNotes);
        position.setPpqPositionOfLastBarStart (std::floor (quarterNotes / numerator) * numerator);
        position.setBpm (bpm);
        position.setIsPlaying (playing);
        shared->playHead.updateFromPlugin (this);
    }

    std::shared_ptr<MySharedData> shared = getSharedData();
    PositionInfo position;
};
} // namespace kova::test
