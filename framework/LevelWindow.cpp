/*
 * Stores samples in one ring and their squares in another, so that a push only has to correct a
 * running sum. The rings are at least twice as long as the window, and a sample stays in them for
 * a while after it has left it. getPeak picks its method by how much was pushed since the last
 * read: either a scan of the whole window or an update of a queue of candidate peaks. Nothing here
 * is atomic or locked, so pushes and reads must not overlap.
 */
#include "framework/LevelWindow.h"

#include <algorithm>
#include <cmath>

#if defined (__SSE2__) || defined (_M_X64)
 #include <xmmintrin.h>
 #include <emmintrin.h>
#endif

// No storage until a length is set: most windows are never read.
LevelWindow::LevelWindow() = default;

// The current length, or one of zero or less, leaves the window and its contents untouched.
void LevelWindow::setLength (int lengthInSamples)
{
    if (lengthInSamples == length || lengthInSamples <= 0)
        return;

    length = lengthInSamples;
    writePosition = 0;
    sumOfSquares = 0.0;
    pushesSincePeak = 0;
    // An empty queue counts as current here: the zeros in the window cannot exceed anything queued
    // later.
    queueCurrent = true;
    peak = 0.0f;

    // Cleared once: a grown ring is made zeroed rather than copied, then zeroed.
    const auto size = std::max (samples.size(), (size_t) (2 * length));
    // After a shorter length is set the rings keep their larger size, so wrapping has to go by
    // samples.size() and not by 2 * length.
    samples.assign (size, 0.0f);
    squares.assign (size, 0.0);
    // At most length indices are queued in at least twice that room, so equal ends mean empty and
    // never full.
    peakQueue.resize (size);
    peakFront = peakBack = 0;
}

// From front to back the queued indices run from old to new with falling magnitudes, so the front
// is the peak. If 0.5, 0.3, 0.2 are queued and 0.4 arrives, 0.5, 0.4 remain: the smaller, older
// two can never be the peak again. Indices must come in order without gaps, because only the one
// index leaving at each step is looked for at the front.
void LevelWindow::queueSample (int index)
{
    const int size = (int) samples.size();
    auto wrapBack = [size] (int i) { return i == 0 ? size - 1 : i - 1; };
    auto wrapForward = [size] (int i) { return i + 1 == size ? 0 : i + 1; };
    int leaving = index - length;
    if (leaving < 0)
        leaving += size;

    if (peakFront != peakBack && peakQueue[(size_t) peakFront] == leaving)
        peakFront = wrapForward (peakFront);

    const float magnitude = std::abs (samples[(size_t) index]);
    while (peakFront != peakBack
           && magnitude >= std::abs (samples[(size_t) peakQueue[(size_t) wrapBack (peakBack)]]))
        peakBack = wrapBack (peakBack);

    peakQueue[(size_t) peakBack] = index;
    peakBack = wrapForward (peakBack);
}

// The samples must already be stored. While it catches up, the queue still refers to samples up to
// length + count back; the doubled ring keeps those from being overwritten.
void LevelWindow::queueLatest (int count)
{
    const int size = (int) samples.size();
    int index = writePosition - count;
    if (index < 0)
        index += size;
    for (int i = 0; i < count; ++i)
    {
        queueSample (index);
        if (++index == size)
            index = 0;
    }
}

void LevelWindow::scanPeak()
{
    const int size = (int) samples.size();
    int start = writePosition - length;
    if (start < 0)
        start += size;
    // With length 4, a ring of 8 and writePosition 2, start is 6 and first is 2: slots 6 and 7 are
    // scanned, then 0 and 1.
    const int first = std::min (length, size - start);
    float largest = 0.0f;
    auto scan = [&largest] (const float* x, int count)
    {
        for (int i = 0; i < count; ++i)
        {
            const float magnitude = std::abs (x[i]);
            largest = magnitude > largest ? magnitude : largest;
        }
    };
    scan (samples.data() + start, first);
    scan (samples.data(), length - first);
    peak = largest;
    // The samples just scanned were not queued, so the next read through the queue has to rebuild
    // it.
    queueCurrent = false;
}

// Each square is subtracted before its slot can be overwritten, so the block may be longer than
// the window.
void LevelWindow::pushBlock (const float* block, int count)
{
    if (length < 1 || count <= 0)
        return;
    auto walk = beginWalk();
    for (int i = 0; i < count; ++i)
        walk.push (block[i]);
    endWalk (walk.write, walk.sum, count);
}

