#include "editors/SynthOscScope.h"

#include "synth/KovaAP.h"
#include "ui/AP_Layout.h"

#include <cmath>
#include <cstring>
#include <vector>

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

void SynthOscScope::showPicture (int firstRow, int endRow)
{
    const int w = juce::jmax (1, getWidth()), h = juce::jmax (1, getHeight());
    constexpr int allRows = std::numeric_limits<int>::max();
    if (isOpaque())
    {
        if (onBackdrop.getWidth() != w || onBackdrop.getHeight() != h || onBackdropColour != backdrop)
        {
            onBackdrop = createUnbackedImage (juce::Image::RGB, w, h, false);
            onBackdropColour = backdrop;
            firstRow = 0;
            endRow = allRows;
        }
        enlargeInto (onBackdrop, firstRow, endRow, backdrop);
        shownStale = true;
        return;
    }
    if (shown.getWidth() != w || shown.getHeight() != h)
        shown = createUnbackedImage (juce::Image::ARGB, w, h, true);
    else if (! shownStale)
    {
        enlargeInto (shown, firstRow, endRow, {});
        return;
    }
    shownStale = false;
    enlargeInto (shown, 0, allRows, {});
}

const juce::Image& SynthOscScope::getLastImage() const
{
    const int w = juce::jmax (1, getWidth()), h = juce::jmax (1, getHeight());
    if (shown.getWidth() != w || shown.getHeight() != h)
    {
        shown = createUnbackedImage (juce::Image::ARGB, w, h, true);
        shownStale = true;
    }
    if (shownStale)
    {
        shownStale = false;
        enlargeInto (shown, 0, std::numeric_limits<int>::max(), {});
    }
    return shown;
}

