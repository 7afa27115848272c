#include "editors/SynthOscScope.h"

#include "synth/KovaAP.h"

#include <cmath>
#include <cstring>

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
    const int imageWidth = (w + traceDivisor - 1) / traceDivisor, imageHeight = (h + traceDivisor - 1) / traceDivisor;
    for (auto& image : images)
        image = image.rescaled (imageWidth, imageHeight);
    ring.clearQuick();
    ring.insertMultiple (0, 0.0f, (int) (w * 0.5));
    writeIndex = 0;
    silentFrames = 0;
    showPicture();
}

void SynthOscScope::showPicture()
{
    const auto& picture = images[lastDrawn ? 1 : 0];
    const int w = juce::jmax (1, getWidth()), h = juce::jmax (1, getHeight());
    if (shown.getWidth() != w || shown.getHeight() != h)
        shown = createUnbackedImage (juce::Image::ARGB, w, h, true);
    if (! picture.isValid() || picture.getFormat() != juce::Image::ARGB)
        return;

    const juce::Image::BitmapData source (picture, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData target (shown, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < h; ++y)
    {
        auto* line = reinterpret_cast<juce::uint32*> (target.getLinePointer (y));
        if (y % traceDivisor != 0)
        {
            std::memcpy (line, target.getLinePointer (y - 1), (size_t) w * sizeof (juce::uint32));
            continue;
        }
        const auto* from = reinterpret_cast<const juce::uint32*> (source.getLinePointer (juce::jmin (y / traceDivisor, source.height - 1)));
        for (int x = 0; x < w; ++x)
            line[x] = from[juce::jmin (x / traceDivisor, source.width - 1)];
    }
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

    // Lengths below are in the scope's pixels, divided down to the smaller
    // picture's, so the trail looks as it would at full size: it drifts one
    // scope pixel a frame, the zoom centre sits 3 scope pixels above the
    // middle, the trace is 1.4 wide.
    constexpr float unit = 1.0f / (float) traceDivisor;
    framesSinceDrift = (framesSinceDrift + 1) % traceDivisor;
    if (framesSinceDrift == 0)
        target.moveImageSection (0, 1, 0, 0, w, h - 1);
    juce::Graphics g (target);
    g.drawImageTransformed (previous, juce::AffineTransform::scale (1.1f, 1.1f, (float) (w / 2), (float) (h / 2) - 3.0f * unit));
    g.fillAll (findColour (10034).withAlpha (0.1f));

    const float loudness = juce::jlimit (0.0f, 1.0f, peak);
    const auto k = findColour (10006).withRotatedHue (loudness * 0.4f).withSaturation (loudness * 0.7f + 0.3f).withAlpha (0.7f);
    juce::ColourGradient gradient (k, 0.0f, (float) (h / 2) - 25.0f * unit, k.withRotatedHue (0.1f), 0.0f, (float) (h / 2) + 25.0f * unit, false);
    gradient.addColour (0.5, k.withMultipliedBrightness (0.25f).withRotatedHue (0.07f));
    g.setGradientFill (gradient);
    g.strokePath (path, juce::PathStrokeType (1.4f * unit));

    lastDrawn = ! lastDrawn;
    showPicture();
}

void SynthOscScope::paint (juce::Graphics& g)
{
    updateColours();
    if (isNewFrame())
        advanceFrame();
    // Every paint shows the picture, also one the frame gate turned away:
    // the scope lies behind the whole editor, and any panel repainting over
    // it would otherwise uncover an empty hole. Shown inside a 1-pixel margin.
    if (shown.getWidth() != getWidth() || shown.getHeight() != getHeight())
        showPicture();
    g.reduceClipRegion (getLocalBounds().reduced (1));
    g.drawImageAt (shown, 1, 1);
}
