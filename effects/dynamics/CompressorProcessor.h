#pragma once

#include <array>
#include <atomic>
#include <vector>

#include "effects/dynamics/TesselEQAP.h"
#include "framework/InternalPlugin.h"
#include "framework/LevelWindow.h"
#include "framework/LockFreeQueue.h"

class TransferCurve;

// The compressor/expander (effect type 40), also nested inside other effects.
// Feed-forward: a detector (stereo-linked or mid/side, from the main input or
// the sidechain, optionally through its own equaliser) drives a per-sample
// gain from the static curve of one of four modes; the audio itself can be
// delayed by up to 10 ms so that the gain leads the transient.
//
// Threads: the mode and routing fields are written by the editor and read by
// the audio thread at its next block. The meter queues are single producer
// (audio thread) and single consumer (one view each); they are sized once at
// construction and never resized.
class CompressorProcessor : public InternalPlugin
{
public:
    static constexpr int type = 40;
    static constexpr int queueSize = 4096;
    static constexpr float maxLookaheadMs = 10.0f;

    enum Mode { downwardCompression = 0, upwardCompression = 1, downwardExpansion = 2, upwardExpansion = 3 };
    // Values of midCompBy / sideCompBy: which detector channel scales the signal.
    enum Detector { midDetector = 0, sideDetector = 1, noDetector = 2 };

    CompressorProcessor();
    ~CompressorProcessor() override;

    const juce::String getName() const override { return "Compressor"; }
    juce::AudioProcessorEditor* createEditor() override;
    juce::Component* createInternalEditor() override;
    void prepareInternal (double sampleRate, int blockSize) override;
    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void readExtraState (juce::ValueTree tree) override;
    void writeExtraState (juce::ValueTree tree) override;
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;
    void parameterValueChanged (int parameterIndex, float newValue) override;

    void setCompressorMode (int mode) { compressorMode = mode; }
    // Routing values outside 0..2 become "no detector": they never index anything.
    static int validRouting (int value) { return value >= 0 && value <= 2 ? value : noDetector; }

    // The gain change in dB (positive: attenuation) of the static curve at a
    // level x, for threshold, ratio, knee width and the knee's end values.
    float computeCurveGain (float x, float threshold, float ratio, float kneeWidth, float lowKnee, float highKnee) const;
    // The same from a linear level, with the parameters as they are now.
    float computeCurveGainForLevel (float linearLevel) const;
    TransferCurve* createTransferCurve();

    // Reads destination's length of samples from the ring at readPosition
    // (wrapping), for the channels both have, with a linear gain ramp.
    static void copyToRingWithRamp (juce::AudioBuffer<float>& destination, const juce::AudioBuffer<float>& ring,
                                    int readPosition, float startGain, float endGain);
    static double measuresToMs (double measures, double tempo, double numerator);

    int getLookaheadSamples() const;
    bool isTransportPlaying() const;

    // Parameters, in the order of the parameter array.
    MidiParam enabled { enabledParam };
    MidiParam mix { "Mix", mixParam };
    MidiParam preGain { "PreGain", { 0.0f, 20.0f } };
    MidiParam threshold { "Threshold", { -60.0f, 0.0f } };
    MidiParam ratio { "Ratio", { 0.1f, 1.0f } };
    MidiParam attack { "Attack", { 0.01f, 400.0f } };
    MidiParam release { "Release", { 0.1f, 5000.0f } };
    MidiParam knee { "Knee", { 0.0f, 1.0f } };
    MidiParam lookahead { "Lookahead", { 0.0f, maxLookaheadMs } };
    MidiParam postGain { "PostGain", { -80.0f, 24.0f } };
    MidiParam autoMakeup { "AutoMakeup", { 0.0f, 1.0f } };
    MidiParam sidechain { "Sidechain", { 0.0f, 1.0f } };
    MidiParam midSideMode { "Mid Side Mode", { 0.0f, 4.0f } };
    MidiParam stereoLink { "Stereo Link", { 0.0f, 100.0f } };
    MidiParam autoRelease { "AutoRelease", { 0.0f, 1.0f } };
    MidiParam usePeak { "Use Peak", { 0.0f, 1.0f } };
    MidiParam softClip { "Soft Clip", { 0.0f, 100.0f } };
    MidiParam saturation { "Saturation", { 0.0f, 100.0f } };
    MidiParam tanhSaturation { "TanH Saturation", { 0.0f, 100.0f } };

    // The detector's equaliser; "Enable EQ" shares its on/off value.
    TesselEQAP detectorEQ;
    MidiParam enableEq { "Enable EQ", detectorEQ.enabledParam };

