/*
 * Keeps the catalogue of samples, tracks, presets and packs as value trees under one root, and
 * fills them from the cache reader, the audio scan and online answers. Pack lookups can hand back
 * a placeholder record at once and ask the online service; the answer arrives later as a change
 * message, and handleAnswers merges it into the trees. Several threads share the trees, so
 * catalogueLock guards them, while the lookups send their requests after releasing it. On
 * destruction the threads stop first, then the cache is written, then the remaining helpers go.
 */
#include "services/LibraryManager.h"

#include "services/API_Adaptor.h"
#include "services/AudioScanner.h"
#include "services/KovaConstants.h"
#include "services/LibraryReader.h"
#include "services/OutsideInt.h"
#include "services/PackInstallThread.h"
#include "services/PackDownloader.h"
#include "services/PresetNames.h"
#include "services/SafeFileWriter.h"
#include "services/SafeValueTreeReader.h"

namespace
{
juce::File samplesDownloadsFolder()
{
    return userDataFolder().getChildFile ("Samples").getChildFile ("Downloads");
}

juce::File settingsCacheFile()
{
    return libraryFolder().getChildFile ("Settings");
}

// The endpoint path of an answer's request, e.g. "clip/get_pack_info/".
juce::String endpointOf (const API_Adaptor::Response& response)
{
    // toString (false) leaves out the query, so the path compares equal to the plain names in
    // handleAnswers. An address that does not start with the service's comes back whole and
    // matches none of them.
    const auto address = response.url.toString (false);
    const auto base = API_Adaptor::getServiceAddress();
    return base.isNotEmpty() && address.startsWith (base) ? address.substring (base.length()) : address;
}

juce::String requestField (const juce::URL& url, const juce::String& name)
{
    const int index = url.getParameterNames().indexOf (name);
    return index >= 0 ? url.getParameterValues()[index] : juce::String();
}

// Folder or file names (without extension) below the same relative folder of
// the common and then the user data folder, each once, in natural order.
juce::StringArray namesInDataFolders (const juce::String& relativeFolder, int whatToFind, const juce::String& wildcard)
{
    juce::StringArray names;
    for (const auto& dataFolder : { commonDataFolder(), userDataFolder() })
        for (const auto& entry : juce::RangedDirectoryIterator (dataFolder.getChildFile (relativeFolder), false, wildcard, whatToFind))
            names.addIfNotAlreadyThere (entry.getFile().getFileNameWithoutExtension());
    names.sortNatural();
    return names;
}

void stopWithoutKilling (juce::Thread& thread)
{
    // The timeout of -1 waits for as long as the thread needs, where stopThread with a finite one
    // would end in a forced kill. A thread passed here must therefore keep checking
    // threadShouldExit.
    thread.signalThreadShouldExit();
    thread.waitForThreadToExit (-1);
}
} // namespace

//==============================================================================
const juce::StringArray& LibraryManager::categoryNames()
{
    // These are the types of root's children and the names of their cache files. The order
    // matters: writeCache saves the first categoriesRead names of this list.
    static const juce::StringArray names { "Samples", "Tracks", "Presets", "Packs", "AudioPacks" };
    return names;
}

LibraryManager::LibraryManager() : LibraryManager (true) {}

LibraryManager::LibraryManager (bool startNow)
{
    packDownloader = std::make_unique<PackDownloader> (*this);
    api = std::make_unique<API_Adaptor>();
    installer = std::make_unique<PackInstallThread>();
    installer->dataFolder = userDataFolder();
    installer->onInstalled = [this] (const juce::File& archive, bool installed, const juce::String& why)
    {
        API_Adaptor::showMessage (installed ? juce::String ("New Presets Installed")
                                            : why.isEmpty() ? juce::String ("Install Failed") : "Install Failed: " + why);
        // The archive goes whether or not the install worked, so a failed pack has to be
        // downloaded again.
        archive.deleteFile();
        sendChangeMessage();
    };

    // Made before startThreads, because startAudioScan passes over folders that do not exist.
    samplesDownloadsFolder().createDirectory();

    // The members and root's children are handles to the same nodes. Each is inserted at index 0,
    // so they end up in reverse order; writeCache finds them by name.
    for (auto* tree : { &samples, &tracks, &presets, &packs, &audioPacks })
        root.addChild (*tree, 0, nullptr);

    reader = std::make_unique<LibraryReader> (root, *this);
    formatManager.registerBasicFormats();
    loadScanPaths();
    api->addChangeListener (this);

    if (startNow)
        startThreads();
}

