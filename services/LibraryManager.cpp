#include "services/LibraryManager.h"

#include "services/API_Adaptor.h"

// Interim: the catalogue's lookups without its threads and cache files.

class PackDownloader {};
class LibraryReader {};
class AudioScanner {};

LibraryManager::LibraryManager() : api (std::make_unique<API_Adaptor>())
{
    for (auto* tree : { &samples, &tracks, &presets, &packs, &audioPacks })
        root.addChild (*tree, 0, nullptr);
    loaded = true;
}

LibraryManager::~LibraryManager() = default;

juce::ValueTree LibraryManager::getPresetsFor (const juce::String& processorName)
{
    const juce::ScopedLock sl (catalogueLock);
    if (processorName == clipProcessorName)
        return samples;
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
    return samples.getChildWithProperty ("id", id);
}

bool LibraryManager::isClipOwned (int id) { return (bool) getClipInfo (id).getProperty ("owned", false); }
juce::ValueTree LibraryManager::getAudioPackById (int) { return {}; }
juce::ValueTree LibraryManager::getAudioPackByName (const juce::String&) { return {}; }
juce::ValueTree LibraryManager::getPackRecord (const juce::String& processorName, const juce::String& packName)
{
    auto list = packs.getOrCreateChildWithName (processorName, nullptr);
    auto record = list.getChildWithProperty ("name", packName);
    if (! record.isValid())
    {
        record = juce::ValueTree ("pack");
        record.setProperty ("name", packName, nullptr);
        list.appendChild (record, nullptr);
    }
    return record;
}
juce::ValueTree LibraryManager::getPackById (const juce::String&, int) { return {}; }

void LibraryManager::storeSampleInfo (const juce::ValueTree& clip)
{
    const int id = clip.getProperty ("id", -1);
    if (id == -1)
        return;
    auto record = samples.getChildWithProperty ("id", id);
    if (! record.isValid())
    {
        record = juce::ValueTree ("sample");
        samples.appendChild (record, nullptr);
    }
    record.copyPropertiesAndChildrenFrom (clip, nullptr);
}

void LibraryManager::addAudioPackInfo (const juce::ValueTree&) {}
void LibraryManager::addPackInfo (const juce::String&, const juce::ValueTree&) {}
juce::StringArray LibraryManager::listPackFolders (const juce::String&) { return {}; }
juce::StringArray LibraryManager::listPresetFiles (const juce::String&, const juce::String&) { return {}; }
void LibraryManager::downloadUrl (const juce::URL&) {}
void LibraryManager::downloadPack (const juce::String&, int) {}
void LibraryManager::stopPackDownload() {}
bool LibraryManager::isDownloadingPack (int) { return false; }
float LibraryManager::getPackDownloadProgress() { return 0.0f; }
void LibraryManager::startAudioScan (const juce::File&) {}
juce::ValueTree LibraryManager::addSampleFile (const juce::File&) { return {}; }
juce::ValueTree LibraryManager::addTrackFile (const juce::File&) { return {}; }
void LibraryManager::readAudioInfo (juce::ValueTree) {}
bool LibraryManager::waitUntilLoaded (int) const { return true; }
bool LibraryManager::isScanning() const { return false; }
void LibraryManager::changeListenerCallback (juce::ChangeBroadcaster*) {}
