#pragma once

#include <benchmark/benchmark.h>

#include "dsp/WavetableManager.h"

// Lets the shared wavetable store finish what it renders in the background,
// delivering messages meanwhile, for at most `limitMs`. True when every table
// asked for is rendered.
inline bool wavetablesRendered (juce::uint32 limitMs)
{
    const auto store = WavetableManager::getInstance();
    const auto giveUp = juce::Time::getMillisecondCounter() + limitMs;
    while (! store->isIdle() && juce::Time::getMillisecondCounter() < giveUp)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    return store->isIdle();
}

// The same before a benchmark, so that the store's one-off work lands in no
// timed run.
inline void waitForWavetables (benchmark::State& state)
{
    if (! wavetablesRendered (30000))
        state.SkipWithError ("the wavetables were not rendered within 30 s");
}
