/*
 * Exercises a spectrum analyser and the helpers around it: the queue reader, the mapping of bins
 * to display points and the ramped ring write. Audio enters block by block, is mixed to mono and
 * queued; a later spectrum request takes the queued samples, transforms them and returns display
 * points, or returns the previous points when too little is new. Beside that path runs an optional
 * ring of one bar of audio, placed by the play head. Preparing an analyser picks its transform
 * size, so tests that want another size set it afterwards. Sample rates, tempos and sizes are
 * chosen so that expected positions can be worked out by hand.
 */
#include <gtest/gtest.h>

#include "AnalyserTestSupport.h"
#include "framework/AnalysisQueueReader.h"
#include "framework/FFTProcessor.h"
#include "services/KovaConstants.h"
#include "support/AllocationCounter.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <tuple>
#include <vector>

using kova::test::makeSine;
using kova::test::prepareAnalyser;

namespace
{
// Change messages are delivered later, on the message thread, so the count moves only once pending
// messages are dispatched.
struct FFTProcessorChangeCounter : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    int count = 0;
};

// Among equal values the first index wins, and an empty array gives 0.
int indexOfLargest (const juce::Array<float>& points)
{
    return (int) (std::max_element (points.begin(), points.end()) - points.begin());
}

// An analyser on a hand-moved transport, prepared at 48 kHz (also the shared
// rate), with a given size (0: the prepared one) and optionally its bar ring.
struct PreparedAnalyser
{
    // The order matters: preparing chooses a transform size of its own, so a requested size has to
    // be set after it or it would be overwritten.
    explicit PreparedAnalyser (int size, bool keepHistory = false)
    {
        analyser.setPlayHead (&head);
        prepareAnalyser (analyser, 48000.0, 512);
        if (size > 0)
            analyser.setFftSize (size);
        analyser.setHistoryEnabled (keepHistory);
    }

    // The timing and the play head come before the analyser so that they are destroyed after it;
    // the analyser is given a pointer to the head.
    kova::test::SharedTiming timing { 48000.0f };
    kova::test::ManualPlayHead head { 48000.0, 120.0 };
    FFTProcessor analyser;
};

// Cuts the audio into consecutive blocks and hands them straight to processInternal. The last
// block is shorter when the length is no multiple of the block size.
void feed (FFTProcessor& analyser, const juce::AudioBuffer<float>& audio, int blockSize)
{
    juce::MidiBuffer midi;
    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        const int length = juce::jmin (blockSize, audio.getNumSamples() - start);
        // Each slice is a copy, so the caller's audio stays unchanged and can be fed again. The
        // copy allocates, which is why the allocation test does not use this helper.
        juce::AudioBuffer<float> block (audio.getNumChannels(), length);
        for (int c = 0; c < audio.getNumChannels(); ++c)
            block.copyFrom (c, 0, audio, c, start, length);
        analyser.processInternal (block, midi);
    }
}
} // namespace

TEST (FFTProcessor, IsTheAnalyserEffect)
{
    FFTProcessor analyser;
    EXPECT_EQ (analyser.getName(), "FFT Processor");
    EXPECT_EQ (analyser.effectType, 12);
    EXPECT_EQ (analyser.createInternalEditor(), nullptr);
    // The size before any preparation; at 48 kHz preparing replaces it with 8192.
    EXPECT_EQ (analyser.getFftSize(), 2048);
    EXPECT_EQ (analyser.enabledParam.getPlainValue(), 1.0f);
}

TEST (FFTProcessor, AnalysesWhatPassesThroughTheFrameUnchanged)
{
    PreparedAnalyser prepared (1024);
    auto& analyser = prepared.analyser;
    const auto input = makeSine (700.0f, 48000.0, 512);
    auto buffer = input;
    juce::MidiBuffer midi;
    // This goes through processBlock, the outer entry point, while most tests call processInternal
    // directly. The 512 samples stay below what a 1024 transform lets the queue hold.
    analyser.processBlock (buffer, midi);

    EXPECT_EQ (analyser.getNumReadySamples(), 512);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; i += 37)
            EXPECT_NEAR (buffer.getSample (c, i), input.getSample (c, i), 1.0e-5f);
}

