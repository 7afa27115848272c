#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

// What the shared state makes or opens without knowing its kind: the
// program's upper layers register these once at start, before the first
// shared state exists (registerProgramParts). Unset parts: JUCE's own
// scanning in this process, no list window, the look and feel JUCE has, no
// notices, switches drawn by their names.
class SharedDataParts
{
public:
    std::function<std::unique_ptr<juce::KnownPluginList::CustomScanner>()> makePluginScanner;
    // "Manage Plugins": a new list window each time, which owns itself.
    std::function<void()> openPluginListWindow;
    std::function<juce::LookAndFeel*()> makeLookAndFeel;
    std::function<bool (juce::LookAndFeel&)> isProgramLookAndFeel;
    // A short notice (MIDI learn, the online clients' answers) in a window
    // that closes itself; from any thread.
    std::function<void (const juce::String&)> showNotice;
    // The pictograms of the frame's live and power switches, from the look
    // and feel; false while it has none.
    std::function<bool (juce::Path& live, juce::Path& powerOff, juce::Path& powerOn)> getSwitchIcons;
    // The pictogram of the modulators' tempo-sync switches; false while the
    // look and feel has none.
    std::function<bool (juce::Path& sync)> getSyncIcon;

    static void set (SharedDataParts parts);
    static const SharedDataParts& get();
};