void LibraryManager::startThreads()
{
    if (threadsStarted)
        return;
    threadsStarted = true;
    reader->startThread();
    startAudioScan (samplesDownloadsFolder());
}

LibraryManager::~LibraryManager()
{
    // Every thread stops before the trees are written and go; none is ever
    // killed, as each may hold the catalogue lock.
    stopWithoutKilling (*reader);
    if (scanner != nullptr)
        stopWithoutKilling (*scanner);
    packDownloader->stop();
    // onInstalled captures this object, so the installer goes while what the callback uses is
    // still there.
    installer.reset();
    api->removeChangeListener (this);

    // With the reader and scanner ended, categoriesRead is final and tells how far the reader
    // came.
    writeCache();

    scanner.reset();
    api.reset();
    reader.reset();
    packDownloader.reset();
}

void LibraryManager::loadScanPaths()
{
    const auto file = settingsCacheFile();
    if (! file.existsAsFile())
    {
        file.getParentDirectory().createDirectory();
        file.create();
    }

    juce::FileInputStream stream (file);
    if (! stream.openedOk())
        return;
    const auto settings = SafeValueTreeReader::readFromStream (stream);
    for (const auto& entry : settings.getChildWithName ("PathList"))
    {
        const auto path = entry["path"].toString();
        // The absolute test comes first because juce::File asserts on a relative path. A folder
        // that is missing now, such as one on an unplugged drive, stays out of scanPaths and so
        // also out of the list writeCache saves.
        if (path.isNotEmpty() && juce::File::isAbsolutePath (path) && juce::File (path).exists())
            scanPaths.add (path);
    }
}

void LibraryManager::writeCache()
{
    const auto folder = libraryFolder();
    if (folder.existsAsFile())
        folder.deleteFile();
    folder.createDirectory();

    const juce::ScopedLock sl (catalogueLock);
    // A category the reader did not get to may be empty or half filled here, and writing it would
    // replace good cached data. With 2 categories read, Samples and Tracks are written and the
    // other three files stay as they are.
    const int read = categoriesRead.load();
    for (int i = 0; i < categoryNames().size(); ++i)
        if (i < read)
            SafeFileWriter::writeValueTree (folder.getChildFile (categoryNames()[i]),
                                            root.getChildWithName (categoryNames()[i]));

    juce::ValueTree settings ("settings");
    settings.appendChild (juce::ValueTree ("Library"), nullptr);
    juce::ValueTree pathList ("PathList");
    for (const auto& path : scanPaths)
        pathList.appendChild (juce::ValueTree ("pathType").setProperty ("path", path, nullptr), nullptr);
    settings.appendChild (pathList, nullptr);
    SafeFileWriter::writeValueTree (settingsCacheFile(), settings);
}

void LibraryManager::readerFinished (int categoriesHandled, bool complete)
{
    // Set before the events below, so a thread they wake reads the final count. readerDone is
    // signalled after an early stop too, loadedEvent just after a complete read.
    categoriesRead = categoriesHandled;
    if (complete)
    {
        loaded = true;
        loadedEvent.signal();
        sendChangeMessage();
    }
    readerDone.signal();
}

bool LibraryManager::waitUntilLoaded (int timeoutMs) const
{
    return loadedEvent.wait (timeoutMs);
}

bool LibraryManager::isScanning() const
{
    return scanner != nullptr && scanner->isThreadRunning();
}

API_Adaptor& LibraryManager::getPackDownloadApi() noexcept
{
    return packDownloader->getClient();
}

//==============================================================================
// Lookups. All take the catalogue lock: the reader and the scanner edit the
// trees from their threads.

juce::ValueTree LibraryManager::getPresetsFor (const juce::String& processorName)
{
    const juce::ScopedLock sl (catalogueLock);
    if (processorName == clipProcessorName)
        return samples;
    // An unknown processor gets an empty child, so this lookup can edit the tree. What comes back
    // is a live handle, not a copy: read it under catalogueLock while the threads run.
    return presets.getOrCreateChildWithName (processorName, nullptr);
}

