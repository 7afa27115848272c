#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "dsp/HalfBandOversampler.h"
#include "framework/AudioSourceInfo.h"
#include "framework/AutoMod.h"
#include "framework/DryPathDelay.h"
#include "framework/HostParameter.h"
#include "framework/KeyboardStateBridge.h"
#include "framework/MessageGate.h"
#include "framework/ChannelNode.h"
#include "framework/MidiParam.h"
#include "framework/ObjectWithParamArray.h"
#include "framework/PlugLoadSave.h"
#include "framework/SimpleLimiter.h"

class API_Adaptor;
class EffectsHost;
class LibraryManager;
class MySharedData;

// The processor base of the synth and of every built-in effect: JUCE's
// processor plus the program's block frame (input and output nodes, play head,
// MIDI learn, loading crossfade, dry/wet mix, output limiter, oversampling of
// the main instance), its built-in parameters and its registration with the
// shared state. Subclasses supply prepareInternal and processInternal.
class InternalPlugin : public juce::AudioPluginInstance,
                       public juce::Value::Listener,
                       public juce::ChangeBroadcaster,
                       public ObjectWithParamArray,
                       public juce::ChangeListener,
                       public juce::AsyncUpdater,
                       public juce::ValueTree::Listener,
                       public juce::AudioProcessorParameter::Listener
{
public:
    using BusesProperties = juce::AudioProcessor::BusesProperties;
    static BusesProperties stereoInOut();

    // Gives a power switch (and a live switch, when given) the look and
    // feel's pictograms; without them their buttons fall back to their
    // names, which small squares cut to a letter or two.
    static void giveSwitchIcons (MidiParam& power, MidiParam* live);

    explicit InternalPlugin (const BusesProperties& buses = stereoInOut());
    ~InternalPlugin() override;

    // JUCE processor
    const juce::String getName() const override { return "Plugin"; }
    void prepareToPlay (double sampleRate, int blockSize) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioPluginInstance::processBlock;
    double getTailLengthSeconds() const override { return 1.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool supportsMPE() const override { return false; }
    void reset() override {}
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    // Presets take the place of programs: hosts see one program, the one
    // loaded, at index 0.
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int index) override;
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    const juce::String getInputChannelName (int index) const override  { return juce::String (index + 1); }
    const juce::String getOutputChannelName (int index) const override { return juce::String (index + 1); }
    void fillInPluginDescription (juce::PluginDescription& description) const override;
    const juce::String getParameterName (int index) override;
    // A listener that joins from outside (a plug-in wrapper's edit
    // controller, a host, an editor) is reached through a guard of its own.
    // Once removeListener has returned, no call of this processor reaches
    // that listener any more, from any thread: a call already under way on
    // another thread is waited out. A VST3 host's edit controller leaves
    // here as the host begins to close the instance, and frees its
    // parameter list right after.
    void addListener (juce::AudioProcessorListener* listener) override;
    void removeListener (juce::AudioProcessorListener* listener) override;

    // Any thread: the host display is told of these changes on the message
    // thread, through the processor's gate (nothing once it began to close).
    // Requests that meet before the message runs are told at once.
    void requestHostDisplayUpdate (const ChangeDetails& details);

    // Own hooks
    virtual bool isLoading() const;
    virtual bool isSaving() const  { return false; }
    bool isBusy() const            { return isLoading() || isSaving(); }
    // Not for the audio thread: a restored state waits for its load job to start.
    bool hasRestorePending() const;
    virtual juce::Array<AudioSourceInfo> getAudioSources() const;
    virtual void prepareInternal (double processingRate, int processingBlockSize) = 0;
    virtual void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) = 0;
    // The panel of this processor's type, as the UI registered it.
    virtual juce::Component* createInternalEditor();
    // A page of the processor's internals for staff, shown by "Show Debug";
    // null for processors without one. The caller owns it.
    virtual juce::Component* createDebugComponent() { return nullptr; }
    // A processor whose own processing already runs its effects chain (the
    // synth) answers true, so the frame does not run the chain a second time.
    virtual bool runsEffectsChainItself() const { return false; }

    // The effects chain: the main instance makes one on first use; others
    // have none unless they make their own.
    EffectsHost* getEffectsHost();
    EffectsHost& createEffectsHost (const juce::String& name, const juce::String& label, int numSlots);
    // Gives the description to the chain; false when there is no chain or it is full.
    bool addPluginToChain (const juce::PluginDescription& description);

    // Marks the main instance and, the first time, queues its settings load:
    // call it once the processor is fully made (constructors use markAsMainInstance).
    void setMainPlugin (bool isMain);
    bool getIsMainPlugin() const { return isMainPlugin; }
    void registerParameters();
    void applyMix (juce::AudioBuffer<float>& buffer);
    // For a processor that an owner runs itself, block by block and without
    // MIDI (a voice's filter): when nothing in the frame moves (no load or
    // fade, the mix settled fully wet, no chain, no delay, no keys waiting, a
    // block no longer than prepared) runs only the frame's steps that act on
    // such a block, in place, with the very results processBlock gives, and
    // answers true. Otherwise touches nothing and answers false: the caller
    // runs processBlock. Audio thread. An owner that knows every sample of
    // the block to be finite and within ±loudestEffectInput passes
    // inputBounded: the frame's check of the input is then left out.
    bool processSettledBlock (juce::AudioBuffer<float>& buffer, bool inputBounded = false);
    // For a processor an owner runs inside its own block, in place on the
    // owner's buffer (a band of a multiband effect): when the frame has
    // nothing to do beyond guarding the input, the channel nodes, keeping
    // the dry path's history and processInternal (no MIDI, no load or fade,
    // the mix settled fully wet, no chain or keys, a block no longer than
    // prepared), runs just those, with the very results processBlock gives,
    // and answers true; the frame's copies in and out and its dry copy are
    // left out. Otherwise touches nothing and answers false: the caller runs
    // processBlock. Audio thread.
    // An owner that knows every sample of the block to be finite and within
    // ±loudestEffectInput (its own split of a guarded block, say) passes
    // inputBounded: the frame's check of the input is then left out too.
    bool processNestedBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, bool inputBounded = false);
    // No signal an effect is given comes near +120 dBFS: a sample beyond is
    // taken for damage, as a NaN or infinity is, and replaced by silence.
    static constexpr float loudestEffectInput = 1.0e6f;
    // processSettledBlock for a stereo block of silence of any length that
    // the owner never hands over (it stays silence): answers true only where
    // every step of the frame is at rest for the whole of it, so that one
    // call moves on what moves with time exactly as prepared-size blocks
    // would (passSettledSilenceAtRest). Otherwise answers false, and the
    // owner goes on block by block. Audio thread.
    bool passSettledSilence (int numSamples);
    // On (the default), a block that is exact silence at a stage whose state
    // is at rest skips the per-sample work that would only give that same
    // silence again (the oversampler's stages, the output checks). Off, every
    // stage runs as on any other block: the two must sound the same to the bit.
    void setSkipsSilence (bool on) { skipsSilence.store (on, std::memory_order_relaxed); }
    bool getSkipsSilence() const { return skipsSilence.load (std::memory_order_relaxed); }
    // Frames that ran merged into longer ones because the host block found
    // the processor at rest (see restsThroughQuietFrames). Audio thread.
    juce::uint64 getNumMergedQuietFrames() const { return mergedQuietFrames.load (std::memory_order_relaxed); }
    int getMergedFramePeriod() const { return mergedFramePeriod; }
    // Silences passSettledSilence let through in one pass. Audio thread.
    juce::uint64 getNumSettledSilencePasses() const { return settledSilencePasses.load (std::memory_order_relaxed); }
    void setLiveMode (bool on);
    InternalPlugin* getParentPlugin() const { return parentPlugin.get(); }

    // Session tree and host state.
    juce::String getSanitisedName() const;
    juce::ValueTree writePluginState();
    void writeStateInto (juce::ValueTree& parent);
    void restorePluginState (juce::ValueTree root);
    void loadState (const juce::ValueTree& tree);
    void setMeta (const juce::ValueTree& tree);
    void clearPresetInfo();
    void clearLoadedPreset();
    juce::ValueTree getMeta() const { return meta.createCopy(); }
    juce::String getPresetName() const;
    juce::var getStateProperty (const juce::Identifier& name, const juce::var& defaultValue) const;
    void setStateProperty (const juce::Identifier& name, const juce::var& value);
    virtual void readExtraState (juce::ValueTree) {}
    virtual void writeExtraState (juce::ValueTree) {}
    virtual void readSession (juce::ValueTree) {}
    // Settings of parameters (ranges, units) that older saved states carry
    // differently; applied with the parameter values of a restore.
    virtual void restoreParameterSettings() {}
    virtual void writeSession (juce::ValueTree) {}

    // Worker and settings.
    void loadSettingsAsync();
    void startLoadJob();
    virtual void loadSettings();
    virtual void saveSettings();
    virtual void loadExtraSettings (juce::ValueTree) {}
    juce::ValueTree getSettingsTree() const { return settings; }
    // Runs on the worker thread; the worker calls it.
    void runLoadJob (int job, juce::ValueTree tree);
    bool waitForLoadToFinish (int timeoutMs) const;
    // Whether anything ever prepared this processor to play (an audio device
    // in the standalone program).
    bool hasBeenPrepared() const { return preparedOnce.load(); }
    // Stops the worker and, for the main instance, writes the settings file.
    // Every class that is made (the most derived one) calls it first in its
    // destructor: the worker calls virtual hooks, which must find the whole
    // object, its own parameters and members included, until it has ended.
    // The base destructor calls it otherwise. Runs once.
    void shutDown();
    // Closes the processor's message gate: its timer ticks, asynchronous
    // updates and posted messages do nothing from here on, and one running
    // now is waited out. The first step of shutDown; a class with message-
    // thread work of its own calls it before it takes that down.
    void closeToMessages();

    juce::String getFavoriteName (int index) const;
    void setFavoriteName (int index, const juce::String& name);

    // What every MIDI buffer of a block is sized for: a block can carry a
    // change of every controller on every channel (a VST3 host sets each
    // channel's controllers as parameters: 16 × 130 events of 9 bytes), with
    // room for notes.
    static constexpr int midiCapacityBytes = 32768;

    // Modulator lists. Changed on the message thread (or the load job) under
    // their locks; the block frame works on copies it refreshes with try-locks.
    AutoMod::Ptr addModulator (int kind);
    AutoMod::Ptr getModulatorFor (int kind, MidiParam* parameter);
    void setModulatorType (int index, int kind);
    void setModulatorCount (int count);
    void removeModulator (int index);
    // Under the main list's lock: the modulator's index there, or -1.
    int getModulatorIndex (const AutoMod* modulator) const;
    AutoMod::Ptr addMetaMod();
    void resetLinkedParameters (AutoMod* modulator);
    static constexpr int maxModulators = 64;
    AutoMod::ModulatorList modulators, metaModulators, midiModulators;
    AutoMod::ModStateList modStates, metaModStates, midiModStates;

    // Presets.
    void loadPreset (const juce::String& name, bool force);
    void loadPresetAt (int index);
    virtual void loadNextPreset();
    virtual void loadPreviousPreset();
    void loadDefaultPresetIfNone();
    bool savePreset();
    void deleteLocalPreset (const juce::String& name);
    juce::StringArray getPresetNames() const;
    void setPresetNames (const juce::StringArray& names);
    juce::StringArray getPackNames() const;
    juce::StringArray getPresetNamesInPack (const juce::String& pack) const;
    double getVersion() const;

    // Rescans and tidies the preset index off the message thread.
    class PresetSearcher;
    // The staff content tools.
    class Preset_Scanner;
    // Starts a content tool (staff accounts only): 0 refresh the loaded
    // preset, 1 refresh all, 2 download the loaded preset's pack, 3 export
    // the loaded preset, 4 export all packs. Stops a running pass first.
    void startContentRescan (int mode);
    Preset_Scanner* getContentScanner() const { return contentScanner.get(); }
    // Sends a processor's own asset file to the service; the convolution
    // reverb has one.
    virtual void refreshAsset (bool /*wait*/) {}

    // The preset index: the processor's "presets" tree, one entry per preset
    // it knows (local files, library and server records).
    juce::ValueTree getOrCreatePresetEntry (const juce::String& name);
    // A finished download or a saved file joins the index (and a pack folder).
    void addPresetFile (const juce::File& file);
    // Merges a preset record into its index entry. Authoritative records (the
    // service's answers, a preset just saved) may replace an entry of another
    // id; others only fill in.
    void mergePresetInfo (const juce::ValueTree& record, bool authoritative);
    // The pack records of the index's packs, made known to the library.
    juce::ValueTree getPacks();
    // A rescan of the local preset folders on the searcher thread (main
    // instance only, when the searcher is idle).
    void rescanPresets();

    //==========================================================================
    // Online content: the loaded preset's asset, ownership and the answers of
    // the processor's own online client.
    API_Adaptor& getApi() { return *api; }
    // Applies and removes the cached answers of the processor's client.
    void handleApiResponses();
    void updateAssetInfo (const juce::ValueTree& clipRecord, bool force);
    int getAssetId() const;
    juce::URL getAssetUrl();
    juce::File getAssetFile();
    void refreshAssetInfo (bool wait);
    virtual bool isPresetAvailable() const;
    virtual void setPresetOwned (bool owned);
    virtual bool isAssetOwned();
    virtual void setAssetOwned (bool owned);
    virtual juce::String getPresetVersionText() const;
    virtual void refreshPresetFromServer();
    // Asks the online service for a preset missing on disk; the finished
    // download loads it.
    void requestPreset (const juce::String& name);
    void requestPresetInfo (bool wait);
    // Asks for the account's user record (once per module, from
    // registerParameters).
    void requestUserInfo (bool wait);
    void startUsageSession();
    // The name of the preset whose download was asked for last; a second
    // request for it in a row is not sent.
    static juce::String lastPresetDownloadRequest;

    // Editor parts that follow the host display's changes (program, preset)
    // join here, never the processor's own listener list: JUCE walks that
    // list from any thread, the audio thread too, under each parameter's lock
    // rather than the list's, so joining or leaving it while audio runs races
    // the walk. Callbacks come on the thread that changed the display.
    void addDisplayListener (juce::AudioProcessorListener* listener);
    void removeDisplayListener (juce::AudioProcessorListener* listener);

    // Listener callbacks
    void valueChanged (juce::Value&) override {}
    void handleAsyncUpdate() override {}
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int parameterIndex, bool gestureIsStarting) override;

    // Built-in parameters of every processor (not in the parameter array).
    MidiParam enabledParam { "intPlugEnabled", { 0.0f, 1.0f } };
    MidiParam mixParam { "Mix", { 0.0f, 100.0f } };
    MidiParam liveParam { "Live", { 0.0f, 1.0f } };
    MidiParam recordLengthParam { "none", { 0.0f, 1.0f } };
    MidiParam recordSyncParam { "none", { 0.0f, 1.0f } };

    ChannelNode inNode { "in" };
    ChannelNode outNode { "out" };
    SimpleLimiter limiter;
    juce::MidiKeyboardState keyboardState;

    float hostSampleRate = 44100.0f;
    bool followHostPosition = true;
    bool isChainSlotEffect = false;
    // Set by the restoring thread, read by the audio thread.
    std::atomic<bool> restoreInProgress { false };
    bool alwaysApplyMix = false;
    bool armToRec = false;
    bool loadsDefaultPreset = true;
    bool presetRequested = false;
    juce::String defaultPresetName { "Default" };
    int effectType = -1;
    std::atomic<int> activeNoteCount { 0 };
    std::atomic<int> modulatorListsChanged { 7 };
    int lastProgramChange = -1;
    int oversamplingFactor = 1;
    int maxOversamplingRate = 96000;
    int oversampledChannels = 0;

    juce::ValueTree packs { "packs" }, presets { "presets" }, meta { "meta" }, state { "state" },
                    settings { "settings" }, savedState { "state" };

    juce::ChangeBroadcaster modulationBroadcaster;
    juce::CriticalSection presetLock;
    // Held while a load or a host restore writes parameters, modulators and
    // voices; the audio thread only tries it and fades out while it is held.
    juce::CriticalSection stateWriteLock;
    // How many writers hold the lock above or wait for it (its takers here
    // count themselves): the at-rest check reads this instead of trying
    // the lock once more per host block.
    std::atomic<int> stateWriters { 0 };
    // Counts itself into stateWriters, then takes stateWriteLock; leaves
    // the count only once the lock is free again.
    struct ScopedStateWrite
    {
        explicit ScopedStateWrite (InternalPlugin& p) : counted (p.stateWriters), lock (p.stateWriteLock) {}
        struct Counted
        {
            explicit Counted (std::atomic<int>& c) : count (c) { count.fetch_add (1, std::memory_order_acq_rel); }
            ~Counted() { count.fetch_sub (1, std::memory_order_acq_rel); }
            std::atomic<int>& count;
        } counted;
        const juce::ScopedLock lock;
        JUCE_DECLARE_NON_COPYABLE (ScopedStateWrite)
    };
    juce::StringArray favourites;
    juce::String currentPresetName;
    int currentPresetIndex = -1;

