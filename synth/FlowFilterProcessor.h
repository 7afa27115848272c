#pragma once

#include <atomic>

#include "dsp/CreativeFilter.h"
#include "framework/InternalPlugin.h"
#include "framework/FFTProcessor.h"
#include "framework/ScopedCurrentPlugin.h"

class WaveGenMod;

// The program's filter as a processor (effect type 2): one CreativeFilter
// over the block, its four knobs and the knobs of a built-in LFO that sweeps
// the cutoff as parameters, and the response curve its graph draws. Used as a
// rack effect, as the synth's filter, as every voice's filter and inside
// several effects.
//
// Threads: type, mode and knob descriptions change on the message thread (or
// a load thread); the audio thread takes a new type through the filter's
// pending flag and new knob values through the parameters it reads each block.
class FlowFilterProcessor : public InternalPlugin
{
    // The constructing thread's current processor is this filter for its whole
    // life, so that processors built inside it take it as their parent. Made
    // first, right after the base.
    ScopedCurrentPlugin currentGuard { this };
    // The analyser of the filtered signal for the spectrum view. Nobody looks
    // at a voice's spectrum: a voice's filter has none.
    const std::unique_ptr<FFTProcessor> analyser;

public:
    explicit FlowFilterProcessor (bool withAnalyser = true);
    ~FlowFilterProcessor() override;

    static constexpr int effectTypeNumber = 2;
    static constexpr int maxResponsePoints = 500;
    // The response curve shows at most this much attenuation (about 24 dB).
    static constexpr double responseFloor = 0.0631;

    const juce::String getName() const override { return "FlowFilter"; }
    void reset() override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    void prepareInternal (double sampleRate, int blockSize) override;
    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void readExtraState (juce::ValueTree tree) override;
    void writeExtraState (juce::ValueTree tree) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void handleAsyncUpdate() override;
    void parameterValueChanged (int parameterIndex, float newValue) override;
    // The panel (FlowFilterUI) in the editor frame, in the filter's own colours.

    // Filter type 0 … 18; builds the new filter here, the audio thread swaps
    // it in with a crossfade.
    void setTopology (int type);
    // Response mode (1 LP, 2 HP, 3 BP, 4 notch, 5 low shelf, 6 high shelf,
    // 7 peak, 9-11 the blends of the morphing types).
    void setFilterType (int mode);
    // The type that is (or is about to be) running, and the mode.
    int getTopology() const;
    int getFilterMode() const { return filter.mode; }

    // Samples the magnitude at k points (at most 500; none below 4) spread
    // over the spectrum range into the filter's response curve, as
    // attenuation in dB (gain negative). Message thread.
    void sampleResponseCurve (int numPoints);
    // Gives knobs 2 … 5 the descriptions of a type (or of the current type)
    // in the current mode; a knob whose shown name changes jumps to its new
    // default unless a load or save is running.
    void refreshKnobsForType (int type);
    void refreshKnobsForMode();

    // For a voice that is silent or starting a note: a waiting type change
    // takes effect at once, without a crossfade. Audio thread.
    void applyPendingTypeChange();
    bool hasPendingTypeChange() const { return filter.typeChangePending.load(); }

    // Two filters that an owner runs itself, each over its own stereo block
    // of one length and without MIDI (a delay's taps): where both frames take
    // their short path (processSettledBlock), the two filters run at once
    // (CreativeFilter::processTwinBlocks) with the same output. Answers which
    // of the two took the short path; the owner runs processBlock on the other.
    // A block the owner knows to be bounded (processSettledBlock's
    // inputBounded) skips its frame's check of the input.
    struct TwinResult { bool first = false, second = false; };
    static TwinResult processSettledTwins (FlowFilterProcessor& first, juce::AudioBuffer<float>& firstBlock,
                                           FlowFilterProcessor& second, juce::AudioBuffer<float>& secondBlock,
                                           bool firstBounded = false, bool secondBounded = false);
    // For a voice whose filter hears nothing but silence until its next note
    // resets it: while on, a silent block (processSettledBlock) into a filter
    // at rest only moves the knobs' smoothing and the display on. Audio thread.
    void setSilenceSkippable (bool on) noexcept { silenceSkippable = on; }

    CreativeFilter& getFilter() { return filter; }
    WaveGenMod* getLfo() const;
    double getProcessingRate() const { return sampleRate; }

    MidiParam enabledShare { "intPlugEnabled", enabledParam };
    MidiParam mix { "Mix", mixParam };
    MidiParam freq { "Freq", spectrumRange() };
    MidiParam res { "Res", { 0.01f, 10.0f } };
    MidiParam drive { "Drive", { 0.1f, 10.0f } };
    MidiParam slope { "Slope", { 12.0f, 96.0f } };
    MidiParam mode { "Mode", { 0.0f, 18.0f } };
    std::unique_ptr<MidiParam> lfoFreq, lfoAmp, lfoWarp, lfoPhase;

    // Only for a filter made with one.
    FFTProcessor& getAnalyser() { jassert (analyser != nullptr); return *analyser; }
    // Null for a filter made without one.
    FFTProcessor* findAnalyser() { return analyser.get(); }

protected:
    // The dry/wet step follows parameters 0 and 1 also after an owner has
    // linked them to its own switch and mix.
    const MidiParam& getMixSwitch() const override { return enabledShare; }
    const MidiParam& getMixAmount() const override { return mix; }
    bool passSilenceAtRest (int numSamples) override;
    bool passSettledSilenceAtRest (int numSamples) override;

private:
    static juce::NormalisableRange<float> spectrumRange();
    MidiParam* knob (int index);
    void describeKnobs (int type, bool byDisplayName);
    void setFilterModeAndRefresh (int newMode);
    void listenToParameters();
    void snapSmoothers();
    // The knobs (and their per-sample values) into the filter, for a block of n.
    void takeKnobs (int numSamples);

    float lastCutoff = -1.0f, lastResonance = -1.0f, lastSlope = -1.0f;
    double sampleRate = 44100.0;
    CreativeFilter filter;
    // Set where the knobs were re-described: the audio thread snaps the
    // smoothers to the new values instead of gliding there.
    std::atomic<bool> snapRequested { false };
    // Set by processSettledTwins for one call on the audio thread: the twin
    // whose frame this filter's processInternal runs, and (on that twin) the
    // filter that waits with its block set up, and whether it was filtered.
    FlowFilterProcessor* twinToRun = nullptr;
    juce::AudioBuffer<float>* twinToRunBlock = nullptr;
    bool twinToRunBounded = false;
    FlowFilterProcessor* waitingTwin = nullptr;
    juce::AudioBuffer<float>* waitingTwinBlock = nullptr;
    bool filteredByTwin = false, twinTookShortPath = false;
    bool silenceSkippable = false;
    AutoMod::Ptr lfo;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FlowFilterProcessor)
};