juce::ValueTree LibraryManager::findPreset (const juce::String& processorName, const juce::String& presetName)
{
    const juce::ScopedLock sl (catalogueLock);
    return getPresetsFor (processorName).getChildWithProperty ("name", presetName);
}

juce::ValueTree LibraryManager::getClipInfo (int id)
{
    if (id == -1)
        return {};

    juce::ValueTree record;
    {
        const juce::ScopedLock sl (catalogueLock);
        record = samples.getChildWithProperty ("id", id);
    }
    // No placeholder is stored, so later calls repeat the request until samples holds a record
    // with this id. Meanwhile the caller gets an invalid tree.
    if (! record.isValid())
        api->requestClipInfo (id, false, false);
    return record;
}

bool LibraryManager::isClipOwned (int id)
{
    // Fetched before the lock, as it may send a request. An unknown clip gives an invalid tree,
    // and the default below makes it not owned.
    const auto record = getClipInfo (id);
    const juce::ScopedLock sl (catalogueLock);
    return (bool) record.getProperty ("owned", false);
}

juce::ValueTree LibraryManager::getAudioPackById (int id)
{
    juce::ValueTree record;
    {
        const juce::ScopedLock sl (catalogueLock);
        record = audioPacks.getChildWithProperty ("id", id);
        if (record.isValid())
            return record;

        // checkedServer marks the placeholder as asked for. Until the reader has finished, the
        // record is not added to audioPacks, so a later call builds another one and asks again.
        record = juce::ValueTree ("pack");
        record.setProperty ("id", id, nullptr);
        record.setProperty ("checkedServer", true, nullptr);
        if (loaded)
            audioPacks.appendChild (record, nullptr);
    }
    api->requestClipPackInfoById (id);
    return record;
}

// The caller must hold catalogueLock. The name is tried as given, then in its formatted form; if
// neither is found a new record is made, which stays outside the list while the catalogue is not
// loaded.
juce::ValueTree LibraryManager::findOrMakePackByName (juce::ValueTree list, const juce::String& name)
{
    const auto formatted = formatPresetName (name);
    auto record = list.getChildWithProperty ("name", name);
    if (! record.isValid())
        record = list.getChildWithProperty ("name", formatted);
    if (! record.isValid())
    {
        record = juce::ValueTree ("pack");
        record.setProperty ("name", formatted, nullptr);
        if (loaded)
            list.appendChild (record, nullptr);
    }
    if (formatted != name)
        record.setProperty ("name", formatted, nullptr);
    return record;
}

juce::ValueTree LibraryManager::getAudioPackByName (const juce::String& name)
{
    bool ask = false;
    juce::ValueTree record;
    {
        const juce::ScopedLock sl (catalogueLock);
        record = findOrMakePackByName (audioPacks, name);
        // Test and mark happen under one lock, so two threads asking for the same stored pack send
        // one request.
        ask = ! record.hasProperty ("id") && ! record.hasProperty ("checkedServer");
        if (ask)
            record.setProperty ("checkedServer", true, nullptr);
    }
    if (ask)
        api->requestClipPackInfoByName (name);
    return record;
}

juce::ValueTree LibraryManager::getPackRecord (const juce::String& processorName, const juce::String& packName)
{
    if (processorName == clipProcessorName)
        return getAudioPackByName (packName);

    bool ask = false;
    juce::ValueTree record;
    {
        const juce::ScopedLock sl (catalogueLock);
        // Preset packs are kept in one list per processor, while clip packs share audioPacks. The
        // request is limited as in getAudioPackByName.
        record = findOrMakePackByName (packs.getOrCreateChildWithName (processorName, nullptr), packName);
        ask = ! record.hasProperty ("id") && ! record.hasProperty ("checkedServer");
        if (ask)
            record.setProperty ("checkedServer", true, nullptr);
    }
    if (ask)
        api->requestPresetPack (processorName, packName);
    return record;
}

