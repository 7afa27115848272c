#pragma once

#include <juce_core/juce_core.h>

// What the module knows about the program it runs in. Tests replace the
// answers with overrides; an empty override means "ask the system".
class HostEnvironment
{
public:
    // File name of the running executable.
    static juce::String getExecutableName();
    // True inside the validation tools "auval" and "auvaltool", which only
    // check the plug-in: no look and feel, commands or processor registry there.
    static bool isValidationHost();

    // The host's product name as JUCE's host detection reports it
    // (for example "Bitwig Studio"); empty when unknown or standalone.
    static juce::String getHostName();

    static void setExecutableNameOverride (const juce::String& name);
    static void setHostNameOverride (const juce::String& name);
};
