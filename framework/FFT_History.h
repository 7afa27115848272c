#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>
#include <juce_events/juce_events.h>

#include "dsp/FourierTransform.h"
#include "framework/FftFrame.h"
#include "framework/SkewedAxisMap.h"

#include <atomic>
#include <memory>
#include <vector>

class FFTProcessor;
class MySharedData;

// Turns an analyser's bar ring into a history of 128 analysis frames per
// bar, each computed on the "Frame Allocator" thread as soon as its audio has
// been written. The analyser must outlive the history.
//
// Readers copy a frame under the pool lock (copyFrame), so a frame being
// recomputed or resized is never read half-way.
class FFT_History : public juce::ChangeListener,
                    public juce::Thread
{
public:
    static constexpr int framesPerBar = 128;
    static constexpr float frameStep = 1.0f / (float) framesPerBar;

    // The play head defaults to the shared one.
    explicit FFT_History (FFTProcessor& sourceAnalyser, juce::AudioPlayHead* playHeadToFollow = nullptr);
    ~FFT_History() override;

    // The source's size changed: the frames follow it.
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void run() override;

    // One pass of the worker: reallocates when asked, then computes every
    // frame from the current index up to the play head's position whose
    // audio is complete. Returns when the next frame still lacks audio.
    void computeReadyFrames();

    // The worker's unit of work: frame index from ring samples start on.
    // Only on the thread that runs the passes (it shares their buffers).
    void computeFrame (int index, int start, int ringLength, int hop);

    // The next frame to compute; index - 1 is the newest complete one.
    int getCurrentFrameIndex() const { return currentIndex.load(); }
    // Frames computed since the history began, a stop counting as the rest
    // of its lap: always the current index modulo the frame count, and a
    // reader that remembers it sees how many frames are new, whole laps too.
    juce::int64 getFramePosition() const { return framePosition.load(); }
    int getNumFrames() const;
    int getFrameSize() const { return frameSize.load(); }
    // Copies frame index under the pool lock; false when there is none.
    bool copyFrame (int index, FftFrame& destination) const;

    void setPlayHead (juce::AudioPlayHead* playHeadToFollow);

private:
    void reallocate();
    void computeSpectrumStatistics (FftFrame& frame);

    std::shared_ptr<MySharedData> sharedData;
    FFTProcessor& source;
    std::atomic<juce::AudioPlayHead*> playHead { nullptr };

    juce::OwnedArray<FftFrame> pool;
    juce::CriticalSection poolLock;
    std::atomic<int> frameSize { 1024 };
    std::atomic<bool> reallocationRequested { false };

    // The worker's own transforms: views use the analyser's at the same time.
    std::unique_ptr<FFTProcessor> cepstrumAnalyser;
    std::vector<float> cepstrumWork;
    SkewedAxisMap melMap;
    std::unique_ptr<FourierTransform> engine;
    std::vector<float> work, window, magnitudes;

    std::atomic<int> currentIndex { 0 };
    std::atomic<juce::int64> framePosition { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FFT_History)
};
