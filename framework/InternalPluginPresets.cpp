// InternalPlugin: settings, favourites, presets and the library index.

#include "framework/InternalPlugin.h"

#include "framework/InternalPluginDetail.h"
#include "framework/PresetFiles.h"
#include "framework/PresetSearcher.h"
#include "framework/Preset_Scanner.h"
#include "framework/ScopedCurrentPlugin.h"
#include "services/API_Adaptor.h"
#include "services/KovaConstants.h"
#include "services/LibraryManager.h"
#include "services/MySharedData.h"
#include "services/OutsideInt.h"
#include "services/SafeFileWriter.h"

using InternalPluginDetail::sanitise;
using InternalPluginDetail::treeFromHex;

void InternalPlugin::loadSettings()
{
    // When this runs on a thread that has been told to stop, nothing is loaded and settingsLoaded
    // stays as it was.
    if (auto* thread = juce::Thread::getCurrentThread(); thread != nullptr && thread->threadShouldExit())
        return;

    // Held to the end of the method, since the parameters and loadExtraSettings read from the same
    // tree; saveSettings takes the same lock.
    const juce::ScopedLock sharedSettings (sharedData->getSettingsLock());
    settings = sharedData->getSettings (getName());
    // saveSettings uses this property as the name to save under, and writes no file without it.
    settings.setProperty ("pluginName", getName(), nullptr);

    liveParam.readValueState (settings);
    setLiveMode (liveParam.getPlainValue() != 0.0f);
    // The current value is the fallback, so a missing setting changes nothing.
    armToRec = (bool) settings.getProperty ("armToRec", armToRec);

    // The slots are filled upwards from 0, with an empty string for a missing key. On an empty
    // list, set appends, so this order puts "favorite0" to "favorite9" at their own indexes.
    for (int i = 0; i < 10; ++i)
        favourites.set (i, settings.getProperty ("favorite" + juce::String (i), juce::String()).toString());

    for (int i = 0; i < getNumParams(); ++i)
        if (auto* parameter = getExistingParam (i))
            parameter->loadSettings (settings);
    // The references are rebuilt on the message thread, because this method can also run on a
    // background thread.
    postToMessageThread ([this] { refreshParameterRefs(); });

    loadExtraSettings (settings);
    sharedData->settingsLoaded = true;
}

void InternalPlugin::saveSettings()
{
    const juce::ScopedLock sharedSettings (sharedData->getSettingsLock());
    for (int i = 0; i < 10; ++i)
        settings.setProperty ("favorite" + juce::String (i), favourites[i], nullptr);

    liveParam.writeValueState (settings);
    settings.setProperty ("armToRec", armToRec, nullptr);

    // Taken after the settings lock; code that needs both must keep that order, or two threads can
    // block each other.
    const juce::ScopedLock refs (parameterRefsLock);
    for (auto& reference : parameterRefs)
        if (auto* parameter = reference.get())
            parameter->saveSettings (settings);

    // Written through a temporary file: a failed write keeps the old
    // settings, and a folder that happens to carry the name is left alone.
    if (settings.hasProperty ("pluginName"))
        sharedData->saveSettings (settings["pluginName"].toString(), settings);
}

juce::String InternalPlugin::getFavoriteName (int index) const
{
    if (index < 0 || index >= favourites.size())
        return {};
    return favourites[index];
}

void InternalPlugin::setFavoriteName (int index, const juce::String& name)
{
    // Only slots 0 to 9 are accepted, the ones saveSettings writes. The change stays in memory
    // until then.
    if (index >= 0 && index < 10)
        favourites.set (index, name);
}

//==============================================================================
// Presets

