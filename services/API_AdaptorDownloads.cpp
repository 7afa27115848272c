#include "services/API_Adaptor.h"

#include "services/API_AdaptorDetail.h"
#include "services/DownloadCache.h"
#include "services/KovaConstants.h"
#include "services/PresetNames.h"
#include "services/TemporaryDownload.h"

#include <memory>
#include <utility>

// Downloads into the data folders, and the transfers under way.

using API_AdaptorDetail::addressOf;

namespace
{
bool isStatusSuccess (int status)
{
    return status >= 200 && status < 300;
}
} // namespace

bool API_Adaptor::isInsideDownloadFolders (const juce::File& target) const
{
    return isInsideFolder (target, userDownloadsFolder())
        || isInsideFolder (target, commonDownloadsFolder())
        || isInsideFolder (target, userPresetsFolder());
}

void API_Adaptor::downloadToFile (const juce::URL& url, const juce::File& target)
{
    // Checked before any folder is made for it.
    if (! isInsideDownloadFolders (target) || isDownloading (target))
        return;
    target.getParentDirectory().createDirectory();
    enqueue (url, ApiRequest::download, target.getFullPathName());
}

void API_Adaptor::downloadUrl (const juce::URL& url)
{
    if (url.isEmpty())
        return;
    userDownloadsFolder().createDirectory();
    downloadToFile (url, localPathForUrl (url, false));
}

void API_Adaptor::interruptAndDownload (const juce::String& address)
{
    signalThreadShouldExit();
    if (address.isEmpty())
        return;
    // Into the file getLocalFileForURL looks for, so that the image box finds it next time.
    const juce::URL url (address);
    if (const auto target = getLocalFileForURL (url, false); target != juce::File())
        downloadToFile (url, target);
}

juce::File API_Adaptor::localPathForUrl (const juce::URL& url, bool preferExisting)
{
    const auto address = addressOf (url);
    auto name = juce::URL::removeEscapeChars (address.fromLastOccurrenceOf ("/", false, false));
    name = name.replace ("_", " ").replace ("+", " ").replace ("/5462/", "/1/");

    if (auto preset = presetFileForUrl (url))
        return *preset;

    // The name comes from the address: escapes such as %2F must not carry it
    // out of the downloads folder.
    const auto legal = toLegalFileName (name);
    auto file = userDownloadsFolder().getChildFile (legal);
    if (preferExisting && ! file.exists())
        file = commonDownloadsFolder().getChildFile (legal);
    return file;
}

int API_Adaptor::getNumTransfers()
{
    int count = 0;
    {
        // Read with the queue so that a download moving from the queue to
        // the worker's hand is counted in one place or the other.
        const juce::ScopedLock sl (requestQueue.getLock());
        count = requestQueue.size() + downloadsInHand.load();
    }
    const juce::ScopedLock sl (downloadTasksLock);
    for (auto* task : downloadTasks)
        if (isRunning (task))
            ++count;
    return count;
}

bool API_Adaptor::isRunning (const juce::URL::DownloadTask* task) const
{
    return task != nullptr && ! finishedTasks.contains (task);
}

bool API_Adaptor::isDownloading (const juce::File& target)
{
    const juce::ScopedLock sl (downloadTasksLock);
    for (auto* task : downloadTasks)
        if (isRunning (task) && (target == juce::File() || task->getTargetLocation() == target
                                 || task->getTargetLocation() == TemporaryDownload::fileFor (target)))
            return true;
    return false;
}

void API_Adaptor::storeDownload (const juce::URL& url, juce::File target)
{
    if (target.getFileName().containsChar ('_'))
        target = target.getSiblingFile (target.getFileName().replace ("_", " "));

    if (! isAcceptableAddress (url) || ! isInsideDownloadFolders (target))
        return;

    // A preset is fetched again to bring it up to date; any other file on
    // disk is whole (downloads only reach their final name once complete)
    // and is kept.
    if (target.existsAsFile() && target.getFileExtension().toLowerCase() != ".fx")
        return;

    // Never straight into the target: see TemporaryDownload.
    const auto file = TemporaryDownload::fileFor (target);
    if (isDownloading (file))
        return;
    file.deleteFile();

    // The job connects on its own thread: a slow server holds neither the
    // worker nor the task list, which the message thread reads.
    std::unique_ptr<juce::URL::DownloadTask> task = std::make_unique<DownloadJob> (
        url, file, this, downloadLimits, [] (const juce::URL& address) { return isAcceptableAddress (address); });

    {
        const juce::ScopedLock sl (downloadTasksLock);
        for (int i = 0; i < downloadTasks.size(); ++i)
        {
            if (! isRunning (downloadTasks[i]))
            {
                // Its callback has returned: deleting it waits for nothing of ours.
                finishedTasks.removeFirstMatchingValue (downloadTasks[i]);
                downloadTasks.set (i, task.release(), true);
                return;
            }
        }
        if (downloadTasks.size() < maxDownloadTasks)
        {
            downloadTasks.add (task.release());
            return;
        }
    }

    // No room: the task dies here, which cancels its download. Its callback
    // may be waiting for the list, so it dies outside the lock.
    const auto* refused = task.get();
    task.reset();
    const juce::ScopedLock sl (downloadTasksLock);
    finishedTasks.removeFirstMatchingValue (refused);
}

void API_Adaptor::finished (juce::URL::DownloadTask* task, bool success)
{
    const auto file = task->getTargetLocation();

    // An error page is never kept as a preset or a file.
    if (! success || ! isStatusSuccess (task->statusCode()))
    {
        file.deleteFile();
        auto why = juce::String ("failed");
        if (const auto* job = dynamic_cast<const DownloadJob*> (task); job != nullptr && job->getError().isNotEmpty())
            why = job->getError();
        // Named as the user knows the file, not by its temporary name.
        const juce::ScopedLock sl (downloadTasksLock);
        lastDownloadError = "Download of " + TemporaryDownload::targetOf (file).getFileName() + " failed: " + why;
    }
    else if (TemporaryDownload::isTemporary (file))
    {
        const auto finalFile = TemporaryDownload::targetOf (file);
        if (! TemporaryDownload::isComplete (file))
        {
            file.deleteFile();
            const juce::ScopedLock sl (downloadTasksLock);
            lastDownloadError = "Download of " + finalFile.getFileName() + " failed: the file arrived damaged";
        }
        else if (TemporaryDownload::moveIntoPlace (file))
        {
            storeResponse (juce::URL (finalFile), finalFile.getFullPathName());
        }
    }
    else
    {
        storeResponse (juce::URL (file), file.getFullPathName());
    }

    downloadProgress = 0;
    {
        // Marked last: whoever asks meanwhile still sees the download going.
        const juce::ScopedLock sl (downloadTasksLock);
        finishedTasks.addIfNotAlreadyThere (task);
    }
    sendChangeMessage();
}

juce::String API_Adaptor::takeLastDownloadError()
{
    const juce::ScopedLock sl (downloadTasksLock);
    return std::exchange (lastDownloadError, {});
}

void API_Adaptor::progress (juce::URL::DownloadTask*, juce::int64 downloaded, juce::int64 total)
{
    // A server may announce no size, a wrong one or a negative one: the
    // percentage stays within 0..100 whatever it says.
    const double percent = total == 0 ? 100.0 : total < 0 ? 0.0 : (double) downloaded * 100.0 / (double) total;
    downloadProgress = (int) juce::jlimit (0.0, 100.0, percent);
}
