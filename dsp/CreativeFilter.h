#pragma once

#include <vector>

#include <array>
#include <atomic>
#include <memory>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>
#include <juce_graphics/juce_graphics.h>

#include "dsp/FilterTopology.h"

class CleanSVF;

// The program's stereo filter with a switchable topology: one topology object per channel,
// smoothed (or per-sample modulated) cutoff, resonance, drive and slope, a click-free type
// change and a separate display object for the response curve.
//
// Threads: a type change is built on the message thread (setType) and taken by the audio
// thread at its next block; the audio thread never frees a topology, it hands old ones back
// and the message thread deletes them. The audio thread never touches the display object:
// it publishes the values the display should show, which the display picks up when it is
// next asked for a magnitude. The display has a lock of its own (never taken by the audio
// thread), as the owner's load thread may change the type while the editor draws the curve.
class CreativeFilter
{
public:
    CreativeFilter();
    ~CreativeFilter();

    void prepare (const juce::dsp::ProcessSpec& processSpec);
    void reset();

    void setCutoff (float hz);
    void setResonance (float value);
    void setDrive (float value);
    void setOrder (float slopeDb);
    void setFilterMode (int newMode);
    // Borrowed for the next block only: entry i replaces the smoother for sample i < length.
    void setModulationBuffers (const float* cutoffs, const float* resonances, const float* drives,
                               const float* orders, int length);
    void setDisplayParameters (float cutoff, float resonance, float drive, float slope);
    void setTargetPitch (float frequency) { juce::ignoreUnused (frequency); }

    void requestType (int type);
    struct Values;
    // Message thread; the owner arms typeChangePending afterwards. The new pair
    // starts from the smoothers' targets; the smoothers themselves are left to
    // the thread that processes.
    void setType (int type);
    // The same for a filter an audio thread may be running: the new pair starts
    // from the given values and the smoothers are left to that thread.
    void setType (int type, const Values& startValues);
    void changeType (int type);     // audio thread (or a silent voice): swaps the pending pair in
    void pushParameters();

    void processBlock (const juce::dsp::ProcessContextReplacing<float>& context);
    void processMono (float* samples, int numSamples);

    // For an owner that chains several filters' stereo blocks through
    // CleanSVF::processChainedPairs. When this block would run as one plain
    // run of a clean cascade pair (no type change, fade, modulation or ramp),
    // pushes what processBlock would push first and gives the pair; false
    // otherwise, and processBlock runs the block. After the chained run,
    // finishChainedBlock does what processBlock does after its run.
    bool beginChainedBlock (CleanSVF*& left, CleanSVF*& right) noexcept;
    void finishChainedBlock() noexcept;

    // Two filters' stereo blocks of one length at once, where both would run
    // as clean cascade pairs of one layout with at most their modulation
    // buffers moving them: the same pushes as processBlock, the same values
    // out (CleanSVF::processTwinPairs). False (nothing done) otherwise.
    // Given `finite`, tells for a and b whether every sample of its block
    // is known to be finite (false where not known).
    static bool processTwinBlocks (CreativeFilter& a, float* aLeft, float* aRight, CreativeFilter& b, float* bLeft,
                                   float* bRight, int numSamples, bool* finite = nullptr) noexcept;
    // Whether a block of +0 input would come out as zeros and leave the
    // filter at rest: no type change waiting or fading, both topologies at rest.
    bool isAtRest() const noexcept;
    // For an owner that resets the filter before it next hears anything but
    // silence (a voice between notes), in place of processBlock on a block
    // of +0 while isAtRest: the knobs' smoothers move on by the block (their
    // countdowns exactly, their values as skip gives them) and the display
    // learns the targets, as processBlock would; the topologies' settings
    // are left to that reset.
    void skipSilentBlock (int numSamples) noexcept;

    // Message thread (or the owner's load thread); never the audio thread.
    float getMagnitudeForFrequency (float frequency, float rate);
    FilterParameterInfo getParameterInfo (int knob) const;
    juce::String getParameterName (int knob) const;
    const FilterTopology* getDisplayFilter();
    bool hasPendingFilters() const noexcept;

    struct Values
    {
        float cutoff, resonance, drive, order;
    };

    // Kept for the equaliser band that owns the filter; the filter itself never reads them.
    struct ResponseExtreme
    {
        int index = 0;
        double minMagnitude = 0, maxMagnitude = 0, minFrequency = 0, maxFrequency = 0;
    };

