/*
 * Draws a curve and lets the user reshape it with mouse and keyboard. A press settles the
 * selection and records where the selected points start; the drag then moves them, bends a segment
 * or spans a lasso, and the release finishes the lasso or narrows the selection. The points belong
 * to the curve and are shared with the audio thread, so edits hold the curve's lock and rebuild
 * its path afterwards. The selection, the drag starts and the pressed point are plain pointers
 * into the curve, so they must be dropped before a point is deleted.
 */
#include "ui/CurveEditor.h"

#include "ui/GraphBackground.h"
#include "ui/QuickColour.h"

namespace
{
// Reach in each direction from a point, giving a square of 20 by 20 pixels.
constexpr float pointHitPixels = 10.0f;
constexpr float segmentHitPixels = 12.0f;

// A bend fraction; a segment without extent on that axis keeps its middle.
float bendFraction (float at, float from, float to)
{
    // The signed span makes falling segments work as well: 250 between 300 and 100 gives -50 /
    // -200 = 0.25, a quarter of the way from the first end.
    const float span = to - from;
    if (span == 0.0f)
        return 0.5f;
    return juce::jlimit (0.0f, 1.0f, (at - from) / span);
}

bool withinSpan (float x, float a, float b)
{
    return x >= juce::jmin (a, b) && x <= juce::jmax (a, b);
}
} // namespace

CurveEditor::CurveEditor (Curve* curveToEdit)
    : curve (curveToEdit)
{
    setWantsKeyboardFocus (true);
    // The keyPressed overload with a component argument is the key listener's callback, so the
    // editor has to listen to itself to receive it.
    addKeyListener (this);
    enableEdgeFade();
    if (curve != nullptr)
        curve->addChangeListener (this);
}

CurveEditor::~CurveEditor()
{
    // The curve must still be alive here, or have been replaced through setCurve before it went.
    if (curve != nullptr)
        curve->removeChangeListener (this);
    removeKeyListener (this);
}

// Both do nothing here; paint calls the first beneath the curve and the second above the lasso.
void CurveEditor::drawBackground (juce::Graphics&) {}
void CurveEditor::drawOverlay (juce::Graphics&) {}

// The frame pacing repaints the editor; nothing to do per change.
void CurveEditor::changeListenerCallback (juce::ChangeBroadcaster*) {}

void CurveEditor::setCurve (Curve* newCurve)
{
    // Null is ignored, so a curve once set can be exchanged but not taken away. Setting the same
    // curve again keeps the selection.
    if (newCurve == nullptr || newCurve == curve)
        return;
    if (curve != nullptr)
        curve->removeChangeListener (this);
    curve = newCurve;
    // These point at the old curve's points and must not survive the change. The clipboard holds
    // copies and stays, so points can be carried from one curve to another.
    selection.clear();
    dragStarts.clear();
    pressedPoint = nullptr;
    pressPosition = { -1.0f, -1.0f };
    curve->updatePath (viewStart, viewEnd);
    curve->addChangeListener (this);
}

float CurveEditor::lengthScale() const
{
    return curve != nullptr ? curve->lengthScale.load() : 1.0f;
}

juce::Point<float> CurveEditor::pointToPixel (float x, float y) const
{
    const float range = viewEnd - viewStart;
    // Stored x is scaled to display x before the view is applied: with scale 0.5, view 0 to 1 and
    // width 400, x 0.5 lands at pixel 100. The y axis is flipped, so value 1 is the top edge.
    const float px = range <= 0.0f ? 0.0f : (lengthScale() * x - viewStart) * (float) getWidth() / range;
    return { px, (1.0f - y) * (float) getHeight() };
}

float CurveEditor::pixelToCurveX (float px) const
{
    // The inverse of pointToPixel: pixel 100 of 400 in view 0 to 1 is display 0.25, which scale
    // 0.5 turns into 0.5. The result is not clamped, so callers limit it where they need to.
    const float display = getWidth() <= 0 ? 0.0f : px / (float) getWidth() * (viewEnd - viewStart) + viewStart;
    const float scale = lengthScale();
    return scale <= 0.0f ? display : display / scale;
}

