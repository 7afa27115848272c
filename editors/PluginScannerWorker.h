#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <mutex>

// The scanner child's side of the plug-in scan: it answers each request of
// the program's CustomPluginScanner with the plug-in types the named format
// finds in the file. Scans run on the message thread, one at a time and in
// the order the requests came; the pipe's thread only hands them over, so it
// keeps answering the coordinator's pings while a plug-in takes its time.
class PluginScannerWorker : public juce::ChildProcessWorker
{
public:
    // Holds the formats this program hosts: VST3 (and VST where it is built in).
    PluginScannerWorker();
    ~PluginScannerWorker() override;

    void handleConnectionMade() override;
    void handleMessageFromCoordinator (const juce::MemoryBlock& message) override;
    void handleConnectionLost() override;

private:
    struct Shared;
    void serve (const juce::MemoryBlock& message);

    std::shared_ptr<Shared> shared;
    juce::OwnedArray<juce::AudioPluginFormat> formats;

    JUCE_DECLARE_NON_COPYABLE (PluginScannerWorker)
};

// Called first thing when the standalone program starts: when the command line
// carries the scanner's process id, this process becomes a silent scanner
// child (no window, no audio device) and the caller must do nothing else.
bool startScannerWorkerIfRequested (const juce::String& commandLine);