protected:
    // The frame's own copies of the MIDI modulators and their states, read
    // without their locks: null while a change of the lists still waits to
    // be copied (the lists themselves are then the ones to read).
    const AutoMod::AudioModulatorList* frameMidiModulators (const AutoMod::AudioModStateList*& states) const
    {
        if ((modulatorListsChanged.load() & 4) != 0)
            return nullptr;
        states = &audioModStates[2];
        return &audioModulators[2];
    }
    // The frame's own copy of the main or the MIDI modulator list, read
    // without the list's lock; null for another list, or while a change of
    // it still waits to be copied.
    const AutoMod::AudioModulatorList* frameCopyOf (const AutoMod::ModulatorList* list) const
    {
        const int i = list == &modulators ? 0 : list == &midiModulators ? 2 : -1;
        if (i < 0 || (modulatorListsChanged.load() & (1 << i)) != 0)
            return nullptr;
        return &audioModulators[(size_t) i];
    }
    // Set by processInternal inside processSettledBlock where it knows every
    // sample it leaves in the block to be finite: the frame's check of the
    // output is left out for that block.
    bool outputKnownFinite = false;
    // The gate that the processor's own message-thread work passes through.
    MessageGate& getMessageGate() const { return *messageGate; }
    // For a message that may outlive the processor: it holds the gate itself.
    std::shared_ptr<MessageGate> getMessageGateOwner() const { return messageGate; }
    // Posts fn to run on the message thread through the processor's gate.
    void postToMessageThread (std::function<void()> fn) const { MessageGate::post (messageGate, std::move (fn)); }

    // Held while a host copies the state; a load that rewrites what the copy
    // reads (units, ranges) off the message thread holds it too.
    juce::CriticalSection& getHostValuesLock() { return hostValuesLock; }
    // Tells the host of a shared value's faces that moved by another road
    // than the host itself, by one of the two roads: the main instance calls
    // it for the edit road from its message-thread timer, and the frame for
    // the output road at the end of each host block.
    void tellHostAboutSharedValues (HostParameter::Road road);
    // Audio thread, inside processInternal: whether this frame found a load
    // under way (asked once per frame, as it walks the chain's slots).
    bool frameFoundLoad() const { return frameSeesLoad; }
    // Audio thread, inside processInternal: whether the frame made sure that
    // every sample of the block is finite and within ±loudestEffectInput
    // (processNestedBlock, its input node leaving the samples alone).
    bool inputIsGuarded() const { return guardedInput; }
    // setMainPlugin (true) without the settings load, for constructors.
    void markAsMainInstance();
    bool isStandalone() const { return wrapperType == wrapperType_Standalone; }
    // The modulator lists' part of the session tree.
    void writeModulatorState (juce::ValueTree& session);
    void readModulatorState (const juce::ValueTree& session);

    std::shared_ptr<MySharedData> sharedData;
    // What the on-screen keyboard plays reaches the frame through it; a
    // processor with a keyboard shows the host's notes there with it.
    KeyboardStateBridge keyboardBridge { keyboardState };

    // The frame's modulation steps.
    bool hasModulation() const;
    void refreshModulatorCopies();
    void runModulators (juce::AudioBuffer<float>& buffer);
    void feedAudioModulators (juce::AudioBuffer<float>& buffer);
    void resetAudioModulators (int numSamples);
    void settleModulation();
    // The effects chain step: the chain's MIDI learn once per block, then the
    // chain itself unless the processor's own processing runs it.
    virtual void processEffectsChain (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);
    // processSettledBlock with a block flagged silent: a processor whose
    // state is at rest, so that the block would come out as the same silence,
    // may move on only what moves with time (its smoothing, its displays) and
    // answer true; the block is then left alone.
    virtual bool passSilenceAtRest (int numSamples) { juce::ignoreUnused (numSamples); return false; }
    // passSilenceAtRest for a block of any length (passSettledSilence): only
    // a processor for which that one step leaves the state that steps of
    // prepared-size blocks would, to the bit, answers true.
    virtual bool passSettledSilenceAtRest (int numSamples) { juce::ignoreUnused (numSamples); return false; }
    // A host block of exact silence without MIDI that finds the whole frame
    // at rest (the last frame stayed silent, nothing fades, loads or waits)
    // may run as frames as long as its buffers allow rather than of
    // longestFrameSeconds, when the processor answers true here: nothing of
    // it then steps once per frame but what moves with time (phases, clocks,
    // smoothers by their sample counts), so the merged frame leaves the same
    // states, up to the rounding of those sums. Audio thread.
    virtual bool restsThroughQuietFrames() { return false; }
    // The switch and the amount the dry/wet step follows: the built-in
    // "intPlugEnabled" and "Mix", unless a subclass shows them as parameters
    // that its owner may link elsewhere.
    virtual const MidiParam& getMixSwitch() const { return enabledParam; }
    // A processor whose modulation and voices step once per frame runs long
    // host blocks as frames of at most this many seconds (0: one frame per
    // host block), so that what it plays does not depend on the host's block
    // size. Takes effect at the next prepare.
    double longestFrameSeconds = 0.0;
    // A processor whose reported latency can grow while it plays (a
    // lookahead parameter) names its longest here, in seconds: the dry path
    // of the mix is sized at prepare for that or the latency reported then,
    // whichever is longer.
    double longestLatencySeconds = 0.0;
    // The host block the current frame is part of, in seconds.
    double getHostBlockSeconds() const { return hostBlockSeconds; }
    // Hides the processor's own setter: a lookahead knob sets the latency on
    // the message thread while the audio thread sizes its dry path by it, and
    // the processor keeps it in a plain int. The audio thread reads this copy.
    void setLatencySamples (int newLatency);
    int getLatencySamplesForAudio() const noexcept { return latencyForAudio.load (std::memory_order_relaxed); }
    virtual const MidiParam& getMixAmount() const { return mixParam; }

