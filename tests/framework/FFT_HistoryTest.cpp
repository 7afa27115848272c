#include <gtest/gtest.h>

#include "AnalyserTestSupport.h"
#include "framework/FFT_History.h"
#include "framework/FftFrame.h"
#include "framework/FrameStatistics.h"
#include "services/KovaConstants.h"
#include "support/ComponentTestSupport.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

using kova::test::makeSine;
using kova::test::ManualPlayHead;
using kova::test::prepareAnalyser;

namespace
{
constexpr double fftHistoryRate = 48000.0;
constexpr int barLength = 96000; // 120 BPM, 4/4, 48 kHz
constexpr int hop = 750;

// An analyser keeping its bar ring, a history following the same transport,
// and audio fed block by block with the transport moved along.
struct HistoryRig
{
    explicit HistoryRig (int fftSize = 1024)
    {
        analyser.setPlayHead (&head);
        prepareAnalyser (analyser, fftHistoryRate, 512);
        analyser.setFftSize (fftSize);
        analyser.setHistoryEnabled (true);
        history = std::make_unique<FFT_History> (analyser, &head);
    }

    // Plays a sine from the current position for numSamples; after each
    // block the history catches up with the transport, unless its own worker
    // runs.
    void play (int numSamples, int blockSize = 500, bool catchUp = true)
    {
        juce::MidiBuffer midi;
        for (int done = 0; done < numSamples; done += blockSize)
        {
            const int length = juce::jmin (blockSize, numSamples - done);
            auto block = makeSine (1500.0f, fftHistoryRate, length, now);
            head.moveTo (now);
            analyser.processInternal (block, midi);
            now += length;
            head.moveTo (now);
            if (catchUp)
                history->computeReadyFrames();
        }
    }

    FftFrame frame (int index) const
    {
        FftFrame copy;
        EXPECT_TRUE (history->copyFrame (index, copy));
        return copy;
    }

    kova::test::SharedTiming timing { (float) fftHistoryRate };
    ManualPlayHead head { fftHistoryRate, 120.0 };
    FFTProcessor analyser;
    std::unique_ptr<FFT_History> history;
    juce::int64 now = 0;
};
} // namespace

TEST (FrameStatistics, NewRecordHoldsNothingMeasured)
{
    const FrameStatistics record;
    EXPECT_EQ (record[FrameStatistics::largestIndex], -1.0f);
    EXPECT_EQ (record[FrameStatistics::level], -100.0f);
    EXPECT_EQ (record[FrameStatistics::centroid], -1.0f);
    EXPECT_EQ (record[FrameStatistics::flatness], -100.0f);
    EXPECT_EQ (record[FrameStatistics::sum], 0.0f);
}

TEST (FrameStatistics, ConstantArray)
{
    const int n = 9;
    std::vector<float> values ((size_t) n, 0.5f);
    FrameStatistics record;
    computeSpectralStatistics (values.data(), n, record);

    EXPECT_FLOAT_EQ (record[FrameStatistics::sum], 4.5f);
    EXPECT_FLOAT_EQ (record[FrameStatistics::centroid], (n - 1) / 2.0f);
    EXPECT_NEAR (record[FrameStatistics::variance], 0.0f, 1.0e-7f);
    EXPECT_NEAR (record[FrameStatistics::deviation], 0.0f, 1.0e-7f);
    EXPECT_EQ (record[FrameStatistics::meanAbsoluteDeviation], 0.0f);
    EXPECT_EQ (record[FrameStatistics::largestIndex], 0.0f); // the first of equals
    EXPECT_FLOAT_EQ (record[FrameStatistics::energy], 2.25f);
    EXPECT_NEAR (record[FrameStatistics::flatness], 0.0f, 1.0e-4f); // perfectly flat
    // 20 log10 (2 x 1.5 / 9)
    EXPECT_NEAR (record[FrameStatistics::level], 20.0f * std::log10 (3.0f / 9.0f), 1.0e-4f);
}

