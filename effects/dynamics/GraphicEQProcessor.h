#pragma once

#include <array>
#include <atomic>
#include <limits>
#include <memory>
#include <vector>

#include <juce_dsp/juce_dsp.h>

#include "dsp/BiquadChainBank.h"
#include "framework/FFTProcessor.h"
#include "framework/InternalPlugin.h"
#include "framework/ScopedCurrentPlugin.h"

// The graphic equaliser (effect type 42): the signal split into adjacent
// bands by a chain of second-order low- and high-passes at mel-spaced edges,
// each band with its own gain (10 ms ramp). The input passes at the lowest
// band gain and each band adds its gain above that, so bands all at one gain
// give the input at that gain, while bands cut to silence stay silent.
//
// Threads: the filters and ramps belong to the audio thread. New coefficients
// (after a "Q" change, on the message thread) are computed into a pending set
// that the audio thread takes over at the start of a block when it gets the
// hand-over lock; it never waits for it.
class GraphicEQProcessor : public InternalPlugin
{
    // The analyser takes this equaliser as its parent while it is made.
    ScopedCurrentPlugin currentGuard { this };

public:
    static constexpr int effectTypeNumber = 42;
    static constexpr int rackBandCount = 31;
    static constexpr int firstBandParameter = 2;

    explicit GraphicEQProcessor (int bandCount = rackBandCount);
    ~GraphicEQProcessor() override;

    const juce::String getName() const override { return "Graphic Equalizer"; }
    void prepareInternal (double sampleRate, int blockSize) override;
    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    juce::Component* createInternalEditor() override;
    void parameterValueChanged (int index, float value) override;

    // Recomputes every band's coefficients for the current "Q" and rate and
    // resets the ramps (taken over by the audio thread at its next block).
    void updateBandFilters();

    int getBandCount() const { return bandCount; }
    // The edge at proportion (band + 1) / count of the spectrum range: band's
    // low-pass and the next band's high-pass.
    static float edgeFrequency (int band, int count);
    MidiParam& getBandGain (int band) { return *gains[(size_t) band]; }
    MidiParam& getQ() { return q; }
    // Audio-thread values, for tests and the panel (read when not processing).
    float getBandCurrentGain (int band) const { return bands[(size_t) band].current; }
    int getBandRampLength (int band) const { return bands[(size_t) band].rampLength; }
    FFTProcessor& getAnalyser() { return analyser; }

private:
    using Coefficients = BiquadChainBank::Coefficients;
    struct Band
    {
        bool hasLow = false, hasHigh = false;
        float current = 0.0f, target = 0.0f, increment = 0.0f;
        float blockStart = 0.0f, blockEnd = 0.0f; // the ramp over the current block
        int remaining = 0, rampLength = 0;
        // The gain parameter's last level and its linear gain.
        float lastDecibels = std::numeric_limits<float>::quiet_NaN(), lastGain = 0.0f;
        // What this block adds to the sum, per channel: a constant gain
        // (written over the sum when it is still clear) or a ramp whose gain
        // runs on from chunk to chunk.
        struct Add
        {
            bool adds = false, ramp = false, overwrite = false;
            float gain = 0.0f, increment = 0.0f;
        };
        std::array<Add, 2> add;
    };
    struct Pending
    {
        std::vector<Coefficients> low, high;
        int rampLength = 0;
    };

    struct QUpdater : juce::AsyncUpdater
    {
        explicit QUpdater (GraphicEQProcessor& o) : owner (o) {}
        void handleAsyncUpdate() override { owner.updateBandFilters(); }
        GraphicEQProcessor& owner;
    };

    void takePendingFilters();
    // Each band's part in this block's sum, the sum starting clear or not;
    // whether any band is heard in it.
    bool planBandSums (int numSamples, int channels, float directStart, float directEnd, bool sumClear);
    // Every running band's filters over the block, its heard outputs added
    // to bandSum as planned.
    void runFilters (const juce::AudioBuffer<float>& buffer, int numSamples, int channels);

    const int bandCount;
    int filterSampleRate = 0;
    MidiParam mix { "Mix", mixParam };
    MidiParam q { "Q", { 0.1f, 20.0f } };
    std::vector<std::unique_ptr<MidiParam>> gains;
    std::vector<Band> bands;
    // Every band's low- then high-pass, both channels, run side by side.
    BiquadChainBank filters;
    // Bands whose filters run (gain above silence), and those of them whose
    // output the sum hears (gain above the direct signal's).
    std::unique_ptr<bool[]> bandRuns, bandHeard;
    // A channel's terms of the sum for one chunk, and the ramping ones' gains.
    std::vector<BiquadChainBank::OutputTerm> sumTerms;
    std::vector<float> rampGains;
    juce::AudioBuffer<float> bandSum;
    bool bandSumClear = false;
    FFTProcessor analyser;

    juce::SpinLock pendingLock;
    Pending pending;
    std::atomic<bool> pendingReady { false };
    QUpdater qUpdater { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GraphicEQProcessor)
};