private:
    // The processor's one listener of its own, joined before any host or
    // audio thread knows the processor; it passes display changes on.
    struct DisplayRelay : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor* processor, const ChangeDetails& details) override
        {
            listeners.call ([&] (auto& l) { l.audioProcessorChanged (processor, details); });
        }
        juce::ListenerList<juce::AudioProcessorListener,
                           juce::Array<juce::AudioProcessorListener*, juce::CriticalSection>> listeners;
    };
    DisplayRelay displayRelay;

    // Made before anything can post to it, closed by closeToMessages.
    const std::shared_ptr<MessageGate> messageGate = std::make_shared<MessageGate>();
    // The host display's changes waiting for the message thread, and whether
    // a message for them is posted.
    std::atomic<int> pendingHostDisplay { 0 };
    std::atomic<bool> hostDisplayPosted { false };
    void deliverHostDisplayUpdate();

    // What stands in JUCE's listener list for a listener from outside.
    class ListenerGuard;
    // Every guard made, the detached ones too: a walk of the list on another
    // thread may still hold one, so they live as long as the processor.
    std::vector<std::unique_ptr<ListenerGuard>> listenerGuards;
    juce::CriticalSection listenerGuardsLock;
    // How many of them are attached, changed with the list under its lock:
    // the audio thread's report looks here before taking any lock.
    std::atomic<int> attachedListenerGuards { 0 };

    class PresetStepper : public juce::AsyncUpdater
    {
    public:
        explicit PresetStepper (InternalPlugin& ownerToUse) : owner (ownerToUse) {}
        void handleAsyncUpdate() override;
        std::atomic<int> pendingSteps { 0 };
    private:
        void stepPresets();
        InternalPlugin& owner;
    };

    void processFrame (juce::AudioBuffer<float>& host, juce::MidiBuffer& midi);
    // The main instance's last steps of a host block.
    // allSilent: every frame of the block left its samples marked cleared.
    void finishHostBlock (juce::AudioBuffer<float>& host, juce::MidiBuffer& midi, bool allSilent = false);
    void copyMidiToProcessingRate (const juce::MidiBuffer& midi, int factor, int numSamples);
    void cancelSessionLoad();
    void processMidiInput (juce::MidiBuffer& midi, bool parametersReadable);
    void writeMidiOutput (juce::MidiBuffer& midi, int factor);
    void applyLoadFade (juce::AudioBuffer<float>& buffer);
    void setupBuiltInParameters();
    void runSessionLoad (juce::ValueTree tree);
    void readParameterValues (const juce::ValueTree& tree);
    bool waitForFadeOut (int stepMs, bool stopWhenWorkerExits);
    void restorePresetRecord();
    void stepPreset (int direction);

    juce::StringArray presetNames;
    // The parameters as weak references: the settings save at destruction
    // runs after a subclass's own parameters are gone.
    juce::Array<juce::WeakReference<MidiParam>> parameterRefs;
    juce::CriticalSection parameterRefsLock; // never taken on the audio thread
    void refreshParameterRefs();
    std::atomic<bool> settingsLoadQueued { false }, settingsLoadStarted { false };

    juce::WeakReference<InternalPlugin> parentPlugin;
    bool isMainPlugin = false;
    juce::Array<int> touchedParameters;

    std::unique_ptr<HalfBandOversampler> oversampler;
    std::atomic<bool> skipsSilence { true };
    // This frame's input was silence going up through stages at rest, with no MIDI.
    bool frameIsSilent = false;
    bool guardedInput = false;
    std::array<float*, 64> channelPointers {};
    juce::AudioBuffer<float> processingBuffer, oversampledView, chunkView, dryBuffer;
    // A long host block that came in cleared runs its frames here, flagged
    // cleared too: a frame that stays silent leaves the host's zeros (and
    // its flag) alone instead of clearing and scanning its part of them.
    juce::AudioBuffer<float> quietChunk;
    // Read once per frame by every stage that asks (a load may start mid-block).
    bool frameSeesLoad = false;
    // The last frame ran on exact silence without MIDI and stayed silent.
    bool lastFrameRested = false;
    // The last frame found both ways of the oversampler at rest and ran
    // neither: they are still at rest (nothing else runs them).
    bool lastFrameLeftOversamplerAtRest = false;
    // While a merged frame runs: the processing samples of each frame it
    // stands for (0 otherwise). Its modulators step as those frames would.
    int mergedFramePeriod = 0;
    std::atomic<juce::uint64> mergedQuietFrames { 0 };
    std::atomic<juce::uint64> settledSilencePasses { 0 };
    // How long the frames of a host block at rest may be, in host samples.
    int restingFrameLength (int frame);
    // The conditions of processSettledBlock and passSettledSilence but the
    // block's length: nothing in the frame moves on its own.
    bool frameSettles (int channels) const;
    // The same but for the dry path's delay and the latency (those of
    // processNestedBlock, which keeps the dry path's history).
    bool frameSettlesAroundDryPath (int channels) const;
    // The dry copy waits for the wet path's reported latency.
    DryPathDelay dryDelay;
    // The block's MIDI at the processing rate (positions times the
    // oversampling factor), and the copy the processor's own processing gets.
    juce::MidiBuffer processingMidi, localMidi, chunkMidi, chunkOutputMidi;
    // The first block of a host's MIDI buffer trades it for this one's
    // storage, grown at prepare, so that the host's own adding never
    // reallocates on the audio thread either.
    juce::MidiBuffer spareHostMidi;
    bool spareHostMidiIsLarge = false;
    const juce::MidiBuffer* grownHostMidi = nullptr;
    void growHostMidi (juce::MidiBuffer& midi);
    juce::LinearSmoothedValue<float> loadFade, mixRamp;
    int maxChannels = 2;
    int maxHostBlock = 0;
    int longestFrame = 0; // host samples
    int frameOffset = 0, previousFrameOffset = 0; // of the current frame in its host block
    double hostBlockSeconds = 0.0;
    std::atomic<bool> preparedOnce { false };

    std::unique_ptr<API_Adaptor> api;
    std::unique_ptr<PresetSearcher> presetSearcher;
    std::unique_ptr<Preset_Scanner> contentScanner;
    std::atomic<bool> responsesPosted { false };
    LibraryManager& getLibrary() const;
    void applyAssetRecord (const juce::ValueTree& clipRecord, bool force, bool fromService);
    void handleFinishedDownload (const juce::File& file);

    std::unique_ptr<EffectsHost> effectsHost;
    std::atomic<EffectsHost*> activeEffectsHost { nullptr }; // what the audio thread reads
    juce::MidiBuffer chainScratchMidi;

    PresetStepper presetStepper { *this };
    std::unique_ptr<PlugLoadSave> loadSaveThread;
    std::atomic<float> publishedFadeDb { -100.0f };
    std::atomic<bool> fadeOutRequested { false };
    std::atomic<int> latencyForAudio { 0 };
    // The tree a restore posted to the worker, until the worker has applied it:
    // a state asked for meanwhile is that tree, with the live parameter values.
    juce::ValueTree pendingRestore;
    mutable juce::CriticalSection pendingRestoreLock;
    // The tree whose parameter values a host restore applied at once: its
    // load job leaves them as they are (a host may have moved them since).
    juce::ValueTree valuesAppliedFrom;
    juce::Array<float> restoredValues;
    juce::Array<juce::uint64> hostMovesAtRestore;
    juce::CriticalSection hostValuesLock;
    bool sharesHostedValues = false;
    // The host parameters that front a value another one fronts too; made
    // with the parameters, before any block.
    std::vector<HostParameter*> valueSharingParameters;
    void keepHostVisibleValues();
    // The value objects of the parameters a session's top level holds.
    juce::Array<const ParameterValueObject*> topLevelValueObjects() const;
    // Into a session's modulator entries, the values its top level holds.
    void writeTopLevelValuesIntoModulators (juce::ValueTree& session);
    bool hasShutDown = false;
    bool describesInstrument = false;
    juce::uint32 settleBlock = 0;
    // The walk over every parameter for modulation that lost its link runs
    // only after links, kinds or the frame's lists changed, and again after
    // a walk that found some (audio thread).
    juce::uint32 settleWalkEdits = 0;
    bool settleWalkDue = true;
    // What the last walk publishing every value's modulation saw: the
    // parameter count (-1: no walk yet) and the count of other writes.
    int publishWalkCount = -1;
    juce::uint32 publishWalkWrites = 0;

    // The frame's copies of the three lists, and what the message thread
    // dropped while a copy may still hold it (released there, not in a block).
    std::array<AutoMod::AudioModulatorList, 3> audioModulators;
    std::array<AutoMod::AudioModStateList, 3> audioModStates;
    // How many audio modulators the copy of the main list holds (their type
    // is theirs for life): a block without one has none to reset.
    int frameAudioModulators = 0;
    juce::ReferenceCountedArray<juce::ReferenceCountedObject> retired;
    int retiredBeforeThisChange = 0; // entries retired by the changes before the latest
    void retire (juce::ReferenceCountedObject* object);
    void listsChanged (int bit);
    AutoMod::Ptr makeModulator (int kind) const;
    void readLinks (AutoMod& modulator, const juce::ValueTree& entry);
    void writeModulatorList (juce::ValueTree& session, AutoMod::ModulatorList& list, const char* countKey, const char* childPrefix);

    JUCE_DECLARE_WEAK_REFERENCEABLE (InternalPlugin)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InternalPlugin)
};
