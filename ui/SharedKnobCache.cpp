/*
 * Hands out the one living cache through a weak pointer, under a lock so that two threads asking
 * at once cannot each build their own.
 */
#include "ui/SharedKnobCache.h"

#include <juce_core/juce_core.h>

std::shared_ptr<SharedKnobCache> getSharedKnobCache()
{
    static juce::SpinLock lock;
    static std::weak_ptr<SharedKnobCache> holder;

    const juce::SpinLock::ScopedLockType sl (lock);
    auto cache = holder.lock();
    if (cache == nullptr)
    {
        cache = std::make_shared<SharedKnobCache>();
        holder = cache;
    }
    return cache;
}
