// InternalPlugin: service answers, downloads and online assets.

#include "framework/InternalPlugin.h"

#include "framework/PresetFiles.h"
#include "services/API_Adaptor.h"
#include "services/KovaConstants.h"
#include "services/LibraryManager.h"
#include "services/MySharedData.h"
#include "services/OutsideInt.h"

#include <atomic>

//==============================================================================
// Online content

void InternalPlugin::handleApiResponses()
{
    // An answer stays with the api until removeResponse is called for it, so returning early from
    // the loop leaves it to be seen again on the next call.
    const auto answers = api->getResponses();
    // Addresses are compared without their request parameters, because toString (false) leaves
    // those out. An answer thus matches its endpoint whatever was asked with it.
    const auto at = [] (const char* path) { return API_Adaptor::endpoint (path).toString (false); };

    for (int i = answers.size(); --i >= 0;)
    {
        const auto response = answers[i];
        const auto address = response.url.toString (false);
        const auto& tree = response.tree;

        // A file address marks a finished download, and the answer's text is then the path of the
        // local file rather than content.
        if (address.startsWith ("file"))
        {
            handleFinishedDownload (juce::File (response.text));
        }
        else if (tree.hasProperty ("error_message"))
        {
        }
        else if (address == at ("registration/get_user_info/"))
        {
            // An answer without an email must not replace the user data that is already held.
            if (tree.hasProperty ("email"))
                sharedData->setUserData (tree);
        }
        else if (address == at ("presets/get_pack/"))
        {
            const int id = OutsideInt::within (tree.getProperty ("id", -1), -1);
            const auto name = tree["name"].toString();
            if (name.isNotEmpty())
            {
                auto pack = packs.getOrCreateChildWithName (name, nullptr);
                // With id -1 only the id is written and the pack keeps its other contents. With
                // any other id, copyPropertiesAndChildrenFrom replaces the whole record, so
                // properties and children the answer lacks are gone afterwards.
                if (id == -1)
                    pack.setProperty ("id", -1, nullptr);
                else
                    pack.copyPropertiesAndChildrenFrom (tree, nullptr);
            }
        }
        else if (address == at ("presets/get_preset/"))
        {
            // The preset is the first child of the answer, not its root; the update and upload
            // answers below have the same shape.
            const auto record = tree.getChild (0);
            // A partial answer waits, with everything older, for a later pass.
            if (! record.isValid() || record["name"].toString().isEmpty() || ! record.hasProperty ("id"))
                return;
            mergePresetInfo (record, true);
        }
        else if (address == at ("clip/get_audio_info/"))
        {
            if (! tree.isValid())
                return;
            // The user may have moved on to another preset since the request was made. If meta now
            // refers to clip 9, a late answer for clip 7 is dropped here.
            if (getAssetId() == OutsideInt::within (tree.getProperty ("id", -1), -1))
                applyAssetRecord (tree, false, true);
        }
        else if (address == at ("presets/purchase/") || address == at ("clip/purchase/"))
        {
            // An amount that is no number leaves the balance as it was.
            if (const auto balance = tree["balance"]; tree.hasProperty ("balance") && std::isfinite ((double) balance))
                sharedData->setBalance (OutsideInt::held (balance, 0));
            // A purchase marks the asset as owned only when the clip that was bought is the one
            // the current preset uses.
            if (const int clip = OutsideInt::within (tree["clip_id"], -1); clip != -1 && clip == getAssetId())
                setAssetOwned (true);
            if (address == at ("presets/purchase/"))
                setPresetOwned (true);
        }
        else if (address == at ("presets/update/") || address == at ("presets/upload_preset/"))
        {
            if (const auto record = tree.getChild (0); record.isValid() && record.hasProperty ("id"))
            {
                mergePresetInfo (record, true);
                API_Adaptor::showMessage ("Preset Saved");
            }
        }

        // Answers with an error message or an unknown address get here too, so they are dropped
        // after one look instead of coming back on each pass.
        api->removeResponse (response);
    }
}

