#pragma once

#include "dsp/LevelFrameStore.h"
#include "dsp/WavetableGrid.h"
#include "framework/FFTProcessor.h"
#include "framework/InternalPlugin.h"
#include "framework/LockFreeQueue.h"
#include "synth/FlowFilterProcessor.h"
#include "synth/MidiInbox.h"
#include "synth/VoiceHost.h"
#include "synth/WavetableHandover.h"

class ADSRMod;
class KovaVoice;
class QL_MPEInstrument;
class QL_Synthesiser;
class WaveGenMod;

// The synthesizer: the main processor of every deliverable, with its 45
// host parameters, built-in envelope, filter LFO and MIDI modulators, its
// output stage and the oscilloscope feed.
class KovaAP : public InternalPlugin,
               public VoiceHost,
               private juce::Timer
{
public:
    enum ParameterIndex
    {
        volume = 0, wavetablePosition, voiceGain, pan, filterFreq, filterRes, filterGain,
        filterLfoFreq, filterLfoAmp, filterLfoWarp, filterLfoPhase,
        unisonDepth, unisonDetune, unisonSpread, unisonCurve,
        oscPitch, oscTone, oscSkew, oscPhase, oscOvertones,
        firstEffectProxy = 20,
        pitchBend = 36, modWheel, pitchBendAmount, portamentoSpeed, filterMix, filterSlope,
        unisonFocus, unisonDrift, unisonClarity,
        numParameters
    };

    static constexpr int effectTypeNumber = 34;

    // The message thread's poll that the processor's 50 ms timer runs: the
    // stored table for the current name, the bend range, the shared values
    // the host sees and the host's notes on the keyboard.
    void pollMessageThreadState();
    // An editor on screen runs the poll on its display's beat, at the same
    // 50 ms, and the processor's own timer rests meanwhile: its wake-ups were
    // a fifth of an idle program's. Counted, so each editor takes and returns
    // it once; the timer runs again when the last editor returns it.
    void editorTakesPoll();
    void editorReturnsPoll();
    bool isOwnPollTimerRunning() const { return isTimerRunning(); }
    static constexpr int pollMs = 50;

    KovaAP();
    ~KovaAP() override;

    const juce::String getName() const override { return "Kova"; }
    bool supportsMPE() const override { return true; }
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    bool runsEffectsChainItself() const override { return true; }

    void prepareInternal (double sampleRate, int blockSize) override;
    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void writeExtraState (juce::ValueTree tree) override;
    void readExtraState (juce::ValueTree tree) override;
    void restoreParameterSettings() override;
    void handleAsyncUpdate() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;

    // Voices: twelve in poly play, voice 0 alone in mono play. All twelve
    // are made with the processor and live as long as it does.
    void rebuildVoices();
    void setMPE (bool on);
    // Any thread, without a lock.
    int getNumVoices() const;
    KovaVoice* getVoice (int index) const;
    QL_MPEInstrument& getInstrument() { return *instrument; }
    QL_Synthesiser& getSynthesiser() { return *synthesiser; }
    FFTProcessor& getAnalyser() { return analyser; }
    FlowFilterProcessor& getFilterProcessor() { return filterProcessor; }

    // VoiceHost (audio thread: the table the voices play this block)
    WavetableGrid::Ptr getVoiceWavetable() override { return cachedGrid; }
    // Message thread: plays the table stored under this name, as soon as the
    // store has it (the voices pick it up at their next block).
    void selectWavetable (const juce::String& name);
    // Message thread: the table handed to the voices last, the one an
    // editor shows.
    WavetableGrid::Ptr getSelectedWavetable() const { return selectedGrid; }

    // MIDI the editor makes on the message thread (the pitch wheel): it
    // reaches the synthesiser at the start of the next block, without a lock.
    bool postEditorMidi (const juce::MidiMessage& message) { return editorMidi.post (message); }
    MidiInbox& getEditorMidiInbox() { return editorMidi; }
    // Any thread: one of this synth's voices (voice 0 until a note starts).
    KovaVoice* getCurrentVoice() override;
    // The audio thread, as a voice starts a note (and the voices' rebuild):
    // none means voice 0; a voice that is not this synth's is not taken.
    void setCurrentVoice (KovaVoice* voice) override;
    LevelFrameStore* getLevelFrameStore() override { return &levelFrames; }
    bool skipsSilentVoices() const override { return getSkipsSilence(); }
    bool restsThroughQuietFrames() override;
    int getModulationFramePeriod() const override { return getMergedFramePeriod(); }
    const AutoMod::AudioModulatorList* getFrameCopyOf (const AutoMod::ModulatorList* list) const override
    {
        return frameCopyOf (list);
    }
    // The filter mode of every voice (the editor's filter-mode choice).
    void setVoiceFilterType (int mode);

    MidiParam& parameter (int index) { return *getExistingParam (index); }
    AutoMod* getVoiceGainEnvelope() const { return voiceGainEnvelope; }
    WaveGenMod* getFilterLfo() const { return filterLfo; }
    LockFreeQueue& getOscilloscopeQueue() { return *oscilloscope; }
    // Held while the voices are rebuilt or re-attached (tests hold it too).
    juce::CriticalSection& getVoiceRebuildLock() { return voiceRebuildLock; }
    // The gain the output stage reached on channel 0 or 1 at the end of the last block.
    float getOutputGain (int channel) const { return currentGain[channel == 0 ? 0 : 1]; }

    bool poly = true;
    std::atomic<bool> mpe { false }; // set by loads under the voice lock, read by the bend-range timer
    juce::String wavetableName { "ALG_0" };

private:
    static BusesProperties synthBuses();
    MidiParam& makeParameter (const juce::String& hostName, float min, float max);
    MidiParam& frontParameter (const juce::String& identifier, const juce::String& displayName, MidiParam& source);
    void renderVoices (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);
    // Moves the editor's waiting MIDI to the front of this block's notes.
    void takeEditorMidi();
    void applyOutputStage (juce::AudioBuffer<float>& buffer);
    // Where the output stage's gain for channel c heads with these settings.
    static float outputGainTarget (int c, float outputGain, float pan);
    void feedOscilloscope (const juce::AudioBuffer<float>& buffer);

    void linkEffectProxies();
    void linkFilterParameters (FlowFilterProcessor& filter);
    void applyPlayParameters();
    // Message thread: a new "Bend Amount" releases every note, which frees
    // memory, so it is applied here rather than on the audio thread.
    void applyBendRange();
    // Message thread: hands the voices the stored table for the current name
    // when it differs from the one they have.
    void offerWavetable();
    void timerCallback() override { pollMessageThreadState(); }
    int editorsPolling = 0;
    // The message thread's work of changeListenerCallback and
    // handleAsyncUpdate, run through the processor's gate.
    void followChange (juce::ChangeBroadcaster* source);
    void relinkAfterChange();

    std::vector<std::unique_ptr<MidiParam>> ownedParameters;
    std::unique_ptr<QL_MPEInstrument> instrument;
    std::unique_ptr<QL_Synthesiser> synthesiser;
    WavetableGrid::Ptr cachedGrid; // the audio thread's
    WavetableGrid::Ptr selectedGrid; // the message thread's
    WavetableHandover wavetableHandover;
    // The voices' table coefficients: the voices render one after another on
    // the audio thread, and mostly read the same few frames.
    LevelFrameStore levelFrames;
    MidiInbox editorMidi;
    // Stored by the audio thread as notes start, read by the editor's views:
    // always one of the voices below, which live as long as the processor.
    std::atomic<KovaVoice*> currentVoice { nullptr };
    juce::ValueTree voiceTree { "voice" };
    FFTProcessor analyser;
    FlowFilterProcessor filterProcessor;
    std::atomic<int> appliedBendRange { -1 };
    std::atomic<bool> voicesNeedModulators { false };
    // Held while the voices are rebuilt or re-attached off the audio thread;
    // the audio thread only tries it and renders silence for that block,
    // keeping the block's MIDI to play at the start of the next one.
    juce::CriticalSection voiceRebuildLock;
    // The voices as any thread walks them, without the synthesiser's lock
    // (which its audio thread holds while it renders) and a cast each time:
    // filled as the voices are added, all of them while the processor is
    // made, and never changed afterwards.
    std::array<KovaVoice*, 12> ownVoices {};
    int numOwnVoices = 0;
    juce::MidiBuffer heldMidi, mergedMidi;
    AutoMod* voiceGainEnvelope = nullptr;
    WaveGenMod* filterLfo = nullptr;
    LockFreeQueue::Ptr oscilloscope { new LockFreeQueue() };
    int oscilloscopeOffset = 0;
    double processingRate = 44100.0;
    std::array<float, 2> currentGain { 0.0f, 0.0f };
    // Audio thread: the volume, pan and gains the at-rest check last found
    // the gain walk settled at (its verdict depends on nothing else), so
    // that the same four are not worked out again each host block.
    std::array<float, 4> settledGainInputs {};
    bool settledGainKnown = false;
};
