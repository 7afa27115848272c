#include "framework/FFTProcessor.h"

#include "services/KovaConstants.h"
#include "services/MySharedData.h"

#include <algorithm>
#include <cmath>

#if defined (__SSE2__)
 #include <xmmintrin.h>
#endif

FFTProcessor::FFTProcessor()
    : InternalPlugin (stereoInOut()),
      processedQueue (new LockFreeQueue()),
      referenceQueue (new LockFreeQueue()),
      processedReader (*processedQueue),
      referenceReader (*referenceQueue),
      viewHandle (std::make_shared<AnalyserHandle> (this))
{
    effectType = effectTypeNumber;
    setFftSize (2048);
    registerParameters();
}

FFTProcessor::~FFTProcessor()
{
    // Before anything a view's thread may be reading goes.
    viewHandle->detach();
    shutDown();
}

void FFTProcessor::prepareInternal (double processingRate, int processingBlockSize)
{
    // The channel layout stays the host's: a mono slot analyses mono.
    setRateAndBufferSizeDetails (processingRate, processingBlockSize);
    processorRate = processingRate > 0.0 ? processingRate : 44100.0;

    {
        // Everything the audio thread writes is sized here or by the size
        // change, never while it runs.
        const juce::ScopedLock sl (lock);
        const juce::SpinLock::ScopedLockType guard (audioGuard);
        monoBlock.setSize (1, 2 * juce::jmax (1, processingBlockSize));
        const int ringSamples = juce::jmax ((int) (2.0 * processorRate), samplesPerBar());
        // A new ring comes zeroed from the system, its pages untouched
        // until the history writes them; a kept one is cleared.
        if (barRing.getNumSamples() < ringSamples)
            barRing.setSize (2, ringSamples, false, true);
        else
            barRing.clear();
        barRingClear = true;
        barRingPristine = true;
        barLength.store ((int) (2.0 * processorRate));
        barWritePosition.store (0);
    }

    setFftSize ((int) (0.1 * processorRate));
}

void FFTProcessor::setFftSize (int size)
{
    const int n = juce::nextPowerOfTwo (juce::jlimit (minimumSize, maximumSize, size));

    const juce::ScopedLock sl (lock);
    if (n == fftSize.load())
        return;

    // Allocated before the audio thread is kept out, swapped in while it is.
    auto newEngine = FourierTransform::shared (juce::roundToInt (std::log2 ((double) n)));
    std::vector<float> newWork ((size_t) (2 * n), 0.0f), newSpectrum ((size_t) (2 * n), 0.0f);
    std::vector<float> newWindow ((size_t) n, 1.0f), newRead ((size_t) n, 0.0f);
    if (windowKind == hannWindow)
        for (int i = 0; i < n; ++i)
            newWindow[(size_t) i] = 0.5f * (1.0f - std::cos (juce::MathConstants<float>::twoPi * (float) i / (float) n));

    {
        const juce::SpinLock::ScopedLockType guard (audioGuard);
        std::swap (engine, newEngine);
        std::swap (workBuffer, newWork);
        std::swap (spectrum, newSpectrum);
        std::swap (window, newWindow);
        std::swap (readBlock, newRead);
        processedQueue->resize (2 * n);
        referenceQueue->resize (2 * n);
        fftSize.store (n);
    }

    displayPoints.clearQuick();
    displayPoints.insertMultiple (0, 0.0f, n);
    sendChangeMessage();
}

void FFTProcessor::setFftLengthMs (float milliseconds)
{
    setFftSize ((int) (milliseconds / 1000.0f * (float) processorRate));
}

int FFTProcessor::getNumReadySamples() const
{
    return processedQueue->getNumReady();
}

int FFTProcessor::samplesPerBar() const
{
    auto* head = getPlayHead();
    return MySharedData::computeSamplesPerBar (sharedData->getSampleRate(),
                                               head != nullptr ? head->getPosition() : sharedData->playHead.getPosition());
}

void FFTProcessor::queueMono (LockFreeQueue& queue, const juce::AudioBuffer<float>& block)
{
    const int n = block.getNumSamples();
    const int channels = block.getNumChannels();
    const int capacity = monoBlock.getNumSamples();
    if (n <= 0 || channels == 0 || capacity == 0)
        return;

    // Only the newest N - 1 samples can ever be read; a block longer than the
    // mono buffer is mixed in pieces, in order.
    const int wanted = juce::jmin (n, fftSize.load() - 1);
    if (block.hasBeenCleared())
    {
        // Silence: the mix is the zeros the mono buffer keeps between silent
        // blocks (cleared once, then flagged so).
        monoBlock.clear();
        for (int start = n - wanted; start < n; start += capacity)
            queue.write (monoBlock.getReadPointer (0), juce::jmin (capacity, n - start));
        return;
    }
    float* mono = monoBlock.getWritePointer (0);
    for (int start = n - wanted; start < n; start += capacity)
    {
        const int length = juce::jmin (capacity, n - start);
        const float* left = block.getReadPointer (0, start);
        const float* right = channels > 1 ? block.getReadPointer (1, start) : nullptr;
        // The same sum and halving per sample, four at a time: this runs on
        // every block, silent ones included.
        int i = 0;
       #if defined (__SSE2__)
        const auto half = _mm_set1_ps (0.5f);
        for (; i + 4 <= length; i += 4)
        {
            const auto r = right != nullptr ? _mm_loadu_ps (right + i) : _mm_setzero_ps();
            _mm_storeu_ps (mono + i, _mm_mul_ps (_mm_add_ps (_mm_loadu_ps (left + i), r), half));
        }
       #endif
        for (; i < length; ++i)
            mono[i] = (left[i] + (right != nullptr ? right[i] : 0.0f)) * 0.5f;
        queue.write (mono, length);
    }
}