void InternalPlugin::restorePresetRecord()
{
    // Brings back the record of the preset named in the state: it fills savedState and meta from
    // the file but, unlike loadPreset, does not apply anything to the plugin.
    if (! state.hasProperty ("loaded_preset"))
        return;

    const auto file = PresetFiles::findPresetFile (getName(), state["loaded_preset"].toString());
    if (! file.existsAsFile())
        return;

    const auto preset = PresetFiles::readPresetFile (file);
    if (! preset.isValid())
        return;

    // A preset file holds its state either as hex text in a property or as a child named after the
    // plugin. If it has neither, savedState is left alone.
    if (preset.hasProperty ("state"))
        savedState = treeFromHex (preset["state"].toString());
    else if (auto child = preset.getChildWithName (getSanitisedName()); child.isValid())
        savedState = child.createCopy();

    // This replaces all properties of meta, not just those the file has. The state text comes
    // along with them and is taken out again, as savedState already holds it decoded.
    meta.copyPropertiesFrom (preset, nullptr);
    meta.removeProperty ("state", nullptr);
    auto asset = preset.getChildWithName ("asset");
    // The copy is needed because a ValueTree node can have only one parent. Index 0 matters:
    // getChildWithName returns the first match, so this asset is found ahead of any that meta
    // already had.
    meta.addChild (asset.isValid() ? asset.createCopy() : juce::ValueTree ("asset"), 0, nullptr);
}

void InternalPlugin::loadPreset (const juce::String& requestedName, bool force)
{
    const ScopedCurrentPlugin current (this);
    // Set even if the load ends in a download, so that loadDefaultPresetIfNone does not put the
    // default preset in its place.
    presetRequested = true;
    const auto name = formatPresetName (requestedName);
    const auto file = PresetFiles::findPresetFile (getName(), name);

    if (! force && getPresetName() == name)
        return;

    // A load or save still under way is stopped first, waiting up to six seconds, so that two of
    // them do not work on the plugin at once.
    if (isLoading())
    {
        restoreInProgress = false;
        loadSaveThread->stop (6000);
    }
    // handleFinishedDownload compares arriving files with this name, so it has to be set before
    // either of the returns below that leave the load to a download.
    lastRequestedPresetName = name;

    // The download under way loads the preset when it has finished.
    if (file != juce::File() && api->isDownloading (file))
        return;

    if (! file.existsAsFile())
    {
        // Nothing is loaded now. When the file arrives, handleFinishedDownload calls this method
        // again with force.
        requestPreset (name);
        return;
    }

    auto tree = PresetFiles::readPresetFile (file);
    if (! tree.isValid())
        return;

    // Clearing the last request lets the version check below ask for this name again, even if it
    // was also the last one requested.
    if (force)
        lastPresetDownloadRequest = {};

    // A newer version on the service is fetched; this load goes on with the
    // file there is.
    const auto known = getLibrary().findPreset (getName(), name);
    // With 1.2 in the index and 1.1 in the file, the newer one is requested; equal versions
    // request nothing. A file without a version counts as -1, so any version from 0 up is newer.
    if (known.hasProperty ("product_version")
        && (double) known["product_version"] > (tree.hasProperty ("product_version") ? (double) tree["product_version"] : -1.0))
        requestPreset (name);

    if (isMainPlugin)
    {
        // The sound is asked to fade out before the state is swapped, so the change does not cut
        // into it.
        fadeOutRequested = true;
        waitForFadeOut (10, false);
    }

    setMeta (tree);
    mergePresetInfo (tree, false);
    restorePluginState (tree);

    // A state with content after the restore means the preset took effect; an empty one leads to
    // the other branch.
    if (state.getNumChildren() > 0 || state.getNumProperties() > 0)
    {
        currentPresetName = {};
        tree.removeProperty ("state", nullptr);
        mergePresetInfo (tree, false);
        sendChangeMessage();
    }
    else
    {
        // Nothing was restored, so the name and position are kept here for stepPreset, which can
        // then go on from this preset although its record is cleared.
        currentPresetName = name;
        currentPresetIndex = getPresetNames().indexOf (name, true);
        clearPresetInfo();
    }
}

void InternalPlugin::loadPresetAt (int index)
{
    // The index is stored before the load, so stepPreset continues from here even while the preset
    // is still being downloaded.
    currentPresetIndex = index;
    loadPreset (getPresetNames()[index], true);
}

