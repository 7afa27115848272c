/*
 * Turns an analyser's spectrum into a curve with a fading trail on a background thread, and lets
 * the message thread paint the last finished frame. A pass copies the values, smooths them, builds
 * a path, fades the work image, paints the new curve into it and copies the result to the display
 * image not on show; after that the index flips. The lock covers the display images, the
 * gradients, the flip and the hand-over of a new size. Until fitToArea has been called there is no
 * work image and passes end early. The options panel sends the length straight to the analyser and
 * reports type and colour through onChange.
 */
#include "ui/FFTGraphView.h"

#include "framework/FFTProcessor.h"

#include <limits>


namespace
{
// The end stops are fully transparent and the four inner ones opaque, so the colour fades out at
// both edges. Each inner stop turns the hue by its own position: the one at 0.2 by a fifth of the
// colour circle. The length of 500 is provisional, as spanning replaces it.
juce::ColourGradient makeDefaultSpectrumGradient()
{
    const auto base = juce::Colour (0xff800080).withSaturation (0.7f).withBrightness (0.65f);
    juce::ColourGradient gradient (base.withAlpha (0.0f), 0.0f, 0.0f,
                                   base.withRotatedHue (0.95f).withAlpha (0.0f), 500.0f, 0.0f, false);
    for (const float stop : { 0.2f, 0.4f, 0.6f, 0.8f })
        gradient.addColour (stop, base.withRotatedHue (stop));
    return gradient;
}

// Works on its own copy and moves just the end points. Colour stops are kept as proportions, so
// they stretch to the new length unchanged.
juce::ColourGradient spanning (juce::ColourGradient gradient, float from, float to)
{
    gradient.point1 = { from, 0.0f };
    gradient.point2 = { to, 0.0f };
    return gradient;
}

const juce::PathStrokeType curveStroke (1.2f, juce::PathStrokeType::curved, juce::PathStrokeType::butt);
} // namespace

//==============================================================================
FFTGraphView::FFTGraphView (FFTProcessor* analyserToShow)
    : juce::Thread ("FFT_Render_Thread"),
      analyser (analyserToShow != nullptr ? analyserToShow->getViewHandle() : nullptr),
      fillGradient (makeDefaultSpectrumGradient()),
      strokeGradient (makeDefaultSpectrumGradient()),
      options (std::make_unique<GraphOptions> (analyser))
{
    // Started from the message loop, once whoever builds the view has
    // finished; a view deleted before then is never touched.
    juce::WeakReference<FFTGraphView> self (this);
    juce::MessageManager::callAsync ([self]
    {
        if (auto* view = self.get())
            if (! view->isThreadRunning())
                view->startThread (juce::Thread::Priority::normal);
    });
}

FFTGraphView::~FFTGraphView()
{
    // The thread uses the images and arrays below: it ends before they go.
    // It is waited for, never killed: a render takes milliseconds, but on a
    // starved machine it can outlast any fixed time-out, and a thread killed
    // inside the allocator or a lock brings the program down later.
    exitFlag.store (true);
    // This also wakes the thread from its wait, so closing a view does not sit through an idle
    // pause of 200 ms.
    stopThread (-1);
    // Empties the weak references, so a start callback still queued finds null and starts nothing.
    masterReference.clear();
}

// Frames are rendered at half the view's size, within 20 to 1024 pixels a side, and stretched when
// drawn. A 600 by 300 view renders at 300 by 150 with 300 points; one 100 wide renders 50 wide but
// still with 128 points.
void FFTGraphView::fitToArea (int width, int height)
{
    viewWidth.store (width);
    viewHeight.store (height);
    const int w = juce::jlimit (20, 1024, width / 2);
    const int h = juce::jlimit (20, 1024, height / 2);
    const int n = juce::jlimit (128, 512, w);

    // Sizes, images, gradients and the generation change under one lock, so neither a paint nor
    // adoptNewSize can see half of a resize.
    const juce::ScopedLock sl (lock);
    renderWidth.store (w);
    renderHeight.store (h);
    numPoints.store (n);
    for (auto& image : displayImages)
        image = createUnbackedImage (juce::Image::ARGB, w, h, true);
    // The fill is painted into the work image and so spans render pixels; the stroke is drawn
    // straight into the view and spans view pixels.
    fillGradient = spanning (fillGradient, 0.0f, (float) w);
    strokeGradient = spanning (strokeGradient, 0.0f, (float) width);
    sizeGeneration.fetch_add (1);
    // Cuts the render thread's wait short, so the new size is taken up at once even when the view
    // is idle.
    notify();
}

