#pragma once

#include "framework/InternalPlugin.h"

// Keeps a processor's preset content in order off the message thread: a
// rescan of its local preset files (mode 1) and, once shortly after a main
// instance is made, a tidy pass over its index in the content library
// (mode 2). Owned by the processor, which stops it before it goes.
class InternalPlugin::PresetSearcher : public juce::Thread,
                                       private juce::Timer
{
public:
    enum Mode { rescanMode = 1, tidyMode = 2, idleMode = 3 };

    explicit PresetSearcher (InternalPlugin& processor);
    ~PresetSearcher() override;

    // Starts mode 1 when the processor is the main instance and the thread is idle.
    void startRescan();

    void run() override;

    void rescanLocalPresets();
    void scanPresetFolder (const juce::File& folder);
    void tidyPresetIndex();
    void fillRecordFromFile (juce::ValueTree record);
    void tidyPresetRecords();

    std::atomic<int> mode { idleMode };
    std::atomic<bool> tidied { false };

private:
    void timerCallback() override;
    // Adds a display name to the processor's names unless it is there
    // (ignoring case).
    void addName (const juce::String& displayName);

    juce::WeakReference<InternalPlugin> processor;
    juce::String processorName;
    std::shared_ptr<MySharedData> sharedData;

    JUCE_DECLARE_NON_COPYABLE (PresetSearcher)
};