// Files a downloaded preset under its pack folder, then either loads it, if loadPreset is waiting
// for it, or adds it to the index.
void InternalPlugin::handleFinishedDownload (const juce::File& downloaded)
{
    // Only files the client wrote into this program's folders are handled.
    if (! downloaded.isAChildOf (userDataFolder()) || ! downloaded.existsAsFile())
        return;

    auto file = downloaded;
    // The argument is a list of two extensions separated by a semicolon. Downloads of other kinds,
    // such as audio, stay where they are and need no further step here.
    if (file.hasFileExtension (".fx;.tmp"))
    {
        juce::MemoryBlock bytes;
        // A file that cannot be read gives an invalid tree, and so no pack name to file it under.
        const auto tree = file.loadFileAsData (bytes) ? PresetFiles::parsePreset (bytes.getData(), bytes.getSize())
                                                      : juce::ValueTree();
        const auto pack = PresetFiles::toFileName (tree["pack"].toString());
        if (pack.isNotEmpty())
        {
            const auto folder = userPresetsFolder().getChildFile (PresetFiles::toFileName (getName())).getChildFile (pack);
            folder.createDirectory();
            // The old extension is dropped and the preset one added, so a .tmp download becomes a
            // regular preset file at this point.
            const auto target = folder.getChildFile (PresetFiles::toFileName (file.getFileNameWithoutExtension()) + PresetFiles::extension);
            // If the move fails, file still points to the download, so the steps below use the
            // place where it really is.
            if (target == file || file.moveFileTo (target))
                file = target;
        }

        const auto name = formatPresetName (file.getFileNameWithoutExtension());
        if (name.isNotEmpty() && name == lastRequestedPresetName)
        {
            // The preset the user asked for has arrived: it is loaded, whether
            // or not another one is loaded meanwhile.
            lastRequestedPresetName = {};
            // The load is forced because the preset may already be the current one, for instance
            // after refreshPresetFromServer, and an unforced load would return at once.
            if (file.existsAsFile())
                loadPreset (name, true);
        }
        else if (name != getPresetName())
        {
            // A preset nobody is waiting for only enters the index. The one that is loaded now is
            // left out, so its entry is not replaced under it.
            if (const auto found = PresetFiles::findPresetFile (getName(), name); found.existsAsFile())
            {
                addPresetFile (found);
                sendChangeMessage();
            }
        }
    }
}

void InternalPlugin::updateAssetInfo (const juce::ValueTree& clipRecord, bool force)
{
    // Passing true for fromService means that a record handed in here may start a download of its
    // audio.
    applyAssetRecord (clipRecord, force, true);
}

void InternalPlugin::applyAssetRecord (const juce::ValueTree& record, bool force, bool fromService)
{
    // A busy preset lock means the record is dropped at once, not queued, so this call never
    // blocks behind a load or save.
    const juce::ScopedTryLock lock (presetLock);
    if (! lock.isLocked())
        return;

    // The library gets every record, including those for clips this preset does not use. It gets a
    // copy because a ValueTree is only a handle, and both sides would otherwise edit the same
    // data.
    getLibrary().storeSampleInfo (record.createCopy());
    if (! record.hasProperty ("id"))
        return;

    auto asset = meta.getOrCreateChildWithName ("asset", nullptr);
    const int recordId = OutsideInt::within (record.getProperty ("id", -1), -1);
    const int assetId = OutsideInt::within (asset.getProperty ("id", -1), -1);
    // An asset with id 5 takes a record with id 5, and one with id 8 only if forced. An asset
    // without an id takes any record that has one.
    if (recordId == -1 || ! (force || assetId == -1 || recordId == assetId))
        return;

    // The owned flag is left out of the copy, since a record saying false would otherwise
    // overwrite a true that is already there.
    for (int i = 0; i < record.getNumProperties(); ++i)
        if (const auto property = record.getPropertyName (i); property != juce::Identifier ("owned"))
            asset.setProperty (property, record[property], nullptr);
    // Ownership is only ever granted here, never taken away.
    if (isPresetAvailable() || (bool) record.getProperty ("owned", false))
        asset.setProperty ("owned", true, nullptr);

    // Only an address the service itself sent is fetched: a record read from
    // a preset file on disk never starts a download.
    if (fromService)
    {
        const auto url = getAssetUrl();
        // An asset that already has its file on disk is not fetched again.
        if (! url.isEmpty() && ! api->localPathForUrl (url, false).exists())
            api->downloadUrl (url);
    }
    sendChangeMessage();
}