void FFTGraphView::drawSpectrum (juce::Graphics& g)
{
    const int vw = viewWidth.load(), vh = viewHeight.load();
    const int rw = renderWidth.load(), rh = renderHeight.load();
    if (vw < 50 || vh < 50 || rw < 20 || rh < 20)
        return;

    const juce::ScopedLock sl (lock);
    // Read under the lock: renderFrame flips the index under the same lock, so image, path and
    // size belong to one frame.
    const int current = currentDisplay.load();
    const auto& image = displayImages[(size_t) current];
    if (image.isValid())
    {
        g.setOpacity (1.0f);
        g.drawImage (image, 0, 0, vw, vh, 0, 0, image.getWidth(), image.getHeight());
    }

    const auto& path = paths[(size_t) current];
    const auto builtFor = pathSizes[(size_t) current];
    if (! path.isEmpty() && builtFor.x > 0 && builtFor.y > 0)
    {
        // The opacity has to follow the gradient, because setting a new fill replaces the earlier
        // one together with its opacity.
        g.setGradientFill (strokeGradient);
        g.setOpacity (0.85f);
        // The path is in the pixels of the render size it was built for. One built 300 wide for a
        // view of 600 is scaled by 2. The transform moves the points before they are stroked, so
        // the line keeps its thickness of 1.2 and the gradient stays in view pixels.
        g.strokePath (path, curveStroke,
                      juce::AffineTransform::scale ((float) vw / (float) builtFor.x, (float) vh / (float) builtFor.y));
    }
}

void FFTGraphView::setPersistence (float newPersistence)
{
    // Takes effect in the next fadeTrail, which limits the value to 0.98 after adding its jitter,
    // so the trail fades whatever is set here.
    persistence.store (newPersistence);
}

void FFTGraphView::setDifferenceMode (bool shouldShowDifference)
{
    differenceMode.store (shouldShowDifference);
}

void FFTGraphView::setSpectrumGradient (const juce::ColourGradient& gradient)
{
    const juce::ScopedLock sl (lock);
    // Just the colours and stops of the given gradient count; its end points are replaced for each
    // of the two pixel spaces.
    fillGradient = spanning (gradient, 0.0f, (float) renderWidth.load());
    strokeGradient = spanning (gradient, 0.0f, (float) viewWidth.load());
}

void FFTGraphView::setHighlight (juce::Colour colour, float centre, float halfWidth)
{
    if (options->getColourMode() != GraphOptions::highlightColours)
        return;

    const auto edge = colour.withMultipliedSaturation (0.33f).withMultipliedBrightness (0.5f);
    const auto across = [&] (float width)
    {
        // The ends sit at centre minus and plus halfWidth. With centre 0.5, halfWidth 0.1 and a
        // width of 600 the gradient runs from 240 to 360 and peaks at 300; beyond its ends the
        // edge colour carries on.
        juce::ColourGradient gradient (edge, (centre - halfWidth) * width, 0.0f, edge, (centre + halfWidth) * width, 0.0f, false);
        gradient.addColour (0.5, colour);
        return gradient;
    };

    const juce::ScopedLock sl (lock);
    fillGradient = across ((float) renderWidth.load());
    strokeGradient = across ((float) viewWidth.load());
}

//==============================================================================
void FFTGraphView::run()
{
    // With no sound reaching the analyser, or its picture faded out, the
    // thread looks again five times a second instead of fifty: an idle
    // program's scope then costs next to nothing.
    bool idle = false;
    while (! threadShouldExit() && ! exitFlag.load())
    {
        // A notify from fitToArea or from the destructor ends this early, which is why the exit
        // flags are tested again straight after it.
        wait (idle ? 200 : 20);
        if (threadShouldExit() || exitFlag.load())
            break;
        // renderFrame comes first so that quietFrames already counts this pass. A pass that could
        // not render also slows the loop down.
        idle = ! renderFrame() || quietFrames >= fadedFrames;
    }
}

void FFTGraphView::adoptNewSize()
{
    // The work buffers belong to this thread, so it re-makes them itself between frames. Several
    // resizes since the last pass lead to one re-make, for the latest size.
    if (sizeGeneration.load() == adoptedGeneration)
        return;

    int w, h, n;
    {
        const juce::ScopedLock sl (lock);
        w = renderWidth.load();
        h = renderHeight.load();
        n = numPoints.load();
        // Taken under the same lock as the sizes: a resize arriving after this has a new number
        // and is picked up by the next pass.
        adoptedGeneration = sizeGeneration.load();
    }
    // A new size throws the trail away.
    workImage = createUnbackedImage (juce::Image::ARGB, w, h, true);
    spectrumPoints.assign ((size_t) n, 0.0f);
    rawCopy.assign ((size_t) n, 0.0f);
    smoothedPoints.assign ((size_t) n, 0.0f);
}

