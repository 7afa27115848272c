#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <limits>
#include <memory>

#include "framework/AutoMod.h"
#include "framework/ChannelNode.h"
#include "framework/MidiParam.h"
#include "framework/ObjectWithParamArray.h"
#include "synth/FlowFilterProcessor.h"
#include "synth/QL_SynthVoice.h"
#include "synth/VoiceOscillator.h"

class InternalPlugin;
class VoiceHost;
class WaveGenMod;

// One voice of the synthesiser. Per block it runs the processor's modulators
// on its own states, writes their modulation into the parameters it shares
// with the processor, renders its wavetable oscillator with unison, applies
// the voice gain, runs its own filter and channel node and adds the result to
// the synth's buffer. It frees itself when its envelope has ended and its
// block came out silent.
//
// Threads: notes and rendering on the audio thread, which never waits for a
// lock there (a modulation pass whose lists are being edited is skipped and
// the block keeps the last values); attaching to modulator lists and state
// on the message thread or a load thread.
class KovaVoice : public QL_SynthVoice,
                  public ObjectWithParamArray,
                  public juce::ReferenceCountedObject,
                  public juce::ChangeListener
{
public:
    enum ParamIndex
    {
        positionIndex = 0, gainIndex, panIndex, filterFreqIndex, filterResIndex, filterDriveIndex,
        lfoFreqIndex, lfoAmpIndex, lfoWarpIndex, lfoPhaseIndex,
        unisonDepthIndex, unisonDetuneIndex, unisonSpreadIndex, unisonCurveIndex,
        pitchIndex, toneIndex, skewIndex, phaseIndex, overtonesIndex, numVoiceParams
    };

    // The longest piece a block is rendered in; longer blocks are split.
    static constexpr int maxBlockSize = VoiceOscillator::maxBlockSize;

    KovaVoice();
    ~KovaVoice() override;

    // juce::MPESynthesiserVoice
    // A note on the voice: the note's own validity test (channel 1-16, note
    // below 128), spelt out so that the loops over the voices make no call.
    bool isActive() const final
    {
        return currentlyPlayingNote.midiChannel > 0 && currentlyPlayingNote.midiChannel <= 16
            && currentlyPlayingNote.initialNote < 128;
    }
    // No note, none starting or ending and no envelope running: its blocks
    // give nothing to hear and only move its modulators on.
    bool restsIdle() const { return ! isActive() && ! triggerPending && ! releasePending && ! firstStateWasActive && ! envelopeRunning; }
    // Whether its filter would give silence for silence and stay at rest:
    // the one stage of an idle voice whose state follows its knobs' path.
    bool filterRests() { return filter.getFilter().isAtRest(); }
    void noteStarted() override;
    void noteStopped (bool allowTailOff) override;
    void notePressureChanged() override;
    void notePitchbendChanged() override {}
    void noteTimbreChanged() override;
    void noteKeyStateChanged() override {}
    void renderNextBlock (juce::AudioBuffer<double>&, int, int) override {}
    void renderNextBlock (juce::AudioBuffer<float>& output, int startSample, int numSamples) override;
    void setCurrentSampleRate (double newRate) override;
    using juce::MPESynthesiserVoice::renderNextBlock;

    // QL_SynthVoice
    void glide (float newNote, float previousNote) override;
    void setPitchOffset (float from, float to) override;
    void setGlideRate (float semitonesPerSecond) { glideRate = semitonesPerSecond; }
    float getGlideOffset() const { return glideOffset; }

    // Message thread (or a load thread): one state per modulator of the list,
    // registered with the modulator. The lists belong to the processor and
    // must outlive the voice or be replaced before they go.
    void attachToModulators (AutoMod::ModulatorList* list);
    void attachToMidiModulators (AutoMod::ModulatorList* list);
    AutoMod::ModStateList& getModStates()     { return modStates; }
    AutoMod::ModStateList& getMidiModStates() { return midiModStates; }

    // The voice tree: the filter's own keys and every voice parameter.
    void writeState (juce::ValueTree tree);
    void readState (juce::ValueTree tree);

    // The table the voice plays (for the editor's drawing); any thread.
    WavetableGrid::Ptr getWavetableGrid() const;
    // Where the voice stood in the table at the end of its last block (0 … 1).
    float getWavetablePosition() const { return displayedPosition.load(); }
    FlowFilterProcessor& getFilter() { return filter; }
    ChannelNode& getChannelNode() { return channelNode; }
    VoiceOscillator& getOscillator() { return oscillator; }

    // Whether the RMS of the first two channels' first n samples, summed,
    // is above 0: some square above 0 and none that is NaN. One pass, no sums.
    static bool carriesSignal (const juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

    // Adds the oscillator's next n samples into the work buffer (as long as
    // the current piece sized it).
    void renderOscillator (int numSamples);
    // Unison ratios and spreads from the unison parameters.
    void updateUnison();

    void changeListenerCallback (juce::ChangeBroadcaster*) override {}

    // The processor that plays this voice: the thread's current one when it
    // is a voice host, else the one the voice was made for.
    VoiceHost* findHost() const;

    juce::Random random;

private:
    void renderPiece (juce::AudioBuffer<float>& output, int startSample, int numSamples);
    // What follows the oscillator in a piece: the filter, the note's end,
    // the channel strip and the mix into the output, on workBuffer.
    void finishPiece (juce::AudioBuffer<float>& output, int startSample, int numSamples, VoiceHost* host);
    // The piece's host is looked up once, by renderPiece.
    void updateBlock (int numSamples, VoiceHost* host);
    void renderOscillator (int numSamples, VoiceHost* host);
    // The MIDI modulators and their count come from updateBlock, read under
    // their states' lock and the list's (or from the host's copy of it).
    bool runModulation (int numSamples, bool current, VoiceHost* host, AutoMod* const* midiModulators, int midiCount);
    void applyPendingNoteEvents (AutoMod* const* modulators, int count);
    void runMidiModulators (int numSamples, bool current, AutoMod* const* midiModulators, int midiCount);
    void triggerStates (AutoMod* const* modulators, int count, bool restart);
    void attachStates (AutoMod::ModulatorList* list, std::atomic<AutoMod::ModulatorList*>& attached,
                       AutoMod::ModStateList& states, juce::ReferenceCountedArray<AutoMod>& holders);
    void quietModStates();
    void releaseAllModStates();
    float midiInput (int source) const;
    void showTable (const WavetableGrid::Ptr& grid);

    std::array<std::unique_ptr<MidiParam>, numVoiceParams> params;

    // Made before the filter (whose guard stays on this thread): the
    // processor this voice was made for.
    juce::WeakReference<InternalPlugin> madeFor;
    // findHost's cast of that processor, made once it runs the voice (the
    // same result from whichever thread makes it).
    mutable std::atomic<const InternalPlugin*> castMadeFor { nullptr };
    mutable std::atomic<VoiceHost*> madeForHost { nullptr };
    juce::AudioBuffer<float> workBuffer, filterPiece;
    // Cleared, for silent pieces of a block longer than the filter's.
    juce::AudioBuffer<float> silentPiece;
    // The block size the filter is prepared for.
    static constexpr int filterBlockSize = 512;
    VoiceOscillator oscillator;
    ChannelNode channelNode { "" };
    std::unique_ptr<WaveGenMod> filterLfo;
    FlowFilterProcessor filter { false }; // without an analyser: nobody sees a voice's spectrum
    juce::MidiBuffer noMidi;

    std::atomic<AutoMod::ModulatorList*> modulatorList { nullptr }, midiModulatorList { nullptr };
    AutoMod::ModStateList modStates, midiModStates;
    // The modulator each state was handed to, by index. A restore replaces
    // the list's modulators before the voices attach again: the states are
    // taken back from these, not from whatever the list holds by then, or
    // the old modulators would keep them and every attach would make new ones.
    juce::ReferenceCountedArray<AutoMod> modStateHolders, midiModStateHolders;

    // This voice's own share of the block's gain modulation; the last value
    // is held through a block whose modulation pass had to be skipped.
    std::array<float, maxBlockSize> gainModulation {};
    float heldGainModulation = 0.0f, heldPositionModulation = 0.0f;
    bool firstStateWasActive = false, envelopeRunning = false;
    // This block renders nothing and needs only its modulators' newest values.
    bool idleBlock = false;
    float velocityScale = 1.0f;
    // Note events whose states were busy; taken at the next modulation pass.
    bool triggerPending = false, triggerRestart = true, releasePending = false;
    int framePeriod = 0; // the host's, for this block's modulation
    // What the parameters' mainInstanceFlag holds (false as made).
    bool paramsFlaggedCurrent = false;

    // Which parameters each of the block's first links (in the order the
    // modulation pass meets them) reaches: the link's object and the set of
    // parameter indices holding it, for the parameters' objects as they were
    // when it was found. Audio thread only.
    struct LinkMatch
    {
        const ParameterValueObject* object = nullptr;
        juce::uint32 params = 0;
    };
    static_assert (numVoiceParams <= 32, "a link's parameters are a 32-bit set");
    std::array<LinkMatch, 16> linkMatches {};
    std::array<ParameterValueObject*, numVoiceParams> matchedObjects {};

    WavetableGrid::Ptr fallbackTable, shownTable;
    mutable juce::SpinLock shownTableLock;
    std::atomic<float> displayedPosition { 0.0f };
    juce::uint64 sampleClock = 0;
    float glideOffset = 0.0f, glideRate = 1000.0f;
    // The note's pitch in semitones and its frequency, as last worked out.
    double notePitch = std::numeric_limits<double>::quiet_NaN(), noteFrequency = 0.0;
    double sampleRate = 0.0;

    JUCE_DECLARE_WEAK_REFERENCEABLE (KovaVoice)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KovaVoice)
};