int InternalPlugin::getAssetId() const
{
    // The first of the three places that has the property decides, even if its value reads as -1;
    // later places are then not tried. A result of -1 stands for no asset.
    const auto asset = meta.getChildWithName ("asset");
    if (asset.hasProperty ("id"))
        return OutsideInt::within (asset.getProperty ("id", -1), -1);
    if (meta.hasProperty ("asset_id"))
        return OutsideInt::within (meta.getProperty ("asset_id", -1), -1);
    return OutsideInt::within (meta.getProperty ("asset_clip", -1), -1);
}

juce::URL InternalPlugin::getAssetUrl()
{
    const auto asset = meta.getOrCreateChildWithName ("asset", nullptr);
    juce::String address;
    // The keys are in order of preference: the full download comes before the audio link and the
    // preview. The first key present wins, even if its text is empty.
    for (const auto* key : { "download_link", "audio_link", "preview_link" })
        if (asset.hasProperty (key))
        {
            address = asset[key].toString();
            break;
        }

    address = address.replace ("/API/Media/5462/", "/API/Media/1/");
    // The refresh can empty the asset record, but address is a local string, so this call still
    // returns the link it read before.
    if (address.contains ("audio-market"))
        refreshAssetInfo (false);
    return juce::URL (address);
}

juce::File InternalPlugin::getAssetFile()
{
    // The result is where the asset's file belongs. It need not exist yet, so callers have to
    // check.
    const auto url = getAssetUrl();
    return url.isEmpty() ? juce::File() : api->localPathForUrl (url, false);
}

void InternalPlugin::refreshAssetInfo (bool wait)
{
    if (! meta.isValid())
        return;

    const int id = getAssetId();
    // This case arises when the asset child has an id that reads as -1, because getAssetId then
    // stops there and does not look at asset_id.
    if (id == -1 && meta.hasProperty ("asset_id"))
    {
        if (const int assetId = OutsideInt::within (meta["asset_id"], 0); assetId != 0)
        {
            // This waits whatever the caller passed for wait, because the answer is read on the
            // next line.
            api->requestClipInfo (assetId, true, false);
            updateAssetInfo (api->getLastResponse().tree, false);
        }
    }
    else if (id == -1 && meta.hasProperty ("SampleBankName"))
    {
        // The clip is looked up by the file name built from the bank name: "Bass" becomes
        // "Bass_sample.flac".
        updateAssetInfo (api->requestClipInfoByFilename (meta["SampleBankName"].toString() + "_sample.flac", true, {}), false);
    }
    else
    {
        meta.getOrCreateChildWithName ("asset", nullptr).removeAllProperties (nullptr);
        api->requestClipInfo (id, wait, isPresetAvailable());
        // A missing id reads as -2, so an answer without one cannot pass for id -1, the value for
        // no asset.
        if (wait)
            if (const auto answer = api->getLastResponse().tree; OutsideInt::within (answer.getProperty ("id", -2), -2) == id)
                updateAssetInfo (answer, false);
    }
}

bool InternalPlugin::isPresetAvailable() const
{
    // The fallbacks lean towards not available: a missing dirty flag counts as dirty and a missing
    // price as 1. Only an unchanged preset that states a price of 0, or belongs to the Core pack,
    // passes without a look at ownership.
    const auto current = getMeta();
    if (! (bool) current.getProperty ("dirty", true)
        && (OutsideInt::held (current.getProperty ("price", 1), 1) == 0 || current["pack"].toString() == "Core"))
        return true;

    // Edited or priced presets need an owned flag on the preset or its asset, or a user who is the
    // asset's producer.
    const auto asset = current.getChildWithName ("asset");
    return (bool) current.getProperty ("owned", false) || (bool) asset.getProperty ("owned", false)
        || OutsideInt::within (asset.getProperty ("producer_id", -11), -11) == sharedData->getUserId();
}

void InternalPlugin::setPresetOwned (bool owned)
{
    // A missing flag counts as false, so setting false on an unmarked record adds no property.
    if ((bool) meta.getProperty ("owned", false) != owned)
        meta.setProperty ("owned", owned, nullptr);
}

