#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "framework/LockFreeQueue.h"
#include "framework/ModulationLink.h"
#include "framework/SeqlockSnapshot.h"

class Curve;
class MidiParam;
class ParameterValueObject;
class MySharedData;
namespace juce { class Component; }

// The base of every modulator, and the empty slot (kind 0) itself. A modulator
// keeps no per-voice state: each consumer (a voice, or the processor) owns one
// ModState per modulator and the process operation fills that state's values
// for one block. The links say which parameters receive the values.
//
// Threads: process, trigger and pushDisplayValue run on the audio thread;
// construction, state, kind and link edits on the message thread or a
// processor's load/save thread. Link edits publish a new link array and never
// make the audio thread wait (see forEachLink).
class AutoMod : public juce::ReferenceCountedObject,
                public juce::ChangeBroadcaster
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<AutoMod>;

    enum Kind { emptyKind = 0, lfoKind = 1, envelopeFollowerKind = 2, adsrKind = 3, sequenceKind = 4,
                metaKind = 5, curveKind = 6, midiKind = 7, audioKind = 8 };

    // One consumer's running state of one modulator: the block's values, the
    // clocks and the stage fields (each kind uses the fields it needs).
    class ModState : public juce::ReferenceCountedObject
    {
    public:
        using Ptr = juce::ReferenceCountedObjectPtr<ModState>;
        // An 8192-sample host block at twice the rate, which a synth at rest
        // runs as one frame.
        static constexpr int reservedSize = 16384;

        ModState();

        // Sizes the values for a block; the storage only grows, and only for
        // blocks longer than anything reserved before.
        void setNumValues (int numValues);
        // Room for blocks of up to numValues without allocating (prepare time).
        void reserve (int numValues);

        // Sizes the block and fills it with one value. A block this call
        // filled last with the same length and value is already right and is
        // left alone: MIDI and macro modulators hold one value for long.
        void fillConstant (int numValues, float value)
        {
            if (holdsConstant && (int) values.size() == numValues && std::memcmp (&value, &constantValue, sizeof (float)) == 0)
                return;
            refill (numValues, value);
        }

        float getNewestValue() const { return values.empty() ? 0.0f : values.back(); }
        // Set by the consumer before a block: it reads only the newest value,
        // so a modulator may leave the values before it as they were.
        bool newestOnly = false;
        // Appended when the values are empty.
        void setNewestValue (float value);

        juce::uint64 noteClock = 0;
        juce::uint64 releaseClock = 0;
        juce::uint64 sampleClock = 0;
        bool displayCandidate = true;
        // Which of two candidates the views show: one of a higher rank (a
        // voice's, 1) takes the display from one of a lower rank (the
        // processor's own, 0) on its next block.
        int displayRank = 0;
        float inputLevel = 0.0f;
        // Optional per-sample input, empty when none: whoever fills it
        // reserves it (most states never take one).
        std::vector<float> inputSamples;
        std::vector<float> values;
        int blockLength = 0;
        float stageTime = 0.0f;          // ms into the stage; a looping curve's play position
        int stage = 0;                   // 0 idle, 1 attack/running, 2 decay/finished, 3 sustain, 4 release
        bool active = false;
        float releaseStartLevel = 0.0f;
        float phase = 0.0f;              // LFO phase in radians; envelope follower level
        // A block made of several shorter ones (frames merged while at
        // rest): an LFO rounds its phase after each this many samples, as
        // those blocks would have left it, and the display queue gets a
        // resting value once for each (0: the block is one).
        int phaseRoundingPeriod = 0;
        // How many blocks this one stands for (1 unless merged).
        int framesStoodFor() const noexcept
        {
            return phaseRoundingPeriod > 0 && blockLength > phaseRoundingPeriod
                       ? (int) (((juce::int64) blockLength + phaseRoundingPeriod - 1) / phaseRoundingPeriod)
                       : 1;
        }
        int reserved = 0;
        float previousInput = 0.0f;
        float holdCounter = 0.0f;

        // A curve's last reading for this state: the points' stamp (0: none),
        // the input and length scale it was read at, and the value. The same
        // three give the same value, so it is not read again.
        juce::uint64 curveStamp = 0;
        float curveInput = 0.0f, curveScale = 0.0f, curveValue = 0.0f;

    private:
        void refill (int numValues, float value);
        // Set by fillConstant; any other sizing of the values clears it.
        bool holdsConstant = false;
        float constantValue = 0.0f;
    };

    using ModulatorList = juce::ReferenceCountedArray<AutoMod, juce::CriticalSection>;
    using ModStateList = juce::ReferenceCountedArray<ModState, juce::CriticalSection>;
    // The block frame's own copies of the lists: only the audio thread
    // touches them, so they take no lock.
    using AudioModulatorList = juce::ReferenceCountedArray<AutoMod, juce::DummyCriticalSection>;
    using AudioModStateList = juce::ReferenceCountedArray<ModState, juce::DummyCriticalSection>;

    AutoMod();
    ~AutoMod() override;

    // A consumer starts a note: the state becomes the displayed one, then retrigger.
    virtual void trigger (ModState* state, bool restart);
    virtual void retrigger (bool restart);
    virtual void process (ModState& state);
    // Every kind drops all links first.
    virtual void loadState (const juce::ValueTree& tree);
    virtual void saveState (juce::ValueTree& tree) const;
    // Into an entry this modulator saved (or one saved for it), the value
    // states of its parameters on the objects `picked` names, and what the
    // entry keeps of them otherwise; the rest of the entry stays.
    using ObjectPicker = std::function<bool (const ParameterValueObject*)>;
    virtual void writeValuesInto (juce::ValueTree& entry, const ObjectPicker& picked) const;
    // The kind's editor, owned by the caller: made by the maker that the
    // editors register (they live above this layer); none before that.
    virtual std::unique_ptr<juce::Component> createEditor();
    using EditorMaker = std::function<std::unique_ptr<juce::Component> (AutoMod&)>;
    static void setEditorMaker (EditorMaker maker);

    // The name, or the kind's short name ("LFO", "ADSR", ... "MOD" for an empty slot).
    juce::String getDisplayName() const;
    // Message thread, the display queue's only reader: takes what the audio
    // thread queued into the history ring and returns the ring oldest first.
    juce::Array<float> getDisplayHistory();

    // Consumers, under the modulator's lock.
    void addModState (ModState* state);
    void removeModState (ModState* state);
    int getNumModStates() const;
    bool hasModState (const ModState* state) const;

    int getModType() const { return kind.load(); }
    void setModType (int newKind);

    // Counts every link edit and kind change of any modulator, so that a
    // processor sees without a walk that none happened (any thread).
    static juce::uint32 getLinkEditCount() { return linkEdits.load (std::memory_order_acquire); }

    // Audio thread, at the end of a state's block. The displayed state writes
    // its newest value into the display queue and publishes its fields for
    // the views, without a lock. Another candidate takes the display (when
    // the lock is free) only when it ranks above the displayed state, or
    // when the displayed state stopped running or stopped being a candidate;
    // otherwise its push costs nothing. So the views follow one state at a
    // time instead of flipping between the processor's and a voice's.
    void pushDisplayValue (ModState* state)
    {
        // Inlined where states run: a candidate not on show that ranks no
        // higher than the one on show (the processor's own state while a
        // voice's is shown) only counts its block, without a call.
        if (state == nullptr)
            return;
        if (state != shownState.load (std::memory_order_acquire))
        {
            if (! state->displayCandidate || onlyCountsItsBlock (*state))
                return;
        }
        pushOrTakeDisplay (state);
    }
    // Blocks of other candidates after which a displayed state that stopped
    // running gives the display to the next one.
    static constexpr int takeOverAfter = 4;

    // What views show of the displayed state: its fields as the thread that
    // runs it last published them, all from one moment.
    struct DisplayedValues
    {
        bool shown = false;      // false until the displayed state published
        bool hasValue = false;   // the state held values
        int stage = 0;
        float stageTime = 0.0f;
        float value = 0.0f;      // the newest value
        float phase = 0.0f;
        float inputLevel = 0.0f;
        float previousInput = 0.0f;

        // The newest value clamped to 0..1; 0 without values.
        float level() const { return hasValue ? juce::jlimit (0.0f, 1.0f, value) : 0.0f; }
    };
    // Any thread, without a lock.
    DisplayedValues getDisplayedValues() const;
    // Publishes the state's fields when it is the displayed one, without
    // touching the display queue; from the thread that runs the state
    // (pushDisplayValue does it at the end of each block).
    void publishDisplayedValues (const ModState& state);
    // The displayed state's newest published value clamped to 0..1; 0 without one.
    float getDisplayLevel() const;
    // Lock-free: the state pointer alone (the audio thread's own use).
    ModState* getDisplayedState() const { return shownState.load (std::memory_order_acquire); }
    // The displayed state with a counted reference: a view that reads it for
    // a while keeps it alive, even when the audio thread swaps in another.
    ModState::Ptr getDisplayedStateRef() const;
    LockFreeQueue& getDisplayQueue() { return *displayQueue; }

    // Links. Edits run on the message or load/save thread.
    std::vector<ModulationLink> getLinks() const;
    int getNumLinks() const;
    void addLink (MidiParam* target, float depth);
    void setLinkDepth (int index, float depth);
    void removeLink (int index);
    void removeAllLinks();
    void editLinks (const std::function<void (std::vector<ModulationLink>&)>& edit);

    // Audio thread: the current link array, kept alive without any lock for
    // as long as the snapshot lives, so that several passes see the same links.
    class LinkSnapshot
    {
    public:
        explicit LinkSnapshot (const AutoMod& m) : owner (m)
        {
            owner.linkReaders.fetch_add (1);
            links = owner.currentLinks.load();
        }
        ~LinkSnapshot() { owner.linkReaders.fetch_sub (1); }
        const std::vector<ModulationLink>& get() const { return *links; }

    private:
        const AutoMod& owner;
        const std::vector<ModulationLink>* links = nullptr;
        JUCE_DECLARE_NON_COPYABLE (LinkSnapshot)
    };

    // Whether the current link array holds any link, without taking a
    // snapshot (two atomic read-modify-writes): a modulator without links
    // (the MIDI ones mostly) adds nothing, and most blocks only need to know
    // that. Any thread.
    bool hasLinks() const noexcept { return linkCount.load (std::memory_order_acquire) > 0; }

    // Audio thread: calls fn for each link of the current link array. The
    // array stays alive until the call returns, without any lock.
    template <typename Fn>
    void forEachLink (Fn&& fn) const
    {
        const LinkSnapshot snapshot (*this);
        for (const auto& link : snapshot.get())
            fn (link);
    }

    MidiParam& getSyncParam()     { return *sync; }
    MidiParam& getRangeParam()    { return *range; }
    MidiParam& getLoopModeParam() { return *loopMode; }

    std::atomic<bool> enabled { true };
    juce::Colour colour;
    std::array<float, 70> history {};
    juce::String name;
    bool isFixed = false;
    juce::WeakReference<MidiParam> assignedParameter;

