#pragma once

#include "dsp/WavetableManager.h"

namespace kova::test
{
// The shared wavetable store renders in the background and hands its tables
// over by message: runs the message loop until it is idle (30 s at most).
inline bool waitForWavetables()
{
    const auto store = WavetableManager::getInstance();
    const auto giveUp = juce::Time::getMillisecondCounter() + 30000;
    while (! store->isIdle() && juce::Time::getMillisecondCounter() < giveUp)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    for (int i = 0; i < 3; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    return store->isIdle();
}
} // namespace kova::test
