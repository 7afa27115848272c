#pragma once

#include <benchmark/benchmark.h>

#include "dsp/WavetableManager.h"

// Lets the shared wavetable store finish what it renders in the background,
// so that its one-off work lands in no timed run. Delivers messages meanwhile.
inline void waitForWavetables (benchmark::State& state)
{
    const auto store = WavetableManager::getInstance();
    const auto giveUp = juce::Time::getMillisecondCounter() + 30000;
    while (! store->isIdle() && juce::Time::getMillisecondCounter() < giveUp)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    if (! store->isIdle())
        state.SkipWithError ("the wavetables were not rendered within 30 s");
}
