#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>

class API_Adaptor;
class AudioScanner;
class LibraryReader;
class PackDownloader;
class PackInstallThread;

// The catalogue of content: the user's audio samples and tracks found on disk,
// the clips, presets and packs known from the online service, and the folders
// to scan. Held in memory as value trees under "Library", cached between runs
// as binary value-tree files in the "Library" folder of the user data folder,
// filled at start by the library reader, the audio scanner and the pack
// downloader, by the answers to its own online requests and by the processors.
// One per module, owned by the shared state.
//
// "Cliprunner" is special throughout: its presets are the clips of "Samples"
// and its packs are the audio packs.
class LibraryManager : public juce::ChangeBroadcaster,
                       public juce::ChangeListener,
                       public juce::ValueTree::Listener
{
public:
    LibraryManager();
    // With startThreads false the library reader and the first audio scan
    // wait for startThreads(), so that the catalogue can be seen before it
    // is loaded.
    explicit LibraryManager (bool startThreads);
    ~LibraryManager() override;

    // Starts the library reader and the audio scan of the user's downloads.
    void startThreads();

    //==========================================================================
    // Lookups. All answer a tree, invalid when there is no record.

    // Under the catalogue lock: "Samples" for "Cliprunner", else the child of
    // "Presets" named after the processor (created when missing).
    juce::ValueTree getPresetsFor (const juce::String& processorName);
    // Under the catalogue lock: the record of getPresetsFor whose "name" is presetName.
    juce::ValueTree findPreset (const juce::String& processorName, const juce::String& presetName);

    // The "sample" record with that "id"; an unknown id queues one
    // clip-information request and answers an invalid tree; -1 answers invalid.
    juce::ValueTree getClipInfo (int id);
    bool isClipOwned (int id);
    juce::ValueTree getAudioPackById (int id);
    juce::ValueTree getAudioPackByName (const juce::String& name);
    juce::ValueTree getPackRecord (const juce::String& processorName, const juce::String& packName);
    juce::ValueTree getPackById (const juce::String& processorName, int id);

    // Records from online answers.
    void storeSampleInfo (const juce::ValueTree& clipRecord);
    void addAudioPackInfo (const juce::ValueTree& packAnswer);
    void addPackInfo (const juce::String& processorName, const juce::ValueTree& packAnswer);

    // Pack folders and preset files on disk (common, then user folder), each
    // name once, in natural order.
    juce::StringArray listPackFolders (const juce::String& processorName);
    juce::StringArray listPresetFiles (const juce::String& processorName, const juce::String& packName);

    //==========================================================================
    // Downloads.

    void downloadUrl (const juce::URL& url);
    void downloadPack (const juce::String& processorName, int id);
    void stopPackDownload();
    bool isDownloadingPack (int id);
    float getPackDownloadProgress();
    // Why the last pack download missed a file; empty when none was missed.
    juce::String getPackDownloadError();

    // Downloaded archives are installed on the thread "Pack Installer".
    bool isInstallingPack() const;
    // 0 to 1: how far the archive being installed is.
    float getPackInstallProgress() const;
    PackInstallThread& getPackInstaller() noexcept { return *installer; }

    //==========================================================================
    // Audio files on disk.

    // Adds the folder to the scan folders and (re)starts the audio scanner over
    // all of them that exist, plus the user downloads folder.
    void startAudioScan (const juce::File& folder);
    // Files one audio file; the record, invalid when the file does not exist
    // or (tracks) cannot be read.
    juce::ValueTree addSampleFile (const juce::File& file);
    juce::ValueTree addTrackFile (const juce::File& file);
    // Completes a sample or track record from its file.
    void readAudioInfo (juce::ValueTree record);

    //==========================================================================
    // The catalogue lock: re-entrant; held by the reader and the scanner for
    // their whole run. Anything that edits the category trees holds it, on
    // the message thread too: the search thread reads them under it.
    juce::CriticalSection& getLock() noexcept { return catalogueLock; }
    // True once the library reader has read the cache files.
    bool isLoaded() const noexcept { return loaded.load(); }
    // Waits (message loop not needed) until the reader has finished; tests and
    // shutdown use it. False on time-out.
    bool waitUntilLoaded (int timeoutMs) const;
    // True while the audio scanner runs.
    bool isScanning() const;

    juce::ValueTree getRoot() const noexcept { return root; }
    juce::ValueTree getSamples() const noexcept  { return samples; }
    juce::ValueTree getTracks() const noexcept   { return tracks; }
    juce::ValueTree getPresets() const noexcept  { return presets; }
    juce::ValueTree getPacks() const noexcept    { return packs; }
    juce::ValueTree getAudioPacks() const noexcept { return audioPacks; }
    juce::ValueTree getSearchResults() const noexcept { return searchResults; }
    juce::StringArray getScanPaths() const { return scanPaths; }

    // The library's own online client; processors and the browser also send
    // requests through it.
    API_Adaptor& getApi() noexcept { return *api; }
    juce::AudioFormatManager& getFormatManager() noexcept { return formatManager; }

    // The pack downloader's own online client.
    API_Adaptor& getPackDownloadApi() noexcept;

    // The names of the category trees, in the order they are read and written.
    static const juce::StringArray& categoryNames();
    // Two broadcasters for listeners elsewhere; nothing here sends on them.
    juce::ChangeBroadcaster& getFirstExtraBroadcaster() noexcept  { return extraBroadcasters[0]; }
    juce::ChangeBroadcaster& getSecondExtraBroadcaster() noexcept { return extraBroadcasters[1]; }

    //==========================================================================
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override { sendChangeMessage(); }
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override             { sendChangeMessage(); }
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override      { sendChangeMessage(); }
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override              { sendChangeMessage(); }
    void valueTreeParentChanged (juce::ValueTree&) override                            { sendChangeMessage(); }
    void valueTreeRedirected (juce::ValueTree&) override                               { sendChangeMessage(); }

    static constexpr const char* clipProcessorName = "Cliprunner";

private:
    friend class LibraryReader;
    friend class AudioScanner;
    friend class PackDownloader;

    juce::ValueTree findOrMakePackByName (juce::ValueTree list, const juce::String& name);
    void mergePackAnswer (juce::ValueTree list, const juce::ValueTree& packAnswer);
    void handleAnswers();
    void loadScanPaths();
    void writeCache();
    // Called by the reader: how many category files it got through, and that
    // it has finished (loaded or stopped).
    void readerFinished (int categoriesHandled, bool complete);

    std::unique_ptr<PackDownloader> packDownloader;
    std::unique_ptr<PackInstallThread> installer;
    juce::StringArray scanPaths;
    juce::ValueTree root { "Library" };
    juce::ValueTree samples { "Samples" }, tracks { "Tracks" }, presets { "Presets" },
                    packs { "Packs" }, audioPacks { "AudioPacks" };
    juce::ValueTree searchResults { "searchResults" };
    std::unique_ptr<LibraryReader> reader;
    std::atomic<bool> loaded { false };
    std::unique_ptr<API_Adaptor> api;
    juce::AudioFormatManager formatManager;
    juce::CriticalSection catalogueLock;
    std::unique_ptr<AudioScanner> scanner;
    juce::ChangeBroadcaster extraBroadcasters[2];

    // Signalled when the reader has finished, loaded or not; the scanner
    // waits for it so that the reader never replaces what it filed.
    juce::WaitableEvent readerDone { true };
    mutable juce::WaitableEvent loadedEvent { true };
    // Category files the reader got through: only those are written back,
    // so that stopping it early never empties a cache file it did not read.
    std::atomic<int> categoriesRead { 0 };
    bool threadsStarted = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (LibraryManager)
    JUCE_DECLARE_NON_COPYABLE (LibraryManager)
};
