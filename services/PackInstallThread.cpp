#include "services/PackInstallThread.h"

PackInstallThread::PackInstallThread() : juce::Thread ("Pack Installer")
{
}

PackInstallThread::~PackInstallThread()
{
    // Never killed: the install notices the stop within one block of data
    // and removes its staging folder.
    signalThreadShouldExit();
    waitForThreadToExit (-1);
}

void PackInstallThread::add (const juce::File& archive)
{
    {
        const juce::ScopedLock sl (queueLock);
        if (queue.contains (archive) || current == archive)
            return;
        queue.add (archive);
        if (serving)
            return;
        serving = true;
    }
    // A run that has just seen its queue empty is on its way out: it is let
    // go before the next one starts.
    waitForThreadToExit (-1);
    startThread();
}

bool PackInstallThread::isInstalling() const
{
    const juce::ScopedLock sl (queueLock);
    return current != juce::File() || ! queue.isEmpty();
}

void PackInstallThread::run()
{
    for (;;)
    {
        juce::File archive;
        {
            const juce::ScopedLock sl (queueLock);
            if (queue.isEmpty() || threadShouldExit())
            {
                // Seen empty under the lock: an archive added after this starts a new run.
                queue.clear();
                serving = false;
                return;
            }
            archive = current = queue.removeAndReturn (0);
        }

        progress = 0.0f;
        juce::String why;
        const bool installed = PackArchiveInstaller::install (
            archive, dataFolder, limits,
            [this] (juce::int64 done, juce::int64 total)
            {
                progress = total > 0 ? (float) juce::jlimit (0.0, 1.0, (double) done / (double) total) : 1.0f;
                return ! threadShouldExit();
            },
            &why);
        progress = 1.0f;

        if (! threadShouldExit() && onInstalled)
            onInstalled (archive, installed, why);

        const juce::ScopedLock sl (queueLock);
        current = juce::File();
    }
}
