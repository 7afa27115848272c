#include "services/PackDownloader.h"

#include "services/API_Adaptor.h"
#include "services/LibraryManager.h"
#include "services/OutsideInt.h"

PackDownloader::PackDownloader (LibraryManager& owner)
    : juce::Thread ("Pack Downloader"), manager (owner), client (std::make_unique<API_Adaptor>())
{
    client->addChangeListener (this);
}

PackDownloader::~PackDownloader()
{
    stop();
    client->removeChangeListener (this);
}

void PackDownloader::setPack (const juce::ValueTree& packRecord)
{
    jassert (! isThreadRunning());
    pack = packRecord;
}

void PackDownloader::stop()
{
    // Never killed: a killed thread could die inside the client holding its
    // locks. A cancelled request returns at once.
    signalThreadShouldExit();
    client->cancelTransfers();
    waitForThreadToExit (-1);
}

juce::String PackDownloader::getError() const
{
    const juce::ScopedLock sl (errorLock);
    return error;
}

bool PackDownloader::waitWhile (const std::function<bool()>& tooMany)
{
    while (tooMany())
    {
        if (threadShouldExit())
            return false;
        juce::Thread::sleep (100);
    }
    return ! threadShouldExit();
}

void PackDownloader::run()
{
    // The scanner can hold the catalogue for long: stay stoppable meanwhile.
    auto& catalogueLock = manager.getLock();
    while (! catalogueLock.tryEnter())
    {
        if (threadShouldExit())
            return;
        juce::Thread::sleep (10);
    }
    const auto processorName = pack["plugin"].toString();
    const int packId = OutsideInt::within (pack.getProperty ("id", -1), -1);
    const auto presetList = pack.getChildWithName ("presets").createCopy();
    const bool hasPack = pack.isValid();
    catalogueLock.exit();

    if (! hasPack)
        return;

    progress = 0.0f;
    client->takeLastDownloadError();
    {
        const juce::ScopedLock sl (errorLock);
        error = {};
    }
    const int numPresets = presetList.getNumChildren();
    const auto transfersAboveLimit = [this] { return client->getNumTransfers() > maxTransfers - transfersPerPreset; };

    for (int i = 0; i < numPresets; ++i)
    {
        progress = (float) i / (float) numPresets;

        // A preset adds up to two transfers: room for them is made first, so
        // that the count never goes above the limit.
        if (! waitWhile (transfersAboveLimit))
        {
            client->clearRequests();
            return;
        }
        downloadPreset (processorName, presetList.getChild (i)["name"].toString(), packId);
    }

    // A download still queued is as unfinished as one running: the pack is
    // done only when nothing is left.
    if (! waitWhile ([this] { return client->getNumTransfers() > 0; }))
        return;
    {
        const juce::ScopedLock sl (errorLock);
        error = client->takeLastDownloadError();
    }
    manager.sendChangeMessage();
}

void PackDownloader::downloadPreset (const juce::String& processorName, const juce::String& presetName, int packId)
{
    const auto answer = client->getPresetByName (processorName, presetName, true).tree.getChild (0);
    if (OutsideInt::within (answer.getProperty ("pack_id", -1), -1) != packId)
        return;

    client->downloadPreset (presetName, processorName, answer["pack"].toString());
    client->downloadClip (answer.getProperty ("asset_id", -1), {}, false);
}

void PackDownloader::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source != client.get())
        return;

    static const juce::String clipSuffix ("_sample.flac");
    const auto answers = client->getResponses();
    for (int i = answers.size(); --i >= 0;)
    {
        const auto answer = API_Adaptor::getApiResponseAt (answers, i);
        if (! answer.url.toString (false).startsWith ("file"))
            continue;
        const auto fileName = juce::File (answer.text).getFileName();
        if (fileName.endsWith (clipSuffix))
            client->downloadPreset (fileName.dropLastCharacters (clipSuffix.length()), "SFZ", "User");
    }
}
