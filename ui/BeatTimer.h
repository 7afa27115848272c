#pragma once

#include <juce_events/juce_events.h>

#include <vector>

// A timer that rides one shared beat instead of a timer of its own. Every
// juce::Timer wakes the timer thread and the message thread at its own phase,
// so dozens of small polls in an idle editor woke the process hundreds of
// times a second; on one beat they cost one wake-up per beat between them.
// The same calls as juce::Timer; an interval becomes the nearest whole
// number of beats (a beat is a 60 Hz display's blank: 33 ms is two beats,
// 50 ms three, 100 ms six). Message thread only.
class BeatTimer
{
public:
    BeatTimer() = default;
    virtual ~BeatTimer();

    virtual void timerCallback() = 0;

    void startTimer (int intervalMs);
    void startTimerHz (int timesPerSecond);
    void stopTimer();
    bool isTimerRunning() const { return interval > 0; }
    // The interval asked for, 0 when stopped.
    int getTimerInterval() const { return interval; }

    static constexpr int beatMs = 17;
    // Timers riding the beat now (for tests).
    static int numRunning();

private:
    class Beat;
    friend class Beat;
    static int beatsFor (int intervalMs);
    int interval = 0;
    int beatsLeft = 0;

    JUCE_DECLARE_NON_COPYABLE (BeatTimer)
};
