#include "editors/SynthOscScope.h"

#include "synth/KovaAP.h"

#include <cmath>

SynthOscScope::SynthOscScope (KovaAP& processorToShow)
    : processor (processorToShow), queue (&processorToShow.getOscilloscopeQueue())
{
    for (auto& image : images)
        image = createUnbackedImage (juce::Image::ARGB, 200, 50, true);
    ring.insertMultiple (0, 0.0f, 200);
    setOpaque (false);
}

// The audio thread keeps writing into the synth's queue, so the scope never
// resizes it (that would free the buffer under the writer): the queue's own
// capacity (over half a second) holds far more than one frame brings, and a
// wider scope only keeps a longer ring here.
void SynthOscScope::resized()
{
    const int w = getWidth(), h = getHeight();
    if (w < 60 || h < 20)
        return;
    for (auto& image : images)
        image = image.rescaled (w, h);
    ring.clearQuick();
    ring.insertMultiple (0, 0.0f, (int) (w * 0.5));
    writeIndex = 0;
    silentFrames = 0;
}

juce::Array<float> SynthOscScope::getTrace() const
{
    juce::Array<float> trace;
    const int n = ring.size();
    trace.ensureStorageAllocated (n);
    for (int i = 0; i < n; ++i)
        trace.add (ring[(n + writeIndex - 1 - i) % n]);
    return trace;
}

bool SynthOscScope::takeSamples()
{
    const int n = ring.size();
    if (queue == nullptr || n == 0 || queue->getNumReady() <= 10)
        return false;

    writeIndex = (writeIndex + queue->readIntoRing (ring, writeIndex)) % n;

    bool silent = true;
    for (float v : ring)
        silent = silent && v == 0.0f;
    silentFrames = silent ? juce::jmin (silentFrames + 1, settledFrames + 1) : 0;
    return silentFrames <= settledFrames;
}

bool SynthOscScope::hasNewContent()
{
    tracePending = takeSamples() || tracePending;
    return tracePending;
}

bool SynthOscScope::advanceFrame()
{
    const bool draw = takeSamples() || tracePending;
    tracePending = false;
    if (draw)
        drawTrace();
    return draw;
}

void SynthOscScope::drawTrace()
{
    const int n = ring.size();

    // The newest sample at x 0, going back in time to the right.
    juce::Path path;
    float peak = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        float v = ring.getUnchecked ((n + writeIndex - 1 - i) % n);
        v = std::isfinite (v) ? juce::jlimit (-4.0f, 4.0f, v) : 0.0f;
        peak = juce::jmax (peak, v);
        if (i == 0)
            path.startNewSubPath (0.0f, v);
        else
            path.lineTo ((float) i, v);
    }
    path.startNewSubPath (0.0f, 0.1f);
    path.startNewSubPath (0.0f, -0.1f);

    if (path.isEmpty() || ! (path.getBounds().getHeight() > 0.01f))
        return;

    auto& target = images[lastDrawn ? 0 : 1];
    const auto& previous = images[lastDrawn ? 1 : 0];
    const int w = target.getWidth(), h = target.getHeight();
    path.applyTransform (path.getTransformToScaleToFit (0.0f, 0.4f * (float) h, (float) w, 0.2f * (float) h, false));

    target.moveImageSection (0, 1, 0, 0, w, h - 1);
    juce::Graphics g (target);
    g.drawImageTransformed (previous, juce::AffineTransform::scale (1.1f, 1.1f, (float) (w / 2), (float) (h / 2 - 3)));
    g.fillAll (findColour (10034).withAlpha (0.1f));

    const float loudness = juce::jlimit (0.0f, 1.0f, peak);
    const auto k = findColour (10006).withRotatedHue (loudness * 0.4f).withSaturation (loudness * 0.7f + 0.3f).withAlpha (0.7f);
    juce::ColourGradient gradient (k, 0.0f, (float) (h / 2 - 25), k.withRotatedHue (0.1f), 0.0f, (float) (h / 2 + 25), false);
    gradient.addColour (0.5, k.withMultipliedBrightness (0.25f).withRotatedHue (0.07f));
    g.setGradientFill (gradient);
    g.strokePath (path, juce::PathStrokeType (1.4f));

    lastDrawn = ! lastDrawn;
}

void SynthOscScope::paint (juce::Graphics& g)
{
    updateColours();
    if (isNewFrame())
        advanceFrame();
    // Every paint shows the picture, also one the frame gate turned away:
    // the scope lies behind the whole editor, and any panel repainting over
    // it would otherwise uncover an empty hole. Shown 1:1 inside a 1-pixel
    // margin: resampling the whole editor's area each frame would cost more
    // than drawing the trace.
    g.reduceClipRegion (getLocalBounds().reduced (1));
    g.drawImageAt (getLastImage(), 1, 1);
}