    std::atomic<bool> displayDirty { true }; // set on a slope change, a type swap and after every block
    juce::Array<double> responseCurve;       // the owner's sampled response
    juce::Path responsePath;
    juce::Array<ResponseExtreme> responseExtremes;
    bool bandSet = false, bandEnabled = false, useLeft = true, useRight = true;
    juce::Colour bandColour { 0xFFFFA500 };

    double sampleRate = 44100.0;
    double displaySampleRate = -1.0;
    // Swapped by the audio thread, read by the editor and the owner's threads.
    std::atomic<int> currentType { FilterTypes::linearSVF };
    std::atomic<int> previousType { FilterTypes::linearSVF };   // the type fading out; equals currentType otherwise

    std::unique_ptr<FilterTopology> filters[2];
    std::unique_ptr<FilterTopology> fadeFilters[2];

    std::atomic<bool> typeChangePending { false };
    std::atomic<int> pendingType { FilterTypes::linearSVF };

    float fadePosition = 1.0f;
    float fadeIncrement = 0.0f;
    float fadeTime = 0.01f;
    juce::AudioBuffer<float> workBuffer { 2, 512 };

    std::atomic<int> mode { FilterModes::peak };

    using Smoother = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;
    Smoother cutoffSmoother { 1000.0f }, resonanceSmoother { 0.707f }, driveSmoother { 1.0f }, orderSmoother { 1.0f };

    const float* cutoffModulation = nullptr;
    const float* resonanceModulation = nullptr;
    const float* driveModulation = nullptr;
    const float* orderModulation = nullptr;
    int modulationLength = 0;

    Values lastPushed { 1000.0f, 0.707f, 1.0f, 1.0f };

private:
    std::unique_ptr<FilterTopology> makeTopology (int type, float side, const juce::dsp::ProcessSpec& processSpec) const;
    void setDisplayFilterValues (FilterTopology& display, const Values& values) const;

    Values currentValues() const noexcept;
    Values targetValues() const noexcept;
    Values nextValues (int index) noexcept;
    bool hasModulation() const noexcept;
    bool isRamping() const noexcept;
    void settleRamp();
    bool movedSinceLastPush (const Values& values) const noexcept;
    // Whether a modulation buffer's value at `index` is a push away from the last one.
    bool movedInBuffers (int index) const noexcept;
    void snapSmoothers() noexcept;
    void advanceModulatedSmoothers (int numSamples) noexcept;
    void clearModulation() noexcept;

    // A stereo block over which only the cutoff ramps (no modulation
    // buffers), from `next`, the values of its first sample; returns the
    // block's length.
    int rampCutoff (FilterTopology& leftFilter, FilterTopology& rightFilter, float* left, float* right, int numSamples, Values next);

    bool isCrossfading() const noexcept;
    void processCrossfade (float* left, float* right, int numSamples);
    void finishCrossfade() noexcept;
    bool guardBlock (float* left, float* right, int numSamples) noexcept;

    void publishDisplayValues() noexcept;
    void refreshDisplay();

    bool retire (std::unique_ptr<FilterTopology>& topology) noexcept;
    int freeRetiredSlots() const noexcept;
    void collectRetired();

    // Where processTwinBlocks notes the pushes of a block, sized in prepare.
    std::vector<ParameterPush> twinPushes;
    // The pushes processBlock would make over a block that only its
    // modulation buffers move, noted in twinPushes; false (lastPushed as it
    // was) when they do not fit.
    bool noteBufferPushes (int numSamples) noexcept;
    // What processBlock does after its runs, for a block that nothing but
    // the modulation buffers moved.
    void finishBufferBlock (float* left, float* right, int numSamples) noexcept;

    std::unique_ptr<FilterTopology> displayFilter;
    juce::CriticalSection displayLock;   // guards the display object, its rate and appliedSerial

    // The pending pair is claimed by one thread at a time through this state.
    enum PendingState : int { pendingEmpty, pendingFilling, pendingReady, pendingTaking };
    std::atomic<int> pendingState { pendingEmpty };
    std::unique_ptr<FilterTopology> pendingFilters[2];

    // Topologies the audio thread is done with, waiting for the message thread to delete them.
    std::array<std::atomic<FilterTopology*>, 8> retired {};

    // What the display should show, published by the audio thread after each block.
    std::atomic<float> publishedTargets[4] { { 1000.0f }, { 0.707f }, { 1.0f }, { 1.0f } };
    std::atomic<int> publishedMode { FilterModes::peak };
    std::atomic<juce::uint32> publishedSerial { 0 };
    juce::uint32 appliedSerial = 0;

    JUCE_DECLARE_NON_COPYABLE (CreativeFilter)
};