TEST (FrameStatistics, AllZeroArray)
{
    std::vector<float> values (16, 0.0f);
    FrameStatistics record;
    computeSpectralStatistics (values.data(), 16, record);
    EXPECT_EQ (record[FrameStatistics::level], -100.0f);
    EXPECT_EQ (record[FrameStatistics::positiveLevel], -100.0f);
    EXPECT_EQ (record[FrameStatistics::flatness], -100.0f);
    EXPECT_EQ (record[FrameStatistics::centroid], 0.0f);
    EXPECT_EQ (record[FrameStatistics::variance], 0.0f);
    EXPECT_EQ (record[FrameStatistics::meanAbsoluteDeviation], 0.0f);
}

TEST (FrameStatistics, MixedValues)
{
    const std::vector<float> values { 0.0f, 1.0f, -3.0f, 2.0f };
    FrameStatistics record;
    computeSpectralStatistics (values.data(), 4, record);
    EXPECT_FLOAT_EQ (record[FrameStatistics::sum], 0.0f);
    EXPECT_FLOAT_EQ (record[FrameStatistics::largest], 2.0f);
    EXPECT_FLOAT_EQ (record[FrameStatistics::smallest], -3.0f);
    EXPECT_FLOAT_EQ (record[FrameStatistics::largestIndex], 3.0f);
    EXPECT_FLOAT_EQ (record[FrameStatistics::smallestIndex], 2.0f);
    EXPECT_FLOAT_EQ (record[FrameStatistics::energy], 14.0f);
    EXPECT_FLOAT_EQ (record[FrameStatistics::variance], 3.5f);
    EXPECT_FLOAT_EQ (record[FrameStatistics::centroid], (1.0f + 6.0f + 6.0f) / 6.0f);
    EXPECT_FLOAT_EQ (record[FrameStatistics::energyCentroid], (1.0f + 18.0f + 12.0f) / 14.0f);
    // Only the positive values' squares: 1 + 4.
    EXPECT_NEAR (record[FrameStatistics::positiveLevel], 20.0f * std::log10 (2.0f * std::sqrt (5.0f) / 4.0f), 1.0e-4f);
    EXPECT_EQ (record[FrameStatistics::flatness], -100.0f); // a zero square
}

TEST (FftFrame, ResizeGivesEveryArrayItsSize)
{
    FftFrame frame (64);
    frame.samples[3] = 1.0f;
    frame.outliers[2] = true;
    frame.empty = false;
    frame.resize (256);
    EXPECT_EQ (frame.getSize(), 256);
    EXPECT_EQ (frame.samples.size(), 512u);
    EXPECT_EQ (frame.spectrum.size(), 512u);
    EXPECT_EQ (frame.flux.size(), 128u);
    EXPECT_EQ (frame.bins.size(), 256u);
    EXPECT_TRUE (frame.empty);
    EXPECT_FALSE (frame.outliers[2]);
    EXPECT_EQ (frame.samples[3], 0.0f);
}

TEST (FftFrame, CepstrumIsTheCosineTransformOfTheMelValues)
{
    FFTProcessor cepstrumAnalyser;
    cepstrumAnalyser.setFftSize (FftFrame::cepstrumSize);
    FftFrame frame (64);
    std::vector<float> mel (FftFrame::numMelPoints), work (FftFrame::workSize);
    for (int i = 0; i < FftFrame::numMelPoints; ++i)
        mel[(size_t) i] = std::cos (juce::MathConstants<float>::pi * 5.0f * ((float) i + 0.5f) / FftFrame::numMelPoints);

    computeFrameFeatures (frame, cepstrumAnalyser, mel.data(), work.data());

    // A pure cosine of order 5 lands on coefficient 5 alone: 2 x 128 x 0.5.
    EXPECT_EQ (frame.cepstrum[0], 0.0f);
    for (int i = 1; i < FftFrame::numCepstrum; ++i)
        EXPECT_NEAR (frame.cepstrum[(size_t) i], i == 5 ? 128.0f : 0.0f, 1.0e-2f) << i;
    EXPECT_TRUE (frame.outliers[5]);
    EXPECT_FALSE (frame.outliers[6]);
    EXPECT_FLOAT_EQ (frame.cepstrumStatistics[FrameStatistics::largestIndex], 5.0f);
}

