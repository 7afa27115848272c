#include "ui/QL_Slider.h"

#include "framework/MidiParam.h"
#include "framework/ObjectWithParamArray.h"

#include <cmath>

// Polling the parameter's modulation.

// Samples the parameter's modulation for the trail the drawing shows: a ring
// of the newest offsets while it moves, then a frozen copy that fades out.
bool QL_Slider::pollModulation()
{
    auto* p = getParameter();
    auto* object = p != nullptr ? p->getValueObject() : nullptr;
    if (object == nullptr)
        return false;

    bool active = false;
    if (p->isModulated())
    {
        active = true;
        repaint();
    }

    auto& trail = modulationTrail;
    const float upper = object->audioRateMaximum.load (std::memory_order_relaxed);
    const float lower = object->audioRateMinimum.load (std::memory_order_relaxed);
    if (std::abs (upper) > 1.0e-6f || std::abs (lower) > 1.0e-6f)
    {
        const int slot = trail.count % ModulationTrail::size;
        trail.upper[(size_t) slot] = upper;
        trail.lower[(size_t) slot] = lower;
        trail.frozenCount = 0;
        trail.fade = 0.0f;
        ++trail.count;
        active = true;
        repaint();
    }
    else if (trail.count > 0)
    {
        const int n = juce::jmin (trail.count, ModulationTrail::size);
        for (int i = 0; i < n; ++i)
        {
            const int slot = (trail.count - n + i) % ModulationTrail::size;
            trail.frozenUpper[(size_t) i] = trail.upper[(size_t) slot];
            trail.frozenLower[(size_t) i] = trail.lower[(size_t) slot];
        }
        trail.frozenCount = n;
        trail.fade = 1.0f;
        trail.count = 0;
        repaint();
    }

    if (trail.frozenCount > 0)
    {
        trail.fade *= 0.9f;
        if (trail.fade < 0.001f)
            trail.frozenCount = 0;
        active = true;
        repaint();
    }

    return active;
}

// Most knobs sit still: after a second without modulation they look for it
// on the shared slow tick, and return to their own full-rate timer the
// moment it shows.
void QL_Slider::timerCallback()
{
    const bool active = pollModulation();
    quietTicks = active ? 0 : quietTicks + 1;
    if (quietTicks >= quietTicksBeforeSlowPoll)
    {
        stopTimer();
        SharedKnobPoll::add (*this);
    }
}

void QL_Slider::slowPoll()
{
    if (! pollModulation())
        return;
    quietTicks = 0;
    SharedKnobPoll::remove (*this);
    startTimer (pollMs);
}

int QL_Slider::getPollInterval() const
{
    if (isTimerRunning())
        return getTimerInterval();
    return SharedKnobPoll::contains (*this) ? slowPollMs : 0;
}
