/*
 * Draws an editable curve of output level against input level on a warped dB scale, with live
 * signal levels plotted over it. The points belong to the processor's curve banks and are reached
 * under each bank's lock; the component keeps just a bank index and a pointer to the selected
 * point. Mouse and key edits change the points, then call rebuildCurvePath, which also has the
 * processor rebuild its table for that bank. Change messages from the processor take a second
 * route, through an async update that drops the selection first. Painting drives the live display,
 * since drawTrail takes new levels from the processor's queues on each pass.
 */
#include "effects/dynamics/CurveGraph.h"

#include "effects/dynamics/VeyraAP.h"
#include "ui/GraphBackground.h"

#include <cmath>
#include <tuple>

namespace
{
constexpr int curveGraphGridLevels[] = { 0, 1, 3, 6, 9, 12, 18, 24, 36, 48, 60 };
// Reach in pixels on each axis, so the target round a point is a 20 x 20 square.
constexpr float hitDistance = 10.0f;

// Zero and negative values give -100 dB, since the logarithm has no finite result there;
// scaleProportion then clamps to the graph's range.
float linearToDb (float value) { return value > 0.0f ? 20.0f * std::log10 (value) : -100.0f; }

// Makes a vertical gradient of 61 stops, the two ends plus 59 between. The stop positions are what
// matter: drawHeatStrips recolours every stop before it fills with the strip.
juce::ColourGradient placeholderStrip (float height)
{
    juce::ColourGradient strip (juce::Colours::transparentBlack, 0.0f, 0.0f, juce::Colours::transparentBlack, 0.0f, height, false);
    for (int i = 1; i < 60; ++i)
        strip.addColour (i / 60.0, juce::Colour (0xff008000));
    return strip;
}
} // namespace

// Both rings are filled to full size here because drawTrail indexes them directly. The component
// listens to its own keys, which reach it only while it has keyboard focus. The processor must
// outlive it, as the destructor still calls the processor.
CurveGraph::CurveGraph (VeyraAP& processorToEdit)
    : processor (processorToEdit),
      trailImage (createUnbackedImage (juce::Image::ARGB, 400, 400, true))
{
    inputDotRing.insertMultiple (0, 0.0f, dotRingSize);
    outputDotRing.insertMultiple (0, 0.0f, dotRingSize);
    setWantsKeyboardFocus (true);
    addKeyListener (this);
    processor.addChangeListener (this);
}

CurveGraph::~CurveGraph()
{
    processor.removeChangeListener (this);
    removeKeyListener (this);
}

//==============================================================================
float CurveGraph::scaleProportion (float levelDb)
{
    // Gives 0 at 0 dB and 1 at minLevelDb, the distance from the loud edge. Clamping first keeps
    // the ratio within 0 to 1, so the power stays defined and levels outside the range land on an
    // edge.
    return std::pow (juce::jlimit (minLevelDb, 0.0f, levelDb) / minLevelDb, 1.0f / scaleExponent);
}

// The loud edge is at the right for x and at the top for y, hence the reversal in x alone. Equal
// input and output levels therefore lie on the diagonal from bottom left to top right.
float CurveGraph::levelToX (float levelDb) const { return (float) getWidth() * (1.0f - scaleProportion (levelDb)); }
float CurveGraph::levelToY (float levelDb) const { return (float) getHeight() * scaleProportion (levelDb); }

// Inverse of scaleProportion, so it expects a distance from the 0 dB edge: callers pass 1 - x /
// width across, but y / height down.
float CurveGraph::positionToLevel (float proportion)
{
    return minLevelDb * std::pow (juce::jlimit (0.0f, 1.0f, proportion), scaleExponent);
}

