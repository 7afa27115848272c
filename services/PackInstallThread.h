#pragma once

#include <juce_core/juce_core.h>

#include "services/PackArchiveInstaller.h"

#include <atomic>
#include <functional>

// Installs downloaded pack archives one after another on its own thread
// "Pack Installer", so that a large pack never stalls the message thread.
// Progress can be read from any thread; each archive's outcome goes to
// onInstalled, on this thread. Destroying it stops an install in progress,
// which then installs nothing.
class PackInstallThread : private juce::Thread
{
public:
    PackInstallThread();
    ~PackInstallThread() override;

    // Queues the archive unless it is queued or being installed.
    void add (const juce::File& archive);

    bool isInstalling() const;
    // 0 to 1: the share of the current archive's stated size unpacked so far.
    float getProgress() const noexcept { return progress.load(); }

    // Archive, whether it was installed, and why not (may be empty).
    std::function<void (const juce::File&, bool, const juce::String&)> onInstalled;

    // Set before the first archive; tests make them small.
    PackArchiveInstaller::Limits limits;
    juce::File dataFolder;

private:
    void run() override;

    juce::CriticalSection queueLock;
    juce::Array<juce::File> queue;
    juce::File current; // guarded by queueLock
    bool serving = false; // a run is going or about to; guarded by queueLock
    std::atomic<float> progress { 0.0f };

    JUCE_DECLARE_NON_COPYABLE (PackInstallThread)
};