bool FFTGraphView::renderFrame()
{
    adoptNewSize();

    // The slot not on show. This thread alone changes currentDisplay, so the choice holds for the
    // whole pass.
    const int back = 1 - currentDisplay.load();
    const int w = workImage.isValid() ? workImage.getWidth() : 0;
    const int h = workImage.isValid() ? workImage.getHeight() : 0;
    const int n = (int) spectrumPoints.size();
    if (w < 20 || h < 20 || n == 0 || analyser == nullptr)
        return false;

    const bool difference = differenceMode.load();
    juce::Array<float> values;
    juce::uint32 lastSignal = 0;
    // With less than a quarter of the FFT size ready, 1024 samples for a size of 4096, values
    // stays empty. The size test below then ends the pass and the last frame stays on show, its
    // trail unfaded.
    analyser->use ([&] (FFTProcessor& a)
    {
        if (a.getNumReadySamples() < a.getFftSize() / 4)
            return;
        values = difference ? a.getDifferenceSpectrum (n) : a.getSpectrum (n, true);
        lastSignal = a.getLastSignalTime();
    });
    if (values.size() < n)
        return false;
    std::copy (values.begin(), values.begin() + n, spectrumPoints.begin());
    std::copy (values.begin(), values.begin() + n, rawCopy.begin());

    smooth();
    // Written without the lock, because drawSpectrum reads the other slot until the flip at the
    // end.
    auto& path = paths[(size_t) back];
    if (! buildPath (path, w, h))
        return false;
    pathSizes[(size_t) back] = { w, h };

    updateActivity (lastSignal);
    fadeTrail (w, h);

    // Activity scales the opacity of new curves, so they fade in and out with the signal: at 50 of
    // 100 a filled curve is painted at 0.0375. At zero nothing is added and the old trail just
    // fades.
    const float a = activity / activityMaximum;
    if (a > 0.0f)
    {
        juce::ColourGradient fill;
        {
            // The gradient is copied under the lock so that the painting can run without it and
            // not hold up the message thread.
            const juce::ScopedLock sl (lock);
            fill = fillGradient;
        }
        juce::Graphics g (workImage);
        g.setGradientFill (fill);
        if (difference)
        {
            g.setOpacity (0.1f * a);
            g.strokePath (path, curveStroke);
        }
        else
        {
            g.setOpacity (0.075f * a);
            g.fillPath (path);
        }
    }

    const juce::ScopedLock sl (lock);
    auto& image = displayImages[(size_t) back];
    if (image.isValid())
    {
        // The work image is partly transparent and would blend with the older frame in this slot
        // if that were not cleared first.
        image.clear (image.getBounds());
        juce::Graphics g (image);
        g.drawImageAt (workImage, 0, 0);
    }
    // Counting starts once the activity has run down to zero, and stops at fadedFrames, so it
    // cannot overflow in a long silence.
    quietFrames = signalPresent.load() || activity > 0.0f ? 0 : juce::jmin (quietFrames + 1, fadedFrames);
    // After the fade-out a frame still counts as new if its curve differs from the one on show, as
    // when peaks are still falling.
    if (quietFrames < fadedFrames || path != paths[(size_t) (1 - back)])
        pictureGeneration.fetch_add (1);
    // Last, and under the lock: from here on drawSpectrum uses the new slot and the next pass may
    // overwrite the old one.
    currentDisplay.store (back);
    return true;
}

void FFTGraphView::smooth()
{
    // Peaks jump up at once and fall back by a quarter unit per pass.
    constexpr float fall = 0.25f;
    const bool difference = differenceMode.load();
    for (size_t j = 0; j < rawCopy.size(); ++j)
    {
        const float o = rawCopy[j];
        float& t = smoothedPoints[j];
        // The normal spectrum never falls below zero: a point at 3 with a new value of 1 goes to
        // 2.75. The difference spectrum has a sign, so sizes are compared and the fall is towards
        // zero from either side: -6 with a new value of 2 becomes -5.75, with 8 it jumps to 8.
        if (! difference)
            t = o > t ? o : juce::jmax (t - fall, 0.0f);
        else if (std::abs (o) > std::abs (t))
            t = o;
        else if (t > 0.0f)
            t = juce::jmax (t - fall, 0.0f);
        else if (t < 0.0f)
            t = juce::jmin (t + fall, 0.0f);
    }
}

