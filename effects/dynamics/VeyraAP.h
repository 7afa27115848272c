#pragma once

#include <array>
#include <atomic>
#include <vector>

#include "dsp/SvfSection.h"
#include "framework/Curve.h"
#include "framework/FFTProcessor.h"
#include "framework/InternalPlugin.h"
#include "framework/LockFreeQueue.h"
#include "framework/ScopedCurrentPlugin.h"

// The curve-driven band dynamics (effect type 19): two crossovers cut out a
// middle band whose detected level is mapped through a drawn transfer curve
// (two banks, A and B, that it can morph between); the bands around it are
// added back unless only the band is auditioned. Pre gain, drive, post gain
// or automatic make-up, and the frame's limiter.
//
// Threads: the gain tables are rewritten in place (same size) by the message
// thread under each curve's lock while the audio thread reads them without
// one; the bank choice is an atomic the editor sets. Display values go out
// through lock-free queues.
class VeyraAP : public InternalPlugin
{
    // The analyser takes this processor as its parent while it is made.
    ScopedCurrentPlugin currentGuard { this };

public:
    static constexpr int effectTypeNumber = 19;
    static constexpr int curveTableSize = 1000;
    static constexpr int maxStoredPoints = 256;

    VeyraAP();
    ~VeyraAP() override;

    const juce::String getName() const override { return "Veyra"; }
    void prepareInternal (double sampleRate, int blockSize) override;
    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void setPlayHead (juce::AudioPlayHead* head) override;
    juce::AudioProcessorEditor* createEditor() override;
    juce::Component* createInternalEditor() override;
    void readExtraState (juce::ValueTree tree) override;
    void writeExtraState (juce::ValueTree tree) override;

    void buildCurveTable (int bank);
    // The gain in dB the curves give a linear level, morphing 0..1 from A to
    // B (message thread: the tables as last built).
    float applyBandCurve (float level, float morph) const;
    void readCurveBank (int bank, const juce::ValueTree& tree, const juce::String& suffix);
    void writeCurveBank (int bank, juce::ValueTree& tree, const juce::String& suffix);

    // The bank's three default points plus the two of a new curve, its table
    // built; announced as a state read is.
    void resetToDefaultCurve (int bank);

    // Each editor counts itself in while it exists (message thread): the
    // analyser and the display values are worked out only while one does.
    void viewOpened() { openViews.fetch_add (1); }
    void viewClosed() { openViews.fetch_sub (1); }
    bool isViewOpen() const { return openViews.load() > 0; }

    // Bank B in use (when not morphing); kept in the "state" tree too.
    void selectBankB (bool useB);
    bool isBankBSelected() const { return bankB.load(); }

    MidiParam enabled { "intPlugEnabled", enabledParam };
    MidiParam mix { "Mix", mixParam };
    MidiParam preGain { "PreGain", { -24.0f, 24.0f } };
    MidiParam loCrossover;
    MidiParam hiCrossover;
    MidiParam morph { "Morph", { 0.0f, 100.0f } };
    MidiParam drive { "Drive", { -48.0f, 48.0f } };
    MidiParam attack { "Attack", { 0.001f, 400.0f } };
    MidiParam release { "Release", { 0.0f, 5000.0f } };
    MidiParam smooth { "Smooth", { 0.001f, 10.0f } };
    MidiParam postGain { "PostGain", { -80.0f, 24.0f } };
    MidiParam autoMakeup { "AutoMakeup", { 0.0f, 1.0f } };
    MidiParam autoRelease { "AutoRelease", { 0.0f, 1.0f } };
    MidiParam usePeak { "Use Peak", { 0.0f, 1.0f } };

    std::array<Curve, 2> curveBanks;
    std::atomic<bool> bandOnly { false };
    std::atomic<float> historyRateHz { 600.0f };
    std::atomic<float> lastCurvePointDb { 0.0f };
    bool useMidSideMode = false;
    int midCompBy = 0, sideCompBy = 2;

