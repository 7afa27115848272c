#include "framework/PresetSearcher.h"

#include "framework/PresetFiles.h"
#include "services/KovaConstants.h"
#include "services/LibraryManager.h"
#include "services/MySharedData.h"

namespace
{
bool sameBytes (const juce::File& a, const juce::File& b)
{
    juce::MemoryBlock first, second;
    return a.loadFileAsData (first) && b.loadFileAsData (second) && first == second;
}
} // namespace

InternalPlugin::PresetSearcher::PresetSearcher (InternalPlugin& owner)
    : juce::Thread ("Preset Searching"), processor (&owner), processorName (owner.getName()), sharedData (getSharedData())
{
    startTimer (400);
}

InternalPlugin::PresetSearcher::~PresetSearcher()
{
    stopTimer();
    stopThread (10000);
}

void InternalPlugin::PresetSearcher::startRescan()
{
    auto* owner = processor.get();
    if (owner == nullptr || ! owner->getIsMainPlugin() || isThreadRunning())
        return;
    mode = rescanMode;
    processorName = owner->getName();
    startThread();
}

void InternalPlugin::PresetSearcher::timerCallback()
{
    auto* owner = processor.get();
    if (owner == nullptr)
        return;
    if (! owner->getIsMainPlugin() || tidied)
    {
        stopTimer();
        return;
    }
    if (! isThreadRunning())
    {
        mode = tidyMode;
        processorName = owner->getName();
        startThread (juce::Thread::Priority::low);
    }
}

void InternalPlugin::PresetSearcher::run()
{
    // The processor stops this thread before anything of it goes. Its name
    // was read when the thread started: a virtual call from here could meet
    // the processor half destroyed.
    switch (mode.load())
    {
        case rescanMode: rescanLocalPresets(); break;
        case tidyMode:   if (! tidied) tidyPresetIndex(); break;
        default:         break;
    }
    mode = idleMode;
}

void InternalPlugin::PresetSearcher::addName (const juce::String& displayName)
{
    auto* owner = processor.get();
    const juce::ScopedLock lock (owner->presetLock);
    if (! owner->presetNames.contains (displayName, true))
        owner->presetNames.add (displayName);
}

void InternalPlugin::PresetSearcher::rescanLocalPresets()
{
    auto* owner = processor.get();
    if (owner == nullptr || threadShouldExit())
        return;

    const auto userFolder = userPresetsFolder();
    if (userFolder.existsAsFile())
        userFolder.deleteFile();
    userFolder.createDirectory();

    const auto folderName = PresetFiles::toFileName (processorName);
    scanPresetFolder (commonPresetsFolder().getChildFile (folderName));
    scanPresetFolder (userFolder.getChildFile (folderName));

    // The index becomes the library's record of this processor; the handle
    // is swapped on the message thread, where the index is read.
    auto libraryIndex = sharedData->getLibraryManager().getPresetsFor (processorName);
    juce::WeakReference<InternalPlugin> weak (owner);
    juce::MessageManager::callAsync ([weak, libraryIndex]
    {
        if (auto* p = weak.get())
        {
            const juce::ScopedLock index (p->getLibrary().getLock());
            p->presets = libraryIndex;
        }
    });

    const juce::ScopedLock lock (owner->presetLock);
    owner->presetNames.sortNatural();
}

void InternalPlugin::PresetSearcher::scanPresetFolder (const juce::File& folder)
{
    if (! folder.isDirectory())
        return;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, juce::String ("*") + PresetFiles::extension,
                                                            juce::File::findFiles, juce::File::FollowSymlinks::yes))
    {
        if (threadShouldExit())
            return;
        auto file = entry.getFile();
        if (! file.existsAsFile())
            continue;

        const auto name = file.getFileNameWithoutExtension();
        const auto displayName = formatPresetName (name);
        if (displayName.isEmpty())
            continue;

        if (name != displayName)
        {
            const auto target = file.getSiblingFile (PresetFiles::toFileName (displayName) + PresetFiles::extension);
            // Where names differ only in case the file system may call them
            // one file: that is a rename, never a delete.
            const bool sameFile = target.exists() && target.getFullPathName().equalsIgnoreCase (file.getFullPathName())
                                  && ! juce::File::areFileNamesCaseSensitive();
            if (! target.exists() || sameFile)
                file.moveFileTo (target);
            else if (sameBytes (file, target))
                file.deleteFile(); // an exact copy: nothing is lost
            // Otherwise both are kept: they are different presets that only
            // read alike, and deleting either would lose the user's work.
        }

        addName (displayName);
    }
}

