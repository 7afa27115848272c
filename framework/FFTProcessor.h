#pragma once

#include "dsp/FourierTransform.h"
#include "framework/AnalyserHandle.h"
#include "framework/AnalysisQueueReader.h"
#include "framework/InternalPlugin.h"
#include "framework/LockFreeQueue.h"
#include "framework/SkewedAxisMap.h"

#include <atomic>
#include <memory>
#include <vector>

// The program's spectrum analyser. Owners pass their audio through it (or
// push a reference and a processed block); it keeps the newest mono samples
// in lock-free queues and computes spectra only when a view asks. It can also
// keep the last bar of audio for the analysis history, and lends its
// transforms to effects that work in the frequency domain.
//
// Threads: processInternal and pushBlockPair run on the owner's audio thread
// and never wait; the spectrum reads run on a view's thread and hold the
// analyser's lock, so a size change (message thread) never overlaps them.
class FFTProcessor : public InternalPlugin
{
public:
    static constexpr int effectTypeNumber = 12;
    static constexpr int hannWindow = 1;
    static constexpr int minimumSize = 2;
    static constexpr int maximumSize = 1 << 20;

    FFTProcessor();
    ~FFTProcessor() override;

    const juce::String getName() const override { return "FFT Processor"; }
    void prepareInternal (double processingRate, int processingBlockSize) override;
    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    juce::Component* createInternalEditor() override { return nullptr; }

    // Message thread. Rounds up to a power of two; sends a change message
    // when the size really changes.
    void setFftSize (int size);
    void setFftLengthMs (float milliseconds);
    int getFftSize() const { return fftSize.load(); }

    int getNumReadySamples() const;

    // A view's thread. The spectrum of the newest N samples on numPoints
    // display points of the spectrum axis (log10 magnitudes when asked);
    // the previous points while fewer than N / 8 new samples arrived.
    juce::Array<float> getSpectrum (int numPoints, bool logarithmic);
    // Processed minus reference, in dB, per display point.
    juce::Array<float> getDifferenceSpectrum (int numPoints);

    // Audio thread: the reference goes to the second queue, the processed
    // block to the first.
    void pushBlockPair (const juce::AudioBuffer<float>& reference, const juce::AudioBuffer<float>& processed);

    // The engine for frequency-domain effects: N samples in, N complex values
    // (interleaved, non-negative frequencies) out, and back.
    void computeWindowedFft (const float* source, float* destination, bool applyWindow);
    void computeInverseFft (float* destination, const float* complexFrame);
    // The windowed transform in place in destination (2 N floats): only the
    // bins 0 .. N / 2 are written, the floats past them are left undefined.
    // It touches nothing of the analyser's but its tables, so any thread may
    // call it while the size stays.
    void computeWindowedSpectrum (const float* source, float* destination) const;
    // computeInverseFft in place on 2 N floats, the bins 0 .. N / 2 in and
    // the N samples out, without its copies.
    void computeInverseInPlace (float* data) const;

    int getWindowKind() const { return windowKind; }
    bool isSignalPresent() const { return signalPresent.load(); }
    juce::uint32 getLastSignalTime() const { return lastSignalTime.load(); }

    // The bar ring for the analysis history. Its storage is sized off the
    // audio thread: for two seconds at prepare, and larger by reserveBarRing
    // when a slower tempo asks for a longer bar; until then the audio thread
    // leaves the ring alone rather than allocate.
    void setHistoryEnabled (bool shouldKeepHistory) { historyEnabled.store (shouldKeepHistory); }
    bool isHistoryEnabled() const { return historyEnabled.load(); }
    int getBarRingLength() const { return barLength.load(); }
    int getBarRingWritePosition() const { return barWritePosition.load(); }
    // Only the thread that calls reserveBarRing may read it, behind the write position.
    const juce::AudioBuffer<float>& getBarRing() const { return barRing; }
    // Any thread: the audio thread zeroes the ring at its next block unless it
    // is still clear, and the write position goes back to 0.
    void requestBarRingClear();
    // A non-audio thread (the analysis history's): grows the ring's storage
    // when the audio thread asked for a longer bar than fits.
    void reserveBarRing();

    // For views with threads of their own: valid after the analyser is gone.
    std::shared_ptr<AnalyserHandle> getViewHandle() const { return viewHandle; }

    // Held while the size changes and while a spectrum is read.
    juce::CriticalSection& getLock() { return lock; }

private:
    int samplesPerBar() const;
    bool readQueue (AnalysisQueueReader& reader, LockFreeQueue& queue, juce::Array<float>& points, int numPoints, bool logarithmic);
    void queueMono (LockFreeQueue& queue, const juce::AudioBuffer<float>& block);
    void writeBarRing (const juce::AudioBuffer<float>& block);

    std::atomic<bool> historyEnabled { false };
    // Shared with every analyser of the same size: the tables never change.
    std::shared_ptr<const FourierTransform> engine;
    std::vector<float> workBuffer;
    std::vector<float> spectrum;
    juce::CriticalSection lock;
    // Kept by the size change and the ring growth while they swap what the
    // audio thread writes; the audio thread only tries it and skips a block.
    juce::SpinLock audioGuard;
    juce::Array<float> displayPoints;
    // The display's axis, kept while its layout stays (under the lock).
    SkewedAxisMap axisMap;
    std::vector<float> window;
    int windowKind = hannWindow;

    juce::AudioBuffer<float> barRing;
    std::atomic<int> barLength { 0 };
    std::atomic<int> barWritePosition { 0 };
    std::atomic<int> wantedBarLength { 0 };
    std::atomic<bool> barClearRequested { false };
    bool barRingClear = true;
    bool barRingPristine = true; // every sample zero: nothing written since the whole ring was

    juce::AudioBuffer<float> monoBlock;
    std::vector<float> readBlock;
    LockFreeQueue::Ptr processedQueue, referenceQueue;
    AnalysisQueueReader processedReader, referenceReader;
    juce::Array<float> secondDisplay;
    std::atomic<int> fftSize { 0 };
    std::atomic<bool> signalPresent { false };
    std::atomic<juce::uint32> lastSignalTime { 0 };
    double processorRate = 44100.0;
    const std::shared_ptr<AnalyserHandle> viewHandle;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FFTProcessor)
};

// Maps a spectrum of fftSize complex bins (interleaved) onto numPoints points
// of the spectrum axis with a triangular weight around each point's
// frequency. Optionally writes each point's phase; with the log flag a point
// is log10 of its magnitude (at least 1e-10).
void mapBinsToSkewedAxis (const float* spectrum, int fftSize, float* destination, int numPoints,
                          float sampleRate, float* phaseOutput, bool logarithmic);

// Overwrites the ring from position on (wrapping) with the source block, with
// one linear gain ramp from startGain to endGain across the whole block.
// ringLength limits the ring to its first samples (-1: all of them).
void writeRingWithRamp (juce::AudioBuffer<float>& ring, int position, const juce::AudioBuffer<float>& source,
                        float startGain, float endGain, int ringLength = -1);
