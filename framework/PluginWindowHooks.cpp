#include "framework/PluginWindowHooks.h"

namespace
{
PluginWindowHooks::Opener& opener()
{
    static PluginWindowHooks::Opener function;
    return function;
}

PluginWindowHooks::Closer& closer()
{
    static PluginWindowHooks::Closer function;
    return function;
}
} // namespace

void PluginWindowHooks::set (Opener newOpener, Closer newCloser)
{
    opener() = std::move (newOpener);
    closer() = std::move (newCloser);
}

void PluginWindowHooks::open (juce::AudioProcessor& processor)
{
    if (opener())
        opener() (processor);
}

void PluginWindowHooks::closeAllFor (const juce::AudioProcessor* processor)
{
    // Windows belong to the message thread; a processor deleted elsewhere
    // (a host's own thread) cannot have opened one there.
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    if (processor == nullptr || ! closer() || messageManager == nullptr
        || ! (messageManager->isThisTheMessageThread() || messageManager->currentThreadHasLockedMessageManager()))
        return;
    closer() (processor);
}