void InternalPlugin::PresetSearcher::tidyPresetIndex()
{
    auto* owner = processor.get();
    if (owner == nullptr)
        return;

    auto& library = sharedData->getLibraryManager();
    {
        // The library's trees are shared with its reader, scanner and the
        // message thread: edit them only under its lock.
        const juce::ScopedLock lock (library.getLock());
        auto records = library.getPresetsFor (processorName);
        for (int i = 0; i < records.getNumChildren() && ! threadShouldExit(); ++i)
            if (auto record = records.getChild (i); ! record.hasProperty ("id"))
                fillRecordFromFile (record);
        tidyPresetRecords();
    }
    tidied = true;
    owner->sendChangeMessage();
}

void InternalPlugin::PresetSearcher::fillRecordFromFile (juce::ValueTree record)
{
    auto* owner = processor.get();
    const auto name = record["name"].toString();
    if (owner == nullptr || name.isEmpty())
        return;

    const auto file = PresetFiles::findPresetFile (processorName, name);
    juce::MemoryBlock bytes;
    if (! file.existsAsFile() || ! file.loadFileAsData (bytes))
        return;
    // Read only: a rescan never moves or deletes a file it cannot parse.
    auto tree = PresetFiles::parsePreset (bytes.getData(), bytes.getSize());
    if (! tree.isValid())
        return;

    tree.setProperty ("pack", file.getParentDirectory().getFileName(), nullptr);
    record.removeProperty ("state", nullptr);
    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        if (threadShouldExit())
            return;
        const auto property = tree.getPropertyName (i);
        if (property != juce::Identifier ("state") && ! record.hasProperty (property))
            record.setProperty (property, tree[property].toString(), nullptr);
    }

    if (auto asset = tree.getChildWithName ("asset"); asset.isValid())
    {
        // The library learns the clip either way; the loaded preset's own
        // asset record only takes the asset of its own file, on the message
        // thread, where the loaded preset's record is kept.
        sharedData->getLibraryManager().storeSampleInfo (asset);
        juce::WeakReference<InternalPlugin> weak (owner);
        juce::MessageManager::callAsync ([weak, asset, displayName = formatPresetName (name)]
        {
            if (auto* p = weak.get(); p != nullptr && displayName == p->getPresetName())
                p->applyAssetRecord (asset, false, false);
        });
    }
}

void InternalPlugin::PresetSearcher::tidyPresetRecords()
{
    auto* owner = processor.get();
    if (owner == nullptr)
        return;

    auto& library = sharedData->getLibraryManager();
    const juce::ScopedLock lock (library.getLock());
    auto records = library.getPresetsFor (processorName);
    const auto ownFolder = userPresetsFolder().getChildFile (PresetFiles::toFileName (processorName));
    juce::StringArray seen;

    for (int i = records.getNumChildren(); --i >= 0 && ! threadShouldExit();)
    {
        auto record = records.getChild (i);
        const auto displayName = formatPresetName (record["name"].toString());
        if (displayName.isEmpty())
        {
            records.removeChild (i, nullptr);
            continue;
        }

        record.removeProperty ("state", nullptr);
        const auto pack = record["pack"].toString();
        if (pack == processorName)
        {
            // Paths in records may come from the service: only a preset file
            // of this processor's own folder is ever deleted.
            const juce::File file (record["path"].toString());
            if (juce::File::isAbsolutePath (record["path"].toString()) && file.existsAsFile() && file.isAChildOf (ownFolder)
                && file.hasFileExtension (PresetFiles::extension))
                file.deleteFile();
            records.removeChild (i, nullptr);
            continue;
        }
        if (! record.hasProperty ("id") && ! record.hasProperty ("path"))
        {
            records.removeChild (i, nullptr);
            continue;
        }

        const auto key = displayName + pack;
        if (seen.contains (key))
            records.removeChild (i, nullptr);
        else
            seen.add (key);
    }
}