// Safe to call with the bank's lock already held, as hitPoint and drawPoints do, because a
// juce::CriticalSection can be re-entered by its owner. With no bank or no points it returns the
// origin.
juce::Point<float> CurveGraph::pointPosition (int index) const
{
    if (bank < 0)
        return {};
    auto& curve = processor.curveBanks[(size_t) bank];
    const juce::ScopedLock lock (curve.getLock());
    const auto& points = curve.getPoints();
    if (points.isEmpty())
        return {};
    const auto* point = points[juce::jmin (index, points.size() - 1)];
    // Points are stored as 0 to 1 over -60 to 0 dB: a stored 0.75 is 60 * 0.75 - 60 = -15 dB.
    return { levelToX (60.0f * point->x - 60.0f), levelToY (60.0f * point->y - 60.0f) };
}

float CurveGraph::pointX (int index) const { return pointPosition (index).x; }
float CurveGraph::pointY (int index) const { return pointPosition (index).y; }

// Looks the pointer up by address without reading through it, so a selection no longer in the bank
// gives -1.
int CurveGraph::getSelectedIndex() const
{
    if (bank < 0 || selectedPoint == nullptr)
        return -1;
    auto& curve = processor.curveBanks[(size_t) bank];
    const juce::ScopedLock lock (curve.getLock());
    return curve.getPoints().indexOf (selectedPoint);
}

//==============================================================================
void CurveGraph::setBank (int newBank)
{
    if (newBank == bank)
        return;
    bank = newBank;
    // The selected point belongs to the bank being left, so it can't carry over.
    selectedPoint = nullptr;
    if (! curvePath.isEmpty())
        ghostPath = curvePath;
    rebuildCurvePath();
}

// Resamples the curve for the current size and bank. The lock is held across the path update, the
// table build and the sampling, so all three see the same points.
void CurveGraph::rebuildCurvePath()
{
    const float w = (float) getWidth(), h = (float) getHeight();
    curvePath.clear();
    // Two empty sub-paths pin the path's bounds to the component's.
    curvePath.startNewSubPath (0.0f, 0.0f);
    curvePath.startNewSubPath (w, h);
    // The ghost was a curvePath, so its bounds are the whole component at its old size; fitting
    // those bounds to the new size keeps it aligned with the level scale.
    if (! ghostPath.isEmpty() && w > 0.0f && h > 0.0f)
        ghostPath.scaleToFit (0.0f, 0.0f, w, h, false);

    // This leaves only the two empty sub-paths, which JUCE still counts as an empty path, so paint
    // will try the rebuild again.
    if (processor.isBusy() || bank < 0)
        return;
    auto& curve = processor.curveBanks[(size_t) bank];
    const juce::ScopedLock lock (curve.getLock());
    if (curve.getPoints().isEmpty())
        return;
    curve.updatePath (0.0f, 1.0f);
    processor.buildCurveTable (bank);

    constexpr int n = VeyraAP::curveTableSize;
    float lastX = 0.0f;
    // Samples less than a pixel or so beyond the last one drawn are skipped, which thins the
    // crowded parts of the warped scale. The final sample is kept regardless, so the curve reaches
    // its right end.
    for (int i = 0; i < n; ++i)
    {
        const float input = -60.0f + 60.0f * (float) i / (float) n;
        const float output = -60.0f + 60.0f * curve.evaluate ((float) i / (float) n, false);
        const juce::Point<float> p (levelToX (input), levelToY (output));
        if (i == 0)
        {
            curvePath.startNewSubPath (p);
            lastX = p.x;
        }
        else if (p.x > lastX + 1.0f || i == n - 1)
        {
            curvePath.lineTo (p);
            lastX = p.x;
        }
    }
}

//==============================================================================
void CurveGraph::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // Merges a burst of changes into one rebuild on the message thread.
    triggerAsyncUpdate();
}

void CurveGraph::handleAsyncUpdate()
{
    // A state read replaces every point; an old selection would dangle.
    selectedPoint = nullptr;
    rebuildCurvePath();
    repaint();
}