void FFTProcessor::writeBarRing (const juce::AudioBuffer<float>& block)
{
    const int n = block.getNumSamples();
    auto* head = getPlayHead();
    const auto position = head != nullptr ? head->getPosition() : juce::Optional<juce::AudioPlayHead::PositionInfo>();
    const juce::int64 time = position.hasValue() ? position->getTimeInSamples().orFallback (0) : 0;

    if (barClearRequested.exchange (false))
    {
        if (! barRingClear)
        {
            barRing.clear (0, juce::jmin (barRing.getNumSamples(), juce::jmax (barLength.load(), 0)));
            barRingClear = true;
        }
        barWritePosition.store (0);
    }

    const int bar = samplesPerBar();
    if (bar != barLength.load())
    {
        if (bar <= 0 || bar > barRing.getNumSamples())
        {
            // A longer bar than the storage holds: the history's thread grows
            // it; the audio thread never allocates for a tempo change.
            wantedBarLength.store (bar);
            barLength.store (0);
            return;
        }
        // A ring not written since it was zeroed whole needs no clearing,
        // so the first bar does not touch pages the writes will anyway.
        if (! barRingPristine)
            barRing.clear (0, bar);
        barRingClear = true;
        barLength.store (bar);
    }

    const int start = (int) (((time % bar) + bar) % bar);
    writeRingWithRamp (barRing, start, block, 1.0f, 1.0f, bar);
    barRingClear = false;
    barRingPristine = false;
    barWritePosition.store ((int) (((juce::int64) start + n) % bar));
}

void FFTProcessor::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    if (enabledParam.getPlainValue() == 0.0f)
        return;

    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    if (n == 0 || channels == 0)
        return;

    // The level (the channels' peaks averaged) only answers whether it
    // reaches 1e-5: one sample of twice that on either channel settles it,
    // and a block of signal has one near its start.
    const auto reaches = [&buffer, n, channels]
    {
        if (buffer.hasBeenCleared())
            return false;
        for (int c = 0; c < juce::jmin (2, channels); ++c)
        {
            const float* x = buffer.getReadPointer (c);
            for (int i = 0; i < juce::jmin (n, 16); ++i)
                if (std::abs (x[i]) >= 2.0e-5f)
                    return true;
        }
        float level = buffer.getMagnitude (0, 0, n);
        if (channels > 1)
            level = 0.5f * (level + buffer.getMagnitude (1, 0, n));
        return level >= 1.0e-5f;
    };
    signalPresent.store (reaches());
    lastSignalTime.store (juce::Time::getMillisecondCounter());

    const juce::SpinLock::ScopedTryLockType guard (audioGuard);
    if (! guard.isLocked())
        return; // a size change is swapping the buffers: this block goes unseen

    queueMono (*processedQueue, buffer);
    if (historyEnabled.load())
        writeBarRing (buffer);
}

void FFTProcessor::pushBlockPair (const juce::AudioBuffer<float>& reference, const juce::AudioBuffer<float>& processed)
{
    signalPresent.store (true);
    {
        const juce::SpinLock::ScopedTryLockType guard (audioGuard);
        if (! guard.isLocked())
            return;
        queueMono (*referenceQueue, reference);
        queueMono (*processedQueue, processed);
    }
    lastSignalTime.store (juce::Time::getMillisecondCounter());
}

void FFTProcessor::requestBarRingClear()
{
    barWritePosition.store (0);
    barClearRequested.store (true);
}

void FFTProcessor::reserveBarRing()
{
    const int wanted = wantedBarLength.load();
    if (wanted <= barRing.getNumSamples())
        return;

    juce::AudioBuffer<float> grown (2, wanted);
    grown.clear();
    {
        const juce::ScopedLock sl (lock);
        const juce::SpinLock::ScopedLockType guard (audioGuard);
        std::swap (barRing, grown);
        barRingClear = true;
        barRingPristine = true;
    }
    // The old storage is released here, off the audio thread.
}

void FFTProcessor::computeWindowedFft (const float* source, float* destination, bool applyWindow)
{
    const int n = fftSize.load();
    std::copy (source, source + n, workBuffer.begin());
    std::fill (workBuffer.begin() + n, workBuffer.end(), 0.0f);
    if (applyWindow)
        juce::FloatVectorOperations::multiply (workBuffer.data(), window.data(), n);
    engine->performRealForward (workBuffer.data(), true);
    std::copy (workBuffer.begin(), workBuffer.end(), destination);
}