juce::ValueTree LibraryManager::getPackById (const juce::String& processorName, int id)
{
    if (processorName == clipProcessorName)
        return getAudioPackById (id);

    bool ask = false;
    juce::ValueTree record;
    {
        const juce::ScopedLock sl (catalogueLock);
        auto list = packs.getOrCreateChildWithName (processorName, nullptr);
        record = list.getChildWithProperty ("id", id);
        // An id of -1 asks for nothing and adds nothing, so the result may be invalid. A stored
        // record without checkedServer is returned as it is and refreshed by one request.
        ask = id != -1 && ! record.hasProperty ("checkedServer");
        if (ask)
        {
            if (! record.isValid())
            {
                record = juce::ValueTree ("pack");
                record.setProperty ("id", id, nullptr);
                list.appendChild (record, nullptr);
            }
            record.setProperty ("checkedServer", true, nullptr);
        }
    }
    if (ask)
        api->requestPresetPackById (id);
    return record;
}

//==============================================================================
// Records from online answers.

void LibraryManager::storeSampleInfo (const juce::ValueTree& clipRecord)
{
    const int id = OutsideInt::within (clipRecord.getProperty ("id", -1), -1);
    if (id == -1)
        return;

    const juce::ScopedLock sl (catalogueLock);
    auto record = samples.getChildWithProperty ("id", id);
    if (! record.isValid())
    {
        record = juce::ValueTree ("sample");
        samples.appendChild (record, nullptr);
    }
    // Replaces the whole content: a property the answer lacks is gone afterwards. The node itself
    // stays, so handles given out earlier show the new data.
    record.copyPropertiesAndChildrenFrom (clipRecord, nullptr);
}

// The caller must hold catalogueLock and have checked that the answer has an id and a name.
void LibraryManager::mergePackAnswer (juce::ValueTree list, const juce::ValueTree& packAnswer)
{
    auto record = list.getChildWithProperty ("id", packAnswer["id"]);
    if (! record.isValid())
    {
        // An older record of the same pack, made before its id was known.
        list.removeChild (list.getChildWithProperty ("name", packAnswer["name"]), nullptr);
        record = juce::ValueTree ("pack");
        list.appendChild (record, nullptr);
    }

    // Copied one by one, so what the answer does not mention, such as checkedServer, stays in a
    // record found by id.
    for (int i = 0; i < packAnswer.getNumProperties(); ++i)
    {
        const auto name = packAnswer.getPropertyName (i);
        record.setProperty (name, packAnswer[name], nullptr);
    }

    const auto answerPresets = packAnswer.getChildWithName ("presets");
    if (! answerPresets.isValid())
        return;
    auto presetList = record.getOrCreateChildWithName ("presets", nullptr);
    // An array of names arrives as properties 0, 1 and so on, the form convertArray gives it:
    // ["Warm","Cold"] yields two preset children named Warm and Cold. Names already there are
    // skipped, and none is removed.
    for (int i = 0; i < answerPresets.getNumProperties(); ++i)
    {
        const auto presetName = answerPresets[answerPresets.getPropertyName (i)];
        if (! presetList.getChildWithProperty ("name", presetName).isValid())
            presetList.appendChild (juce::ValueTree ("preset").setProperty ("name", presetName, nullptr), nullptr);
    }
}

void LibraryManager::addAudioPackInfo (const juce::ValueTree& packAnswer)
{
    // A missing id would compare equal to the missing id of the first record without one, and the
    // answer would land in that pack.
    if (! packAnswer.hasProperty ("id") || ! packAnswer.hasProperty ("name"))
        return;
    const juce::ScopedLock sl (catalogueLock);
    mergePackAnswer (audioPacks, packAnswer);
}

void LibraryManager::addPackInfo (const juce::String& processorName, const juce::ValueTree& packAnswer)
{
    if (processorName == clipProcessorName)
    {
        addAudioPackInfo (packAnswer);
        return;
    }
    if (! packAnswer.hasProperty ("id") || ! packAnswer.hasProperty ("name"))
        return;
    const juce::ScopedLock sl (catalogueLock);
    mergePackAnswer (packs.getOrCreateChildWithName (processorName, nullptr), packAnswer);
}

//==============================================================================
// Files on disk.

juce::StringArray LibraryManager::listPackFolders (const juce::String& processorName)
{
    // A pack folder present in both data folders is listed once; a missing folder adds nothing.
    return namesInDataFolders ("Presets/" + processorName, juce::File::findDirectories, "*");
}