void InternalPlugin::stepPreset (int direction)
{
    // This is a copy, so a rescan that changes the list meanwhile cannot shift the indexes used
    // below.
    const auto names = getPresetNames();
    const int n = names.size();
    if (n == 0)
        return;

    // The stored index comes first, then the name of the loaded preset, then the name kept from a
    // load that restored nothing.
    int position = currentPresetIndex;
    if (position < 0)
        position = names.indexOf (getPresetName(), true);
    if (position < 0 && currentPresetName.isNotEmpty())
        position = names.indexOf (currentPresetName, true);

    // Adding n keeps the remainder from going negative. With five presets, forward from 4 gives (4
    // + 1 + 5) % 5 = 0, and back from 0 gives (0 + 5 - 1 + 5) % 5 = 4. An unknown position of -1
    // goes forward to 0.
    int index = direction > 0 ? (position + 1 + n) % n : (position + n - 1 + n) % n;
    // Names without a file are passed over. At most n tries are made, so a list in which no preset
    // has a file ends without a load.
    for (int tries = 0; tries < n; ++tries)
    {
        if (PresetFiles::findPresetFile (getName(), names[index]).existsAsFile())
        {
            loadPresetAt (index);
            return;
        }
        // The direction is added as it is, so it has to be 1 or -1 for each name to get its turn.
        index = (index + direction + n) % n;
    }
}

void InternalPlugin::loadNextPreset()     { stepPreset (1); }
void InternalPlugin::loadPreviousPreset() { stepPreset (-1); }

void InternalPlugin::loadDefaultPresetIfNone()
{
    // The default preset is for an instance where no preset was ever requested, not for one whose
    // request is still waiting for its file.
    if (loadsDefaultPreset && ! presetRequested && getPresetName().isEmpty())
        loadPreset (defaultPresetName, false);
}

juce::StringArray InternalPlugin::getPresetNames() const
{
    // The list is copied under the lock because addPresetFile can change it from another thread.
    const juce::ScopedLock lock (presetLock);
    return presetNames;
}

void InternalPlugin::setPresetNames (const juce::StringArray& names)
{
    const juce::ScopedLock lock (presetLock);
    presetNames = names;
}

juce::StringArray InternalPlugin::getPackNames() const
{
    return PresetFiles::findPackNames (getName());
}

juce::StringArray InternalPlugin::getPresetNamesInPack (const juce::String& pack) const
{
    return PresetFiles::findPresetNamesInPack (getName(), pack);
}

double InternalPlugin::getVersion() const
{
    juce::PluginDescription description;
    fillInPluginDescription (description);
    // Only the leading number of the version text counts: "1.2.3" gives 1.2, so a third part plays
    // no role in version comparisons.
    return description.version.getDoubleValue();
}

bool InternalPlugin::savePreset()
{
    // During a load, meta and state may belong to different presets, so nothing is saved.
    if (isLoading())
        return false;
    const juce::ScopedLock lock (presetLock);

    meta.setProperty ("product_name", getName(), nullptr);
    // Stored as text with two decimals, 1.5 as "1.50"; loadPreset turns it back into a number to
    // compare versions.
    meta.setProperty ("product_version", juce::String (getVersion(), 2), nullptr);

    juce::ValueTree preset ("Preset");
    auto asset = meta.getChildWithName ("asset");
    preset.appendChild (asset.isValid() ? asset.createCopy() : juce::ValueTree ("asset"), nullptr);
    for (int i = 0; i < meta.getNumProperties(); ++i)
    {
        const auto property = meta.getPropertyName (i);
        // Ownership stays out of the file, so passing a preset on does not pass on the purchase.
        // An old state is skipped because writeStateInto adds the current one, and object values
        // have no XML form.
        if (property != juce::Identifier ("owned") && property != juce::Identifier ("state") && ! meta[property].isObject())
            preset.setProperty (property, meta[property], nullptr);
    }
    writeStateInto (preset);

    auto name = preset["name"].toString();
    if (name.isEmpty())
        name = preset["preset_name"].toString();
    // A preset without a name is refused here, before any file is touched.
    if (name.isEmpty())
        return false;
    preset.setProperty ("preset_name", name, nullptr);

    // Ordinary users save into the User pack whatever the record says. Staff keep the record's
    // pack, or Core if it has none.
    juce::String pack ("User");
    if (sharedData->isStaffUser())
        pack = preset.getProperty ("pack", "Core").toString();

    // Names come from preset records (typed, or sent by the server): they
    // name one file and one folder, never a path.
    const auto fileName = PresetFiles::toFileName (name) + PresetFiles::extension;
    const auto processorFolder = userPresetsFolder().getChildFile (PresetFiles::toFileName (getName()));
    const auto packFolder = processorFolder.getChildFile (PresetFiles::toFileName (pack));
    const auto target = packFolder.getChildFile (fileName);

    // One preset of a name per processor: copies in other packs go.
    processorFolder.getChildFile (fileName).deleteFile();
    // The copy in the target pack folder is spared, since the write below replaces it.
    if (processorFolder.isDirectory())
        for (const auto& entry : juce::RangedDirectoryIterator (processorFolder, true, "*", juce::File::findFiles))
            if (entry.getFile().getFileName() == fileName && entry.getFile().getParentDirectory() != packFolder)
                entry.getFile().deleteFile();

    // A development aid: off unless the product settings ask for it.
    if ((bool) sharedData->getSettings (MySharedData::productSettingsName).getProperty (PresetFiles::debugDumpKey, false))
    {
        const auto dump = PresetFiles::getDesktopFolder().getChildFile ("vt_debug_recursive.txt");
        dump.deleteFile();
        dump.getParentDirectory().createDirectory();
        dump.appendText (PresetFiles::dumpTree (preset), false, false, nullptr);
    }

    const auto xml = preset.toXmlString();
    // On failure savedState keeps its old value and listeners hear nothing, so the preset still
    // counts as unsaved.
    if (! SafeFileWriter::write (target, [&xml] (juce::OutputStream& out) { return out.writeText (xml, false, false, nullptr); }))
        return false;
    target.setLastModificationTime (juce::Time::getCurrentTime());

    // A copy is kept, because a second handle to the same tree would follow later edits and could
    // not serve as the saved state.
    savedState = state.createCopy();
    sendChangeMessage();
    return true;
}