void SynthOscScope::enlargeInto (juce::Image& target, int firstRow, int endRow, std::optional<juce::Colour> under) const
{
    const auto& picture = images[lastDrawn ? 1 : 0];
    if (! picture.isValid() || picture.getFormat() != juce::Image::ARGB || ! target.isValid())
        return;
    const bool composite = under.has_value();
    if (target.getFormat() != (composite ? juce::Image::RGB : juce::Image::ARGB))
        return;

    const int w = target.getWidth(), h = target.getHeight();
    const juce::Image::BitmapData source (picture, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData pixels (target, juce::Image::BitmapData::writeOnly);
    const int top = juce::jlimit (0, h, firstRow * traceDivisor);
    const int bottom = endRow >= h ? h : juce::jlimit (top, h, endRow * traceDivisor);
    const size_t rowBytes = (size_t) w * (size_t) pixels.pixelStride;
    const int lastColumn = source.width - 1;
    // Blended as the renderer blends a picture over a filled background.
    const juce::PixelARGB background = composite ? under->getPixelARGB() : juce::PixelARGB();
    for (int y = top; y < bottom; ++y)
    {
        auto* line = pixels.getLinePointer (y);
        if (y % traceDivisor != 0)
        {
            std::memcpy (line, pixels.getLinePointer (y - 1), rowBytes);
            continue;
        }
        const auto* from = reinterpret_cast<const juce::uint32*> (source.getLinePointer (juce::jmin (y / traceDivisor, source.height - 1)));
        if (! composite)
        {
            auto* out = reinterpret_cast<juce::uint32*> (line);
            for (int x = 0; x < w; ++x)
                out[x] = from[juce::jmin (x / traceDivisor, lastColumn)];
            continue;
        }
        auto* out = reinterpret_cast<juce::PixelRGB*> (line);
        const auto* picturePixels = reinterpret_cast<const juce::PixelARGB*> (from);
        // Each picture pixel is blended once, several at a time (the zoom's
        // row blend, its two rows the same), and written to the columns it
        // covers.
        const int whole = juce::jmin (w / traceDivisor, source.width);
        mixedRow.assign ((size_t) whole, background.getNativeARGB());
        TrailZoom::blendRow (mixedRow.data(), from, from, 0, whole);
        for (int sx = 0; sx < whole; ++sx)
        {
            const auto mixed = mixedRow[(size_t) sx];
            for (int i = 0; i < traceDivisor; ++i)
                out[sx * traceDivisor + i].setARGB (255, (juce::uint8) (mixed >> 16), (juce::uint8) (mixed >> 8), (juce::uint8) mixed);
        }
        for (int x = whole * traceDivisor; x < w; ++x)
        {
            auto mixed = background;
            mixed.blend (picturePixels[juce::jmin (x / traceDivisor, lastColumn)]);
            out[x].set (mixed);
        }
    }
}

std::optional<juce::Colour> SynthOscScope::findBackdrop() const
{
    auto* layout = findParentComponentOfClass<AP_Layout>();
    if (layout == nullptr || getParentComponent() == nullptr || layout->getPanel() != getParentComponent())
        return {};
    layout->updateColours();
    const auto colour = layout->findColour (10000);
    if (! colour.isOpaque())
        return {};
    return colour;
}

void SynthOscScope::updateOpacity()
{
    const auto colour = findBackdrop();
    if (colour.has_value() == isOpaque() && (! colour || *colour == backdrop))
        return;
    setOpaque (colour.has_value());
    backdrop = colour.value_or (juce::Colours::transparentBlack);
    repaint();
}

void SynthOscScope::parentHierarchyChanged()
{
    updateOpacity();
}

// Row by row, so a frame whose trail has settled above and below the trace
// repaints only the band in between.
void SynthOscScope::findChange (const juce::Image& before, const juce::Image& after)
{
    lastChange.clear();
    const int w = juce::jmin (before.getWidth(), after.getWidth()), h = juce::jmin (before.getHeight(), after.getHeight());
    if (w <= 0 || h <= 0)
        return;
    const juce::Image::BitmapData old (before, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData now (after, juce::Image::BitmapData::readOnly);
    int bandTop = -1, bandLeft = w, bandRight = 0;
    auto closeBand = [&] (int endRow)
    {
        if (bandTop >= 0)
            lastChange.addWithoutMerging ({ bandLeft, bandTop, bandRight - bandLeft, endRow - bandTop });
        bandTop = -1;
        bandLeft = w;
        bandRight = 0;
    };
    for (int y = 0; y < h; ++y)
    {
        const auto* a = reinterpret_cast<const juce::uint32*> (old.getLinePointer (y));
        const auto* b = reinterpret_cast<const juce::uint32*> (now.getLinePointer (y));
        if (std::memcmp (a, b, (size_t) w * sizeof (juce::uint32)) == 0)
        {
            closeBand (y);
            continue;
        }
        int left = 0, right = w;
        while (a[left] == b[left])
            ++left;
        while (a[right - 1] == b[right - 1])
            --right;
        bandTop = bandTop < 0 ? y : bandTop;
        bandLeft = juce::jmin (bandLeft, left);
        bandRight = juce::jmax (bandRight, right);
    }
    closeBand (h);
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
    lastChange.clear();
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
    // The fade is laid in the zoom's own pass over the pixels.
    const auto fade = findColour (10034).withAlpha (0.1f);
    const bool faded = zoom.drawOver (previous, target, 1.1f, (float) (w / 2), (float) (h / 2) - 3.0f * unit, fade);
    juce::Graphics g (target);
    if (! faded)
        g.fillAll (fade);

    const float loudness = juce::jlimit (0.0f, 1.0f, peak);
    const auto k = findColour (10006).withRotatedHue (loudness * 0.4f).withSaturation (loudness * 0.7f + 0.3f).withAlpha (0.7f);
    juce::ColourGradient gradient (k, 0.0f, (float) (h / 2) - 25.0f * unit, k.withRotatedHue (0.1f), 0.0f, (float) (h / 2) + 25.0f * unit, false);
    gradient.addColour (0.5, k.withMultipliedBrightness (0.25f).withRotatedHue (0.07f));
    g.setGradientFill (gradient);
    g.strokePath (path, juce::PathStrokeType (1.4f * unit));

    findChange (previous, target);
    lastDrawn = ! lastDrawn;

    // In the scope's coordinates: the picture is enlarged and shown inside a
    // 1-pixel margin.
    const auto shownArea = getLocalBounds().reduced (1);
    juce::RectangleList<int> onScope;
    for (const auto& band : lastChange)
    {
        showPicture (band.getY(), band.getBottom());
        onScope.addWithoutMerging ((band * traceDivisor).translated (1, 1).getIntersection (shownArea));
    }
    lastChange.swapWith (onScope);
}

void SynthOscScope::repaintFrame()
{
    isNewFrame(); // this frame is taken here, not by the paint
    updateColours();
    updateOpacity();
    if (! advanceFrame())
        return;
    updateHiddenArea();
    lastRepaint = lastChange;
    if (! hiddenArea.isEmpty())
        lastRepaint.subtract (hiddenArea);
    for (const auto& area : lastRepaint)
        repaint (area);
}

namespace
{
void addCoverOf (PictureKey& key, const juce::Component& component)
{
    const auto b = component.getBounds();
    key.add (b.getX()).add (b.getY()).add (b.getWidth()).add (b.getHeight());
    key.add (component.isVisible()).add (component.getAlpha()).add (component.isTransformed()).add ((const void*) &component);
    if (component.isVisible())
        for (auto* child : component.getChildren())
            addCoverOf (key, *child);
}
} // namespace

PictureKey SynthOscScope::coverKey() const
{
    PictureKey key;
    addCoverOf (key, *this);
    for (const int id : { 10000, 10001, 10002, 10005, 10006, 10020, 10034 })
        key.add (findColour (id));
    if (auto* parent = getParentComponent())
    {
        const int first = parent->getIndexOfChildComponent (this) + 1;
        key.add (parent->getNumChildComponents() - first);
        for (int i = first; i < parent->getNumChildComponents(); ++i)
            addCoverOf (key, *parent->getChildComponent (i));
    }
    return key;
}

// Something over the scope moved, appeared or changed colour: until it has
// held still for a frame the whole change is repainted, then what hides
// the scope is measured again (panels slide in over several frames).
void SynthOscScope::updateHiddenArea()
{
    const auto key = coverKey();
    if (! key.showsSameAs (hiddenKey))
    {
        hiddenKey = key;
        hiddenArea.clear();
        hiddenStale = true;
        return;
    }
    if (hiddenStale)
    {
        hiddenStale = false;
        hiddenArea = measureHiddenArea();
    }
}

// The later siblings drawn as they look, and every run of fully opaque
// pixels kept, a pixel in from its edges so a scaled window's smoothing at
// a panel's border never counts as hidden.
juce::RectangleList<int> SynthOscScope::measureHiddenArea() const
{
    juce::RectangleList<int> hidden;
    auto* parent = getParentComponent();
    if (parent == nullptr || isTransformed())
        return hidden;
    constexpr int margin = 1, smallest = 8;
    for (int i = parent->getIndexOfChildComponent (this) + 1; i < parent->getNumChildComponents(); ++i)
    {
        auto& above = *parent->getChildComponent (i);
        if (! above.isVisible() || above.getAlpha() < 1.0f || above.isTransformed())
            continue;
        const auto onScope = getLocalArea (parent, above.getBounds()).getIntersection (getLocalBounds());
        if (onScope.getWidth() < smallest || onScope.getHeight() < smallest)
            continue;
        const auto picture = above.createComponentSnapshot (above.getLocalBounds(), true, 1.0f);
        if (! picture.isValid() || picture.getFormat() != juce::Image::ARGB)
            continue;
        const auto origin = getLocalPoint (parent, above.getPosition());
        const juce::Image::BitmapData pixels (picture, juce::Image::BitmapData::readOnly);

        // Rows with the same run merge into one rectangle.
        struct Run { int left, right, top; };
        std::vector<Run> open, next;
        auto close = [&] (const Run& run, int bottom)
        {
            const juce::Rectangle<int> box (run.left + margin, run.top + margin,
                                            run.right - run.left - 2 * margin, bottom - run.top - 2 * margin);
            if (box.getWidth() >= smallest && box.getHeight() >= smallest)
                hidden.add ((box + origin).getIntersection (getLocalBounds()));
        };
        for (int y = 0; y <= pixels.height; ++y)
        {
            next.clear();
            if (y < pixels.height)
            {
                const auto* line = reinterpret_cast<const juce::PixelARGB*> (pixels.getLinePointer (y));
                for (int x = 0; x < pixels.width;)
                {
                    if (line[x].getAlpha() != 255)
                    {
                        ++x;
                        continue;
                    }
                    const int left = x;
                    while (x < pixels.width && line[x].getAlpha() == 255)
                        ++x;
                    if (x - left >= smallest + 2 * margin)
                        next.push_back ({ left, x, y });
                }
            }
            for (auto& run : next)
                for (const auto& was : open)
                    if (was.left == run.left && was.right == run.right)
                        run.top = was.top;
            for (const auto& was : open)
            {
                bool continues = false;
                for (const auto& run : next)
                    continues = continues || (run.left == was.left && run.right == was.right);
                if (! continues)
                    close (was, y);
            }
            std::swap (open, next);
        }
    }
    hidden.consolidate();
    return hidden;
}

void SynthOscScope::paint (juce::Graphics& g)
{
    updateColours();
    updateOpacity();
    // The frames are drawn at the vertical blank; a paint shows the picture,
    // all of it: the scope lies behind the whole editor, and any panel
    // repainting over it would otherwise uncover an empty hole. Shown inside
    // a 1-pixel margin.
    const int w = getWidth(), h = getHeight();
    if (isOpaque())
    {
        // Opaque, the scope lays the frame's background under its picture
        // itself (the frame is then not painted under it at each frame):
        // the picture already lies on it, only the margin is filled.
        if (onBackdrop.getWidth() != w || onBackdrop.getHeight() != h || onBackdropColour != backdrop)
            showPicture();
        g.setColour (backdrop);
        g.fillRect (0, 0, w, 1);
        g.fillRect (0, h - 1, w, 1);
        g.fillRect (0, 1, 1, h - 2);
        g.fillRect (w - 1, 1, 1, h - 2);
        g.reduceClipRegion (getLocalBounds().reduced (1));
        g.drawImageAt (onBackdrop, 1, 1);
        return;
    }
    if (shownStale || shown.getWidth() != w || shown.getHeight() != h)
        showPicture();
    g.reduceClipRegion (getLocalBounds().reduced (1));
    g.drawImageAt (shown, 1, 1);
}