float CurveEditor::pixelToY (float py) const
{
    return getHeight() <= 0 ? 0.0f : 1.0f - py / (float) getHeight();
}

CurvePoint* CurveEditor::hitTestPoint (juce::Point<float> position)
{
    if (curve == nullptr)
        return nullptr;
    const juce::ScopedLock scope (curve->getLock());
    for (auto* point : curve->getPoints())
    {
        const auto pixel = pointToPixel (point->x, point->y);
        // Where points overlap, the first in the curve's order wins. The lock ends on return, so
        // the pointer is good only until that point is removed.
        if (std::abs (pixel.x - position.x) <= pointHitPixels && std::abs (pixel.y - position.y) <= pointHitPixels)
            return point;
    }
    return nullptr;
}

int CurveEditor::hitTestSegment (juce::Point<float> position)
{
    if (curve == nullptr)
        return -1;
    const juce::ScopedLock scope (curve->getLock());
    auto& points = curve->getPoints();
    // The index names the segment's left point; a curve with a single point has no segment and
    // gives -1.
    for (int i = 0; i + 1 < points.size(); ++i)
    {
        const auto a = pointToPixel (points[i]->x, points[i]->y);
        const auto b = pointToPixel (points[i + 1]->x, points[i + 1]->y);
        const auto ab = b - a;
        const float lengthSquared = ab.x * ab.x + ab.y * ab.y;
        // The distance is taken to the straight line between the points, not to the bent curve. t
        // is how far along it the position projects: for a line from (0, 0) to (100, 0), position
        // (30, 8) gives t 0.3 and distance 8, a hit. Points at the same spot give -1, which falls
        // back to the distance to the ends.
        const float t = lengthSquared > 0.0f ? ((position - a).x * ab.x + (position - a).y * ab.y) / lengthSquared : -1.0f;
        const float distance = (t >= 0.0f && t <= 1.0f)
                                   ? position.getDistanceFrom (a + ab * t)
                                   : juce::jmin (position.getDistanceFrom (a), position.getDistanceFrom (b));
        if (distance <= segmentHitPixels)
            return i;
    }
    return -1;
}

void CurveEditor::rebuildPath (float from, float to)
{
    if (curve != nullptr)
        curve->updatePath (from, to);
}

void CurveEditor::mouseMove (const juce::MouseEvent& e)
{
    // Points go before segments, as in mouseDown. Over a line the cursor tells what a drag would
    // do: bend it with fewer than two points selected, move the group otherwise.
    if (hitTestPoint (e.position) != nullptr)
        setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    else if (hitTestSegment (e.position) >= 0)
        setMouseCursor (selection.size() < 2 ? juce::MouseCursor::UpDownResizeCursor : juce::MouseCursor::DraggingHandCursor);
    else
        setMouseCursor (juce::MouseCursor::NormalCursor);
}

void CurveEditor::mouseDown (const juce::MouseEvent& e)
{
    lassoActive = false;
    pressPosition = e.position;
    pressedPoint = hitTestPoint (pressPosition);

    if (pressedPoint != nullptr)
    {
        if (e.mods.isShiftDown())
        {
            if (selection.contains (pressedPoint))
                selection.removeFirstMatchingValue (pressedPoint);
            else
                selection.add (pressedPoint);
        }
        else if (! selection.contains (pressedPoint))
        {
            // Only an unselected point replaces the selection. A press on a selected one keeps the
            // group for dragging, and mouseUp narrows it if no drag follows.
            selection.clearQuick();
            selection.add (pressedPoint);
        }
    }
    else if (! (selection.size() >= 2 && hitTestSegment (pressPosition) >= 0))
    {
        // Reached by a press off the points, unless it hits a line while two or more points are
        // selected: that line then serves as a grip for the group.
        selection.clear();
    }

    // The starts are fixed at the press, so each drag step is worked out from them and rounding
    // does not build up.
    dragStarts.clear();
    for (auto* point : selection)
        dragStarts.set (point, { point->x, point->y });
}