void InternalPlugin::deleteLocalPreset (const juce::String& name)
{
    {
        const juce::ScopedLock index (getLibrary().getLock());
        if (auto entry = presets.getChildWithName (sanitise (name)); entry.isValid())
            presets.removeChild (entry, nullptr);
    }
    if (const auto file = PresetFiles::findPresetFile (getName(), name); file.existsAsFile())
        file.deleteFile();
    // Comes after the file is deleted, so that the rescan does not find it again.
    rescanPresets();
}

void InternalPlugin::PresetStepper::handleAsyncUpdate()
{
    // Several triggers can end in a single callback, so the number of steps is taken from
    // pendingSteps and not from the number of calls.
    owner.getMessageGate().run ([this] { stepPresets(); });
}

void InternalPlugin::PresetStepper::stepPresets()
{
    // Steps that arrived together are applied one by one, in their direction.
    for (int steps = pendingSteps.exchange (0); steps != 0; steps += steps > 0 ? -1 : 1)
    {
        if (steps > 0)
            owner.loadNextPreset();
        else
            owner.loadPreviousPreset();
    }
}

//==============================================================================
// Preset index

juce::String InternalPlugin::lastPresetDownloadRequest;

namespace
{
// A record's "path" is kept only when it names a preset file of this machine's
// preset folders: records from the service must never point the program at
// other files, which it may later move or delete.
bool isLocalPresetPath (const juce::var& path)
{
    const auto text = path.toString();
    // Tested before a File is made, because juce::File expects an absolute path.
    if (! juce::File::isAbsolutePath (text))
        return false;
    const juce::File file (text);
    // Both tests must hold: the preset extension, and a place below the user's or the common
    // preset folder.
    return file.hasFileExtension (PresetFiles::extension)
        && (file.isAChildOf (userPresetsFolder()) || file.isAChildOf (commonPresetsFolder()));
}

// mergePresetInfo strips these keys from each entry it merges property by property.
const juce::Identifier legacyPresetKeys[] { "presetGroup", "preset_group", "group", "userEmail", "pluginVersion",
                                            "brindlecap_asset_id", "brindlecap_producer_name" };
} // namespace

LibraryManager& InternalPlugin::getLibrary() const
{
    return sharedData->getLibraryManager();
}