bool FFTGraphView::buildPath (juce::Path& path, int w, int h) const
{
    const bool difference = differenceMode.load();
    const int n = (int) smoothedPoints.size();

    path.clear();
    // Two empty sub-paths pin the bounds to the top-left corner.
    path.startNewSubPath (0.0f, 0.0f);
    path.startNewSubPath (0.0f, 1.0f);
    bool started = false;
    for (int j = 0; j < n; ++j)
    {
        const float v = smoothedPoints[(size_t) j];
        if (v == std::numeric_limits<float>::infinity())
            continue;
        const float x = (float) j / (float) n * (float) w;
        // A difference of 0 lies at half the height, +24 at the top and -24 at the bottom. A
        // normal value of 0 lies at 0.99 of the height and 8 just above the top edge.
        const float y = difference ? (1.0f - (v - differenceBottom) / (differenceTop - differenceBottom)) * (float) h
                                   : (0.99f - v / 8.0f) * (float) h;
        if (! started)
        {
            // The outline starts in the bottom left corner and ends in the bottom right one, so
            // that filling it colours the area under the curve.
            path.startNewSubPath (0.0f, (float) h);
            path.lineTo (0.0f, y);
            started = true;
        }
        path.lineTo (x, y);
    }
    path.lineTo ((float) w, (float) h);

    const auto bounds = path.getBounds();
    return bounds.getWidth() > 0.0f && bounds.getHeight() > 0.0f;
}

void FFTGraphView::updateActivity (juce::uint32 lastSignalTime)
{
    // Widened to signed 64 bits: a last time later than now gives a negative gap, which counts as
    // signal, where unsigned arithmetic would wrap to a huge one and count as silence.
    const auto now = (juce::int64) juce::Time::getMillisecondCounter();
    const auto last = (juce::int64) lastSignalTime;
    if (now - last > 100)
    {
        signalPresent.store (false);
        activity = juce::jmax (activity - 5.0f, 0.0f);
    }
    else
    {
        signalPresent.store (true);
        // Full after ten passes with signal, and empty again after twenty without.
        activity = juce::jmin (activity + 10.0f, activityMaximum);
    }
}

void FFTGraphView::fadeTrail (int w, int h)
{
    // With the default persistence of 0.9 each pass keeps between 0.9 and 0.98 of the trail's
    // opacity, varying at random.
    const float keep = juce::jlimit (0.0f, 0.98f, persistence.load() + 0.1f * random.nextFloat());
    workImage.multiplyAllAlphas (keep);

    // Earlier frames drift up and to the right.
    const int shift = w / 200;
    if (shift > 0 && shift < w && shift < h)
    {
        workImage.moveImageSection (shift, 0, 0, shift, w - shift, h - shift);
        // The move leaves old pixels in the left columns and bottom rows, which would smear if
        // they were not cleared.
        workImage.clear ({ 0, 0, shift, h });
        workImage.clear ({ 0, h - shift, w, shift });
    }

    if (! signalPresent.load())
        workImage.desaturate();
}

//==============================================================================
FFTGraphView::GraphOptions::GraphOptions (std::shared_ptr<AnalyserHandle> analyserToUse)
    : analyser (std::move (analyserToUse))
{
    const char* lengthNames[] = { "S", "M", "L" };
    const float lengthsMs[] = { 50.0f, 100.0f, 250.0f };
    // In all three rows a button's index is the value it stores, so the order of the names sets
    // the meaning; the colour names have to stay in the order of ColourMode.
    for (int i = 0; i < 3; ++i)
        addButton (lengthButtons, new juce::TextButton (lengthNames[i]), [this, i, ms = lengthsMs[i]]
        {
            length = i;
            if (analyser != nullptr)
                analyser->use ([ms] (FFTProcessor& a) { a.setFftLengthMs (ms); });
        });

    const char* typeNames[] = { "Out", "In/Out", "Diff" };
    for (int i = 0; i < 3; ++i)
        addButton (typeButtons, new juce::TextButton (typeNames[i]), [this, i]
        {
            type = i;
            if (onChange)
                onChange (type, colourMode);
        });

    // The same little spectrum in each colour scheme.
    juce::Path icon;
    icon.startNewSubPath (0.0f, 10.0f);
    for (const auto& p : { juce::Point<float> (1, 8), { 3, 0 }, { 5, 8 }, { 6, 8 }, { 7, 3 }, { 8, 8 }, { 12, 8 }, { 13, 10 } })
        icon.lineTo (p);
    icon.closeSubPath();

    const juce::Colour red (0xffff0000), text = findColour (10006);
    juce::ColourGradient rainbow (red, 0.0f, 0.0f, red, 10.0f, 0.0f, false);
    for (const float stop : { 0.2f, 0.4f, 0.6f, 0.8f })
        rainbow.addColour (stop, red.withRotatedHue (stop));
    juce::ColourGradient highlight (text, 0.0f, 0.0f, text, 10.0f, 0.0f, false);
    highlight.addColour (0.5, juce::Colour (0xffffa500));

    const char* colourNames[] = { "Spectrum", "Mono", "Highlight" };
    const juce::FillType fills[] = { juce::FillType (rainbow), juce::FillType (text), juce::FillType (highlight) };
    for (int i = 0; i < 3; ++i)
    {
        auto* button = new juce::DrawableButton (colourNames[i], juce::DrawableButton::ImageFitted);
        juce::DrawablePath image;
        image.setPath (icon);
        image.setFill (fills[i]);
        button->setImages (&image);
        addButton (colourButtons, button, [this, i]
        {
            colourMode = i;
            if (onChange)
                onChange (type, colourMode);
        });
    }
}