void CurveEditor::mouseDrag (const juce::MouseEvent& e)
{
    if (curve == nullptr)
        return;

    // A selection takes precedence over bending. A pressed point with nothing selected means Shift
    // has just taken the last one out. The segment test uses the press position, so a bend goes on
    // when the pointer leaves the line.
    if (! selection.isEmpty())
    {
        moveSelection (e);
    }
    else if (pressedPoint != nullptr || hitTestSegment (e.mouseDownPosition) >= 0)
    {
        bendSegments (e);
    }
    else
    {
        lassoActive = true;
        lasso = juce::Rectangle<float> (pressPosition, e.position);
        repaint();
    }
}

// Deltas are taken from the press itself: the stored press position is reset
// after the first step and marks only where a paste goes.
void CurveEditor::moveSelection (const juce::MouseEvent& e)
{
    const auto down = e.mouseDownPosition;
    // Taking the difference of two conversions cancels the view start: 40 pixels of 400 over a
    // range of 1 at scale 0.5 move the points by 0.2.
    const float dx = pixelToCurveX (e.position.x) - pixelToCurveX (down.x);
    const float dy = getHeight() > 0 ? (down.y - e.position.y) / (float) getHeight() : 0.0f;
    const float scale = lengthScale();
    // The view's right edge in stored x: view end 1 at scale 0.5 gives 2.
    const float maxX = scale > 0.0f ? viewEnd / scale : viewEnd;

    // The audio thread never sees the points half moved or out of order.
    const juce::ScopedLock scope (curve->getLock());
    for (auto* point : selection)
    {
        const auto start = dragStarts.contains (point) ? dragStarts[point] : juce::Point<float> (point->x, point->y);
        // Each point is clamped by itself, so a group is squeezed at an edge but regains its
        // spacing when dragged back: a start of 0.9 with limit 1 stops at 1.0 for a delta of 0.3
        // and returns to 0.95 for 0.05.
        point->x = juce::jlimit (0.0f, juce::jmax (0.0f, maxX), start.x + dx);
        point->y = juce::jlimit (0.0f, 1.0f, start.y + dy);
    }
    pressPosition = { -1.0f, -1.0f };
    // Done before the lock is released, so whoever takes it next finds points and path in step.
    rebuildPath (viewStart, viewEnd);
}

void CurveEditor::bendSegments (const juce::MouseEvent& e)
{
    const float downX = e.mouseDownPosition.x;
    const juce::ScopedLock scope (curve->getLock());
    auto& points = curve->getPoints();
    for (int i = 0; i + 1 < points.size(); ++i)
    {
        const auto a = pointToPixel (points[i]->x, points[i]->y);
        const auto b = pointToPixel (points[i + 1]->x, points[i + 1]->y);
        if (! withinSpan (downX, a.x, b.x))
            continue;
        // The bend is stored in the segment's left point as a fraction of the way to the right
        // one: pixel 250 between 100 and 300 gives 0.75. A press exactly on the x shared by two
        // segments bends both.
        points[i]->curve_x = bendFraction (e.position.x, a.x, b.x);
        points[i]->curve_y = bendFraction (e.position.y, a.y, b.y);
    }
    pressPosition = { -1.0f, -1.0f };
    rebuildPath (viewStart, viewEnd);
}

void CurveEditor::mouseUp (const juce::MouseEvent& e)
{
    if (lassoActive)
    {
        lassoActive = false;
        selection.clear();
        if (curve != nullptr)
        {
            const juce::ScopedLock scope (curve->getLock());
            // A point counts as caught when its centre lies inside the lasso. The result replaces
            // the old selection.
            for (auto* point : curve->getPoints())
                if (lasso.contains (pointToPixel (point->x, point->y)))
                    selection.add (point);
        }
        repaint();
    }
    else if (! e.mouseWasDraggedSinceMouseDown() && pressedPoint != nullptr && ! e.mods.isShiftDown()
             && selection.size() > 1)
    {
        // A plain click on one point of a group, which mouseDown left whole in case a drag
        // followed.
        selection.clearQuick();
        selection.add (pressedPoint);
        repaint();
    }

    // The press position is left alone, because a later paste starts there.
    dragStarts.clear();
    pressedPoint = nullptr;
}

