#pragma once

#include "framework/InternalPlugin.h"

// The staff content tools: refresh the loaded preset's records, refresh and
// upload every preset, download every preset of the loaded preset's pack,
// and export presets with their audio into pack installer folders and zip
// files. One pass per start, on its own thread; the processor keeps it once
// made and stops it before it goes.
class InternalPlugin::Preset_Scanner : public juce::Thread
{
public:
    enum Mode { refreshCurrent = 0, refreshAll = 1, downloadPack = 2, exportCurrent = 3, exportAll = 4 };

    explicit Preset_Scanner (InternalPlugin& processor);
    ~Preset_Scanner() override;

    void run() override;

    void loadPresetAndWait (const juce::String& name);
    void saveAndUpload (bool upload);
    void refreshAllPresets();
    void downloadAllPackPresets();
    void exportPreset (const juce::String& name);
    void exportAllPacks();
    void zipPackInstallers();

    // Where exports go: a folder the user chose, else "pack_installers" in
    // the user data folder.
    juce::File getExportFolder() const;
    void setExportFolder (const juce::File& folder);

    std::atomic<int> mode { refreshCurrent };

private:
    bool waitUntilIdle (int stepMs);
    bool isBusy() const { return owner.isLoading() || owner.isSaving(); }
    juce::File productFolder() const;

    InternalPlugin& owner;
    API_Adaptor& client();
    std::unique_ptr<API_Adaptor> api;
    juce::File exportFolder;
    mutable juce::CriticalSection folderLock;

    JUCE_DECLARE_NON_COPYABLE (Preset_Scanner)
};
