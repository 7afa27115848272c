#pragma once

#include <array>
#include <memory>
#include <vector>

#include "effects/dynamics/CompressorProcessor.h"
#include "effects/dynamics/MultiBandEQProcessor.h"

// The multiband compressor (effect type 3): the crossover splits the signal
// into low, middle and high bands, each compressed by its own compressor and
// blended with its uncompressed band by that band's mix, and the three are
// summed. With every compressor idle the bands add up flat. Its parameters
// are the bands' main compressor settings under per-band names.
class MBandCompressorProcessor : public InternalPlugin, private CompressorProcessor::DetectorRelay
{
public:
    static constexpr int effectTypeNumber = 3;
    enum Band { high = 0, middle = 1, low = 2 };

    MBandCompressorProcessor();
    ~MBandCompressorProcessor() override;

    const juce::String getName() const override { return "Multiband Compressor"; }
    void prepareInternal (double sampleRate, int blockSize) override;
    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void setPlayHead (juce::AudioPlayHead* head) override;
    juce::Component* createInternalEditor() override;
    void parameterValueChanged (int index, float value) override;

    std::array<CompressorProcessor, 3> bandCompressors;
    MultiBandEQProcessor crossover;

private:
    void updateLatency();
    int longestLookahead() const;
    // Delays a band by what its compressor's lookahead falls short of the
    // longest, so that all bands leave together at the reported latency.
    void alignBand (int band, int delay, int numSamples);

    // The bands run one inside another: each band's compressor, its
    // detector built, runs the next band's block from detectorReady, and the
    // innermost works out the waiting bands' gains together (their envelope
    // chains side by side), after which each finishes its own block.
    void detectorReady (CompressorProcessor& compressor, int numSamples) override;
    void runNextBand();
    void computeWaitingGains();
    juce::MidiBuffer* blockMidi = nullptr;
    int blockSamples = 0, nextBand = 3, waitingCount = 0;
    // Whether the split left every band sample finite and within the
    // frame's input bound (the bands' frames then need not look).
    bool bandsBounded = false;
    std::array<CompressorProcessor*, 3> waiting {};
    std::array<int, 3> waitingSamples {};
    std::array<juce::AudioBuffer<float>, 3> bandViews;

    std::vector<std::unique_ptr<MidiParam>> fronts;
    // One buffer per band (high, middle, low).
    std::array<juce::AudioBuffer<float>, 3> bands;
    std::array<juce::AudioBuffer<float>, 3> alignmentRings;
    int alignmentWritePos = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MBandCompressorProcessor)
};