    std::atomic<int> compressorMode { downwardCompression };
    std::atomic<bool> useMidSideMode { false };
    std::atomic<int> midCompBy { midDetector }, sideCompBy { noDetector };
    std::atomic<bool> auditionDetector { false };
    std::atomic<float> historyRateHz { 100.0f };
    // Off for a compressor nested where no view ever reads its meters (set
    // before it plays): its blocks then leave the meters and their queues out.
    bool feedsMeters = true;
    // Whether the detector may take eight-float lanes where the processor
    // has them; off, it keeps to four. The values are the same either way.
    bool wideDetectorLanes = true;

    // An owner that runs several compressors over blocks of one length may
    // hand each a relay: once the compressor's detector signal is built, it
    // calls the relay in place of working out its gains. The owner can then
    // run the next compressor's block from there, and have the innermost
    // work out all of the waiting compressors' gains together
    // (computeDetectorGainsTogether) before each finishes its block.
    struct DetectorRelay
    {
        virtual ~DetectorRelay() = default;
        virtual void detectorReady (CompressorProcessor& compressor, int numSamples) = 0;
    };
    DetectorRelay* detectorRelay = nullptr;
    // The detector gains of count compressors whose detectors are built for
    // a block of numSamples, as each one's own block would work them out:
    // three at once that allow it have their six envelopes and windows run
    // side by side, the others go one by one.
    static void computeDetectorGainsTogether (CompressorProcessor* const* compressors, int count, int numSamples);

    // Meter feeds for the editor: levels and gain in dB while the transport
    // plays, raw linear levels always.
    LockFreeQueue::Ptr inputLevelQueue, outputLevelQueue, gainQueue, rawInputQueue, rawOutputQueue;

private:
    // What a block's detector reads of the parameters and routing.
    struct DetectorSetup
    {
        float sampleRate, a, r, t, ratioValue, w, lo, hi, k;
        // Envelopes below quietBelow or above quietAbove come out as a gain of 1.
        float quietBelow, quietAbove;
        int mode;
        bool peak, autoRel, linked, followsRise, followsFall;
        // Without auto release every chunk releases with r: the envelopes can
        // then run in the loop that pushes the next chunk into the windows.
        bool fusable() const { return ! autoRel && (followsRise || followsFall); }
    };
    // Also runs the gain meter when metered (playing: its values go out).
    void computeDetectorGains (int numSamples, bool metered, bool playing);
    // Also gives the detector windows their length.
    DetectorSetup detectorSetup();
    // A chunk of the detector signal as the windows take it (stereo link, limits).
    void fillDetectorChunk (const DetectorSetup&, int start, int count, float* chunk0, float* chunk1) const;
    // The chunk pushed into the detector windows: as fillDetectorChunk into
    // chunk0 and chunk1, then pushBlockSummed, or in one pass to the same bits.
    void pushDetectorChunk (const DetectorSetup&, int start, int count, float* chunk0, float* chunk1);
    // Every chunk of the block pushed as pushDetectorChunk pushes it, each
    // followed by readChunkLevels.
    void pushDetectorBlock (const DetectorSetup&, int numSamples);
    // The chunk's levels (and release times) from the windows after its pushes.
    void readChunkLevels (const DetectorSetup&, int index);
    // The envelopes stored in gains[from, from + count) made gains in place
    // (dB, the curve, linear), chunk by chunk from from on.
    static void envelopesToGains (const DetectorSetup&, float* gains, int from, int count);
    void kneeEnds (float t, float r, float w, float& low, float& high) const;
    float kneeWidth() const;
    // Reads the meters' windows where due; the block's magnitudes are in place.
    void pushMeters (int numSamples, bool playing);

    double rate = 0.0;
    int mainChannels = 2, sidechainStart = 2;

    juce::AudioBuffer<float> lookaheadRing { 2, 441 };
    int ringWritePos = 0;
    juce::AudioBuffer<float> detectorBuffer, midSideBuffer;
    juce::AudioBuffer<float> mainView;
    std::array<std::vector<float>, 2> detectorGains;
    std::array<float, 2> detectorEnvelope {};
    std::array<LevelWindow, 2> detectorWindow;
    // Per detector channel and chunk of a block: the chunk's level, and the
    // release time its window asks for under auto release (negative: none),
    // then the release coefficient in force for it.
    std::array<std::vector<float>, 2> chunkLevels, chunkReleaseMs;
    // The meters' per-sample input and output magnitudes: the last window's
    // worth of the blocks before, then the block's.
    std::vector<float> inputMagnitudes, outputMagnitudes;
    int meterWindowLength = 1;
    float detectorInputRms = 0.0f;
    juce::LinearSmoothedValue<float> makeupSmoother { 1.0f };
    int meterCounter = 0, gainMeterCounter = 0;
    // Whether this block's meter values go out (set before its detector runs).
    bool playingThisBlock = false;
    float smoothedGain = 1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CompressorProcessor)
};