// Evaluation needs a point, so the last one is kept.
void CurveEditor::deletePoint (CurvePoint* point)
{
    // Callers hold the curve's lock. The pointers go first because removeObject also deletes the
    // point. When only one point is left it stays in the curve but loses its selection.
    selection.removeFirstMatchingValue (point);
    dragStarts.remove (point);
    if (pressedPoint == point)
        pressedPoint = nullptr;
    auto& points = curve->getPoints();
    if (points.size() > 1)
        points.removeObject (point, true);
}

void CurveEditor::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (curve == nullptr)
        return;

    if (auto* point = hitTestPoint (e.position))
    {
        {
            const juce::ScopedLock scope (curve->getLock());
            deletePoint (point);
        }
        rebuildPath (0.0f, 1.0f);
        return;
    }

    // Allocated before the lock is taken, so the audio thread does not wait for it. Once added,
    // the point belongs to the curve's array, whose removals delete it.
    auto* added = new CurvePoint();
    added->active = false;
    added->x = pixelToCurveX (e.position.x);
    added->y = pixelToY (e.position.y);
    added->curve_x = 0.5f;
    added->curve_y = 0.5f;
    added->curveType = CurvePoint::quadratic;
    {
        const juce::ScopedLock scope (curve->getLock());
        curve->getPoints().add (added);
        selection.clearQuick();
        selection.add (added);
        pressPosition = { -1.0f, -1.0f };
        rebuildPath (viewStart, viewEnd);
    }
}

bool CurveEditor::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    if (curve == nullptr)
        return true;
    if (key == juce::KeyPress ('c', juce::ModifierKeys::commandModifier, 0))
        copySelection();
    else if (key == juce::KeyPress ('v', juce::ModifierKeys::commandModifier, 0))
        paste();
    else if (key.getKeyCode() == juce::KeyPress::deleteKey || key.getKeyCode() == juce::KeyPress::backspaceKey)
        deleteSelection();
    // Every key counts as handled while the editor receives it, so none travels on to a parent,
    // not even those without an action here.
    return true;
}

void CurveEditor::copySelection()
{
    const juce::ScopedLock scope (curve->getLock());
    // The clipboard takes copies, so later edits do not alter it. Copying with nothing selected
    // empties it.
    clipboard.clearQuick();
    for (auto* point : selection)
        clipboard.add (*point);
}

void CurveEditor::paste()
{
    if (clipboard.isEmpty())
        return;

    // A press reset by a move lies left of the curve; points never go below 0.
    const float at = juce::jmax (0.0f, pixelToCurveX (pressPosition.x));
    float lowest = clipboard.getReference (0).x, highest = lowest;
    for (const auto& entry : clipboard)
    {
        lowest = juce::jmin (lowest, entry.x);
        highest = juce::jmax (highest, entry.x);
    }
    // The pasted stretch replaces what lay there: x values 0.2, 0.3 and 0.5 pasted at 0.6 clear
    // 0.6 to 0.9 and land at 0.6, 0.7 and 0.9. Heights and bends stay as copied.
    const float end = at + (highest - lowest);

    {
        const juce::ScopedLock scope (curve->getLock());
        auto& points = curve->getPoints();
        // Cleared before the loop below deletes points that these may refer to. The loop runs
        // backwards so that a removal does not shift the indices still to come.
        selection.clear();
        dragStarts.clear();
        pressedPoint = nullptr;
        for (int i = points.size(); --i >= 0;)
            if (points[i]->x >= at && points[i]->x <= end)
                points.remove (i, true);
        for (const auto& entry : clipboard)
        {
            auto* point = points.add (new CurvePoint (entry));
            point->x = entry.x - lowest + at;
            selection.add (point);
        }
        rebuildPath (0.0f, 1.0f);
    }
}