// Once a rescan has run, the index is the library's record of this processor,
// which the search thread and the library's own threads read and edit under
// the library's lock: every reader and writer here holds that lock too, and
// callers that go on using an entry they got hold it around that use. None of
// this runs on the audio thread.
juce::ValueTree InternalPlugin::getOrCreatePresetEntry (const juce::String& name)
{
    // Names are compared in their formatted form, so spellings that format alike share one entry.
    const auto displayName = formatPresetName (name);
    // JUCE's critical sections can be entered again by the thread that holds them, so callers
    // already holding this lock may call in.
    const juce::ScopedLock index (getLibrary().getLock());
    auto entry = presets.getChildWithProperty ("name", displayName);
    if (! entry.isValid())
    {
        entry = juce::ValueTree ("Preset");
        entry.setProperty ("name", displayName, nullptr);
        presets.appendChild (entry, nullptr);
    }
    // The result is a handle to the entry itself, so writing to it edits the index.
    return entry;
}

void InternalPlugin::addPresetFile (const juce::File& file)
{
    juce::MemoryBlock bytes;
    auto tree = file.loadFileAsData (bytes) ? PresetFiles::parsePreset (bytes.getData(), bytes.getSize())
                                            : juce::ValueTree();
    if (! tree.isValid())
    {
        // A parsable root without child elements is left alone; anything else
        // that does not read as a preset is removed with its entry.
        juce::XmlDocument document (file);
        if (auto xml = document.getDocumentElement(); xml != nullptr && document.getLastParseError().isEmpty()
                                                      && xml->getFirstChildElement() == nullptr)
            return;
        {
            const juce::ScopedLock index (getLibrary().getLock());
            // The entry is looked up by file name, as an unreadable file has no name of its own to
            // offer.
            if (auto entry = presets.getChildWithProperty ("name", file.getFileNameWithoutExtension()); entry.isValid())
                presets.removeChild (entry, nullptr);
        }
        file.deleteFile();
        return;
    }
    // A preset that parses but has no properties is deleted as well; no entry is made for it.
    if (tree.getNumProperties() == 0)
    {
        file.deleteFile();
        return;
    }

    {
        const juce::ScopedLock index (getLibrary().getLock());
        auto entry = getOrCreatePresetEntry (tree["name"].toString());
        // The file's content replaces the whole entry, including details the service had added to
        // it.
        entry.copyPropertiesAndChildrenFrom (tree, nullptr);
    }

    const auto ownFolder = userPresetsFolder().getChildFile (PresetFiles::toFileName (getName()));
    // Only a file lying directly in this plugin's folder is moved, into the folder of its pack or
    // User if it names none. Files already in a pack folder stay put.
    if (file.getParentDirectory() == ownFolder)
    {
        const auto pack = PresetFiles::toFileName (tree.getProperty ("pack", "User").toString());
        const auto packFolder = ownFolder.getChildFile (pack.isNotEmpty() ? pack : juce::String ("User"));
        packFolder.createDirectory();
        file.moveFileTo (packFolder.getChildFile (file.getFileName()));
    }

    const auto displayName = formatPresetName (tree["name"].toString());
    // The library's lock has been released by now. mergePresetInfo takes the preset lock first and
    // the library's second, so holding them the other way round here could block both threads for
    // good.
    const juce::ScopedLock lock (presetLock);
    if (displayName.isNotEmpty() && ! presetNames.contains (displayName, true))
    {
        // Natural sorting puts "Pad 2" before "Pad 10". The test above ignores case, so "pad 2" is
        // not added as a second name.
        presetNames.add (displayName);
        presetNames.sortNatural();
    }
}