TEST (FFT_History, BuildsOneBarOfFramesForTheSourceSize)
{
    HistoryRig rig (2048);
    EXPECT_EQ (rig.history->getNumFrames(), 128);
    EXPECT_EQ (rig.history->getFrameSize(), 2048);
    EXPECT_EQ (rig.frame (127).getSize(), 2048);
    EXPECT_FALSE (rig.history->isThreadRunning()); // starts with the first size change
    EXPECT_FLOAT_EQ (FFT_History::frameStep, 0.0078125f);
}

TEST (FFT_History, NothingIsComputedWhileStopped)
{
    HistoryRig rig;
    rig.head.setPlaying (false);
    rig.play (48000);
    EXPECT_EQ (rig.history->getCurrentFrameIndex(), 0);
    for (int i = 0; i < 128; ++i)
        EXPECT_TRUE (rig.frame (i).empty) << i;
    EXPECT_EQ (rig.analyser.getBarRingWritePosition(), 0);
}

TEST (FFT_History, FramesStepByOneHundredTwentyEighthOfABar)
{
    HistoryRig rig;
    rig.play (barLength / 2); // half a bar: the transport asks for frame 64

    // Frames whose 1024 samples have been written are done; the next waits.
    const int expectedIndex = (barLength / 2 - 1024) / hop + 1;
    EXPECT_EQ (rig.history->getCurrentFrameIndex(), expectedIndex);

    for (int index : { 1, 10, expectedIndex - 1 })
    {
        const auto frame = rig.frame (index);
        EXPECT_FALSE (frame.empty);
        EXPECT_FLOAT_EQ (frame.position, (float) (index * hop) / barLength);
        EXPECT_FLOAT_EQ (frame.width, 1024.0f / barLength);
        // The frame's samples are the mono ring from its start.
        const float expected = 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 1500.0 * (index * hop + 7) / fftHistoryRate);
        EXPECT_NEAR (frame.samples[7], expected, 1.0e-5f);
        EXPECT_EQ (frame.samples[1024 + 7], 0.0f);
    }
    EXPECT_TRUE (rig.frame (expectedIndex).empty);
}

// The frame position counts every frame computed, laps included, and stays
// the index modulo the frame count when a stop sends the index back to 0.
TEST (FFT_History, TheFramePositionCountsLapsAndAStopEndsItsLap)
{
    HistoryRig rig;
    EXPECT_EQ (rig.history->getFramePosition(), 0);
    rig.play (barLength / 2);
    const int index = rig.history->getCurrentFrameIndex();
    ASSERT_GT (index, 10);
    EXPECT_EQ (rig.history->getFramePosition(), index);

    rig.play (2 * barLength);
    EXPECT_EQ (rig.history->getFramePosition() % 128, rig.history->getCurrentFrameIndex());
    EXPECT_EQ (rig.history->getFramePosition() - index, 2 * 128) << "two more bars, two more laps";

    const auto beforeStop = rig.history->getFramePosition();
    rig.head.setPlaying (false);
    rig.play (1000);
    EXPECT_EQ (rig.history->getCurrentFrameIndex(), 0);
    EXPECT_EQ (rig.history->getFramePosition(), (beforeStop / 128 + 1) * 128);
    rig.play (1000);
    EXPECT_EQ (rig.history->getFramePosition(), (beforeStop / 128 + 1) * 128) << "a second stop keeps it";
}