void LevelWindow::pushBlockSummed (const float* block, int count) noexcept
{
    // A block longer than the window would overwrite squares before they leave.
    if (length < 1 || count <= 0 || count > length)
    {
        pushBlock (block, count);
        return;
    }
    const int size = (int) samples.size();
    int leaving = writePosition - length;
    if (leaving < 0)
        leaving += size;
    float* kept = samples.data();
    double* square = squares.data();
    double gone = 0.0, added = 0.0;
    int i = 0;
   #if defined (__SSE2__) || defined (_M_X64)
    // Neither run wraps (the usual case): four at a time, each square the
    // product Walk::push forms, the sums in two pairs of lanes.
    if (leaving + count <= size && writePosition + count <= size)
    {
        float* to = kept + writePosition;
        double* toSquare = square + writePosition;
        // The run read and the run written lie at least length apart both ways round the ring, and
        // count is no more than length, so they never overlap.
        const double* from = square + leaving;
        __m128d addedLow = _mm_setzero_pd(), addedHigh = _mm_setzero_pd();
        __m128d goneLow = _mm_setzero_pd(), goneHigh = _mm_setzero_pd();
        for (; i + 4 <= count; i += 4)
        {
            const __m128 x = _mm_loadu_ps (block + i);
            _mm_storeu_ps (to + i, x);
            const __m128d low = _mm_cvtps_pd (x), high = _mm_cvtps_pd (_mm_movehl_ps (x, x));
            const __m128d lowSquare = _mm_mul_pd (low, low), highSquare = _mm_mul_pd (high, high);
            goneLow = _mm_add_pd (goneLow, _mm_loadu_pd (from + i));
            goneHigh = _mm_add_pd (goneHigh, _mm_loadu_pd (from + i + 2));
            _mm_storeu_pd (toSquare + i, lowSquare);
            _mm_storeu_pd (toSquare + i + 2, highSquare);
            addedLow = _mm_add_pd (addedLow, lowSquare);
            addedHigh = _mm_add_pd (addedHigh, highSquare);
        }
        const __m128d addedPair = _mm_add_pd (addedLow, addedHigh), gonePair = _mm_add_pd (goneLow, goneHigh);
        added = _mm_cvtsd_f64 (addedPair) + _mm_cvtsd_f64 (_mm_unpackhi_pd (addedPair, addedPair));
        gone = _mm_cvtsd_f64 (gonePair) + _mm_cvtsd_f64 (_mm_unpackhi_pd (gonePair, gonePair));
    }
   #endif
    // Finishes what the vector loop left, or does everything if it did not run: for a count of 10,
    // i is 8 and two samples remain.
    int write = writePosition + i, leave = leaving + i;
    if (write >= size)
        write -= size;
    if (leave >= size)
        leave -= size;
    for (; i < count; ++i)
    {
        gone += square[leave];
        const double x = (double) block[i];
        kept[write] = block[i];
        square[write] = x * x;
        added += x * x;
        if (++write == size)
            write = 0;
        if (++leave == size)
            leave = 0;
    }
    // Rounding could carry the sum slightly below zero, which the clamp prevents.
    sumOfSquares = std::max (0.0, sumOfSquares - gone + added);
    writePosition = write;
    pushesSincePeak += count;
}

float LevelWindow::getPeak()
{
    if (samples.empty() || length < 1)
        return 0.0f;
    if (pushesSincePeak == 0)
        return peak;

    // Scanning the window costs about an eighth of carrying the queue over
    // as many samples; the queue pays only for a long window read often.
    const int newSamples = std::min (pushesSincePeak, length);
    pushesSincePeak = 0;
    // At a length of 4800, 600 new samples cause a scan and 599 go through the queue.
    if (8 * newSamples >= length)
    {
        scanPeak();
        return peak;
    }
    if (! queueCurrent)
    {
        // Whatever the queue held has left the window or is queued again here.
        peakFront = peakBack = 0;
        queueLatest (length);
        queueCurrent = true;
    }
    else
    {
        queueLatest (newSamples);
    }
    peak = std::abs (samples[(size_t) peakQueue[(size_t) peakFront]]);
    return peak;
}

// maxStep must not be negative, or the bounds given to std::clamp would be reversed. From state 0
// with maxStep 0.25, the values 1, 1, 0.1 become 0.25, 0.5, 0.25.
void slewLimit (float* values, int count, float maxStep, float& state)
{
    for (int i = 0; i < count; ++i)
    {
        values[i] = std::clamp (values[i], state - maxStep, state + maxStep);
        state = values[i];
    }
}