TEST (FFTProcessor, SizesRoundUpToAPowerOfTwoAndAnnounceOnlyChanges)
{
    FFTProcessor analyser;
    FFTProcessorChangeCounter counter;
    // Flushes messages left from construction, so the counter starts with setFftSize's own.
    analyser.dispatchPendingMessages();
    analyser.addChangeListener (&counter);

    analyser.setFftSize (3000);
    analyser.dispatchPendingMessages();
    EXPECT_EQ (analyser.getFftSize(), 4096);
    EXPECT_EQ (counter.count, 1);

    // The size is already 4096, so no message may follow and the count stays at 1.
    analyser.setFftSize (4096);
    analyser.dispatchPendingMessages();
    EXPECT_EQ (analyser.getFftSize(), 4096);
    EXPECT_EQ (counter.count, 1);

    analyser.setFftSize (-5); // nonsense sizes fall back to the smallest
    EXPECT_EQ (analyser.getFftSize(), FFTProcessor::minimumSize);
    // The counter is destroyed before the analyser, so it has to be unregistered first.
    analyser.removeChangeListener (&counter);
}

TEST (FFTProcessor, PreparationPicksATenthOfASecond)
{
    // A tenth of a second is 4410 or 4800 samples; both lie above 4096 and round up to 8192.
    for (const double rate : { 44100.0, 48000.0 })
    {
        FFTProcessor analyser;
        prepareAnalyser (analyser, rate, 512);
        EXPECT_EQ (analyser.getFftSize(), 8192) << rate;
    }

    FFTProcessor analyser;
    prepareAnalyser (analyser, 48000.0, 512);
    analyser.setFftLengthMs (20.0f); // 960 samples
    EXPECT_EQ (analyser.getFftSize(), 1024);
}

TEST (FFTProcessor, SilenceClearsSignalPresentButStillReachesTheQueue)
{
    FFTProcessor analyser;
    prepareAnalyser (analyser, 48000.0, 256);
    juce::MidiBuffer midi;

    auto loud = makeSine (1000.0f, 48000.0, 256);
    analyser.processInternal (loud, midi);
    EXPECT_TRUE (analyser.isSignalPresent());

    juce::AudioBuffer<float> quiet (2, 256);
    quiet.clear();
    // One tiny sample on one channel: the peaks average to 2.5e-6, below the 1e-5 bound, though
    // the block is not pure zeros.
    quiet.setSample (0, 3, 5.0e-6f);
    analyser.processInternal (quiet, midi);
    EXPECT_FALSE (analyser.isSignalPresent());
    // Both blocks of 256 are counted, so the quiet one was queued too and a display can fall back
    // to silence.
    EXPECT_EQ (analyser.getNumReadySamples(), 512);
}