// Where targets overlap, the lowest index wins.
int CurveGraph::hitPoint (juce::Point<float> at) const
{
    if (bank < 0)
        return -1;
    auto& curve = processor.curveBanks[(size_t) bank];
    const juce::ScopedLock lock (curve.getLock());
    for (int i = 0; i < curve.getPoints().size(); ++i)
        if (std::abs (at.x - pointX (i)) <= hitDistance && std::abs (at.y - pointY (i)) <= hitDistance)
            return i;
    return -1;
}

// Needs a valid bank and an index in range; both callers check these first. The selection is
// cleared because it may be the point just removed.
void CurveGraph::deletePoint (int index)
{
    auto& curve = processor.curveBanks[(size_t) bank];
    bool emptied = false;
    {
        const juce::ScopedLock lock (curve.getLock());
        curve.getPoints().remove (index);
        emptied = curve.getPoints().isEmpty();
    }
    selectedPoint = nullptr;
    // An empty bank would leave the processor on a stale table: fall back to
    // the default curve, as a state without points does.
    if (emptied)
        processor.resetToDefaultCurve (bank);
    rebuildCurvePath();
}

void CurveGraph::mouseMove (const juce::MouseEvent& e)
{
    setMouseCursor (hitPoint (e.position) >= 0 ? juce::MouseCursor::DraggingHandCursor : juce::MouseCursor::NormalCursor);
    repaint();
}

void CurveGraph::mouseDown (const juce::MouseEvent& e)
{
    // Kept for the whole drag: bendSegmentUnder picks its segment by where the press began, not by
    // where the pointer has moved.
    mouseDownPosition = e.position;
    selectedPoint = nullptr;
    const int hit = hitPoint (e.position);
    if (hit >= 0)
    {
        auto& curve = processor.curveBanks[(size_t) bank];
        const juce::ScopedLock lock (curve.getLock());
        selectedPoint = curve.getPoints()[hit];
    }
    repaint();
}

void CurveGraph::mouseDrag (const juce::MouseEvent& e)
{
    if (bank < 0)
        return;
    // Confirms that the selected point is still in the bank before anything is written through the
    // pointer.
    if (getSelectedIndex() >= 0)
    {
        const float w = (float) getWidth(), h = (float) getHeight();
        const float input = positionToLevel (1.0f - e.position.x / w);
        const float output = positionToLevel (e.position.y / h);
        auto& curve = processor.curveBanks[(size_t) bank];
        const juce::ScopedLock lock (curve.getLock());
        // Turns dB back into the stored form: -15 dB becomes 45 / 60 = 0.75.
        selectedPoint->x = (input + 60.0f) / 60.0f;
        selectedPoint->y = (output + 60.0f) / 60.0f;
    }
    else
    {
        bendSegmentUnder (e.position.y);
    }
    rebuildCurvePath();
    repaint();
}

// Bends the segment whose span holds the press position, by setting the curve values of its first
// point. The caller must have checked the bank.
void CurveGraph::bendSegmentUnder (float pointerY)
{
    auto& curve = processor.curveBanks[(size_t) bank];
    const juce::ScopedLock lock (curve.getLock());
    auto& points = curve.getPoints();
    for (int i = 0; i + 1 < points.size(); ++i)
    {
        // The ends are compared through jmin and jmax, so a segment matches whichever of its
        // points is further left.
        const float x0 = pointX (i), x1 = pointX (i + 1);
        if (mouseDownPosition.x < juce::jmin (x0, x1) || mouseDownPosition.x > juce::jmax (x0, x1))
            continue;
        const float y0 = pointY (i), y1 = pointY (i + 1);
        // Two points at one height give no direction to bend in.
        if (y1 == y0)
            continue;
        // The fraction of the way from the first point's height to the second's: with y0 = 100, y1
        // = 300 and the pointer at 150 it is 0.25. Clamping keeps the bend between the two
        // heights.
        points[i]->curve_y = juce::jlimit (0.0f, 1.0f, (pointerY - y0) / (y1 - y0));
        points[i]->curve_x = 0.5f;
    }
}

