#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>

#include "framework/CustomPlayHead.h"

class AutoMod;
class InternalPlugin;
class LibraryManager;
class MidiParam;

// The one object of application state per loaded module (the program, or one
// plug-in file with all its instances): account data, every processor's
// settings tree, the live processors, the plug-in list and formats, commands,
// devices, the shared play head and the switches. Held by shared pointers
// from getSharedData(); it dies with its last holder.
class MySharedData : public juce::ChangeListener,
                     public juce::ApplicationCommandTarget,
                     public juce::ValueTree::Listener,
                     public juce::ChangeBroadcaster,
                     public juce::AsyncUpdater
{
public:
    MySharedData();
    ~MySharedData() override;

    // The name of the program's own settings tree: the application's name in
    // the standalone program, empty inside a plug-in.
    static juce::String getSettingsName();

    // The child of ALLSettings named `name`, read from its file on first use.
    juce::ValueTree getSettings (const juce::String& name);
    // Writes `tree` to the settings file of `name`; nothing for an empty name.
    bool saveSettings (const juce::String& name, const juce::ValueTree& tree);
    // Instances of one product share its settings tree: whoever reads or
    // writes in it holds this.
    juce::CriticalSection& getSettingsLock() { return settingsLock; }

    juce::ValueTree getUserData() { return userData; }
    // Takes the account fields of an answer (an allow-list) and its session
    // token; nothing else of it is kept.
    void setUserData (const juce::ValueTree& answer);
    // The key of the session token in a sign-in answer and in the account file.
    static constexpr const char* sessionTokenKey = "session_token";
    int getUserId() const;
    juce::String getUserName() const;
    juce::String getUserEmail() const;
    bool isLoggedIn() const { return getUserId() != -1; }
    bool isStaffUser();
    void logout();
    void setBalance (int balance);
    void loadUserData();
    bool saveUserData();

    void registerInternalPlugin (InternalPlugin* processor);
    void unregisterInternalPlugin (InternalPlugin* processor);
    juce::Array<InternalPlugin*> getLivePlugins() const;

    void setSelectedModulator (AutoMod* modulator);
    AutoMod* getSelectedModulator() const;

    float getSampleRate() const;
    int getSamplesPerBar() const;
    // The bar length for a working rate and a play-head position.
    static int computeSamplesPerBar (double sampleRate, const juce::Optional<juce::AudioPlayHead::PositionInfo>& position);

    LibraryManager& getLibraryManager() { return *libraryManager; }

    // The standalone program's audio device manager, made on first use.
    juce::AudioDeviceManager& getAudioDeviceManager();
    // Opens the device stored under "audioDevice" in the program's settings,
    // else the default one (then false). -1 channels: as many as the current
    // device has active.
    bool initAudioDevice (int numInputs, int numOutputs);
    // Installs content archives (".zip") dropped into the user data folder
    // and empties "Updates"; run at every start.
    void importZipContent();
    // Makes the device manager; tests give one with devices of their own.
    std::function<std::unique_ptr<juce::AudioDeviceManager>()> makeDeviceManager;
    // The settings name used instead of the application's, for tests;
    // empty: the application's name (empty in a plug-in).
    static void setSettingsNameOverride (const juce::String& name);

    // The main processor's MIDI pass logs each message here (any audio
    // thread: no lock, no allocation); the MIDI monitor reads a copy, oldest
    // first (message thread). Messages longer than three bytes are not logged.
    void addRecentMidiMessage (const juce::MidiMessage& message);
    juce::Array<juce::MidiMessage> getRecentMidiMessages() const;

    // The known-plug-in list: scanned external plug-ins beside the built-ins.
    void addBuiltInEffects();
    void resetKnownPluginList();
    juce::Array<juce::PluginDescription> getEffectPluginList() const;
    juce::Array<juce::PluginDescription> getInstrumentPluginList() const;
    juce::File getKnownPluginListFile() const;

    juce::File getUserDataFile() const;
    juce::File getSettingsFile (const juce::String& name) const;

    // ChangeListener, ApplicationCommandTarget, ValueTree::Listener, AsyncUpdater
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    void getAllCommands (juce::Array<juce::CommandID>& commands) override;
    void getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result) override;
    bool perform (const InvocationInfo& info) override;
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void handleAsyncUpdate() override;

    // The address that stands for a user who has not logged in.
    static const juce::String placeholderUserEmail;
    // Staff identities are configuration, never built in: a list separated by
    // commas or blanks under this key of the "Kova" settings tree.
    static constexpr const char* staffIdentitiesKey = "staffIdentities";
    static constexpr const char* productSettingsName = "Kova";
    // The online service's base address and the user's consent to send crash
    // logs, under these keys of the same tree; read when the shared state is
    // made, before any online client exists.
    static constexpr const char* serviceAddressKey = "serviceAddress";
    static constexpr const char* crashReportsAllowedKey = "crashReportsAllowed";
    void applyOnlineSettings();
    static constexpr int recentMidiCapacity = 20;

    enum CommandIds { managePluginsCommand = 204, downloadPluginsCommand = 208 };
    static const juce::String productsPageUrl;
    // What "Download Plugins" opens the products page with; tests replace it.
    std::function<bool (const juce::URL&)> openWebPage;

    juce::ValueTree userData { "userData" };
    juce::ValueTree ALLSettings { "ALLSettings" };
    bool modLinkMode = false;
    juce::Colour modLinkColour { juce::Colours::blue };
    // Set by an editor frame's paint: once ever, and while its window shows.
    std::atomic<bool> editorHasPainted { false };
    std::atomic<bool> editorPainting { false };
    std::atomic<bool> noGraphPainting { false };
    // "Show Debug": views add their diagnostic details (the graphs' frame
    // rate, preset versions) while it is on.
    std::atomic<bool> debugMode { false };
    std::atomic<bool> noAudioProcessing { false };
    juce::WeakReference<AutoMod> selectedModulator;
    juce::WeakReference<MidiParam> lastTouchedParameter;
    juce::AudioPluginFormatManager formatManager;
    juce::KnownPluginList knownPluginList;
    CustomPlayHead playHead;
    juce::AudioDeviceManager::AudioDeviceSetup deviceSetup;
    // The main instance's working rate, set by the host's preparation and
    // read by the load worker and the audio thread while a host prepares.
    std::atomic<float> preparedSampleRate { 0.0f };
    // Its block size likewise (the device's until a host prepares).
    std::atomic<int> preparedBlockSize { 0 };
    int getBlockSize() const;
    juce::File contentFolder;
    juce::Image glowImage, grainImage;
    std::atomic<bool> settingsLoaded { false };
    juce::ApplicationCommandManager commandManager;
    bool suppressUserDataSave = false;

private:
    void buildSharedImages();
    void storeDeviceState();
    void writeAllSettings();

    juce::Array<InternalPlugin*> livePlugins;
    juce::CriticalSection livePluginsLock;

    // ALLSettings is reached from the message thread and the processors'
    // load/save threads.
    juce::CriticalSection settingsLock;

    // Each entry packs a short message's bytes and size into one atomic word,
    // so writers never wait or allocate and a reader never sees half an entry.
    // A writer claims its slot from the running count; a reader retries while
    // the count moves under it.
    std::array<std::atomic<juce::uint64>, recentMidiCapacity> recentMidiSlots;
    std::atomic<juce::uint64> recentMidiCount { 0 };

    std::unique_ptr<juce::AudioDeviceManager> deviceManager;
    std::unique_ptr<LibraryManager> libraryManager;

    JUCE_DECLARE_NON_COPYABLE (MySharedData)
};

// Any thread. Creates the shared state on first use and again after the last
// holder let go.
std::shared_ptr<MySharedData> getSharedData();

// Makes the program's look and feel the default unless it already is, or the
// module runs inside a validation host.
void ensureStyleSheet();
