#include "framework/LevelWindow.h"

#include <algorithm>
#include <cmath>

// No storage until a length is set: most windows are never read.
LevelWindow::LevelWindow() = default;

void LevelWindow::setLength (int lengthInSamples)
{
    if (lengthInSamples == length || lengthInSamples <= 0)
        return;

    length = lengthInSamples;
    writePosition = 0;
    sumOfSquares = 0.0;
    rms = 0.0;
    peakIndex = 0;

    // Cleared once: a grown ring is made zeroed rather than copied, then zeroed.
    const auto size = std::max (samples.size(), (size_t) (2 * length));
    samples.assign (size, 0.0f);
    squares.assign (size, 0.0);
    peakQueue.resize (size);
    peakFront = peakBack = 0;
}

void LevelWindow::push (float x)
{
    const int size = (int) samples.size();
    int leaving = writePosition - length;
    if (leaving < 0)
        leaving += size;

    samples[(size_t) writePosition] = x;
    const double square = (double) x * (double) x;
    sumOfSquares = std::max (0.0, sumOfSquares - squares[(size_t) leaving] + square);
    squares[(size_t) writePosition] = square;

    auto wrapBack = [size] (int index) { return index == 0 ? size - 1 : index - 1; };
    auto wrapForward = [size] (int index) { return index + 1 == size ? 0 : index + 1; };

    if (peakFront != peakBack && peakQueue[(size_t) peakFront] == leaving)
        peakFront = wrapForward (peakFront);

    const float magnitude = std::abs (x);
    while (peakFront != peakBack
           && magnitude >= std::abs (samples[(size_t) peakQueue[(size_t) wrapBack (peakBack)]]))
        peakBack = wrapBack (peakBack);

    peakQueue[(size_t) peakBack] = writePosition;
    peakBack = wrapForward (peakBack);
    peakIndex = peakQueue[(size_t) peakFront];

    writePosition = wrapForward (writePosition);
}

void LevelWindow::updateRms()
{
    rms = std::sqrt (std::max (0.0, sumOfSquares) / (double) length);
}

void LevelWindow::pushSample (float sample)
{
    if (samples.empty() || length < 1)
        return;
    push (sample);
    updateRms();
}

void LevelWindow::pushBlock (const float* block, int count)
{
    if (samples.empty() || length < 1 || count <= 0)
        return;
    for (int i = 0; i < count; ++i)
        push (block[i]);
    updateRms();
}

float LevelWindow::getPeak() const
{
    if (peakIndex < 0 || peakIndex >= (int) samples.size())
        return 0.0f;
    return std::abs (samples[(size_t) peakIndex]);
}

void slewLimit (float* values, int count, float maxStep, float& state)
{
    for (int i = 0; i < count; ++i)
    {
        values[i] = std::clamp (values[i], state - maxStep, state + maxStep);
        state = values[i];
    }
}
