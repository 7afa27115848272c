/*
 * Each paint drains the queue into a ring of samples, scales the trace to the image and strokes it
 * into one of two images over a faded copy of the other. The two images then swap roles, so the
 * fade builds up from paint to paint. Painting therefore changes state: the ring, its write index
 * and the image index all move on.
 */
#include "effects/time/OscScope.h"

#include "framework/InternalPlugin.h"
#include "ui/GraphBackground.h"

#include <cmath>

OscScope::OscScope (InternalPlugin* owner)
    : processor (owner),
      queue (owner != nullptr ? owner->outNode.getScopeQueue (0) : nullptr)
{
    for (auto& image : images)
        image = createUnbackedImage (juce::Image::ARGB, 500, 100, true);
    points.insertMultiple (0, 0.0f, numPoints);
}

void OscScope::resized()
{
    const int W = getWidth(), H = getHeight();
    // Below 50 pixels either way the old ring and images stay, so neither is ever sized to
    // nothing.
    if (W < 50 || H < 50)
        return;
    numPoints = juce::jmin (W / 2, 1024);
    points.resize (numPoints);
    // The ring may just have shrunk; the index must stay inside it.
    writeIndex %= numPoints;
    for (auto& image : images)
        image = image.rescaled (W, H);
}

juce::Array<float> OscScope::getTrace() const
{
    juce::Array<float> trace;
    trace.ensureStorageAllocated (numPoints);
    // The next slot to be overwritten holds the oldest sample, so reading starts there and wraps.
    for (int i = 0; i < numPoints; ++i)
        trace.add (points[(i + writeIndex) % numPoints]);
    return trace;
}

void OscScope::paint (juce::Graphics& g)
{
    updateColours();
    g.fillAll (findColour (10034));
    if (processor == nullptr || queue == nullptr)
        return;

    if (queue->getNumReady() > 0)
        writeIndex = (writeIndex + queue->readIntoRing (points, writeIndex)) % numPoints;

    float highest = 0.0f, lowest = 0.0f;
    for (float v : points)
    {
        highest = juce::jmax (highest, v);
        lowest = juce::jmin (lowest, v);
    }
    // The floor keeps quiet signals small: a peak of 0.05 reaches only a quarter of the
    // half-height.
    const float peak = juce::jmax (highest, -lowest, 0.2f);

    // The two empty sub-paths fix the vertical extent; the trace runs oldest
    // sample first.
    juce::Path path;
    path.startNewSubPath (0.0f, peak);
    path.startNewSubPath (0.0f, -peak);
    path.startNewSubPath (0.0f, points[writeIndex]);
    for (int i = 1; i < numPoints; ++i)
        path.lineTo ((float) i, points[(i + writeIndex) % numPoints]);

    const auto extent = path.getBounds();
    // Written as a negated test so that a NaN height also returns, before either image is touched.
    if (path.isEmpty() || ! (extent.getHeight() >= 0.01f))
        return;

    auto& previous = images[(size_t) current];
    auto& next = images[(size_t) (1 - current)];
    const float w = (float) next.getWidth(), h = (float) next.getHeight();
    // Stretches both axes independently: the trace spans the full width, and -peak to peak fills
    // the middle 90 % of the height.
    path.applyTransform (path.getTransformToScaleToFit (0.0f, 0.05f * h, w, 0.9f * h, false));

    // Older traces are faded again on each paint: after ten, about 35 % of their alpha is left
    // (0.9^10).
    previous.multiplyAllAlphas (0.9f);
    next.clear (next.getBounds());

    // A peak of 1 gives 0.5; peaks up to 0.4 share the lower limit, and 2 or more reaches full
    // effect.
    const float loudness = juce::jlimit (0.2f, 1.0f, peak * 0.5f);
    const auto inner = findColour (10006).withRotatedHue (0.2f * loudness)
                                         .withBrightness (0.5f + 0.5f * loudness)
                                         .withSaturation (0.4f + 0.6f * loudness);
    const auto outer = findColour (10000).withAlpha (0.0f).withSaturation (0.1f + 0.9f * loudness);
    {
        juce::Graphics q (next);
        q.drawImageAt (previous, 0, 0);
        q.setGradientFill (juce::ColourGradient (inner, w * 0.5f, h * 0.5f, outer, 0.0f, h * 0.5f, true));
        q.strokePath (path, juce::PathStrokeType (1.1f));
    }

    g.drawImageAt (next, 0, 0);
    current = 1 - current;
    paintGraphBackground (g, *this);
}