protected:
    // Shared timing, read every block by the kinds that follow the tempo.
    float getSharedSampleRate() const;
    double getTempo() const;      // beats per minute, 120 when none or not positive
    int getBeatsPerBar() const;   // 4 when none
    double getPpqPosition() const; // quarter notes, 0 when none
    // Where a loop of some bars stands: locked to the host position (the
    // block start's, one bar = four quarter notes) or free-running on a
    // state's sample clock. Taken once per block.
    struct LoopClock
    {
        bool synced = false;
        double hostPosition = 0.0; // the play position when synced
        double loopSamples = 0.0;  // the free-running loop; 0 without a sample rate
        float positionAt (juce::uint64 sampleClock) const;
    };
    // Lengths below 1/64 bar count as 1/64 bar.
    LoopClock getLoopClock (float bars, bool synced) const;

    // A state of the modulator's own, made displayed; kept alive as long as
    // the modulator, so swapping the displayed state never frees it.
    void makeOwnState();
    // Audio thread: the state becomes the displayed one unless the lock is busy.
    void setDisplayedState (ModState* state);
    // Registers a listener with broadcasters of this modulator: at once on the
    // message thread, else from a posted message if the modulator still lives.
    void listenLater (juce::ChangeListener* listener, std::vector<juce::ChangeBroadcaster*> sources);

    static bool isBeatUnits (const MidiParam& param);
    // A parameter of a modulator: identifier = display name, the range in the
    // free mode, default given as a normalised (skewed) value.
    static std::unique_ptr<MidiParam> makeParam (const juce::String& identifier, float min, float max, float skew,
                                                 const juce::String& units, float normalisedDefault);
    // "Length" in bars, 1/8 to 8 with 1 at the centre, offered in the tempo mode too.
    static std::unique_ptr<MidiParam> makeLengthParam();
    // Loads a curve from the tree's "curve" child, when there is one holding
    // at least one point; a curve without points is kept from replacing the
    // present one. Writes the curve into a new "curve" child.
    static void loadCurveChild (Curve& curve, const juce::ValueTree& tree);
    static void saveCurveChild (const Curve& curve, juce::ValueTree& tree);
    // Reads or writes the value state of each parameter, in order.
    static void readParams (const juce::ValueTree& tree, std::initializer_list<MidiParam*> params);
    static void writeParams (juce::ValueTree& tree, std::initializer_list<const MidiParam*> params);

    std::shared_ptr<MySharedData> sharedData;
    std::unique_ptr<MidiParam> sync, range, loopMode;
    ModState::Ptr ownState;