FFTGraphView::GraphOptions::~GraphOptions() = default;

void FFTGraphView::GraphOptions::addButton (juce::OwnedArray<juce::Button>& row, juce::Button* button,
                                            std::function<void()> action)
{
    // The row takes ownership of the button.
    row.add (button);
    button->setComponentID (button->getName());
    // The action stores the new index first, and refreshButtons then shows it.
    button->onClick = [this, action = std::move (action)]
    {
        action();
        refreshButtons();
    };
    addAndMakeVisible (button);
}

void FFTGraphView::GraphOptions::refreshButtons()
{
    // Off screen the toggles stay as they were, so the rows need another call once the panel is
    // showing.
    if (! isActiveOnScreen())
        return;

    const std::pair<juce::OwnedArray<juce::Button>*, int> rows[] = { { &lengthButtons, length },
                                                                     { &typeButtons, type },
                                                                     { &colourButtons, colourMode } };
    for (const auto& [row, selected] : rows)
        for (int i = 0; i < row->size(); ++i)
            (*row)[i]->setToggleState (i == selected, juce::dontSendNotification);
}

void FFTGraphView::GraphOptions::paint (juce::Graphics& g)
{
    updateColours();

    float brightness = 1.0f;
    if (isMouseOver (true))
        brightness *= 1.3f;
    if (isMouseButtonDown (true))
        brightness *= 1.5f;

    const auto bounds = getLocalBounds().toFloat();
    g.setColour (findColour (10001).withMultipliedBrightness (brightness));
    g.fillRoundedRectangle (bounds, 4.0f);
    g.setColour (findColour (10002).withMultipliedBrightness (brightness));
    g.drawRoundedRectangle (bounds.reduced (1.0f), 4.0f, 1.0f);

    const auto text = findColour (10006);
    g.setColour (text);
    g.setFont (juce::Font (15.0f, juce::Font::italic));
    g.drawText ("Spectrum", 0, 0, getWidth(), 20, juce::Justification::centred);

    g.setColour (text.withAlpha (0.7f));
    g.setFont (juce::Font (13.0f, juce::Font::italic));
    // Titles are placed from the first button of each row, so they follow whatever resized has
    // laid out.
    const std::pair<const char*, juce::Button*> titles[] = { { "type", typeButtons[0] },
                                                             { "color", colourButtons[0] },
                                                             { "length", lengthButtons[0] } };
    for (const auto& [title, first] : titles)
        g.drawText (title, first->getX(), first->getY() - 15, first->getWidth(), 15, juce::Justification::centred);
}

void FFTGraphView::GraphOptions::resized()
{
    // At 158 by 156, c is 20 and e is 50: columns start at 4, 54 and 104, rows at 40, 84 and 128.
    // The 24 pixels between rows hold the 15 pixel titles. There are three column positions, so a
    // row can have at most three buttons.
    const float c = (float) (getHeight() - 36) / 6.0f;
    const float e = (float) (getWidth() - 8) / 3.0f;
    const int buttonWidth = (int) e, buttonHeight = (int) c;
    const int xs[] = { 4, (int) (e + 4.0f), (int) (2.0f * e + 4.0f) };

    const int typeY = (int) (c + 20.0f);
    const int step = (int) ((float) buttonHeight + c + 4.0f);
    const std::pair<juce::OwnedArray<juce::Button>*, int> rows[] = { { &typeButtons, typeY },
                                                                     { &colourButtons, typeY + step },
                                                                     { &lengthButtons, typeY + 2 * step } };
    for (const auto& [row, y] : rows)
        for (int i = 0; i < row->size(); ++i)
            (*row)[i]->setBounds (xs[i], y, buttonWidth, buttonHeight);
}