void FFTProcessor::computeWindowedSpectrum (const float* source, float* destination) const
{
    // The window's product written straight where the transform runs: the
    // same products and the same transform as computeWindowedFft, without
    // its copies or the mirrored half nobody here reads.
    const int n = fftSize.load();
    juce::FloatVectorOperations::multiply (destination, source, window.data(), n);
    engine->performRealForward (destination, false);
}

void FFTProcessor::computeInverseInPlace (float* data) const
{
    engine->performRealInverse (data);
}

void FFTProcessor::computeInverseFft (float* destination, const float* complexFrame)
{
    const int n = fftSize.load();
    std::copy (complexFrame, complexFrame + 2 * n, workBuffer.begin());
    engine->performRealInverse (workBuffer.data());
    std::copy (workBuffer.begin(), workBuffer.begin() + n, destination);
}

bool FFTProcessor::readQueue (AnalysisQueueReader& reader, LockFreeQueue& queue, juce::Array<float>& points,
                              int numPoints, bool logarithmic)
{
    const int n = fftSize.load();
    if (points.size() != numPoints)
    {
        points.clearQuick();
        points.insertMultiple (0, 0.0f, numPoints);
    }
    if (queue.getNumReady() <= n / 8)
        return false;

    reader.readLatest (readBlock.data(), n);
    computeWindowedSpectrum (readBlock.data(), spectrum.data());
    const float rate = sharedData->getSampleRate();
    if (! axisMap.matches (n, numPoints, rate))
        axisMap.prepare (n, numPoints, rate);
    axisMap.apply (spectrum.data(), points.getRawDataPointer(), nullptr, logarithmic);
    return true;
}

juce::Array<float> FFTProcessor::getSpectrum (int numPoints, bool logarithmic)
{
    numPoints = juce::jmax (0, numPoints);
    const juce::ScopedLock sl (lock);
    readQueue (processedReader, *processedQueue, displayPoints, numPoints, logarithmic);
    return displayPoints;
}

juce::Array<float> FFTProcessor::getDifferenceSpectrum (int numPoints)
{
    numPoints = juce::jmax (0, numPoints);
    const juce::ScopedLock sl (lock);
    readQueue (processedReader, *processedQueue, secondDisplay, numPoints, true);
    if (! readQueue (referenceReader, *referenceQueue, displayPoints, numPoints, true))
        std::fill (displayPoints.begin(), displayPoints.end(), 0.0f);

    for (int i = 0; i < numPoints; ++i)
        displayPoints.set (i, (secondDisplay[i] - displayPoints[i]) * 20.0f);
    return displayPoints;
}

void mapBinsToSkewedAxis (const float* spectrum, int fftSize, float* destination, int numPoints,
                          float sampleRate, float* phaseOutput, bool logarithmic)
{
    if (spectrum == nullptr || destination == nullptr || numPoints <= 0 || fftSize < 2)
        return;
    SkewedAxisMap map;
    map.prepare (fftSize, numPoints, sampleRate);
    map.apply (spectrum, destination, phaseOutput, logarithmic);
}

void writeRingWithRamp (juce::AudioBuffer<float>& ring, int position, const juce::AudioBuffer<float>& source,
                        float startGain, float endGain, int ringLength)
{
    const int m = ringLength < 0 ? ring.getNumSamples() : juce::jmin (ringLength, ring.getNumSamples());
    const int s = source.getNumSamples();
    if (m <= 0 || s <= 0)
        return;

    position = ((position % m) + m) % m;
    // A block longer than the ring: only its newest m samples survive anyway.
    const int skip = juce::jmax (0, s - m);
    position = (position + skip) % m;

    const float step = (endGain - startGain) / (float) s;
    const int count = s - skip;
    const int first = juce::jmin (m - position, count);
    const int channels = juce::jmin (ring.getNumChannels(), source.getNumChannels());
    if (startGain == endGain && std::isfinite (startGain))
    {
        // No ramp: every sample's gain is startGain + k * 0, the same one
        // value, so one multiply per sample gives the same bits, four at a time.
        const float gain = startGain + 0.0f;
        for (int c = 0; c < channels; ++c)
        {
            const float* in = source.getReadPointer (c, skip);
            float* out = ring.getWritePointer (c);
            juce::FloatVectorOperations::copyWithMultiply (out + position, in, gain, first);
            juce::FloatVectorOperations::copyWithMultiply (out, in + first, gain, count - first);
        }
        return;
    }
    for (int c = 0; c < channels; ++c)
    {
        const float* in = source.getReadPointer (c, skip);
        float* out = ring.getWritePointer (c);
        for (int i = 0; i < first; ++i)
            out[position + i] = in[i] * (startGain + (float) (skip + i) * step);
        for (int i = first; i < count; ++i)
            out[i - first] = in[i] * (startGain + (float) (skip + i) * step);
    }
}