void InternalPlugin::mergePresetInfo (const juce::ValueTree& record, bool authoritative)
{
    // If another thread has the preset lock, this merge is skipped and not retried here.
    const juce::ScopedTryLock lock (presetLock);
    if (! lock.isLocked())
        return;

    const auto name = record["name"].toString();
    // Refused are records without a name, records of another product, and authoritative ones
    // without an id. A record that names no product is accepted.
    if (name.isEmpty() || (record.hasProperty ("product_name") && record["product_name"].toString() != getName())
        || (authoritative && ! record.hasProperty ("id")))
        return;

    // Held for the whole merge: the search thread reads the entry meanwhile.
    const juce::ScopedLock index (getLibrary().getLock());
    auto entry = getOrCreatePresetEntry (name);
    // ValueTree's == asks whether both are the same node, not whether the contents match. An entry
    // passed in as its own record needs no merge.
    if (entry == record)
        return;

    const int entryId = OutsideInt::within (entry.getProperty ("id", -1), -1);
    const int recordId = OutsideInt::within (record.getProperty ("id", -1), -1);
    // The entry was found by name but belongs to another id. If entry 12 meets record 40 of the
    // same name, the record replaces it entirely, so no properties of two presets get mixed. A
    // record without an id that is not authoritative goes on to the merge below.
    if (entryId != -1 && entryId != recordId)
    {
        if (entry["name"].toString() != name)
            return;
        if (authoritative || recordId != -1)
        {
            entry.removeAllProperties (nullptr);
            entry.removeAllChildren (nullptr);
            entry.copyPropertiesAndChildrenFrom (record, nullptr);
            // The replacement copies everything, so the path has to be checked here as well as in
            // the merge below.
            if (entry.hasProperty ("path") && ! isLocalPresetPath (entry["path"]))
                entry.removeProperty ("path", nullptr);
            return;
        }
    }

    if (record.getType() != juce::Identifier ("asset"))
    {
        for (int i = 0; i < record.getNumProperties(); ++i)
        {
            const auto property = record.getPropertyName (i);
            const auto value = record[property];
            // JUCE's text of a number that is not finite is undefined: none.
            const auto text = value.isDouble() && ! std::isfinite ((double) value) ? juce::String() : value.toString();

            if (property == juce::Identifier ("state") || property == juce::Identifier ("dirty"))
                continue;
            if ((property == juce::Identifier ("name") || property == juce::Identifier ("preset_name")) && text.isEmpty())
                continue;
            if (property == juce::Identifier ("id"))
            {
                const int current = OutsideInt::within (entry.getProperty ("id", -1), -1);
                // Differing ids were dealt with above, so this only fills in a missing id or
                // writes the same one again.
                if (recordId != -1 && (authoritative || current == -1))
                    entry.setProperty ("id", recordId, nullptr);
                continue;
            }
            if (property == juce::Identifier ("owned"))
            {
                // Ownership only ever turns on here: a record that does not
                // know of a purchase never takes it away.
                if ((bool) value && ! (bool) entry.getProperty ("owned", false))
                    entry.setProperty ("owned", true, nullptr);
                continue;
            }
            if (property == juce::Identifier ("download_link") && text.endsWith ("fx"))
                continue;
            if (property == juce::Identifier ("path") && ! isLocalPresetPath (value))
                continue;
            // Values are compared as text, so 5 and "5" count as equal and listeners of the tree
            // are not told of a change. A number that is not finite has empty text and is skipped
            // if the entry has nothing there.
            if (entry[property].toString() != text)
                entry.setProperty (property, value, nullptr);
        }
    }

    // Done after the loop, so old keys the record has just brought in are removed too.
    for (const auto& key : legacyPresetKeys)
        entry.removeProperty (key, nullptr);
    sendChangeMessage();
}

juce::ValueTree InternalPlugin::getPacks()
{
    // Makes sure that the record of each pack named in the index has a "presets" child, then
    // returns the live pack tree, not a copy.
    const juce::ScopedLock index (getLibrary().getLock());
    juce::StringArray seen;
    for (const auto& entry : presets)
    {
        const auto pack = entry["pack"].toString();
        if (pack.isEmpty() || seen.contains (pack))
            continue;
        seen.add (pack);
        auto record = getLibrary().getPackRecord (getName(), pack);
        if (record.isValid())
            record.getOrCreateChildWithName ("presets", nullptr);
    }
    return packs;
}

void InternalPlugin::startContentRescan (int mode)
{
    // Only staff can start a scan, and a mode outside the range is ignored without a message.
    if (mode < Preset_Scanner::refreshCurrent || mode > Preset_Scanner::exportAll || ! sharedData->isStaffUser())
        return;
    if (contentScanner == nullptr)
        contentScanner = std::make_unique<Preset_Scanner> (*this);
    // A scan under way is stopped first, waiting up to ten seconds: it must not see its mode
    // change halfway, and starting a thread that still runs would have no effect.
    contentScanner->stopThread (10000);
    contentScanner->mode = mode;
    contentScanner->startThread (juce::Thread::Priority::low);
}

void InternalPlugin::rescanPresets()
{
    // Until there is a searcher the call does nothing, and the name list stays as it is.
    if (presetSearcher != nullptr)
        presetSearcher->startRescan();
}
