#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <vector>

#include "framework/ChannelNode.h"
#include "framework/DryPathDelay.h"
#include "framework/MidiParam.h"
#include "framework/ObjectWithParamArray.h"
#include "framework/SampleTimePlayHead.h"

class EffectsHost;
class InternalPlugin;
class MySharedData;

// Creates an external plug-in instance at the shared device setup's rate and
// block size; none, with the loader's text in `error`, when that fails.
std::unique_ptr<juce::AudioPluginInstance> createPluginInstanceForDevice (juce::AudioPluginFormatManager& formats,
                                                                         const juce::PluginDescription& description,
                                                                         juce::String& error);

// The processing node of one effects-chain slot: the loaded effect (a
// built-in processor or an external plug-in), the slot's switch, wet/dry mix
// and "Live" mode, the parameters that mirror the effect's, and the level
// block that meters its output.
//
// Threads: the instance is made, installed, restored and deleted on the
// message thread; the audio thread only tries the instance lock and passes
// the block through while someone else holds it. A new instance is made and
// prepared before the lock is taken, so the previous one keeps playing until
// the swap.
class PluginEffect : public juce::AudioProcessorListener,
                     public juce::ReferenceCountedObject,
                     public ChannelNode,
                     public juce::ChangeBroadcaster,
                     public ObjectWithParamArray,
                     public juce::ChangeListener
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<PluginEffect>;

    explicit PluginEffect (EffectsHost* host);
    ~PluginEffect() override;

    // Message thread.
    // Loads the external plug-in that the known-plug-in list holds under the
    // description's identifier; false (the slot unchanged) when the list does
    // not hold it or it cannot be made.
    bool loadPlugin (const juce::PluginDescription& description);
    // Installs a built-in effect, replacing whatever the slot held.
    void setPlugin (std::unique_ptr<InternalPlugin> builtInEffect);
    void unloadPlugin();
    void buildParameterMirrors();
    void restoreEffectState (juce::ValueTree slotTree);
    void saveState (juce::ValueTree slotTree);
    void setLiveMode (bool on);
    // Prepares the loaded instance and the slot's buffers; the chain calls it
    // from its owner's preparation.
    void prepare (double sampleRate, int blockSize);
    // A built-in effect reads the play head itself; an external one through
    // externalPlayHead.
    void setPlayHead (juce::AudioPlayHead* playHead);

    bool isLoaded() const { return instance != nullptr; }
    bool isNative() const;
    // Only tries the instance lock: false while it is busy, when empty, or
    // for an external plug-in.
    bool isBuiltInLoading() const;
    juce::AudioPluginInstance* getInstance() const { return instance.get(); }
    InternalPlugin* getBuiltIn() const { return builtIn; }
    // Any thread: whether the slot holds an effect at all (an empty one
    // passes every block as it is).
    bool holdsAnEffect() const { return holdsInstance.load (std::memory_order_acquire); }
    juce::PluginDescription getLoadedDescription() const;
    juce::String getIdentifier() const { return identifier; }
    juce::String getPluginName() const;
    int getSlotIndex() const;
    EffectsHost* getHost() const { return host; }

    // The slot tree the next load restores from. Written by chain restores
    // on the owner's worker thread, read on the message thread.
    void setNodeTree (const juce::ValueTree& tree);
    juce::ValueTree getNodeTree() const;

    ParameterValueObject* getParamValueObject (int index) const override;

    // Audio thread: runs the effect on a copy of the block and mixes it in by
    // the slot's mix. MIDI the effect produces is appended to `midi`.
    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);

    // How load failures reach the user; tests replace it. Called on the
    // message thread.
    using ErrorReporter = std::function<void (const juce::String& title, const juce::String& message)>;
    static void setErrorReporter (ErrorReporter reporter);

    // AudioProcessorListener, ChangeListener
    void audioProcessorParameterChanged (juce::AudioProcessor* processor, int index, float value) override;
    void audioProcessorChanged (juce::AudioProcessor* processor, const ChangeDetails& details) override;
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override {}
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override {}
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    // The audio thread only tries this lock, and passes the slot unchanged
    // while a replace, restore or rebuild holds it.
    juce::CriticalSection instanceLock;
    // The instance's latency as last reported, for the audio thread: a
    // processor keeps its own in a plain int that its setter's thread writes.
    std::atomic<int> instanceLatency { 0 };
    MidiParam enabled { "enabled", { 0.0f, 1.0f } };
    MidiParam mix { "Mix", { 0.0f, 100.0f } };
    MidiParam live { "Live", { 0.0f, 1.0f } };

    static constexpr int initialMirrors = 10;
    static constexpr int mixRampSamples = 1000;

private:
    void install (std::unique_ptr<juce::AudioPluginInstance> newInstance, InternalPlugin* newBuiltIn);
    void destroyInstance (std::unique_ptr<juce::AudioPluginInstance> old);
    bool lockForRebuild();
    void describeMirrors();
    void syncMirrorValues();
    MidiParam* addMirror (int number);
    int indexOfMirror (const juce::ChangeBroadcaster* source) const;
    double instanceRate() const;
    int instanceBlockSize() const;
    void sizeBuffers (int blockSize);
    static void reportError (const juce::String& message);

    EffectsHost* host;
    std::shared_ptr<MySharedData> sharedData;
    // Which instance the slot holds, for every thread but the audio one:
    // saving and the loading check wait here, so they never hold the
    // instance lock and make the audio thread pass the slot mid-signal.
    // Taken after the instance lock where both are held.
    mutable juce::CriticalSection swapLock;
    juce::ValueTree nodeTree { "plugEffectNode" };
    juce::CriticalSection nodeLock;
    juce::AudioBuffer<float> wetBuffer;
    // The slot's dry signal waits for the effect's reported latency.
    DryPathDelay dryDelay;
    juce::MidiBuffer effectMidi;
    // Declared before the instance, which reads it until it is gone.
    SampleTimePlayHead externalPlayHead;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    InternalPlugin* builtIn = nullptr;
    // Mirrors instance != nullptr (set with it, under both locks): the audio
    // thread passes an empty slot by without taking a lock.
    std::atomic<bool> holdsInstance { false };
    juce::String identifier;
    std::vector<std::unique_ptr<MidiParam>> mirrors;
    bool mirrorsFrontBuiltIn = false;
    juce::LinearSmoothedValue<float> mixRamp;
    int preparedBlockSize = 0;

    JUCE_DECLARE_NON_COPYABLE (PluginEffect)
};