private:
    using LinkArray = std::vector<ModulationLink>;

    void publishLinks (std::unique_ptr<LinkArray> next);

    std::atomic<int> kind { emptyKind };
    static std::atomic<juce::uint32> linkEdits;
    LockFreeQueue::Ptr displayQueue;
    int historyWriteIndex = 0;
    juce::ReferenceCountedArray<ModState> consumers;
    // Mirrors ! consumers.isEmpty() (set with it, under the lock).
    std::atomic<bool> anyConsumers { false };
    juce::CriticalSection lock;
    ModState::Ptr displayedState;
    // Mirrors displayedState (set with it, under the lock) for lock-free reads.
    std::atomic<ModState*> shownState { nullptr };
    // Published with the displayed state's address, so a view never shows a
    // state that is no longer the displayed one.
    struct Published
    {
        const ModState* source = nullptr;
        DisplayedValues values;
    };
    SeqlockSnapshot<Published> published;

    // Under the lock. A state that nothing may run (the modulator's own) is
    // shown as one that any candidate may take over at once.
    void show (ModState* state, bool mayBeIdle = false);
    // pushDisplayValue past its inlined test: the state on show pushes, or
    // another candidate takes the display.
    void pushOrTakeDisplay (ModState* state);
    // A candidate not on show that ranks no higher than the one on show
    // counts its block and takes nothing, until the one on show has idled
    // for takeOverAfter blocks.
    bool onlyCountsItsBlock (const ModState& state)
    {
        const int idle = shownIdleBlocks.load (std::memory_order_relaxed);
        if (state.displayRank <= shownRank.load (std::memory_order_relaxed) && idle < takeOverAfter)
        {
            shownIdleBlocks.store (idle + 1, std::memory_order_relaxed);
            return true;
        }
        return false;
    }
    // Audio thread: writes a value into the display queue; a run of equal
    // values stops once it fills the history the views draw.
    void writeDisplayValue (float value);
    // A state's newest value; one equal to the last goes in once for each
    // frame the block stands for, as those frames would have written it.
    inline void writeDisplayValue (const ModState& state);
    void writeRestingDisplayValue (float value, int frames);
    // publishDisplayedValues for the displayed state, inlined where the
    // audio thread pushes its values.
    inline void publishShownValues (const ModState& state);
    // Writes the state's fields for the views, changed or not.
    [[gnu::noinline]] void publishValues (const ModState& state);

    // Candidate blocks of other states since the displayed one last ran as
    // a candidate; past takeOverAfter, the next candidate takes the display.
    std::atomic<int> shownIdleBlocks { takeOverAfter }; // nothing shown yet
    std::atomic<int> shownRank { 0 };
    // Audio thread only: the display queue's last value and how many times
    // in a row it went in.
    float lastQueuedValue = 0.0f;
    int queuedRepeats = 0;
    // Audio thread only: what was published last, so an unchanged state is
    // not published again.
    const ModState* lastPublishedSource = nullptr;
    DisplayedValues lastPublished;

    // Every published link array that a reader may still hold; the last is current.
    juce::CriticalSection linkEditLock;
    std::vector<std::unique_ptr<LinkArray>> linkVersions;
    std::atomic<const LinkArray*> currentLinks { nullptr };
    // The current array's size, published with it.
    std::atomic<int> linkCount { 0 };
    mutable std::atomic<int> linkReaders { 0 };

    JUCE_DECLARE_WEAK_REFERENCEABLE (AutoMod)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AutoMod)
};

// Makes the state list as long as the modulator list: new states are
// registered with the modulator of their index, surplus states are dropped.
// Takes the modulator list's lock, then the state list's.
void syncModStates (AutoMod::ModStateList& states, AutoMod::ModulatorList& modulators);

// Audio thread, once per list and block after the modulators ran: adds each
// modulator's newest value times each link's depth to the linked parameter's
// pending modulation, the whole block to its per-sample modulation (main
// instance only), and tints the parameter towards the modulator's colour.
// The caller owns both lists for the block: their elements are read without
// a lock or a reference count each.
void applyModulators (AutoMod* const* modulators, int numModulators, AutoMod::ModState* const* states, int numStates,
                      int numSamples);

template <typename Modulators, typename States>
void applyModulators (const Modulators& modulators, const States& states, int numSamples)
{
    applyModulators (modulators.begin(), modulators.size(), states.begin(), states.size(), numSamples);
}