// JUCE sends mouseDown for the second click first, so a point under the pointer is normally
// selected by now and gets deleted. A double click on empty space adds a point there and selects
// it.
void CurveGraph::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (bank < 0)
        return;
    const int hit = hitPoint (e.position);
    auto& curve = processor.curveBanks[(size_t) bank];
    if (hit >= 0 && hit == getSelectedIndex())
    {
        deletePoint (hit);
    }
    else if (hit >= 0)
    {
        const juce::ScopedLock lock (curve.getLock());
        selectedPoint = curve.getPoints()[hit];
    }
    else
    {
        const float input = positionToLevel (1.0f - e.position.x / (float) getWidth());
        const float output = positionToLevel (e.position.y / (float) getHeight());
        const juce::ScopedLock lock (curve.getLock());
        auto* point = curve.getPoints().add (new CurvePoint());
        point->x = (input + 60.0f) / 60.0f;
        point->y = (output + 60.0f) / 60.0f;
        selectedPoint = point;
    }
    rebuildCurvePath();
    repaint();
}

bool CurveGraph::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    if ((key == juce::KeyPress::deleteKey || key == juce::KeyPress::backspaceKey) && bank >= 0)
    {
        const int index = getSelectedIndex();
        if (index >= 0)
        {
            deletePoint (index);
            repaint();
        }
    }
    // Every key is reported as handled, so none passes on to a parent while this component has
    // focus.
    return true;
}

//==============================================================================
void CurveGraph::paint (juce::Graphics& g)
{
    updateColours();
    const float w = (float) getWidth(), h = (float) getHeight();
    const auto deep = findColour (10034), line = findColour (10020);

    g.setGradientFill (juce::ColourGradient (deep.withAlpha (0.85f), 0.2f * w, 0.0f, deep.withAlpha (0.55f), w, 0.0f, false));
    g.fillAll();
    // Catches a rebuild that was skipped earlier, for instance while the processor was busy.
    if (curvePath.isEmpty())
        rebuildCurvePath();

    juce::Path below;
    // Covers the half below the diagonal, where output is lower than input.
    below.addTriangle (0.0f, h, w, 0.0f, w, h);
    // The gradient runs at right angles to the diagonal for any shape: at 400 x 200 its offset is
    // (10, 20), and 10 * 400 - 20 * 200 = 0.
    g.setGradientFill (juce::ColourGradient (line.withAlpha (0.25f), w / 2.0f, h / 2.0f, line.withAlpha (0.0f),
                                             w / 2.0f + 0.05f * h, h / 2.0f + 0.05f * w, false));
    g.fillPath (below);

    if (! isVisible())
        return;

    drawTrail();
    g.drawImageAt (trailImage, 0, 0);

    if ((bool) processor.getStateProperty ("morphEnabled", false))
    {
        g.setColour (line.withAlpha (0.33f));
        g.strokePath (ghostPath, juce::PathStrokeType (1.5f));
    }
    g.setColour (line);
    g.strokePath (curvePath, juce::PathStrokeType (1.85f));
    drawMorphedCurve (g);
    drawPoints (g);
    drawLevelGrid (g, [this] (float db) { return levelToY (db); }, w, line);
    paintGraphBackground (g, *this);
}

