#include "framework/LevelWindow.h"

#include <algorithm>
#include <cmath>

#if defined (__SSE2__) || defined (_M_X64)
 #include <xmmintrin.h>
 #include <emmintrin.h>
#endif

// No storage until a length is set: most windows are never read.
LevelWindow::LevelWindow() = default;

void LevelWindow::setLength (int lengthInSamples)
{
    if (lengthInSamples == length || lengthInSamples <= 0)
        return;

    length = lengthInSamples;
    writePosition = 0;
    sumOfSquares = 0.0;
    pushesSincePeak = 0;
    queueCurrent = true;
    peak = 0.0f;

    // Cleared once: a grown ring is made zeroed rather than copied, then zeroed.
    const auto size = std::max (samples.size(), (size_t) (2 * length));
    samples.assign (size, 0.0f);
    squares.assign (size, 0.0);
    peakQueue.resize (size);
    peakFront = peakBack = 0;
}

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
    queueCurrent = false;
}

void LevelWindow::storeBlock (const float* block, int count) noexcept
{
    const int size = (int) samples.size();
    const auto store = [this] (const float* from, int at, int n)
    {
        float* kept = samples.data() + at;
        double* to = squares.data() + at;
        int i = 0;
       #if defined (__SSE2__) || defined (_M_X64)
        // Four at a time: each square the product Walk::push forms.
        for (; i + 4 <= n; i += 4)
        {
            const __m128 x = _mm_loadu_ps (from + i);
            _mm_storeu_ps (kept + i, x);
            const __m128d low = _mm_cvtps_pd (x), high = _mm_cvtps_pd (_mm_movehl_ps (x, x));
            _mm_storeu_pd (to + i, _mm_mul_pd (low, low));
            _mm_storeu_pd (to + i + 2, _mm_mul_pd (high, high));
        }
       #endif
        for (; i < n; ++i)
        {
            kept[i] = from[i];
            to[i] = (double) from[i] * (double) from[i];
        }
    };
    const int first = std::min (count, size - writePosition);
    store (block, writePosition, first);
    if (count > first)
        store (block + first, 0, count - first);
}

void LevelWindow::pushBlock (const float* block, int count)
{
    if (length < 1 || count <= 0)
        return;
    auto walk = beginWalk();
    for (int i = 0; i < count; ++i)
        walk.push (block[i]);
    endWalk (walk.write, walk.sum, count);
}

void LevelWindow::pushBlocks (LevelWindow& first, const float* firstSamples,
                              LevelWindow& second, const float* secondSamples, int count)
{
    pushBlocks (first, firstSamples, second, secondSamples, count, [] (int) {});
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

void slewLimit (float* values, int count, float maxStep, float& state)
{
    for (int i = 0; i < count; ++i)
    {
        values[i] = std::clamp (values[i], state - maxStep, state + maxStep);
        state = values[i];
    }
}