// Whether a signal is present is whether the channels' peaks, averaged,
// reach 1e-5: for a table of blocks (one sample early or late in the block,
// on either channel, on both at once, just under and at the bound, mono and
// stereo, NaN) the answer is that of the plain average of the peaks.
TEST (FFTProcessor, SignalPresentIsWhetherTheAveragedPeaksReachTheBound)
{
    struct Case
    {
        int channels, length;
        std::vector<std::tuple<int, int, float>> samples; // channel, index, value
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A lone 2.0e-5 in stereo averages to 1.0e-5 and reaches the bound, while 1.9e-5 gives 0.95e-5
    // and does not. In mono nothing is halved, so 1.0e-5 is enough. The pair 1.5e-5 and 0.5e-5
    // reaches it together although the second alone would not.
    const Case cases[] = { { 2, 256, {} },
                           { 2, 256, { { 0, 0, 2.0e-5f } } },
                           { 2, 256, { { 1, 3, -2.0e-5f } } },
                           { 2, 256, { { 0, 200, 1.9e-5f } } },
                           { 2, 256, { { 1, 255, 2.0e-5f } } },
                           { 2, 256, { { 0, 100, 1.5e-5f }, { 1, 7, 0.5e-5f } } },
                           { 2, 256, { { 0, 100, 1.0e-5f }, { 1, 170, 0.9e-5f } } },
                           { 2, 256, { { 0, 2, 1.9999e-5f } } },
                           { 1, 256, { { 0, 40, 1.0e-5f } } },
                           { 1, 256, { { 0, 40, 0.99e-5f } } },
                           { 2, 7, { { 1, 6, 3.0e-5f } } },
                           { 2, 8192, { { 0, 8000, -0.5f } } },
                           { 2, 256, { { 0, 1, nan }, { 1, 9, 1.0e-6f } } } };
    for (const auto& c : cases)
    {
        FFTProcessor analyser;
        // Prepared for 8192 samples, the longest block in the table.
        prepareAnalyser (analyser, 48000.0, 8192);
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> block (c.channels, c.length);
        block.clear();
        for (const auto& [channel, index, value] : c.samples)
            block.setSample (channel, index, value);
        // The expected level is worked out here from each channel's whole block, independently of
        // the analyser.
        float level = block.getMagnitude (0, 0, c.length);
        if (c.channels > 1)
            level = 0.5f * (level + block.getMagnitude (1, 0, c.length));
        // Start from the other answer, so that each block decides it.
        auto opposite = makeSine (1000.0f, 48000.0, 64);
        if (level >= 1.0e-5f)
            opposite.clear();
        analyser.processInternal (opposite, midi);
        analyser.processInternal (block, midi);
        EXPECT_EQ (analyser.isSignalPresent(), level >= 1.0e-5f)
            << c.channels << " channels of " << c.length << ", level " << level;
    }
}

TEST (FFTProcessor, OnlyTheNewestSamplesOfALongBlockAreQueued)
{
    FFTProcessor analyser;
    prepareAnalyser (analyser, 48000.0, 64);
    // Without this the prepared size of 8192 would stand, and all 5000 samples would fit in the
    // queue.
    analyser.setFftSize (1024);

    // Longer than the prepared block and the transform: pieces, newest N - 1.
    auto block = makeSine (500.0f, 48000.0, 5000);
    juce::MidiBuffer midi;
    analyser.processInternal (block, midi);
    EXPECT_EQ (analyser.getNumReadySamples(), 1023);
}

TEST (FFTProcessor, OppositeChannelsCancelInTheMonoMix)
{
    PreparedAnalyser prepared (1024);
    auto& analyser = prepared.analyser;

    // A constant +1 on one side and -1 on the other average to 0 at each sample.
    juce::AudioBuffer<float> block (2, 512);
    juce::FloatVectorOperations::fill (block.getWritePointer (0), 1.0f, 512);
    juce::FloatVectorOperations::fill (block.getWritePointer (1), -1.0f, 512);
    // Two blocks of 512 cover the 1024 samples of the transform.
    feed (analyser, block, 512);
    feed (analyser, block, 512);

    // The second argument asks for log10 values. They are not yet in decibels; a factor of 20 is
    // still missing.
    const auto points = analyser.getSpectrum (64, true);
    ASSERT_EQ (points.size(), 64);
    for (float p : points)
        EXPECT_FLOAT_EQ (p, -10.0f); // log10 of the 1e-10 floor: nothing but zeros
}

TEST (FFTProcessor, ASinePeaksAtItsFrequencysDisplayPoint)
{
    kova::test::SharedTiming timing (48000.0f);
    const int numPoints = 256;
    for (const float frequency : { 110.0f, 1000.0f, 5000.0f })
    {
        FFTProcessor analyser;
        prepareAnalyser (analyser, 48000.0, 512);
        // 16384 samples are twice the prepared size of 8192, so the window is full of the tone
        // when it is read.
        feed (analyser, makeSine (frequency, 48000.0, 16384), 512);

        const auto points = analyser.getSpectrum (numPoints, true);
        // Point j stands at the proportion j / numPoints of the skewed axis, so a frequency's
        // point is its proportion times numPoints. One point of slack is left because the bins are
        // about 5.9 Hz apart and need not fall on a point.
        const int expected = juce::roundToInt (spectrumFrequencyRange.convertTo0to1 (frequency) * numPoints);
        EXPECT_NEAR (indexOfLargest (points), expected, 1) << frequency;

        // No new audio: the same points come back without a transform.
        EXPECT_EQ (analyser.getSpectrum (numPoints, true), points);
    }
}

TEST (FFTProcessor, FewNewSamplesKeepThePreviousPoints)
{
    PreparedAnalyser prepared (4096);
    auto& analyser = prepared.analyser;
    feed (analyser, makeSine (1000.0f, 48000.0, 4096), 512);
    // This read also empties the queue, so the samples counted from here on are the new ones.
    const auto first = analyser.getSpectrum (128, true);

    // 512 new samples of a different tone: exactly N / 8, not enough.
    feed (analyser, makeSine (8000.0f, 48000.0, 512), 512);
    EXPECT_EQ (analyser.getSpectrum (128, true), first);

    // The first 512 samples were left in the queue, so now 1024 are waiting, more than N / 8. Had
    // the refused read drained them, this block would again bring just 512 and the points would
    // stay the same.
    feed (analyser, makeSine (8000.0f, 48000.0, 512), 512);
    EXPECT_NE (analyser.getSpectrum (128, true), first);
}

TEST (FFTProcessor, DisabledAnalyserIgnoresItsInput)
{
    PreparedAnalyser prepared (1024);
    auto& analyser = prepared.analyser;
    feed (analyser, makeSine (1000.0f, 48000.0, 1024), 512);
    // Reading here empties the queue, so the zero checked below means that nothing was added while
    // disabled.
    const auto before = analyser.getSpectrum (64, true);

    analyser.enabledParam.setPlainValue (0.0f);
    feed (analyser, makeSine (9000.0f, 48000.0, 4096), 512);
    EXPECT_EQ (analyser.getNumReadySamples(), 0);
    // With nothing new queued, the read returns the earlier points; the 9 kHz tone leaves no
    // trace.
    EXPECT_EQ (analyser.getSpectrum (64, true), before);
}

TEST (FFTProcessor, DifferenceSpectrumIsProcessedMinusReferenceInDb)
{
    kova::test::SharedTiming timing (48000.0f);
    const int numPoints = 128;
    const auto audio = makeSine (1000.0f, 48000.0, 8192);

    // Without a reference: 20 log10 of the processed magnitudes.
    FFTProcessor plain, difference;
    // Two analysers get the same audio because a read uses up the queue: each kind of spectrum
    // needs its own full one.
    for (auto* analyser : { &plain, &difference })
    {
        prepareAnalyser (*analyser, 48000.0, 512);
        analyser->setFftSize (4096);
        feed (*analyser, audio, 512);
    }
    // These are log10 magnitudes, so multiplying them by 20 gives the decibels the other analyser
    // should report.
    const auto magnitudes = plain.getSpectrum (numPoints, true);
    const auto db = difference.getDifferenceSpectrum (numPoints);
    ASSERT_EQ (db.size(), numPoints);
    for (int i = 0; i < numPoints; ++i)
        EXPECT_NEAR (db[i], 20.0f * magnitudes[i], 1.0e-3f) << i;

    // Processed at twice the reference: +6.02 dB wherever there is signal.
    PreparedAnalyser prepared (4096);
    auto& pair = prepared.analyser;
    juce::AudioBuffer<float> reference (2, 512), processed (2, 512);
    // Sixteen block pairs, twice the transform length, so both queues hold a full window.
    for (int start = 0; start < 8192; start += 512)
    {
        for (int c = 0; c < 2; ++c)
        {
            reference.copyFrom (c, 0, audio, c, start, 512);
            processed.copyFrom (c, 0, audio, c, start, 512);
        }
        processed.applyGain (2.0f);
        // Reference first, processed second. Swapped, the result would be about -6.02 dB.
        pair.pushBlockPair (reference, processed);
    }
    const auto gain = pair.getDifferenceSpectrum (numPoints);
    // The check is made at the tone's own point, where both spectra stand well above the floor.
    const int peak = juce::roundToInt (spectrumFrequencyRange.convertTo0to1 (1000.0f) * numPoints);
    EXPECT_NEAR (gain[peak], 20.0f * std::log10 (2.0f), 0.01f);
}

TEST (FFTProcessor, InverseTransformRestoresTheSamples)
{
    FFTProcessor analyser;
    analyser.setFftSize (256);
    // The spectrum takes two floats per sample, 512 for a transform of 256.
    std::vector<float> samples (256), spectrum (512), back (256);
    for (int i = 0; i < 256; ++i)
        samples[(size_t) i] = std::sin (0.3f * (float) i) + 0.25f * std::cos (1.7f * (float) i);

    // With false the samples go in unshaped, as the round trip needs. The inverse does its own
    // scaling, so the result is compared without a factor.
    analyser.computeWindowedFft (samples.data(), spectrum.data(), false);
    analyser.computeInverseFft (back.data(), spectrum.data());
    for (int i = 0; i < 256; ++i)
        EXPECT_NEAR (back[(size_t) i], samples[(size_t) i], 1.0e-4f);
}

TEST (FFTProcessor, AnalysisAllocatesNothingEvenWhenTheBarLengthChanges)
{
    PreparedAnalyser prepared (0, true);
    auto& analyser = prepared.analyser;
    auto& head = prepared.head;

    // The block and the MIDI buffer are built, and the first block processed, before counting
    // starts, so that their allocations stay out of the count.
    auto block = makeSine (440.0f, 48000.0, 512);
    juce::MidiBuffer midi;
    analyser.processInternal (block, midi); // first block: the ring takes one bar
    // Four beats at 120 bpm last two seconds, 96000 samples at 48 kHz.
    EXPECT_EQ (analyser.getBarRingLength(), 96000);

    {
        kova::test::ScopedAllocationCounter counter;
        for (int i = 0; i < 20; ++i)
        {
            // At 150 bpm a bar is 1.6 s, 76800 samples, and fits the 96000 in store. At 30 bpm it
            // is 8 s, 384000 samples, and does not; the audio path must then do without the ring
            // rather than allocate.
            head.bpm = i < 10 ? 150.0 : 30.0; // a shorter bar, then one longer than the storage
            head.moveTo ((juce::int64) i * 512);
            analyser.processInternal (block, midi);
        }
        analyser.pushBlockPair (block, block);
        EXPECT_EQ (counter.getAllocations(), 0u);
        EXPECT_EQ (counter.getDeallocations(), 0u);
    }
    // The eight-second bar waits for storage from another thread.
    EXPECT_EQ (analyser.getBarRingLength(), 0);

    // Getting the larger storage is a separate call, kept off the audio path because it may
    // allocate. The block that follows runs with the slow bar still set, and the ring then has its
    // full length.
    analyser.reserveBarRing();
    analyser.processInternal (block, midi);
    EXPECT_EQ (analyser.getBarRingLength(), 384000);
    EXPECT_GE (analyser.getBarRing().getNumSamples(), 384000);
}

TEST (FFTProcessor, BarRingFollowsThePlayHeadPosition)
{
    PreparedAnalyser prepared (0, true);
    auto& analyser = prepared.analyser;
    auto& head = prepared.head;

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> block (2, 100);
    for (int i = 0; i < 100; ++i)
    {
        // Sample i carries the value i on the left and -i on the right, so a value found in the
        // ring tells which sample and channel it came from.
        block.setSample (0, i, (float) i);
        block.setSample (1, i, (float) -i);
    }
    // The position modulo the 96000-sample bar is 95950. Samples 0 to 49 fill the end of the ring,
    // 50 to 99 wrap to slots 0 to 49, and the next write belongs at 50.
    head.moveTo (96000 * 3 + 95950); // 50 samples before a bar line
    analyser.processInternal (block, midi);

    const auto& ring = analyser.getBarRing();
    EXPECT_EQ (analyser.getBarRingWritePosition(), 50);
    EXPECT_EQ (ring.getSample (0, 95950), 0.0f);
    EXPECT_EQ (ring.getSample (0, 95999), 49.0f);
    EXPECT_EQ (ring.getSample (0, 0), 50.0f);
    EXPECT_EQ (ring.getSample (1, 49), -99.0f);

    // The request resets the write position at once but leaves the audio in place; the zeroing is
    // left to a later block.
    analyser.requestBarRingClear();
    EXPECT_EQ (analyser.getBarRingWritePosition(), 0);
    // With history off, the next block neither clears nor writes the ring, so slot 0 keeps its 50.
    analyser.setHistoryEnabled (false);
    analyser.processInternal (block, midi); // the clear waits for a history block
    EXPECT_EQ (ring.getSample (0, 0), 50.0f);
}

// The ring is taken zeroed, not cleared, when first sized: it must still
// start silent, a bar that changes length after writes clears what it
// covers, and a new prepare leaves no old audio (NaN included) behind.
TEST (FFTProcessor, TheBarRingHoldsNoOldAudio)
{
    PreparedAnalyser prepared (0, true);
    auto& analyser = prepared.analyser;
    auto& head = prepared.head;
    // The reference is kept across tempo changes and a new prepare, so it has to show the ring's
    // current contents throughout.
    const auto& ring = analyser.getBarRing();
    auto countWritten = [&ring]
    {
        int count = 0;
        // Size and channels are read afresh on each call. NaN compares unequal to 0, so NaN
        // samples count as written.
        for (int c = 0; c < ring.getNumChannels(); ++c)
            for (int i = 0; i < ring.getNumSamples(); ++i)
                count += ring.getSample (c, i) != 0.0f ? 1 : 0;
        return count;
    };
    // The ring has its full two-second size before any block is processed, so the zero count
    // covers real storage.
    ASSERT_EQ (ring.getNumSamples(), 96000);
    EXPECT_EQ (countWritten(), 0);

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> nanBlock (2, 512), oneBlock (2, 512);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
        {
            nanBlock.setSample (c, i, std::numeric_limits<float>::quiet_NaN());
            oneBlock.setSample (c, i, 1.0f);
        }

    // A whole two-second bar at 120 bpm.
    for (int b = 0; b * 512 < 96000; ++b)
    {
        // 188 blocks are needed, as 96000 / 512 is 187.5. The last one starts at 95744 and wraps
        // its second half over slots 0 to 255, which were already written, so the count is still
        // one per slot.
        head.moveTo ((juce::int64) b * 512);
        analyser.processInternal (nanBlock, midi);
    }
    EXPECT_EQ (countWritten(), 2 * 96000);

    // A shorter bar, then the longer one again: only the newest block is left.
    head.bpm = 150.0;
    // At 150 bpm the bar covers just 76800 slots, so NaN can remain beyond it. Going back to 96000
    // must clear those as well, along with the block written here at 0.
    head.moveTo (0);
    analyser.processInternal (oneBlock, midi);
    head.bpm = 120.0;
    head.moveTo (1024);
    analyser.processInternal (oneBlock, midi);
    // What is left is the block at 1024 to 1535 on both channels.
    EXPECT_EQ (countWritten(), 2 * 512);
    EXPECT_EQ (ring.getSample (0, 1024), 1.0f);
    EXPECT_EQ (ring.getSample (1, 1535), 1.0f);

    // Preparing with the same settings must still wipe the ring, even though its size need not
    // change.
    prepareAnalyser (analyser, 48000.0, 512);
    EXPECT_EQ (countWritten(), 0);
}

// Three threads share one analyser: one feeds audio, one reads spectra, and this one keeps
// changing the size. A read during a change must still return the requested number of points, with
// finite values.
TEST (FFTProcessor, SizeChangesNeverOverlapReadsOrTheAudioThread)
{
    kova::test::SharedTiming timing (48000.0f);
    FFTProcessor analyser;
    prepareAnalyser (analyser, 48000.0, 256);
    std::atomic<bool> stop { false };

    std::thread audio ([&]
    {
        // One block is made up front and reused, so the loop spends its time inside the analyser
        // and meets the size changes often.
        auto block = makeSine (1000.0f, 48000.0, 256);
        juce::MidiBuffer midi;
        while (! stop.load())
            analyser.processInternal (block, midi);
    });
    std::thread view ([&]
    {
        while (! stop.load())
        {
            const auto points = analyser.getSpectrum (100, true);
            EXPECT_EQ (points.size(), 100);
            for (float p : points)
                EXPECT_TRUE (std::isfinite (p));
        }
    });

    // Alternating between two sizes makes each call a real change; repeating one size would leave
    // nothing to resize.
    for (int i = 0; i < 200; ++i)
        analyser.setFftSize (i % 2 == 0 ? 512 : 4096);
    // Both threads use locals by reference, so they have to be stopped and joined before this
    // scope ends.
    stop.store (true);
    audio.join();
    view.join();
}

TEST (AnalysisQueueReader, GivesTheNewestSamplesOldestFirst)
{
    LockFreeQueue queue;
    queue.resize (64);
    AnalysisQueueReader reader (queue);
    std::vector<float> out (8);

    const float first[] = { 1, 2, 3 };
    queue.write (first, 3);
    // Just three samples have arrived for a window of eight, so the older five places read as
    // silence.
    reader.readLatest (out.data(), 8);
    EXPECT_EQ (out, (std::vector<float> { 0, 0, 0, 0, 0, 1, 2, 3 }));

    float many[12];
    for (int i = 0; i < 12; ++i)
        many[i] = (float) (10 + i);
    // Twelve samples for a window of eight: 10 to 13 are dropped and 14 to 21 remain. The skipped
    // ones leave the queue too, hence nothing is ready afterwards.
    queue.write (many, 12);
    reader.readLatest (out.data(), 8);
    EXPECT_EQ (out, (std::vector<float> { 14, 15, 16, 17, 18, 19, 20, 21 }));
    EXPECT_EQ (queue.getNumReady(), 0);

    // A new length starts over from silence.
    reader.readLatest (out.data(), 4);
    // Had the history survived the change of length, this would read 18 to 21. The comparison
    // stops at four because the rest of the vector still holds the previous read.
    EXPECT_EQ (std::vector<float> (out.begin(), out.begin() + 4), (std::vector<float> { 0, 0, 0, 0 }));
}

TEST (MapBinsToSkewedAxis, PointsBetweenBinsRepeatThePreviousPoint)
{
    // A coarse spectrum: 16 bins of 3 kHz, each with its own magnitude.
    const int size = 16;
    const float rate = 48000.0f;
    // Bins are stored as pairs of floats, real part then imaginary part, hence twice the size and
    // the even indices below.
    std::vector<float> spectrum (2 * size, 0.0f);
    for (int k = 0; k < size; ++k)
        spectrum[(size_t) (2 * k)] = (float) (k + 1);

    constexpr int n = 64;
    std::vector<float> points (n), phases (n);
    mapBinsToSkewedAxis (spectrum.data(), size, points.data(), n, rate, phases.data(), false);

    // Point j stands at j / n, the same rule that turns a frequency into a point elsewhere in
    // these tests.
    const auto frequency = [] (int j) { return (double) spectrumFrequencyRange.convertFrom0to1 ((float) j / (float) n); };
    int repeats = 0;
    for (int j = 1; j < n - 1; ++j)
    {
        // The first and last bins between the neighbouring points. Neighbours at 3.5 and 5 kHz
        // give ceil (1.17) = 2 and floor (1.67) = 1, so no bin lies between them and the point
        // must repeat. Neighbours at 2.9 and 3.1 kHz give 1 and 1, so bin 1 is used.
        const int k0 = (int) std::ceil (frequency (j - 1) / (rate / 2) * (size / 2));
        const int k1 = (int) std::floor (frequency (j + 1) / (rate / 2) * (size / 2));
        if (k1 < k0)
        {
            EXPECT_EQ (points[(size_t) j], points[(size_t) (j - 1)]) << j;
            ++repeats;
        }
    }
    // Makes sure the branch above was really taken; without it the loop could pass having compared
    // nothing.
    EXPECT_GT (repeats, 10);
    EXPECT_EQ (points[0], 0.0f); // no bin under the lowest point, nothing before it

    // A point on a bin's own frequency takes that bin at full weight.
    const int j3k = juce::roundToInt (spectrumFrequencyRange.convertTo0to1 (3000.0f) * n);
    EXPECT_GT (points[(size_t) j3k], 0.0f);
}

TEST (MapBinsToSkewedAxis, LogFloorAndBrokenBins)
{
    const int size = 1024;
    std::vector<float> spectrum (2 * size, 0.0f);
    // The real part of bin 100, at 4687.5 Hz, is broken amid zeros. It must count as silence: a
    // NaN that got through would spoil the points around it.
    spectrum[2 * 100] = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> points (32);
    // The phase output is optional, and null leaves it out.
    mapBinsToSkewedAxis (spectrum.data(), size, points.data(), 32, 48000.0f, nullptr, true);
    for (float p : points)
        EXPECT_EQ (p, -10.0f);
}

TEST (WriteRingWithRamp, CopiesWithOneRampAcrossTheWrap)
{
    struct Case { int position, length; };
    // In order: a write that wraps, one that fits, a start past the end (190 acts as 90), and a
    // source longer than the ring.
    for (const auto c : { Case { 90, 20 }, Case { 10, 20 }, Case { 190, 20 }, Case { 95, 250 } })
    {
        const int ringSize = 100;
        juce::AudioBuffer<float> ring (2, ringSize);
        // The marker -5 cannot come from the source, so untouched slots stand out.
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (ring.getWritePointer (ch), -5.0f, ringSize);
        juce::AudioBuffer<float> source (1, c.length);
        juce::FloatVectorOperations::fill (source.getWritePointer (0), 2.0f, c.length);

        writeRingWithRamp (ring, c.position, source, 0.0f, 1.0f);

        // Source sample i lands at (position + i) mod ring size with gain i / length.
        std::vector<float> expected ((size_t) ringSize, -5.0f);
        // When the source is longer than the ring, just its last ringSize samples survive. For
        // position 95 and length 250 the first is i = 150, which lands in slot 45 with gain 150 /
        // 250 = 0.6 and so value 1.2. The ramp still counts from the start of the source.
        for (int i = juce::jmax (0, c.length - ringSize); i < c.length; ++i)
            expected[(size_t) ((c.position + i) % ringSize)] = 2.0f * (float) i / (float) c.length;
        for (int i = 0; i < ringSize; ++i)
        {
            EXPECT_NEAR (ring.getSample (0, i), expected[(size_t) i], 1.0e-5f) << c.position << " " << i;
            EXPECT_EQ (ring.getSample (1, i), -5.0f); // a channel the source lacks is left alone
        }
    }
}

TEST (WriteRingWithRamp, EndOfRingWriteAtTheSplitContinuesTheRamp)
{
    juce::AudioBuffer<float> ring (1, 100), source (1, 20);
    ring.clear();
    juce::FloatVectorOperations::fill (source.getWritePointer (0), 1.0f, 20);
    // Ten samples fit before the end and ten wrap. The second part has to go on from gain 0.5, not
    // start again at 1.
    writeRingWithRamp (ring, 90, source, 1.0f, 0.0f);
    EXPECT_FLOAT_EQ (ring.getSample (0, 90), 1.0f);
    EXPECT_FLOAT_EQ (ring.getSample (0, 99), 1.0f - 9.0f / 20.0f);
    EXPECT_FLOAT_EQ (ring.getSample (0, 0), 1.0f - 10.0f / 20.0f); // gain at the split: g0 + (M - p)(g1 - g0) / s
    EXPECT_FLOAT_EQ (ring.getSample (0, 9), 1.0f - 19.0f / 20.0f);
    // The first slot after the write, still zero from the clear.
    EXPECT_FLOAT_EQ (ring.getSample (0, 10), 0.0f);
}

// With one gain across the block the ring takes each sample times that gain
// with the bits of the per-sample ramp formula: denormals flushed as the
// audio thread flushes them, NaN and infinity passed on, a -0 gain as the
// formula makes it (+0), across the wrap and for a block longer than the ring.
TEST (WriteRingWithRamp, AnEvenGainGivesTheRampFormulasBits)
{
    const juce::ScopedNoDenormals noDenormals;
    struct Case { int position, length; float gain; int ringLength; };
    // The last field is the ring length, where -1 means the whole buffer. With 64, the write at 60
    // must wrap after four samples and leave the slots from 64 on out of use.
    const Case cases[] { { 90, 20, 1.0f, -1 }, { 0, 37, 0.5f, -1 }, { 95, 250, 1.0f, -1 }, { 3, 20, -0.0f, -1 },
                         { 60, 33, 3.0f, 64 }, { 7, 5, 0.0f, -1 } };
    for (const auto& c : cases)
    {
        const int ringSize = 100;
        juce::AudioBuffer<float> ring (2, ringSize), source (2, c.length);
        ring.clear();
        // Seeded with the length, so each case gets the same samples on each run.
        juce::Random random (c.length);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < c.length; ++i)
                source.setSample (ch, i, random.nextFloat() - 0.5f);
        // The special values sit at the end of the source, where they survive even when a long
        // block loses its beginning.
        source.setSample (0, c.length - 1, 1.0e-40f);
        source.setSample (1, c.length - 1, -std::numeric_limits<float>::infinity());
        source.setSample (1, c.length - 2, std::numeric_limits<float>::quiet_NaN());
        source.setSample (0, c.length - 2, -0.0f);

        writeRingWithRamp (ring, c.position, source, c.gain, c.gain, c.ringLength);

        const int m = c.ringLength < 0 ? ringSize : c.ringLength;
        const int skip = juce::jmax (0, c.length - m);
        // The step is zero but stays in the formula, because adding it has an effect: a gain of -0
        // plus +0 becomes +0, which decides the sign of zero results.
        const float step = (c.gain - c.gain) / (float) c.length;
        int mismatches = 0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = skip; i < c.length; ++i)
            {
                const float expected = source.getSample (ch, i) * (c.gain + (float) i * step);
                const float got = ring.getSample (ch, (c.position + i) % m);
                // Comparing bytes tells +0 from -0, which == would treat as equal. NaN is matched
                // by kind alone, as its bits may differ.
                const bool same = std::isnan (expected) ? std::isnan (got) : std::memcmp (&expected, &got, sizeof (float)) == 0;
                mismatches += same ? 0 : 1;
            }
        EXPECT_EQ (mismatches, 0) << "position " << c.position << ", length " << c.length << ", gain " << c.gain;
    }
}