// Updates the image that persists between paints, then plots the levels that have arrived since
// the last one. Image and component share one size after resized, so levelToX and levelToY give
// image positions too.
void CurveGraph::drawTrail()
{
    if (! trailImage.isValid())
        return;
    const float w = (float) trailImage.getWidth(), h = (float) trailImage.getHeight();
    trailImage.multiplyAllAlphas (0.9f);
    {
        // The copy serves as the source because the image is being drawn onto itself. Scaling by
        // 0.995 pulls older dots towards a point low in the centre: one 100 pixels away moves half
        // a pixel per paint.
        const auto copy = trailImage.createCopy();
        juce::Graphics tg (trailImage);
        tg.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        tg.drawImageTransformed (copy, juce::AffineTransform::scale (0.995f, 0.995f, w / 2.0f, 0.9f * h));
    }

    LockFreeQueue::Ptr inputs = processor.rawInputQueue, outputs = processor.rawOutputQueue;
    const int a = inputs->readIntoRing (inputDotRing, dotRingPos);
    const int b = outputs->readIntoRing (outputDotRing, dotRingPos);
    // Each dot needs an input and an output level, so only as many are plotted as both queues
    // delivered.
    const int n = juce::jmin (a, b);

    {
        juce::Graphics tg (trailImage);
        const auto accent = findColour (10005);
        for (int k = 0; k < n; ++k)
        {
            // Decay is applied per level pair, not per paint, so it follows the amount of signal
            // data: a cell set to 1 falls to about half after 138 pairs.
            for (auto* heat : { &inputHeat, &outputHeat })
                for (auto& value : *heat)
                    value *= 0.995f;
            const int index = (dotRingPos + k) % dotRingSize;
            const float in = linearToDb (inputDotRing[index]), out = linearToDb (outputDotRing[index]);
            // The clamped proportion keeps the index within 0 to 59, with 59 for 0 dB and above.
            inputHeat[(size_t) (int) (59.0f * (1.0f - scaleProportion (in)))] = 1.0f;
            outputHeat[(size_t) (int) (59.0f * (1.0f - scaleProportion (out)))] = 1.0f;
            const float x = levelToX (in), y = levelToY (out);
            // Rises from 0 to 1 across the new dots, taking their alpha from 0.27 to 0.3. A single
            // dot counts as newest, which avoids dividing by zero.
            const float fresh = n > 1 ? (float) k / (float) (n - 1) : 1.0f;
            tg.setColour (accent.withAlpha (0.3f * (0.9f + 0.1f * fresh)).withRotatedHue (0.05f * (x / 300.0f + y / 300.0f)));
            tg.fillEllipse (x - 2.0f, y - 2.0f, 4.0f, 4.0f);
        }
    }
    drawHeatStrips();
    // Moves on only after plotting, since the loop reads from the position where this batch was
    // written.
    dotRingPos = (dotRingPos + n) % dotRingSize;
}

void CurveGraph::drawHeatStrips()
{
    const auto accent = findColour (10005);
    const float h = (float) trailImage.getHeight(), w = (float) trailImage.getWidth();
    juce::Graphics tg (trailImage);
    // The tuples hold pointers, so the recolouring changes the member strips. Input goes down the
    // left edge and output down the right.
    for (auto [strip, heat, x] : { std::tuple { &inputStrip, &inputHeat, 0.0f }, { &outputStrip, &outputHeat, w - 4.0f } })
    {
        for (int i = 0; i < strip->getNumColours(); ++i)
        {
            // Stops past the end of the heat array get zero alpha instead of reading beyond it.
            const float value = i < heatSize ? (*heat)[(size_t) i] : 0.0f;
            strip->setColour (i, accent.withAlpha (value).withRotatedHue (-0.1f * value));
        }
        tg.setGradientFill (*strip);
        tg.fillRect (x, 0.0f, 4.0f, h);
    }
}

// Draws the blended curve only while morphing is enabled and strictly between its two ends;
// otherwise the old path is dropped.
void CurveGraph::drawMorphedCurve (juce::Graphics& g)
{
    const float m = processor.morph.getPlainValueNormalised();
    if (! processor.morph.isEnabled() || m == 0.0f || m == 1.0f)
    {
        morphPath.clear();
        return;
    }
    const float w = (float) getWidth(), h = (float) getHeight();
    morphPath.clear();
    morphPath.startNewSubPath (0.0f, 0.0f);
    morphPath.startNewSubPath (w, h);
    for (float x = 0.0f; x <= w; x += 2.0f)
    {
        const float level = positionToLevel (1.0f - x / w);
        // The band curve takes a linear level and its result is added as a gain in dB: at -20 dB
        // the argument is 0.1, and a result of -6 puts the curve at -26 dB.
        const float y = levelToY (processor.applyBandCurve (std::pow (10.0f, level / 20.0f), m) + level);
        if (x == 0.0f)
            morphPath.startNewSubPath (x, y);
        else
            morphPath.lineTo (x, y);
    }
    const auto line = findColour (10020);
    g.setColour (line.withAlpha (0.5f).withMultipliedSaturation (0.5f));
    g.strokePath (morphPath, juce::PathStrokeType (1.25f));
}