juce::StringArray LibraryManager::listPresetFiles (const juce::String& processorName, const juce::String& packName)
{
    return namesInDataFolders ("Presets/" + processorName + "/" + packName, juce::File::findFiles, "*.fx");
}

//==============================================================================
// Downloads.

void LibraryManager::downloadUrl (const juce::URL& url)
{
    if (url.toString (true).isNotEmpty())
        api->downloadUrl (url);
}

void LibraryManager::downloadPack (const juce::String& processorName, int id)
{
    // Runs before the empty-name check, so an empty processor name just cancels the current
    // download. The downloader also has to be stopped before setPack gives it another record.
    stopPackDownload();
    if (processorName.isEmpty())
        return;

    const auto record = getPackById (processorName, id);
    juce::String packName;
    {
        const juce::ScopedLock sl (catalogueLock);
        packName = record["name"].toString();
    }
    api->requestPresetPack (processorName, packName);

    if (record.isValid())
    {
        packDownloader->setPack (record);
        packDownloader->startThread();
    }
}

void LibraryManager::stopPackDownload()
{
    if (packDownloader->isThreadRunning())
        packDownloader->stop();
}

bool LibraryManager::isDownloadingPack (int id)
{
    if (! packDownloader->isThreadRunning())
        return false;
    const juce::ScopedLock sl (catalogueLock);
    return (int) packDownloader->getPack().getProperty ("id", -1) == id;
}

juce::String LibraryManager::getPackDownloadError()
{
    return packDownloader->getError();
}

float LibraryManager::getPackDownloadProgress()
{
    return packDownloader->getProgress();
}

//==============================================================================
// Audio files on disk.

void LibraryManager::startAudioScan (const juce::File& folder)
{
    juce::Array<juce::File> folders;
    {
        // root remembers a folder once by its path, and the scan covers the remembered ones that
        // exist now, not just the new one. The directories child is not in categoryNames, so
        // writeCache does not save it.
        const juce::ScopedLock sl (catalogueLock);
        auto directories = root.getOrCreateChildWithName ("directories", nullptr);
        const auto path = folder.getFullPathName();
        if (! directories.getChildWithProperty ("path", path).isValid())
            directories.appendChild (juce::ValueTree ("dir").setProperty ("path", path, nullptr), nullptr);

        for (const auto& dir : directories)
            if (const juce::File candidate (dir["path"].toString()); candidate.isDirectory())
                folders.addIfNotAlreadyThere (candidate);
    }
    if (userDownloadsFolder().isDirectory())
        folders.addIfNotAlreadyThere (userDownloadsFolder());

    // The lock is free again here: the old scanner may be waiting for it, and removing the scanner
    // while holding it could block both.
    scanner.reset();
    scanner = std::make_unique<AudioScanner> (*this, folders);
    scanner->startThread();
}

juce::ValueTree LibraryManager::addSampleFile (const juce::File& file)
{
    if (! file.existsAsFile())
        return {};

    const juce::ScopedLock sl (catalogueLock);
    const auto path = file.getFullPathName();
    // The full path is the key, so scanning a file again updates its record instead of adding a
    // second.
    auto record = samples.getChildWithProperty ("path", path);
    const bool isNew = ! record.isValid();
    if (isNew)
        record = juce::ValueTree ("Sample");

    const auto title = juce::File::createLegalFileName (file.getFileNameWithoutExtension());
    record.setProperty ("title", title, nullptr);
    record.setProperty ("filename", title, nullptr);
    record.setProperty ("path", path, nullptr);
    record.setProperty ("source", path, nullptr);
    record.setProperty ("originalFile", path, nullptr);
    record.setProperty ("artist", file.getParentDirectory().getFileName(), nullptr);
    // Fills in the length and other gaps; a file that cannot be read as audio keeps its record all
    // the same, unlike in addTrackFile.
    readAudioInfo (record);

    if (isNew)
        samples.appendChild (record, nullptr);
    sendChangeMessage();
    return record;
}