    LockFreeQueue::Ptr inputLevelQueue { new LockFreeQueue() }, outputLevelQueue { new LockFreeQueue() },
        gainQueue { new LockFreeQueue() }, rawInputQueue { new LockFreeQueue() }, rawOutputQueue { new LockFreeQueue() },
        detectorOutputQueue { new LockFreeQueue() };
    FFTProcessor analyser;

    // For tests: the last block's output gain factor and channel 0's band gain.
    float getOutputGain() const { return outputGainSmoother.getCurrentValue(); }
    float getLastBandGain (int channel) const { return (float) smoothedGain[(size_t) channel]; }
    float getDetectorEnvelope (int channel) const { return detectorEnvelope[(size_t) channel]; }

private:
    using Tables = std::array<std::array<float, curveTableSize>, 2>;
    static float bandCurve (const Tables& tables, float level, float morph);
    static float bandCurveAt (const Tables& tables, float levelDb, float morph);
    // The block's crossover, band drive and detector envelopes (both channels
    // side by side, in the interleaved lanes); then the curve's gains; then
    // their smoothing, applied to the band, with the rest added back.
    void runCrossoverAndDetector (const float* left, const float* right, int numSamples, float driveGain);
    void computeBandGains (int numSamples);
    void applyBandGains (float* left, float* right, int numSamples, int channels, bool playing, bool automaticMakeup);
    void feedDisplays (const juce::AudioBuffer<float>& buffer, int numSamples, int channels, bool watched);
    void takeNewTables();
    // True when the sections took new coefficients.
    bool setCrossover (float lo, float hi);
    void addDefaultPoints (int bank);

    // Built on the message thread under the bank's curve lock; the audio
    // thread copies a new one whole when it gets that lock (it only tries),
    // and otherwise keeps using its last copy.
    Tables gainTables {}, audioTables {};
    // The audio thread's tables as the block reads them: for each index,
    // bank A's entry there and after it, then bank B's.
    alignas (16) std::array<std::array<float, 4>, curveTableSize> curveSteps {};
    std::array<std::atomic<int>, 2> tableGeneration {};
    std::array<int, 2> audioTableGeneration { -1, -1 };
    std::atomic<bool> bankB { false };
    std::atomic<int> openViews { 0 };

    juce::LinearSmoothedValue<float> loCrossoverSmoother, hiCrossoverSmoother, preGainSmoother, driveSmoother,
        outputGainSmoother;
    std::array<SvfSection, 6> sections;
    // The crossover the sections are tuned to: tuning (a tangent and a power
    // per section) is skipped while it holds still.
    float tunedLow = 0.0f, tunedHigh = 0.0f;
    bool crossoverTuned = false;
    // The meters' window (the mean magnitude of the two channels, in and out,
    // interleaved): the last meterLength values, then the block's.
    int meterLength = 0;
    std::vector<float> meterLanes;
    std::array<float, 2> detectorEnvelope {}, inputRms {};
    std::array<double, 2> smoothedGain {};
    // The detector's window (RMS and peak over the last detectorLength
    // samples of the band): the running sums of squares, and the squares and
    // magnitudes of those samples followed by the block's, left and right
    // interleaved.
    int detectorLength = 0;
    std::array<double, 2> detectorSums {};
    std::vector<double> detectorSquares;
    std::vector<float> detectorMagnitudes;
    // One block, left and right interleaved: the middle band after the drive,
    // the rest of the spectrum, the detector envelopes, the gains (after
    // smoothing, the band gains the display reads) and the curve's dB.
    std::vector<float> bandLanes, restLanes, envelopeLanes, gainLanes, curveLanes;
    int historyCounter = 0, curvePointCounter = 0;
    double rate = 44100.0;
    juce::AudioBuffer<float> inputCopy;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeyraAP)
};