void CurveGraph::drawPoints (juce::Graphics& g)
{
    if (bank < 0)
        return;
    auto& curve = processor.curveBanks[(size_t) bank];
    const juce::ScopedLock lock (curve.getLock());
    const auto& points = curve.getPoints();
    const auto accent = findColour (10005), plain = findColour (10006);
    const bool held = isMouseButtonDown();
    const bool over = isMouseOver();
    // While a button is held the press position decides the segment, matching bendSegmentUnder, so
    // the handle shown stays with the segment being bent.
    const float pointerX = held ? mouseDownPosition.x : getMouseXYRelative().toFloat().x;
    for (int i = 0; i < points.size(); ++i)
    {
        const float x = pointX (i), y = pointY (i);
        const auto c = points[i] == selectedPoint ? accent : plain;
        g.setColour (c);
        g.fillEllipse (x - 3.0f, y - 3.0f, 6.0f, 6.0f);
        g.setColour (c.withAlpha (0.66f));
        g.drawEllipse (x - 3.0f, y - 3.0f, 6.0f, 6.0f, 2.0f);

        if (i + 1 >= points.size() || ! (held || over))
            continue;
        const float x1 = pointX (i + 1), y1 = pointY (i + 1);
        if (pointerX < juce::jmin (x, x1) || pointerX > juce::jmax (x, x1))
            continue;
        // Halfway across, and curve_y of the way from this point's height to the next: the same
        // fraction that bendSegmentUnder stores.
        const juce::Point<float> handle ((x + x1) / 2.0f, y + (y1 - y) * points[i]->curve_y);
        g.setColour (accent.withBrightness (0.75f).withMultipliedSaturation (0.5f));
        g.drawEllipse (handle.x - 2.0f, handle.y - 2.0f, 4.0f, 4.0f, 1.5f);
        g.setColour (accent.withAlpha (0.25f));
        g.drawLine ({ handle, { x, y } }, 1.5f);
        g.drawLine ({ handle, { x1, y1 } }, 1.5f);
    }
}

// The caller supplies the dB to y mapping, so the grid isn't tied to this graph's scale.
void CurveGraph::drawLevelGrid (juce::Graphics& g, const std::function<float (float)>& toY, float width, juce::Colour colour)
{
    int lastMajor = 0;
    // Major lines come out at 0, 1, 3, 6, 12, 24 and 48; 9, 18, 36 and 60 are minor. The 9 fails
    // because the last major was 6, and twice that is 12.
    for (int level : curveGraphGridLevels)
    {
        // Major lines: up to 3 dB, then each twice the last.
        const bool major = level <= 3 || level == 2 * lastMajor;
        if (major)
            lastMajor = level;
        g.setColour (colour.withAlpha (major ? 0.2f : 0.1f));
        const float y = toY ((float) -level);
        g.drawLine (4.0f, y, width - 4.0f, y);
    }
}

void CurveGraph::resized()
{
    if (getWidth() < 30 || getHeight() < 30)
        return;
    // No bank is chosen until the first usable size, because the ghost is a copy of a path built
    // in component coordinates.
    if (bank == -1)
    {
        // Bank B first, so that A is shown with B as its ghost.
        setBank (1);
        setBank (0);
    }
    rebuildCurvePath();
    // Stretches the existing trail to the new size so that old dots roughly keep their place and
    // new ones line up with the curve.
    trailImage = trailImage.rescaled (getWidth(), getHeight(), juce::Graphics::lowResamplingQuality);
    inputStrip = placeholderStrip ((float) getHeight());
    outputStrip = placeholderStrip ((float) getHeight());
}
