/*
 * Runs one staff pass over a processor's presets on a background thread. run() reads mode once, so
 * it has to be set before the thread starts. Passes over several presets load each one on the
 * message thread through loadPresetAndWait(), let it settle, and then refresh or save what the
 * processor holds. Exports gather preset and audio files in one folder per pack below
 * productFolder(), which a full export ends by zipping. The waits poll threadShouldExit(), so a
 * stop request gets through while a load is still going on.
 */
#include "framework/Preset_Scanner.h"

#include "framework/PresetFiles.h"
#include "services/API_Adaptor.h"
#include "services/KovaConstants.h"
#include "services/LibraryManager.h"

namespace
{
juce::String percent (int done, int count)
{
    // Callers are inside a loop over count items, so count is at least 1 here. 3 of 8 gives
    // "37.5".
    return juce::String ((double) done * 100.0 / (double) count, 1);
}

// Runs f on the message thread and waits for it, unless the thread is told
// to exit first. Presets are loaded there.
void onMessageThread (juce::Thread& thread, std::function<void()> f)
{
    // Posting and then waiting here would block the very thread that has to run f.
    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
    {
        f();
        return;
    }
    // Shared, because the caller may give up on exit while the callback is still queued; the event
    // has to outlive this call. For the same reason f must own what it uses and not refer to the
    // caller's locals.
    auto done = std::make_shared<juce::WaitableEvent>();
    juce::MessageManager::callAsync ([f = std::move (f), done] { f(); done->signal(); });
    while (! done->wait (50))
        if (thread.threadShouldExit())
            return;
}
} // namespace

InternalPlugin::Preset_Scanner::Preset_Scanner (InternalPlugin& processor)
    : juce::Thread ("QL Content RESCANNER"), owner (processor), api (std::make_unique<API_Adaptor>())
{
}

InternalPlugin::Preset_Scanner::~Preset_Scanner()
{
    // run() uses owner and the members, so it has to be finished before they go; the waits inside
    // it react to the exit flag well within this limit.
    stopThread (10000);
}

API_Adaptor& InternalPlugin::Preset_Scanner::client() { return *api; }

juce::File InternalPlugin::Preset_Scanner::getExportFolder() const
{
    const juce::ScopedLock sl (folderLock);
    // Looked up again for each preset, so a folder chosen during an export applies from the next
    // preset on.
    return exportFolder != juce::File() ? exportFolder : userDataFolder().getChildFile ("pack_installers");
}

void InternalPlugin::Preset_Scanner::setExportFolder (const juce::File& folder)
{
    const juce::ScopedLock sl (folderLock);
    exportFolder = folder;
}

juce::File InternalPlugin::Preset_Scanner::productFolder() const
{
    // A product called "Big Piano" reaches toFileName() as "Big_Piano".
    return getExportFolder().getChildFile (PresetFiles::toFileName (owner.getName().replace (" ", "_")));
}

void InternalPlugin::Preset_Scanner::run()
{
    switch (mode.load())
    {
        case refreshCurrent:
            owner.requestPresetInfo (true);
            owner.refreshAssetInfo (true);
            break;
        case refreshAll:    refreshAllPresets(); break;
        case downloadPack:  downloadAllPackPresets(); break;
        case exportCurrent: exportPreset (owner.getPresetName()); break;
        case exportAll:     exportAllPacks(); break;
        default:            break;
    }
}

bool InternalPlugin::Preset_Scanner::waitUntilIdle (int stepMs)
{
    // There is no time limit: false means the thread was told to exit, not that the processor is
    // still busy.
    while (isBusy() && ! threadShouldExit())
        wait (stepMs);
    return ! threadShouldExit();
}

