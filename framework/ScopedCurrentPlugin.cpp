#include "framework/ScopedCurrentPlugin.h"

#include "framework/InternalPlugin.h"

namespace
{
// A thread_local holds nothing that needs a thread-exit hook beyond the
// weak reference's own count, unlike juce::ThreadLocalValue, which keeps one
// entry per thread that has ever asked until the program ends.
juce::WeakReference<InternalPlugin>& currentPlugin()
{
    thread_local juce::WeakReference<InternalPlugin> value;
    return value;
}
} // namespace

ScopedCurrentPlugin::ScopedCurrentPlugin (InternalPlugin* processor)
    : saved (currentPlugin())
{
    currentPlugin() = processor;
}

ScopedCurrentPlugin::~ScopedCurrentPlugin()
{
    currentPlugin() = saved;
}

InternalPlugin* ScopedCurrentPlugin::getCurrentPlugin()
{
    return currentPlugin().get();
}
