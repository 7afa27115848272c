#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "framework/MidiParam.h"
#include "framework/ObjectWithParamArray.h"
#include "framework/PluginReferencer.h"

class InternalPlugin;
class MySharedData;

// An effects chain: an ordered rack of slots that its owner runs over its
// output block, with a master wet/dry mix and a master switch. Saved as the
// "effectsChain" child of the owner's state.
//
// Threads: slots are appended (never removed) on the message thread; the
// audio thread walks them without a lock. The slot table is allocated once
// for the most slots a chain can have, so appending never moves what the
// audio thread reads.
class EffectsHost : public juce::ChangeBroadcaster,
                    public juce::ChangeListener,
                    public ObjectWithParamArray,
                    private juce::Timer
{
public:
    explicit EffectsHost (InternalPlugin* owner);
    ~EffectsHost() override;

    static constexpr int maxSlots = 12;

    // Message thread (or a thread that can take the message manager lock).
    // None when the chain is full or the calling thread is told to exit.
    PluginReferencer* addSlot();
    // Appends empty slots until the index exists; none outside 0..maxSlots-1.
    PluginReferencer::Ptr getSlot (int index);
    int getNumSlots() const { return numSlots.load (std::memory_order_acquire); }
    PluginEffect* getEffect (int index) const;
    juce::AudioPluginInstance* getPlugin (int index) const;
    int indexOfEffect (const PluginEffect* effect) const;
    // Gives the description to the first empty slot, or to a new last slot;
    // false when the chain is full.
    bool insertPlugin (const juce::PluginDescription& description);

    bool isLoading() const;
    // Audio thread too: whether any slot holds an effect.
    bool holdsAnyEffect() const;

    // Message thread. Moves the effect of slot `from` (with its state,
    // switch and mix) to slot `to`; the effects in between shift by one
    // towards `from`. While audio runs the chain first fades to its dry
    // signal, changes its order there and fades back in once the moved
    // effects have loaded, so the new order never starts mid-signal. False
    // for a slot outside the chain or from == to.
    bool moveEffect (int from, int to);
    // True from a move's request until its fade back in has started.
    bool isReordering() const { return ! pendingMoves.empty() || movesApplied; }
    void setName (const juce::String& newName);
    juce::String getName() const { return name.getValue().toString(); }
    void setPlayHead (juce::AudioPlayHead* playHead);
    void prepareToPlay (double sampleRate, int blockSize);
    double getPreparedSampleRate() const { return preparedSampleRate; }
    int getPreparedBlockSize() const { return preparedBlockSize; }
    InternalPlugin* getOwner() const { return owner; }

    // Audio thread, once per block: MIDI learn of every slot parameter.
    void updateParameters (const juce::MidiBuffer& midi, juce::MidiBuffer& scratch);
    // Audio thread: runs the chain over the block in place.
    void processEffects (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi);

    void saveChain (juce::ValueTree ownerState);
    // Runs on the owner's worker or the message thread.
    void loadChain (const juce::ValueTree& ownerState);

    // The effects rack's views of the chain. The chain names no extra
    // controls, makes none, and ignores a gesture over its row.
    virtual juce::StringArray getControlNames() const { return {}; }
    virtual std::unique_ptr<juce::Component> createControl (int) { return nullptr; }
    virtual void controlRowClicked() {}
    // Message thread: the mix strip, the controls row and one row per slot.
    virtual std::unique_ptr<juce::OwnedArray<juce::Component>> createControls();

    // The strip that stands for the chain's mix; it lives with the rack's rows.
    class EffectsMixUI;

    // The views createControls hands out belong to the editor layer, which
    // the program registers once at start. A maker left empty adds nothing.
    struct ViewMakers
    {
        std::function<std::unique_ptr<juce::Component>()> mixStrip;
        std::function<std::unique_ptr<juce::Component> (EffectsHost&)> controlsRow;
        std::function<std::unique_ptr<juce::Component> (PluginReferencer&)> slotRow;
    };
    static void setViewMakers (ViewMakers makers);

    void changeListenerCallback (juce::ChangeBroadcaster*) override { sendChangeMessage(); }

    static constexpr int defaultBlockSize = 512;

    juce::Value name;
    juce::ValueTree uiState { "UIState" };
    MidiParam fxMix { "FX Mix", { 0.0f, 1.0f } };
    MidiParam fxEnable;
    juce::String label;

private:
    void allocate (int blockSize);
    void timerCallback() override;
    void applyPendingMoves();
    bool audioHasRecentlyRun();
    void processChunk (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi);
    PluginReferencer* slotAt (int index) const;

    std::shared_ptr<MySharedData> sharedData;
    InternalPlugin* owner;
    juce::CriticalSection slotLock;
    juce::ReferenceCountedArray<PluginReferencer> slots;
    std::array<std::atomic<PluginReferencer*>, maxSlots> slotTable {};
    std::atomic<int> numSlots { 0 };

    juce::LinearSmoothedValue<float> masterRamp;
    // A pending reorder holds the chain's wet signal at zero; the audio
    // thread reports how far its fade has gone and that it still runs.
    std::atomic<bool> holdDry { false };
    std::atomic<float> wetLevel { 1.0f };
    std::atomic<juce::uint32> chunksPlayed { 0 };
    // Counted as a block starts: one begun and not yet played means the audio
    // thread is inside it, however long it has been held up there.
    std::atomic<juce::uint32> chunksStarted { 0 };
    std::vector<std::pair<int, int>> pendingMoves;
    bool movesApplied = false;
    juce::uint32 chunksAtLastLook = 0;
    juce::uint32 lastLookTime = 0;
    juce::uint32 holdStartTime = 0;
    juce::uint32 movesAppliedTime = 0;
    int settleTicks = 0;
    juce::AudioBuffer<float> dryBuffer, chunkView;
    juce::MidiBuffer slotMidi, chunkMidi;
    double preparedSampleRate = 0.0;
    int preparedBlockSize = 0; // 0 until the owner prepares the chain
    int maxBlockSize = 0;      // what the buffers hold

    JUCE_DECLARE_WEAK_REFERENCEABLE (EffectsHost)
    JUCE_DECLARE_NON_COPYABLE (EffectsHost)
};
