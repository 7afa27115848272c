#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

// Plug-in windows live in the editor layer; the effects chain and the
// processors open and close them through these functions, which the program
// registers once at start. Unregistered, opening does nothing and there is
// nothing to close. Message thread only.
class PluginWindowHooks
{
public:
    using Opener = std::function<void (juce::AudioProcessor&)>;
    using Closer = std::function<void (const juce::AudioProcessor*)>;

    static void set (Opener opener, Closer closer);

    // The processor's editor in a window of its own.
    static void open (juce::AudioProcessor& processor);
    // Deletes every window that shows this processor; others stay.
    static void closeAllFor (const juce::AudioProcessor* processor);

    PluginWindowHooks() = delete;
};