void InternalPlugin::Preset_Scanner::loadPresetAndWait (const juce::String& name)
{
    // The callback can run after this thread has stopped waiting for it, so it must cope with a
    // processor that is gone.
    juce::WeakReference<InternalPlugin> weak (&owner);
    onMessageThread (*this, [weak, name]
    {
        if (auto* p = weak.get())
            p->loadPreset (name, false);
    });

    // Loading may begin a little after loadPreset() returns, so the busy state gets 30 checks, 100
    // ms apart, to show up.
    bool began = false;
    for (int check = 0; check < 30 && ! began; ++check)
    {
        if (threadShouldExit())
            return;
        began = isBusy();
        if (! began)
            wait (100);
    }
    // Nothing became busy in about three seconds, so there is no load to wait for and the caller
    // carries on.
    if (! began)
        return;

    if (! waitUntilIdle (100))
        return;

    // Downloads and further loading can follow the first load. 25 quiet checks in a row, about 2.5
    // seconds, count as settled; one busy check after 24 quiet ones starts the count again.
    for (int quietSteps = 0; quietSteps < 25;)
    {
        if (threadShouldExit())
            return;
        const bool quiet = ! isBusy() && ! owner.getApi().isDownloading ({});
        quietSteps = quiet ? quietSteps + 1 : 0;
        wait (100);
    }
}

void InternalPlugin::Preset_Scanner::saveAndUpload (bool upload)
{
    // Comes before the lock, so presetLock is not held during the refresh.
    if (upload)
        owner.refreshAsset (true);

    // Held through the upload call too, so code that takes presetLock cannot swap the preset
    // between the save and the upload of its file.
    const juce::ScopedLock lock (owner.presetLock);
    if (! owner.savePreset() || ! upload)
        return;

    const auto file = PresetFiles::findUserPresetFile (owner.getName(), owner.getPresetName());
    if (file.existsAsFile())
        owner.getApi().uploadPreset (owner.getMeta(), file, true);
}

void InternalPlugin::Preset_Scanner::refreshAllPresets()
{
    const auto names = owner.getPresetNames();
    juce::String previous;
    for (int k = 0; k < names.size() && ! threadShouldExit(); ++k)
    {
        const auto& name = names[k];
        API_Adaptor::showMessage ("REFRESH - " + name + " " + percent (k + 1, names.size()));
        // Only neighbours are compared: A, A, B handles A once, while A, B, A would handle it
        // twice.
        if (name.isEmpty() || name == previous)
            continue;
        previous = name;
        loadPresetAndWait (name);
        owner.requestPresetInfo (true);
        owner.refreshAssetInfo (true);
        saveAndUpload (true);
    }
}

void InternalPlugin::Preset_Scanner::downloadAllPackPresets()
{
    // Read once up front: the loads below replace the processor's preset, and the pack must stay
    // that of the preset loaded at the start.
    const auto pack = owner.getMeta()["pack"].toString();
    const auto url = API_Adaptor::endpoint ("presets/get_pack/").withParameter ("product_name", owner.getName())
                                                                 .withParameter ("pack_name", pack);
    // The names are the property values of this child. A reply without it gives an invalid tree
    // with no properties, and the loop does nothing.
    const auto names = client().fetch (url, true).tree.getChildWithName ("presets");

    for (int i = 0; i < names.getNumProperties() && ! threadShouldExit(); ++i)
    {
        if (! waitUntilIdle (30))
            return;
        loadPresetAndWait (names[names.getPropertyName (i)].toString());
        if (! waitUntilIdle (30))
            return;
        owner.requestPresetInfo (true);
        owner.refreshAssetInfo (true);
        if (! waitUntilIdle (30))
            return;
    }
}

