#include "ui/DisplayRefreshRate.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

int DisplayRefreshRate::fillInMissingRates()
{
    JUCE_ASSERT_MESSAGE_THREAD
    // JUCE hands its display list out read-only; the list itself belongs to
    // the desktop and is rebuilt (without these rates) only when the screens
    // change, after which the next editor fills them in again.
    auto& displays = const_cast<juce::Displays&> (juce::Desktop::getInstance().getDisplays());
    int changed = 0;
    for (auto& display : displays.displays)
    {
        const auto rate = display.verticalFrequencyHz.value_or (0.0);
        // Below 1 Hz JUCE rounds it to none and takes 100 Hz.
        if (! std::isfinite (rate) || rate < 1.0)
        {
            display.verticalFrequencyHz = fallbackHz;
            ++changed;
        }
    }
    return changed;
}