bool InternalPlugin::isAssetOwned()
{
    // Ownership is kept in two places, the asset record and the library. Either one is enough, and
    // the other is then brought into line, so this query can write to both. A preset without an
    // asset counts as owned.
    const int id = getAssetId();
    if (id == -1)
        return true;

    const bool own = meta.getChildWithName ("asset").getProperty ("owned", false);
    const bool inLibrary = getLibrary().isClipOwned (id);
    if (! own && ! inLibrary)
        return false;
    if (! own)
        setAssetOwned (true);
    if (! inLibrary)
        if (auto clip = getLibrary().getClipInfo (id); clip.isValid())
            clip.setProperty ("owned", true, nullptr);
    return true;
}

void InternalPlugin::setAssetOwned (bool owned)
{
    auto asset = meta.getOrCreateChildWithName ("asset", nullptr);
    if ((bool) asset.getProperty ("owned", false) != owned)
        asset.setProperty ("owned", owned, nullptr);
}

juce::String InternalPlugin::getPresetVersionText() const
{
    // Joins the preset's and the asset's versions with a space, so "1.4" and "2.1" give "1.4 2.1".
    const auto asset = meta.getChildWithName ("asset");
    return meta.getProperty ("plugin_version", 0.0).toString() + " " + asset.getProperty ("plugin_version", 0.0).toString();
}

void InternalPlugin::refreshPresetFromServer()
{
    // The name is read first, because clearPresetInfo may take it away and loadPreset needs it.
    // With the local file deleted, that load has to ask the service.
    const auto name = getPresetName();
    if (name.isEmpty())
        return;
    deleteLocalPreset (name);
    clearPresetInfo();
    loadPreset (name, true);
}

void InternalPlugin::requestPreset (const juce::String& name)
{
    // A second request in a row for one name sends nothing but clears the memory, so a third goes
    // out again. The memory is static, hence shared by all instances, and a forced load that finds
    // a file resets it.
    if (name == lastPresetDownloadRequest)
    {
        lastPresetDownloadRequest = {};
        return;
    }
    lastPresetDownloadRequest = name;
    juce::String pack;
    {
        // The entry is part of the shared index, so the lock covers its use as well as the lookup.
        // It is released before the download request is made.
        const juce::ScopedLock index (getLibrary().getLock());
        pack = getOrCreatePresetEntry (name)["pack"].toString();
    }
    api->downloadPreset (name, getName(), pack);
}

void InternalPlugin::requestPresetInfo (bool wait)
{
    if (! isMainPlugin || ! meta.isValid())
        return;
    const juce::ScopedTryLock lock (presetLock);
    if (! lock.isLocked())
        return;

    // The id is preferred, and the name is used only for a record without one. The answer to a
    // preset query is merged later by handleApiResponses.
    if (meta.hasProperty ("id"))
    {
        api->getPresetById (meta["id"], wait);
        return;
    }
    auto name = meta["name"].toString();
    if (name.isEmpty())
        name = meta["preset_name"].toString();
    if (name.isNotEmpty())
        api->getPresetByName (getName(), name, wait);
}

void InternalPlugin::requestUserInfo (bool wait)
{
    // Nothing is asked without a real email address, or once the stored user data has a userId.
    const auto email = sharedData->getUserEmail();
    if (email.isEmpty() || email == MySharedData::placeholderUserEmail || sharedData->getUserData().hasProperty ("userId"))
        return;

    auto answer = api->getUserInfoByEmail (email, wait);
    // Without waiting, the returned tree is ignored and handleApiResponses stores the answer when
    // it arrives.
    if (wait)
        sharedData->setUserData (answer);
}

void InternalPlugin::startUsageSession()
{
    static std::atomic<bool> usageSessionStarted { false };
    // The flag is static, so one session is started per process, however many instances there are.
    // The exchange lets just one of several simultaneous callers see false, and isMainPlugin is
    // tested first so that other instances do not use up that one chance.
    if (isMainPlugin && ! usageSessionStarted.exchange (true))
        api->startSession (getName(), (float) getVersion());
}