TEST (FFT_History, FrameFeaturesOfASine)
{
    HistoryRig rig;
    rig.play (barLength / 4);
    const auto frame = rig.frame (5);
    ASSERT_FALSE (frame.empty);

    // 1500 Hz is bin 32 of 1024 at 48 kHz.
    EXPECT_FLOAT_EQ (frame.spectrumStatistics[FrameStatistics::largestIndex], 32.0f);
    const auto largest = std::max_element (frame.bins.begin(), frame.bins.begin() + 512,
                                           [] (const auto& a, const auto& b) { return a.magnitude < b.magnitude; });
    EXPECT_EQ (largest - frame.bins.begin(), 32);
    // Hann-windowed sine of amplitude 0.5: 0.5 x 1024 / 4.
    EXPECT_NEAR (largest->magnitude, 128.0f, 0.5f);

    const int melPeak = (int) (std::max_element (frame.mel.begin(), frame.mel.end()) - frame.mel.begin());
    const int expectedMel = juce::roundToInt (spectrumFrequencyRange.convertTo0to1 (1500.0f) * FftFrame::numMelPoints);
    EXPECT_NEAR (melPeak, expectedMel, 1);

    // A steady tone: magnitudes hardly change, and each bin's phase moves by
    // the expected advance over one hop.
    EXPECT_NEAR (frame.bins[32].magnitudeChange, 0.0f, 0.5f);
    EXPECT_NEAR (frame.bins[32].phaseDeviation, 0.0f, 1.0e-3f);
    EXPECT_EQ (frame.flux[32], frame.bins[32].magnitudeChange);
    EXPECT_NEAR (frame.melChange[(size_t) melPeak], 0.0f, 0.01f);
}

TEST (FFT_History, AWrappingFrameWaitsUntilTheWriterPassedItsEnd)
{
    HistoryRig rig;
    rig.play (barLength - 500); // frame 127 starts at 95250 and needs 274 samples of the next bar
    rig.play (500);
    EXPECT_EQ (rig.analyser.getBarRingWritePosition(), 0);
    EXPECT_EQ (rig.history->getCurrentFrameIndex(), 127);
    EXPECT_TRUE (rig.frame (127).empty);

    rig.play (200); // written up to 200: still short of 274
    EXPECT_EQ (rig.history->getCurrentFrameIndex(), 127);
    EXPECT_TRUE (rig.frame (127).empty);

    rig.play (100);
    EXPECT_EQ (rig.history->getCurrentFrameIndex(), 0);
    const auto frame = rig.frame (127);
    EXPECT_FALSE (frame.empty);
    // Its last samples come from the start of the ring: the new bar.
    const double t = 96000.0 + 100.0; // ring sample 100 of bar 2
    EXPECT_NEAR (frame.samples[(size_t) (barLength - 127 * hop + 100)],
                 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 1500.0 * t / fftHistoryRate), 1.0e-5f);
}

TEST (FFT_History, SizeChangeResizesEveryFrameOnItsThread)
{
    HistoryRig rig;
    rig.head.setPlaying (false);
    rig.analyser.setFftSize (4096);
    rig.history->changeListenerCallback (&rig.analyser);
    EXPECT_TRUE (rig.history->isThreadRunning());

    // Generous: a sanitizer build reallocates several times slower.
    EXPECT_TRUE (kova::test::runMessageLoopUntil ([&] { return rig.frame (127).getSize() == 4096; }));
    EXPECT_EQ (rig.history->getFrameSize(), 4096);
    for (int i = 0; i < 128; ++i)
        EXPECT_EQ (rig.frame (i).getSize(), 4096) << i;
    EXPECT_EQ (rig.history->getNumFrames(), 128);
}

TEST (FFT_History, ReadersGetWholeFramesWhileTheWorkerComputesAndResizes)
{
    HistoryRig rig (512);
    std::atomic<bool> stop { false };
    std::thread worker ([&]
    {
        int size = 512;
        while (! stop.load())
        {
            rig.play (barLength / 4, 480);
            size = size == 512 ? 2048 : 512;
            rig.analyser.setFftSize (size);
            rig.history->changeListenerCallback (&rig.analyser);
            // The frames are reallocated by whichever pass comes next; this
            // thread plays the worker's part.
            rig.history->stopThread (-1);
        }
    });

    FftFrame copy;
    for (int i = 0; i < 2000; ++i)
    {
        ASSERT_TRUE (rig.history->copyFrame (i % 128, copy));
        const int n = copy.getSize();
        ASSERT_EQ ((int) copy.samples.size(), 2 * n);
        ASSERT_EQ ((int) copy.spectrum.size(), 2 * n);
        ASSERT_EQ ((int) copy.bins.size(), n);
        ASSERT_EQ ((int) copy.flux.size(), n / 2);
    }
    stop.store (true);
    worker.join();
}

