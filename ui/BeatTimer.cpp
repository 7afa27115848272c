#include "ui/BeatTimer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <memory>

// The beat rides the display's blanks of a window on screen when there is
// one: JUCE wakes the message thread for every window's blank anyway, so a
// beat taken from it costs no wake-up of its own. Without a window on screen
// (tests, a hidden editor) a timer of its own beats instead.
class BeatTimer::Beat : private juce::Timer,
                        private juce::ComponentListener
{
public:
    static Beat& get()
    {
        static Beat beat;
        return beat;
    }

    void add (BeatTimer& client)
    {
        if (std::find (clients.begin(), clients.end(), &client) == clients.end())
            clients.push_back (&client);
        if (! isTimerRunning())
            startTimer (beatMs);
    }

    void remove (BeatTimer& client)
    {
        // During a round the slot is only emptied: the round walks by index.
        auto found = std::find (clients.begin(), clients.end(), &client);
        if (found == clients.end())
            return;
        if (inRound)
            *found = nullptr;
        else
            clients.erase (found);
        if (! inRound && clients.empty())
            stopBeating();
    }

    int size() const
    {
        return (int) std::count_if (clients.begin(), clients.end(), [] (auto* c) { return c != nullptr; });
    }

private:
    // While the blanks drive the beat the timer only watches that they keep
    // coming; it beats itself once they stop (window hidden or gone).
    static constexpr int watchMs = 250;

    void timerCallback() override
    {
        const auto now = juce::Time::getMillisecondCounter();
        if (attached != nullptr)
        {
            if (now - lastBlank < (juce::uint32) watchMs)
                return;
            detach();
            startTimer (beatMs);
        }
        if (attachToWindow())
            return;
        round();
    }

    bool attachToWindow()
    {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
        {
            auto* window = desktop.getComponent (i);
            // Visible with a peer, not isShowing(): that asks the X server
            // whether the window is minimised, a round trip on every beat.
            if (window == nullptr || ! window->isVisible() || window->getPeer() == nullptr)
                continue;
            lastBlank = juce::Time::getMillisecondCounter();
            attached = window;
            attached->addComponentListener (this);
            blanks = std::make_unique<juce::VBlankAttachment> (window, [this] { blank(); });
            startTimer (watchMs);
            return true;
        }
        return false;
    }

    void blank()
    {
        const auto now = juce::Time::getMillisecondCounter();
        // Blanks come 60 or more times a second: a beat is due a little
        // before its full period, so a 60 Hz display beats at every blank
        // and a faster one at every second or third.
        if (now - lastBlank + 4 < (juce::uint32) beatMs)
            return;
        lastBlank = now;
        round();
    }

    void round()
    {
        inRound = true;
        // Timers started during the round wait for the next beat.
        const size_t count = clients.size();
        for (size_t i = 0; i < count; ++i)
        {
            auto* client = clients[i];
            if (client == nullptr || --client->beatsLeft > 0)
                continue;
            client->beatsLeft = beatsFor (client->interval);
            // The callback may stop, restart or delete its own timer or others.
            client->timerCallback();
        }
        inRound = false;
        clients.erase (std::remove (clients.begin(), clients.end(), nullptr), clients.end());
        if (clients.empty())
            stopBeating();
    }

    void stopBeating()
    {
        stopTimer();
        detach();
    }

    // The attachment lets go of its window only while the window lives.
    void detach()
    {
        blanks.reset();
        if (attached != nullptr)
            attached->removeComponentListener (this);
        attached = nullptr;
    }

    void componentBeingDeleted (juce::Component&) override
    {
        detach();
        if (! clients.empty())
            startTimer (beatMs);
    }

    std::vector<BeatTimer*> clients;
    std::unique_ptr<juce::VBlankAttachment> blanks;
    juce::Component* attached = nullptr;
    juce::uint32 lastBlank = 0;
    bool inRound = false;
};

int BeatTimer::beatsFor (int intervalMs)
{
    // The nearest whole number of beats, never fewer than one: 33 -> 2,
    // 50 -> 3, 100 -> 6, 125 -> 7.
    return juce::jmax (1, (intervalMs + BeatTimer::beatMs / 2) / BeatTimer::beatMs);
}

BeatTimer::~BeatTimer()
{
    stopTimer();
}

void BeatTimer::startTimer (int intervalMs)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (intervalMs <= 0)
    {
        stopTimer();
        return;
    }
    interval = intervalMs;
    beatsLeft = beatsFor (intervalMs);
    Beat::get().add (*this);
}

void BeatTimer::startTimerHz (int timesPerSecond)
{
    if (timesPerSecond > 0)
        startTimer (juce::jmax (1, 1000 / timesPerSecond));
    else
        stopTimer();
}

void BeatTimer::stopTimer()
{
    if (interval == 0)
        return;
    interval = 0;
    Beat::get().remove (*this);
}

int BeatTimer::numRunning()
{
    return Beat::get().size();
}
