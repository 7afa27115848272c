#include "framework/FFT_History.h"

#include "framework/FFTProcessor.h"
#include "services/MySharedData.h"

#include <algorithm>
#include <cmath>

FFT_History::FFT_History (FFTProcessor& sourceAnalyser, juce::AudioPlayHead* playHeadToFollow)
    : juce::Thread ("Frame Allocator"),
      sharedData (getSharedData()),
      source (sourceAnalyser),
      cepstrumWork ((size_t) FftFrame::workSize, 0.0f)
{
    setPlayHead (playHeadToFollow);
    cepstrumAnalyser = std::make_unique<FFTProcessor>();
    cepstrumAnalyser->setFftSize (FftFrame::cepstrumSize);
    frameSize.store (source.getFftSize());
    reallocate();
    source.addChangeListener (this);
}

FFT_History::~FFT_History()
{
    // The worker answers a stop between frames, so waiting for it is short;
    // a timed-out stop would leave it running on (or killed inside) the
    // members this destructor is about to free.
    stopThread (-1);
    source.removeChangeListener (this);
}

void FFT_History::setPlayHead (juce::AudioPlayHead* playHeadToFollow)
{
    playHead.store (playHeadToFollow != nullptr ? playHeadToFollow : &sharedData->playHead);
}

void FFT_History::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // The worker reallocates at its next pass. It is not stopped for that: a
    // stop that times out kills the thread, and a killed JUCE thread takes
    // the whole process down. A message that changed nothing builds nothing.
    const int n = source.getFftSize();
    if (n != frameSize.load() || reallocationRequested.load() || getNumFrames() != framesPerBar)
    {
        frameSize.store (n);
        reallocationRequested.store (true);
    }
    startThread();
}

void FFT_History::run()
{
    while (! threadShouldExit())
    {
        computeReadyFrames();
        wait (2);
    }
}

int FFT_History::getNumFrames() const
{
    const juce::ScopedLock pl (poolLock);
    return pool.size();
}

bool FFT_History::copyFrame (int index, FftFrame& destination) const
{
    const juce::ScopedLock pl (poolLock);
    if (! juce::isPositiveAndBelow (index, pool.size()))
        return false;
    destination = *pool.getUnchecked (index);
    return true;
}

void FFT_History::reallocate()
{
    // Everything is built first, outside the locks and a frame at a time, so
    // a stop request is answered between frames and readers and the
    // analyser's views are held up only for the swap. An interrupted
    // reallocation stays requested.
    const int n = source.getFftSize();
    juce::OwnedArray<FftFrame> frames;
    for (int i = 0; i < framesPerBar; ++i)
    {
        if (threadShouldExit())
            return;
        frames.add (new FftFrame (n));
    }

    auto newEngine = std::make_unique<FourierTransform> (juce::roundToInt (std::log2 ((double) n)));
    std::vector<float> newWork ((size_t) (2 * n), 0.0f), newMagnitudes ((size_t) n, 0.0f), newWindow ((size_t) n, 1.0f);
    if (source.getWindowKind() == FFTProcessor::hannWindow)
        for (int i = 0; i < n; ++i)
            newWindow[(size_t) i] = 0.5f * (1.0f - std::cos (juce::MathConstants<float>::twoPi * (float) i / (float) n));

    {
        const juce::ScopedLock sl (source.getLock());
        if (source.getFftSize() != n)
            return; // changed meanwhile: the next pass builds the new size
        const juce::ScopedLock pl (poolLock);
        pool.swapWith (frames);
        frameSize.store (n);
        std::swap (engine, newEngine);
        std::swap (work, newWork);
        std::swap (magnitudes, newMagnitudes);
        std::swap (window, newWindow);
        reallocationRequested.store (false);
    }
    // The old frames go here, outside the locks.
}

void FFT_History::computeReadyFrames()
{
    if (reallocationRequested.load())
        reallocate();
    if (threadShouldExit())
        return;
    source.reserveBarRing();

    const auto position = playHead.load()->getPosition();
    if (! position.hasValue() || ! position->getIsPlaying())
    {
        currentIndex.store (0);
        const auto frames = framePosition.load();
        framePosition.store ((frames + framesPerBar - 1) / framesPerBar * framesPerBar);
        source.requestBarRingClear();
        return;
    }

    float barFraction = 0.0f;
    const auto bpm = position->getBpm();
    if (! (bpm.hasValue() && *bpm == 0.0))
    {
        const int numerator = position->getTimeSignature().hasValue()
                                  ? juce::jlimit (2, 20, position->getTimeSignature()->numerator) : 4;
        barFraction = (float) (std::fmod (position->getPpqPosition().orFallback (0.0), (double) numerator) / numerator);
        if (barFraction < 0.0f || barFraction >= 1.0f)
            barFraction = 0.0f;
    }
    const int target = juce::jlimit (0, framesPerBar - 1, (int) (barFraction * (float) framesPerBar));

    const int samplesPerBar = MySharedData::computeSamplesPerBar (sharedData->getSampleRate(), position);
    const int hop = samplesPerBar / framesPerBar;
    const int n = frameSize.load();

    for (int index = currentIndex.load(); index != target; index = (index + 1) % framesPerBar)
    {
        if (threadShouldExit())
            return;

        const int ringLength = source.getBarRingLength();
        const int start = (int) ((juce::int64) index * samplesPerBar / framesPerBar);
        if (ringLength <= 0 || start >= ringLength)
            return;

        // Complete when the writer is past the frame's end, or has wrapped
        // behind its start (and, for a frame that wraps, past its end again).
        const int end = start + n;
        const int written = source.getBarRingWritePosition();
        const bool complete = end <= ringLength ? (written >= end || written < start)
                                                : (written < start && written >= end % ringLength);
        if (! complete)
            return;

        computeFrame (index, start, ringLength, hop);
        currentIndex.store ((index + 1) % framesPerBar);
        framePosition.fetch_add (1);
    }
}