void CurveEditor::deleteSelection()
{
    if (selection.isEmpty())
        return;
    {
        const juce::ScopedLock scope (curve->getLock());
        // Walks a copy, since deletePoint takes entries out of the selection itself. With every
        // point selected, the last one remains in the curve.
        for (auto* point : juce::Array<CurvePoint*> (selection))
            deletePoint (point);
        selection.clear();
    }
    rebuildPath (0.0f, 1.0f);
}

bool CurveEditor::hasNewContent()
{
    // The key gathers what paint depends on. Anything new that changes the picture has to be added
    // here too, or its change will not bring a repaint.
    PictureKey key;
    key.add (getWidth()).add (getHeight()).add (viewStart).add (viewEnd).add ((const void*) curve);
    key.add (QuickColour::find (*this, 10021, true));
    if (auto* parent = getParentComponent())
        key.add (QuickColour::find (*parent, 10021, true));
    key.add (lassoActive).add (lasso.getX()).add (lasso.getY()).add (lasso.getWidth()).add (lasso.getHeight());
    key.add (selection.size());
    // The count alone would miss a selection that swaps one point for another.
    for (auto* point : selection)
        key.add ((const void*) point);
    // The bend handle follows the pointer over the curve.
    const bool buttonHeld = isMouseButtonDown();
    key.add (buttonHeld).add (pressPosition.x);
    if (isMouseOver())
    {
        const auto mouse = getMouseXYRelative();
        key.add (mouse.x).add (mouse.y);
    }
    if (curve != nullptr)
    {
        key.add (curve->getLastPosition());
        // The audio thread holds the lock only briefly: a frame that finds
        // it taken is drawn rather than waited for.
        auto& lock = curve->getLock();
        if (! lock.tryEnter())
        {
            key.markMoving();
            return pictureChanged (key);
        }
        // Created only after tryEnter has succeeded, so the lock is released exactly when it was
        // taken, on every way out.
        const juce::ScopeGuard release { [&lock] { lock.exit(); } };
        for (const auto* point : curve->getPoints())
            key.add (point->x).add (point->y).add (point->curve_x).add (point->curve_y).add (point->curveType);
    }
    return pictureChanged (key);
}

void CurveEditor::paint (juce::Graphics& g)
{
    // Has to come before the colour lookups below, which read what it stores.
    updateColours();
    const float w = (float) getWidth(), h = (float) getHeight();
    g.fillAll (findColour (10034));
    drawBackground (g);
    drawCurve (g);

    if (lassoActive)
    {
        const auto colour = findColour (10005);
        g.setColour (colour.withAlpha (0.15f));
        g.fillRect (lasso);
        g.setColour (colour.withAlpha (0.5f));
        g.drawRect (lasso, 1.0f);
    }

    drawOverlay (g);
    paintGraphBackground (g, *this);

    const auto frame = findColour (10020);
    // The frame fades out over the top third: at height 300 nothing of it is left from y 100 down.
    g.setGradientFill (juce::ColourGradient::vertical (frame, 0.0f, frame.withAlpha (0.0f).withRotatedHue (0.05f), h / 3.0f));
    g.drawRect (juce::Rectangle<float> (0.0f, 0.0f, w, h), 2.5f);
}

void CurveEditor::drawBendHandle (juce::Graphics& g, juce::Point<float> from, juce::Point<float> to, const CurvePoint& point)
{
    // The two axes are scaled separately: from (100, 200) to (300, 100) with bends 0.25 and 0.5
    // the handle sits at (150, 150).
    const auto handle = from + (to - from) * juce::Point<float> (point.curve_x, point.curve_y);
    const auto colour = findColour (10005).withMultipliedLightness (1.5f);
    g.setColour (colour.withAlpha (0.66f));
    g.drawEllipse (juce::Rectangle<float> (4.0f, 4.0f).withCentre (handle), 1.5f);
    g.setColour (colour.withAlpha (0.33f));
    g.drawLine ({ handle, from }, 1.5f);
    g.drawLine ({ handle, to }, 1.5f);
}

