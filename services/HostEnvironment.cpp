/*
 * Reports the running executable and the plug-in host, letting overrides stand in for both. Each
 * lookup reads its override under one process-wide mutex and, when that is empty, asks JUCE after
 * the lock is released.
 */
#include "services/HostEnvironment.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <mutex>

namespace
{
std::mutex hostEnvironmentOverrideMutex;
juce::String executableNameOverride;
juce::String hostNameOverride;
} // namespace

juce::String HostEnvironment::getExecutableName()
{
    {
        std::lock_guard<std::mutex> lock (hostEnvironmentOverrideMutex);
        if (executableNameOverride.isNotEmpty())
            return executableNameOverride;
    }
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFileName();
}

bool HostEnvironment::isValidationHost()
{
    // Goes through getExecutableName, so an executable name override decides this answer too. The
    // match is case-sensitive.
    const auto name = getExecutableName();
    return name.contains ("auval") || name.contains ("auvaltool");
}

juce::String HostEnvironment::getHostName()
{
    {
        std::lock_guard<std::mutex> lock (hostEnvironmentOverrideMutex);
        if (hostNameOverride.isNotEmpty())
            return hostNameOverride;
    }
    const juce::PluginHostType hostType;
    // Gives an empty string rather than the description JUCE has for an unknown host.
    if (hostType.type == juce::PluginHostType::UnknownHost)
        return {};
    return hostType.getHostDescription();
}

void HostEnvironment::setExecutableNameOverride (const juce::String& name)
{
    std::lock_guard<std::mutex> lock (hostEnvironmentOverrideMutex);
    executableNameOverride = name;
}

void HostEnvironment::setHostNameOverride (const juce::String& name)
{
    std::lock_guard<std::mutex> lock (hostEnvironmentOverrideMutex);
    hostNameOverride = name;
}