void FFT_History::computeSpectrumStatistics (FftFrame& frame)
{
    const int n = frame.getSize();
    for (int k = 0; k < n; ++k)
        magnitudes[(size_t) k] = frame.bins[(size_t) k].magnitude;

    FrameStatistics full;
    computeSpectralStatistics (magnitudes.data(), n / 2, full);
    auto& record = frame.spectrumStatistics;
    record.reset();
    for (const int item : { FrameStatistics::sum, FrameStatistics::largest, FrameStatistics::largestIndex,
                            FrameStatistics::rootEnergy, FrameStatistics::energy, FrameStatistics::variance,
                            FrameStatistics::deviation })
        record[item] = full[item];

    // Where the running magnitude sum first reaches a quarter, half, three
    // quarters and all of the root energy.
    const double total = full[FrameStatistics::rootEnergy];
    std::array<int, 4> marks {};
    double running = 0.0;
    for (int k = 0; k < n; ++k)
    {
        running += magnitudes[(size_t) k];
        for (size_t m = 0; m < marks.size(); ++m)
            if (marks[m] == 0 && running >= total * (double) (m + 1) / 4.0)
            {
                marks[m] = k;
                break;
            }
    }
    record[FrameStatistics::centroid] = (float) marks[1];
    record[FrameStatistics::spread] = (float) marks[3] / 4.0f;
}

void FFT_History::computeFrame (int index, int start, int ringLength, int hop)
{
    const int n = frameSize.load();
    if (n != source.getFftSize() || n != (int) window.size())
        return;

    {
        // The ring's storage only changes under the analyser's lock. Taken
        // before, never inside, the pool lock (reallocation takes both in
        // that order).
        const juce::ScopedLock sl (source.getLock());
        const auto& ring = source.getBarRing();
        if (ringLength <= 0 || ring.getNumSamples() < ringLength || ring.getNumChannels() == 0)
            return;
        const float* left = ring.getReadPointer (0);
        const float* right = ring.getReadPointer (juce::jmin (1, ring.getNumChannels() - 1));
        for (int i = 0; i < n; ++i)
        {
            const int at = (int) (((juce::int64) start + i) % ringLength);
            work[(size_t) i] = 0.5f * (left[at] + right[at]);
        }
    }

    const juce::ScopedLock pl (poolLock);
    if (! juce::isPositiveAndBelow (index, pool.size()))
        return;

    auto& frame = *pool.getUnchecked (index);
    const auto& previous = *pool.getUnchecked ((index + framesPerBar - 1) % framesPerBar);
    if (frame.getSize() != n || previous.getSize() != n)
        return;

    frame.reset();
    std::copy (work.begin(), work.begin() + n, frame.samples.begin());
    frame.position = (float) start / (float) ringLength;
    frame.width = (float) n / (float) ringLength;

    std::fill (work.begin() + n, work.end(), 0.0f);
    juce::FloatVectorOperations::multiply (work.data(), window.data(), n);
    engine->performRealForward (work.data(), true);
    std::copy (work.begin(), work.end(), frame.spectrum.begin());

    for (int k = 0; k < n; ++k)
    {
        const float re = frame.spectrum[(size_t) (2 * k)], im = frame.spectrum[(size_t) (2 * k + 1)];
        frame.bins[(size_t) k].magnitude = std::sqrt (re * re + im * im);
        frame.bins[(size_t) k].phase = std::atan2 (im, re);
    }
    computeSpectrumStatistics (frame);

    constexpr double twoPi = juce::MathConstants<double>::twoPi;
    for (int k = 0; k < n / 2; ++k)
    {
        auto& bin = frame.bins[(size_t) k];
        const auto& before = previous.bins[(size_t) k];
        bin.magnitudeChange = bin.magnitude - before.magnitude;
        frame.flux[(size_t) k] = bin.magnitudeChange;
        bin.phaseAdvance = (float) std::fmod ((double) bin.phase - before.phase + twoPi, twoPi);
        const double expected = std::fmod ((double) k / n * twoPi * hop, twoPi);
        bin.phaseDeviation = (float) ((expected - bin.phaseAdvance) / juce::MathConstants<double>::pi);
    }
    computeSpectralStatistics (frame.flux.data(), n / 2, frame.fluxStatistics);

    const float rate = sharedData->getSampleRate();
    if (! melMap.matches (n, FftFrame::numMelPoints, rate))
        melMap.prepare (n, FftFrame::numMelPoints, rate);
    melMap.apply (frame.spectrum.data(), frame.mel.data(), frame.melPhases.data(), true);
    computeSpectralStatistics (frame.mel.data(), FftFrame::numMelPoints, frame.melStatistics);

    for (size_t i = 0; i < frame.melChange.size(); ++i)
        frame.melChange[i] = frame.mel[i] - previous.mel[i];
    computeSpectralStatistics (frame.melChange.data(), FftFrame::numMelPoints, frame.melChangeStatistics);

    computeFrameFeatures (frame, *cepstrumAnalyser, frame.mel.data(), cepstrumWork.data());
    frame.empty = false;
}