juce::ValueTree LibraryManager::addTrackFile (const juce::File& file)
{
    if (! file.existsAsFile())
        return {};
    // The file must open as audio to become a track; the reader made for this test is destroyed at
    // once, and readAudioInfo opens its own.
    if (std::unique_ptr<juce::AudioFormatReader> (formatManager.createReaderFor (file)) == nullptr)
        return {};

    const juce::ScopedLock sl (catalogueLock);
    const auto path = file.getFullPathName();
    auto record = tracks.getChildWithProperty ("path", path);
    const bool isNew = ! record.isValid();
    if (isNew)
        record = juce::ValueTree ("Track");

    record.setProperty ("path", path, nullptr);
    record.setProperty ("originalFile", path, nullptr);
    readAudioInfo (record);
    // Set after readAudioInfo, which would keep an artist already there; here the folder name
    // wins.
    record.setProperty ("artist", file.getParentDirectory().getFileName(), nullptr);

    if (isNew)
        tracks.appendChild (record, nullptr);
    return record;
}

void LibraryManager::readAudioInfo (juce::ValueTree record)
{
    // Stored paths use "/" on every system; the native form is the same here.
    const auto path = record["path"].toString();
    if (! juce::File::isAbsolutePath (path))
        return;
    const juce::File file (path);
    if (! file.existsAsFile())
        return;
    const std::unique_ptr<juce::AudioFormatReader> audio (formatManager.createReaderFor (file));
    if (audio == nullptr || audio->sampleRate <= 0.0)
        return;

    const juce::ScopedLock sl (catalogueLock);
    const auto setIfMissing = [&record] (const juce::Identifier& name, const juce::var& value)
    {
        // Values already in the record, from the service or an earlier read, win over those of the
        // file.
        if (! record.hasProperty (name))
            record.setProperty (name, value, nullptr);
    };
    const auto name = file.getFileNameWithoutExtension();
    // 441000 samples at 44100 Hz give 10 seconds; the rate was checked above, so this never
    // divides by zero.
    const double seconds = (double) audio->lengthInSamples / audio->sampleRate;
    setIfMissing ("filename", name);
    setIfMissing ("name", name);
    setIfMissing ("title", name);
    setIfMissing ("source", path);
    setIfMissing ("length", seconds);
    setIfMissing ("duration", seconds);
    setIfMissing ("artist", file.getParentDirectory().getFileName());
}

//==============================================================================
// Answers of the library's own client, on the message thread.

void LibraryManager::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (api != nullptr && source == api.get())
        handleAnswers();
}

void LibraryManager::handleAnswers()
{
    const auto answers = api->getResponses();
    for (int i = answers.size(); --i >= 0;)
    {
        const auto answer = API_Adaptor::getApiResponseAt (answers, i);

        // A finished download shows as a file address with the local path in text. A .zip goes to
        // the installer and is removed from the client's answers, so the next message does not
        // queue it again.
        if (answer.url.toString (false).startsWith ("file"))
        {
            const juce::File file (answer.text);
            if (file.hasFileExtension (".zip") && file.existsAsFile())
            {
                installer->add (file);
                api->removeResponse (answer);
            }
            api->purgeStaleResponses();
            continue;
        }

        const auto path = endpointOf (answer);
        const auto& tree = answer.tree;
        if (path == "clip/get_pack_info/")
        {
            addAudioPackInfo (tree);
        }
        else if (path == "presets/get_pack/")
        {
            // This answer names its processor itself; for the pack list below, the name is taken
            // from the request's product field.
            if (tree.hasProperty ("plugin"))
                addPackInfo (tree["plugin"].toString(), tree);
        }
        else if (path == "clip/get_audio_info/")
        {
            storeSampleInfo (tree);
        }
        else if (path == "presets/list_packs/")
        {
            const auto product = requestField (answer.url, "product");
            if (! answer.url.getParameterNames().contains ("product"))
                return;
            for (const auto& pack : tree.getChildWithName ("packs"))
                addPackInfo (product, pack);
        }
        else if (path == "clip/purchase/")
        {
            if (tree.hasProperty ("clip_id"))
            {
                // getClipInfo may send a request, so it runs before the lock is taken.
                auto record = getClipInfo (tree["clip_id"]);
                const juce::ScopedLock sl (catalogueLock);
                record.setProperty ("owned", true, nullptr);
            }
        }
    }
    sendChangeMessage();
}

bool LibraryManager::isInstallingPack() const
{
    return installer->isInstalling();
}

float LibraryManager::getPackInstallProgress() const
{
    return installer->getProgress();
}