TEST (FFT_History, TheWorkerComputesTheFramesWhoseAudioArrived)
{
    HistoryRig rig;
    rig.play (barLength / 2, 500, false);
    EXPECT_EQ (rig.history->getCurrentFrameIndex(), 0);
    rig.history->changeListenerCallback (&rig.analyser); // the first size message starts it
    ASSERT_TRUE (rig.history->isThreadRunning());

    const int expectedIndex = (barLength / 2 - 1024) / hop + 1;
    for (int attempt = 0; attempt < 1000 && rig.history->getCurrentFrameIndex() != expectedIndex; ++attempt)
        juce::Thread::sleep (2);
    EXPECT_EQ (rig.history->getCurrentFrameIndex(), expectedIndex);
    EXPECT_FALSE (rig.frame (expectedIndex - 1).empty);
    EXPECT_TRUE (rig.frame (expectedIndex).empty);
}

// A worker asked to stop in the middle of a reallocation answers between
// frames: the pool is either all of the old size with the reallocation still
// pending, or all of the new one; the next start finishes the job.
TEST (FFT_History, AStoppedReallocationLeavesWholeFramesAndResumesAtTheNextStart)
{
    HistoryRig rig (1024);
    rig.head.setPlaying (false);
    rig.analyser.setFftSize (16384);
    rig.history->changeListenerCallback (&rig.analyser);
    rig.history->signalThreadShouldExit();
    rig.history->notify();
    ASSERT_TRUE (rig.history->waitForThreadToExit (10000));

    const int size = rig.frame (0).getSize();
    EXPECT_TRUE (size == 1024 || size == 16384) << size;
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ (rig.frame (i).getSize(), size) << i;

    rig.history->startThread();
    EXPECT_TRUE (kova::test::runMessageLoopUntil ([&] { return rig.frame (0).getSize() == 16384; }));
    EXPECT_EQ (rig.history->getFrameSize(), 16384);
}

// Size changes in quick succession while the worker reallocates and audio
// arrives: none of them stops the worker (a forced stop would kill it and
// with it the process); the pool ends at the last size, and the history,
// destroyed with its worker running, stops it.
TEST (FFT_History, SizeChangesWhileTheWorkerIsBusyEndAtTheLastSize)
{
    for (bool fed : { false, true })
    {
        SCOPED_TRACE (fed ? "fed" : "not fed");
        HistoryRig rig (1024);
        for (int size : { 16384, 512, 8192, 2048 })
        {
            rig.analyser.setFftSize (size);
            rig.history->changeListenerCallback (&rig.analyser);
            if (fed)
                rig.play (4000, 500, false);
        }
        EXPECT_TRUE (rig.history->isThreadRunning());
        EXPECT_TRUE (kova::test::runMessageLoopUntil ([&]
        {
            if (fed)
                rig.play (500, 500, false);
            return rig.frame (0).getSize() == 2048 && rig.frame (127).getSize() == 2048;
        }));
        EXPECT_EQ (rig.history->getFrameSize(), 2048);
        rig.history.reset();
    }
}

// A history destroyed while its worker is held up (here inside the play
// head, for longer than any short stop timeout) waits for the worker to end
// before its members go: the worker never runs on a freed history.
TEST (FFT_History, DestructionWaitsForAWorkerThatIsHeldUp)
{
    struct GatedPlayHead : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override
        {
            entered.store (true);
            for (int waited = 0; ! open.load() && waited < 10000; ++waited)
                juce::Thread::sleep (1);
            return {}; // no transport: the pass ends at once
        }
        mutable std::atomic<bool> entered { false };
        std::atomic<bool> open { false };
    };

    GatedPlayHead gate; // outlives the rig
    HistoryRig rig;
    rig.history = std::make_unique<FFT_History> (rig.analyser, &gate);
    rig.analyser.setFftSize (2048);
    rig.history->changeListenerCallback (&rig.analyser);
    ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] { return gate.entered.load(); }));

    std::thread opener ([&]
    {
        juce::Thread::sleep (300); // longer than a short stop timeout
        gate.open.store (true);
    });
    rig.history.reset();
    const bool openedBeforeDestroyed = gate.open.load();
    opener.join();
    EXPECT_TRUE (openedBeforeDestroyed);
}