void CurveEditor::drawCurve (juce::Graphics& g)
{
    if (curve == nullptr)
        return;

    // The audio thread holds the lock only briefly; painting waits its turn
    // instead of blocking on it.
    auto& lock = curve->getLock();
    while (! lock.tryEnter())
        juce::Thread::sleep (10);
    const juce::ScopeGuard release { [&lock] { lock.exit(); } };

    const float w = (float) getWidth(), h = (float) getHeight();
    if (w <= 0.0f || h <= 0.0f)
        return;

    const juce::Graphics::ScopedSaveState saved (g);
    // Shrinks the drawing about its centre to leave 4 pixels on each side, so dots on the edge are
    // not cut: width 400 is drawn 392 wide. Hit tests use the unshrunk positions, at most 4 pixels
    // away and within the 10 pixel reach.
    g.addTransform (juce::AffineTransform::scale (1.0f - 8.0f / w, 1.0f - 8.0f / h, w / 2.0f, h / 2.0f));

    const float range = viewEnd - viewStart;
    const auto curveColour = findColour (10020).withMultipliedLightness (1.5f).withAlpha (0.75f);
    if (range > 0.0f)
    {
        // The path runs over display x from the view start, y = 1 - value:
        // drawn with the same mapping as the points so it passes through them.
        auto path = curve->getPath();
        // Works on a copy, so the curve's own path keeps its units. In view 0.5 to 1 at width 400,
        // path x 0.75 becomes 0.25 * 800 = 200.
        path.applyTransform (juce::AffineTransform::translation (-viewStart, 0.0f).scaled (w / range, h));
        g.setColour (curveColour);
        g.strokePath (path, juce::PathStrokeType (1.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    auto& points = curve->getPoints();
    const bool buttonHeld = isMouseButtonDown();
    const auto mouse = getMouseXYRelative().toFloat();
    const bool mouseOver = isMouseOver();
    const auto selectedColour = findColour (10005);
    for (int i = 0; i < points.size(); ++i)
    {
        const auto* point = points[i];
        const auto pixel = pointToPixel (point->x, point->y);
        const auto colour = selection.contains (const_cast<CurvePoint*> (point)) ? selectedColour : curveColour;
        const auto dot = juce::Rectangle<float> (6.0f, 6.0f).withCentre (pixel);
        g.setColour (colour.withMultipliedBrightness (0.75f));
        g.fillEllipse (dot);
        g.setColour (colour);
        g.drawEllipse (dot, 2.0f);

        if (i + 1 >= points.size())
            continue;
        const auto next = pointToPixel (points[i + 1]->x, points[i + 1]->y);
        // While a button is held the handle stays with the pressed segment, until a move or bend
        // resets the press position. When hovering, the right end is excluded, so a pointer on a
        // shared x shows one handle rather than two.
        const bool showHandle = buttonHeld ? withinSpan (pressPosition.x, pixel.x, next.x)
                                           : mouseOver && mouse.x >= pixel.x && mouse.x < next.x && mouse.y >= 0.0f && mouse.y < h;
        if (showHandle)
            drawBendHandle (g, pixel, next, *point);
    }

    if (const float e = curve->getLastPosition(); e > 0.0f && range > 0.0f)
    {
        // The position is already in display units, so the length scale is not applied. A position
        // of 0 or less draws no marker.
        const float x = (e - viewStart) * w / range;
        const auto colour = findColour (10005);
        g.setGradientFill (juce::ColourGradient::vertical (colour.withAlpha (0.75f).withMultipliedLightness (1.5f), 0.0f,
                                                           colour.withAlpha (0.33f), h));
        g.fillRect (juce::Rectangle<float> (x - 0.5f, 0.0f, 1.0f, h));
    }
}