void InternalPlugin::Preset_Scanner::exportPreset (const juce::String& name)
{
    if (name.isEmpty())
        return;
    juce::ValueTree asset;
    juce::String entryPack;
    {
        // The lock covers only the index lookup. The asset is copied so that the slow loads and
        // file copies below work without the lock.
        const juce::ScopedLock index (owner.getLibrary().getLock());
        auto entry = owner.getOrCreatePresetEntry (name);
        asset = entry.getOrCreateChildWithName ("asset", nullptr).createCopy();
        entryPack = entry.getProperty ("pack", "User").toString();
    }

    const auto file = PresetFiles::findPresetFile (owner.getName(), name);
    if (! file.existsAsFile())
        return;
    // The path inside the installer mirrors the path inside the data folder
    // the preset lives in, user or common.
    const auto root = file.isAChildOf (userDataFolder()) ? userDataFolder() : commonDataFolder();
    // A file outside both data folders has no path to mirror, and its relative path could lead out
    // of the pack folder.
    if (! file.isAChildOf (root))
        return;
    const auto relative = file.getRelativePathFrom (root);
    const auto packFolder = file.getParentDirectory().getFileName();
    // The parent folder's name is taken as the pack, so files lying directly in the product's
    // folder, and user presets, are not exported.
    if (packFolder.isEmpty() || packFolder == owner.getName() || packFolder == "User")
        return;

    // A preset at Keys/Soft/Pad below its data folder goes to Soft/Keys/Soft/Pad below the product
    // folder.
    const auto packDir = productFolder().getChildFile (PresetFiles::toFileName (packFolder));
    const auto target = packDir.getChildFile (relative);
    if (target.existsAsFile())
        return;

    auto pack = entryPack;
    // The folder name decides. If the index says "User" but the folder is "Soft", the preset is
    // loaded and its own meta asked; only if that disagrees too is "Soft" written into it and
    // saved, before the copy below is made.
    if (pack.isEmpty() || pack != packFolder)
    {
        loadPresetAndWait (name);
        pack = owner.getMeta().getProperty ("pack", "User").toString();
        if (pack.isEmpty() || pack != packFolder)
        {
            owner.meta.setProperty ("pack", packFolder, nullptr);
            saveAndUpload (false);
            pack = packFolder;
        }
    }

    target.getParentDirectory().createDirectory();
    if (packFolder != pack)
        return;
    file.copyFileTo (target);

    const juce::URL link (asset["download_link"].toString());
    if (link.isEmpty())
        return;
    const auto assetFile = owner.getApi().localPathForUrl (link, false);
    if (! assetFile.existsAsFile())
    {
        owner.getApi().downloadClip (asset.getProperty ("id", -1), {}, false);
        return;
    }
    if (! assetFile.isAChildOf (userDataFolder()))
        return;
    const auto assetTarget = packDir.getChildFile (assetFile.getRelativePathFrom (userDataFolder()));
    // Presets can share one audio file, which is then copied once per pack.
    if (! assetTarget.exists())
    {
        assetTarget.getParentDirectory().createDirectory();
        assetFile.copyFileTo (assetTarget);
    }
}

void InternalPlugin::Preset_Scanner::exportAllPacks()
{
    auto& library = owner.getLibrary();
    // A deep copy, so that pack records added or removed during the long export do not disturb the
    // iteration.
    const auto packs = owner.getPacks().createCopy();
    for (const auto& record : packs)
    {
        const auto pack = record["name"].toString();
        if (pack.isEmpty() || pack == "User")
            continue;
        const auto presets = library.listPresetFiles (owner.getName(), pack);
        for (int k = 0; k < presets.size() && ! threadShouldExit(); ++k)
        {
            API_Adaptor::showMessage ("EXPORT - " + pack + " : " + presets[k] + " " + percent (k, presets.size()) + "%");
            exportPreset (presets[k]);
        }
    }
    // Last, so that the archives include the files copied in this pass.
    zipPackInstallers();
}

void InternalPlugin::Preset_Scanner::zipPackInstallers()
{
    const auto product = productFolder();
    product.createDirectory();
    for (const auto& folder : product.findChildFiles (juce::File::findDirectories, false, "*", juce::File::FollowSymlinks::yes))
    {
        juce::ZipFile::Builder builder;
        // Zip entry names use forward slashes, so Windows separators are converted. The paths
        // start inside the pack folder and leave out its name.
        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
            builder.addFile (entry.getFile(), 9, entry.getFile().getRelativePathFrom (folder).replaceCharacter ('\\', '/'));

        const auto archive = product.getChildFile (folder.getFileName() + ".zip");
        // juce::FileOutputStream appends to an existing file, so an old archive has to go first.
        archive.deleteFile();
        juce::FileOutputStream out (archive, 16384);
        if (out.openedOk())
            builder.writeToStream (out, nullptr);
    }
}
