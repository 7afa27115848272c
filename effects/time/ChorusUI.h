#pragma once

#include "effects/time/LfoEffectPanel.h"

class ChorusProcessor;

// The Chorus's panel: the LFO graph over "Mix", "Freq", "Delay" and "Depth",
// with a marker line at the current delay.
class ChorusUI : public LfoEffectPanel,
                 private juce::Timer
{
public:
    explicit ChorusUI (ChorusProcessor& chorus);
    void resized() override;
    void paintOverChildren (juce::Graphics& g) override;

    // Where the delay marker sits for the current positions.
    float getDelayMarkerX() const;

    static constexpr int markerRefreshHz = 25;
    using juce::Timer::getTimerInterval;

private:
    static constexpr int markerHeight = 40;
    void timerCallback() override;
    ChorusProcessor& chorus;
};
