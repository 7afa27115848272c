/*
 * Drives a CurveEditor without a window or real mouse: a fixture builds mouse and key events and
 * hands them straight to the editor's handlers, then checks the Curve that the editor edits. The
 * points are the shared state, read and changed by the editor, the tests and, in the threaded
 * tests, a second thread, with the curve's lock around direct changes to the point list. Results
 * are checked from both ends, as stored point fields and selection, and as values from evaluate().
 * The last tests add painting: where the curve is drawn, how it behaves while the lock is held,
 * and when a repaint happens.
 */
#include <gtest/gtest.h>

#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "ui/CurveEditor.h"
#include "FrameDriver.h"

#include <atomic>
#include <limits>
#include <cmath>
#include <thread>
#include <vector>

namespace
{
using Point = juce::Point<float>;

const auto curveEditorShift = juce::ModifierKeys (juce::ModifierKeys::shiftModifier);

// A 400 × 200 editor on a curve whose points are given as (x, y) pairs.
struct CurveEditorFixture : ::testing::Test
{
    void SetUp() override { setPoints ({ { 0.0f, 0.0f }, { 1.0f, 1.0f } }); }

    // Replaces the whole curve. Each call makes new CurvePoint objects, so a pointer fetched with
    // point() before the call does not belong to the new curve; fetch it again by index.
    void setPoints (std::initializer_list<Point> xy)
    {
        {
            const juce::ScopedLock scope (curve.getLock());
            curve.getPoints().clear();
            for (auto p : xy)
            {
                auto* point = curve.getPoints().add (new CurvePoint());
                point->x = p.x;
                point->y = p.y;
                point->curveType = CurvePoint::straight;
            }
        }
        // Runs after the inner block has released the lock. Tests that write curveType or curve_y
        // directly and then paint call it again themselves, because a plain field write does not
        // refresh the path.
        curve.updatePath (0.0f, 1.0f);
    }

    // pixelOf() uses the result unchecked, so the index must exist in the current curve.
    CurvePoint* point (int index) { return curve.getPoints()[index]; }
    Point pixelOf (int index) { return editor.pointToPixel (point (index)->x, point (index)->y); }

    // Both component arguments are the editor, so positions are in its own pixels. The press
    // position travels separately from the current one, since a drag is measured from where it
    // began. The left button is added to whatever modifiers the caller passes.
    juce::MouseEvent event (Point at, Point downAt, juce::ModifierKeys mods = {}, bool dragged = false, int clicks = 1)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at,
                                 mods.withFlags (juce::ModifierKeys::leftButtonModifier),
                                 juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                 juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                                 juce::MouseInputSource::defaultTiltY, &editor, &editor, now, downAt, now, clicks, dragged);
    }

    void click (Point at, juce::ModifierKeys mods = {})
    {
        editor.mouseDown (event (at, at, mods));
        editor.mouseUp (event (at, at, mods));
    }

    // A drag in several motion steps, as the mouse reports it.
    void drag (Point from, Point to, int steps = 4)
    {
        // The motions start at k = 1, so with four steps the mouse reports 25, 50, 75 and 100 % of
        // the way and the last motion is already at the release position.
        editor.mouseDown (event (from, from));
        for (int k = 1; k <= steps; ++k)
            editor.mouseDrag (event (from + (to - from) * ((float) k / (float) steps), from, {}, true));
        editor.mouseUp (event (to, from, {}, true));
    }

    // Sends only the double-click itself, without the presses and releases a real mouse would send
    // first, so the selection is not touched by preceding clicks.
    void doubleClick (Point at) { editor.mouseDoubleClick (event (at, at, {}, false, 2)); }

    bool press (const juce::KeyPress& key) { return editor.keyPressed (key, &editor); }

    // Keeps the array's order, so comparing the result with an ascending list also checks that the
    // points stay sorted.
    std::vector<float> xs()
    {
        std::vector<float> result;
        for (auto* p : curve.getPoints())
            result.push_back (p->x);
        return result;
    }

    // Declared before the editor, which holds a pointer to it: members are destroyed in reverse
    // order, so the curve outlives its editor.
    Curve curve;
    CurveEditor editor { &curve };

    CurveEditorFixture() { editor.setSize (400, 200); }
};

// A text character of 0 matches any character when JUCE compares key presses, so only the key code
// and the modifiers count.
const auto copyKey = juce::KeyPress ('c', juce::ModifierKeys::commandModifier, 0);
const auto pasteKey = juce::KeyPress ('v', juce::ModifierKeys::commandModifier, 0);

TEST_F (CurveEditorFixture, DoubleClickOnEmptySpaceAddsASelectedQuadraticPointInXOrder)
{
    doubleClick ({ 100.0f, 50.0f }); // x 0.25, y 0.75: above the straight diagonal

    ASSERT_EQ (curve.getNumPoints(), 3);
    auto* added = point (1);
    // Pixels map over the full 400 × 200 area with y pointing up: 100 / 400 = 0.25 and 1 − 50 /
    // 200 = 0.75.
    EXPECT_NEAR (added->x, 0.25f, 1e-5f);
    EXPECT_NEAR (added->y, 0.75f, 1e-5f);
    EXPECT_EQ (added->curveType, CurvePoint::quadratic);
    EXPECT_FLOAT_EQ (added->curve_x, 0.5f);
    EXPECT_FLOAT_EQ (added->curve_y, 0.5f);
    EXPECT_FALSE (added->active);
    // Fatal on purpose, as the next line reads element 0.
    ASSERT_EQ (editor.getSelection().size(), 1);
    EXPECT_EQ (editor.getSelection()[0], added);
    // The audio side now passes through the new point.
    EXPECT_NEAR (curve.evaluate (0.25f, false), 0.75f, 1e-4f);
}

TEST_F (CurveEditorFixture, DoubleClickOnAPointDeletesItButNeverTheLast)
{
    setPoints ({ { 0.0f, 0.0f }, { 0.5f, 0.9f }, { 1.0f, 1.0f } });
    // Three pixels off the centre still counts as a hit on the point, so the double-click deletes
    // instead of adding.
    doubleClick (pixelOf (1) + Point (3.0f, -3.0f));
    EXPECT_EQ (xs(), (std::vector<float> { 0.0f, 1.0f }));
    // With the point at 0.9 gone, the straight line from (0, 0) to (1, 1) gives 0.5 here, so
    // evaluation has picked up the deletion.
    EXPECT_NEAR (curve.evaluate (0.5f, false), 0.5f, 1e-4f);

    setPoints ({ { 0.5f, 0.5f } });
    doubleClick (pixelOf (0));
    EXPECT_EQ (curve.getNumPoints(), 1);
}

TEST_F (CurveEditorFixture, HitTestsUseTheirPixelTolerances)
{
    setPoints ({ { 0.0f, 0.0f }, { 0.5f, 0.5f }, { 1.0f, 0.5f } });
    // The offset (10, −10) is about 14 px away yet hits, while 11 px along x alone misses: the
    // tolerance is 10 px on each axis, a square and not a circle.
    EXPECT_EQ (editor.hitTestPoint (pixelOf (1) + Point (10.0f, -10.0f)), point (1));
    EXPECT_EQ (editor.hitTestPoint (pixelOf (1) + Point (11.0f, 0.0f)), nullptr);
    // The flat second segment lies at pixel y 100, from x 200 to 400.
    EXPECT_EQ (editor.hitTestSegment ({ 300.0f, 112.0f }), 1);
    // A segment takes the index of its left point, and −1 means none. The limit lies between 12
    // px, which hits, and 13 px, which misses.
    EXPECT_EQ (editor.hitTestSegment ({ 300.0f, 113.0f }), -1);
    // Beyond the segment's end the distance is to the end point.
    EXPECT_EQ (editor.hitTestSegment ({ -9.0f, 200.0f }), 0);
}

TEST_F (CurveEditorFixture, ShiftClicksToggleAndAPlainClickNarrowsTheSelectionOnRelease)
{
    setPoints ({ { 0.0f, 0.0f }, { 0.3f, 0.5f }, { 0.6f, 0.2f }, { 1.0f, 1.0f } });
    click (pixelOf (1));
    click (pixelOf (2), curveEditorShift);
    click (pixelOf (3), curveEditorShift);
    // juce::Array compares element by element, so the order matters too: points stand in the order
    // they were clicked.
    EXPECT_EQ (editor.getSelection(), (juce::Array<CurvePoint*> { point (1), point (2), point (3) }));

    click (pixelOf (2), curveEditorShift);
    EXPECT_EQ (editor.getSelection(), (juce::Array<CurvePoint*> { point (1), point (3) }));

    // Pressing keeps the group (for a move); releasing without a drag keeps just the one.
    editor.mouseDown (event (pixelOf (3), pixelOf (3)));
    // Checked between press and release, because the release is what narrows the selection.
    EXPECT_EQ (editor.getSelection().size(), 2);
    editor.mouseUp (event (pixelOf (3), pixelOf (3)));
    EXPECT_EQ (editor.getSelection(), (juce::Array<CurvePoint*> { point (3) }));

    click ({ 200.0f, 10.0f }); // empty space
    EXPECT_TRUE (editor.getSelection().isEmpty());
}

TEST_F (CurveEditorFixture, DraggingASelectionMovesEveryPointByTheSameOffsetWithinLimits)
{
    // The fourth point is never selected and gives the curve a fixed right end.
    setPoints ({ { 0.1f, 0.2f }, { 0.3f, 0.5f }, { 0.6f, 0.4f }, { 1.0f, 1.0f } });
    click (pixelOf (0));
    click (pixelOf (1), curveEditorShift);
    click (pixelOf (2), curveEditorShift);

    // +0.1 in x (40 px) and +0.2 in y (40 px up), in several motion steps.
    drag (pixelOf (1), pixelOf (1) + Point (40.0f, -40.0f));
    // The steps lie 10, 20, 30 and 40 px from the press. Each one must be applied to the positions
    // at the press; adding them up would move the points 100 px, or 0.25, instead of 0.1.
    EXPECT_NEAR (point (0)->x, 0.2f, 1e-5f);
    EXPECT_NEAR (point (0)->y, 0.4f, 1e-5f);
    EXPECT_NEAR (point (1)->x, 0.4f, 1e-5f);
    EXPECT_NEAR (point (1)->y, 0.7f, 1e-5f);
    EXPECT_NEAR (point (2)->x, 0.7f, 1e-5f);
    EXPECT_NEAR (point (2)->y, 0.6f, 1e-5f);
    // A release after a real drag keeps the group, unlike the release of a plain click.
    EXPECT_EQ (editor.getSelection().size(), 3);

    // Far up and left: clamped at x 0 and y 1.
    drag (pixelOf (1), pixelOf (1) + Point (-400.0f, -400.0f));
    // The drag asks for −1 in x and +2 in y. Every point is clamped on its own, so the spacing
    // within the group is lost and all three land on the same corner.
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_FLOAT_EQ (point (i)->x, 0.0f);
        EXPECT_FLOAT_EQ (point (i)->y, 1.0f);
    }
    // The three points now share x 0, so the segments between them have no width; evaluation must
    // still give their y.
    EXPECT_NEAR (curve.evaluate (0.0f, false), 1.0f, 1e-5f);
}

TEST_F (CurveEditorFixture, ALassoSelectsThePointsInsideWhicheverWayItIsDrawn)
{
    // In pixels the points lie at (0, 200), (100, 50), (200, 80), (300, 180) and (400, 0), so a
    // box from (60, 20) to (215, 120) holds just points 1 and 2.
    setPoints ({ { 0.0f, 0.0f }, { 0.25f, 0.75f }, { 0.5f, 0.6f }, { 0.75f, 0.1f }, { 1.0f, 1.0f } });
    struct Case { Point from, to; };
    const Case cases[] = {
        { { 60.0f, 20.0f }, { 215.0f, 120.0f } },  // left to right, downwards
        { { 215.0f, 120.0f }, { 60.0f, 20.0f } },  // right to left, upwards
        { { 215.0f, 20.0f }, { 60.0f, 120.0f } },  // right to left, downwards
    };
    for (const auto& c : cases)
    {
        // The press has to miss points and segments, or it would start a move or a bend. The
        // closest start, (215, 120), is about 18 px from the segment between points 2 and 3,
        // beyond the 12 px tolerance.
        editor.mouseDown (event (c.from, c.from));
        editor.mouseDrag (event (c.to, c.from, {}, true));
        editor.mouseUp (event (c.to, c.from, {}, true));
        EXPECT_EQ (editor.getSelection(), (juce::Array<CurvePoint*> { point (1), point (2) }));
    }
}

TEST_F (CurveEditorFixture, DraggingASegmentBendsItAndTheAudioSideFollows)
{
    setPoints ({ { 0.0f, 0.0f }, { 1.0f, 1.0f } });
    // A segment's shape is stored on its left point, so point 0 describes the whole line here.
    point (0)->curveType = CurvePoint::quadratic;
    // From the middle of the diagonal to a quarter across, three quarters up.
    drag ({ 200.0f, 100.0f }, { 100.0f, 50.0f });
    EXPECT_NEAR (point (0)->curve_x, 0.25f, 1e-5f);
    EXPECT_NEAR (point (0)->curve_y, 0.75f, 1e-5f);
    // Quadratic with control 0.75: 2c(u - u²) + u² at u = 0.5.
    EXPECT_NEAR (curve.evaluate (0.5f, false), 0.625f, 1e-4f);

    // Beyond the segment the fractions stay within 0 and 1.
    drag ({ 200.0f, 100.0f }, { 600.0f, 400.0f });
    // The press at (200, 100) is over 20 px from the bent curve, but lies on the straight line
    // between the two points, which is what the grab has to be measured against. The target would
    // give fractions 1.5 and −1 before clamping.
    EXPECT_FLOAT_EQ (point (0)->curve_x, 1.0f);
    EXPECT_FLOAT_EQ (point (0)->curve_y, 0.0f);
}

TEST_F (CurveEditorFixture, BendingAFlatSegmentKeepsANumber)
{
    // Both ends have the same y, so the segment has no height to divide by when the mouse position
    // becomes a fraction.
    setPoints ({ { 0.0f, 0.5f }, { 1.0f, 0.5f } });
    drag ({ 200.0f, 100.0f }, { 120.0f, 40.0f });
    EXPECT_NEAR (point (0)->curve_x, 0.3f, 1e-5f);
    // The vertical fraction has no meaning here and is expected in the middle; the horizontal one
    // is still 120 / 400 = 0.3.
    EXPECT_FLOAT_EQ (point (0)->curve_y, 0.5f);
    EXPECT_NEAR (curve.evaluate (0.3f, false), 0.5f, 1e-5f);
}

TEST_F (CurveEditorFixture, PasteReplacesTheRangeAfterThePressWithTheCopiedPoints)
{
    // The copied points are 0.2 apart. Pasted at 0.6 they cover 0.6 to 0.8, so the old point at
    // 0.7 goes: 5 − 1 + 2 = 6 points.
    setPoints ({ { 0.0f, 0.0f }, { 0.2f, 0.3f }, { 0.4f, 0.9f }, { 0.7f, 0.5f }, { 1.0f, 1.0f } });
    click (pixelOf (1));
    click (pixelOf (2), curveEditorShift);
    EXPECT_TRUE (press (copyKey));

    // This press sets where the paste begins, and it replaces the selection without changing what
    // was copied.
    click ({ 240.0f, 195.0f }); // x 0.6, well below the curve
    EXPECT_TRUE (press (pasteKey));

    EXPECT_EQ (curve.getNumPoints(), 6);
    const auto x = xs();
    const std::vector<float> expected { 0.0f, 0.2f, 0.4f, 0.6f, 0.8f, 1.0f };
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR (x[i], expected[i], 1e-5f) << i;
    // Only x is shifted by the paste; the copied heights 0.3 and 0.9 come through unchanged.
    EXPECT_NEAR (point (3)->y, 0.3f, 1e-6f);
    EXPECT_NEAR (point (4)->y, 0.9f, 1e-6f);
    EXPECT_EQ (editor.getSelection(), (juce::Array<CurvePoint*> { point (3), point (4) }));
    // Halfway between the pasted points, (0.3 + 0.9) / 2 = 0.6. The replaced point would have
    // given 0.5.
    EXPECT_NEAR (curve.evaluate (0.7f, false), 0.6f, 1e-4f);
}

TEST_F (CurveEditorFixture, PasteAfterAMoveStaysAtOrAfterZero)
{
    setPoints ({ { 0.0f, 0.0f }, { 0.5f, 0.5f }, { 1.0f, 1.0f } });
    click (pixelOf (1));
    press (copyKey);
    drag (pixelOf (1), pixelOf (1) + Point (0.0f, -20.0f)); // resets the press position
    press (pasteKey);
    for (float x : xs())
        EXPECT_GE (x, 0.0f);
    EXPECT_EQ (curve.getNumPoints(), 3); // the pasted point replaced the one at 0
}

TEST_F (CurveEditorFixture, DeleteRemovesTheSelectionAndIsAlwaysConsumed)
{
    setPoints ({ { 0.0f, 0.0f }, { 0.3f, 0.5f }, { 0.6f, 0.2f }, { 1.0f, 1.0f } });
    // Nothing is selected, so no point goes, yet the key still counts as handled. The same holds
    // for the unrelated key below.
    EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::deleteKey)));
    EXPECT_EQ (curve.getNumPoints(), 4);
    EXPECT_TRUE (press (juce::KeyPress ('x')));

    click (pixelOf (1));
    click (pixelOf (2), curveEditorShift);
    EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::backspaceKey)));
    EXPECT_EQ (xs(), (std::vector<float> { 0.0f, 1.0f }));
    EXPECT_TRUE (editor.getSelection().isEmpty());

    // Deleting everything leaves the one point evaluation needs.
    click (pixelOf (0));
    // Only the two end points are left by now, so this selects the entire curve.
    click (pixelOf (1), curveEditorShift);
    press (juce::KeyPress (juce::KeyPress::deleteKey));
    EXPECT_EQ (curve.getNumPoints(), 1);
}

// The brightest pixel row of a column, between the frame's edges.
int brightestRow (const juce::Image& image, int column)
{
    int best = -1;
    // Starts below any real brightness, so even a black column yields its first scanned row. Only
    // a strictly brighter pixel replaces the best, which keeps the upper of two equal rows; −1
    // comes back only for images at most 10 px high.
    float brightness = -1.0f;
    for (int y = 5; y < image.getHeight() - 5; ++y)
        if (const float b = image.getPixelAt (column, y).getBrightness(); b > brightness)
            brightness = b, best = y;
    return best;
}

TEST_F (CurveEditorFixture, TheDrawnCurveFollowsTheCurvesValues)
{
    setPoints ({ { 0.0f, 0.1f }, { 0.4f, 0.8f }, { 1.0f, 0.3f } });
    point (0)->curveType = CurvePoint::quadratic;
    point (0)->curve_y = 0.85f;
    // The type and curve_y were written directly after setPoints() had built the path, so it has
    // to be built again before drawing.
    curve.updatePath (0.0f, 1.0f);
    const auto image = kova::test::render (editor);

    // Drawn with a 4 px margin: pixel = 4 + fraction · (size − 8).
    for (float x : { 0.1f, 0.2f, 0.3f, 0.55f, 0.7f, 0.85f })
    {
        const float v = curve.evaluate (x, false);
        // Drawing is inset by 4 px while the mouse uses the full size, so the two differ slightly.
        // At x 0.55 the value is 0.675, which puts the curve at column 220 and row 66.4.
        const int column = juce::roundToInt (4.0f + x * 392.0f);
        const float expectedRow = 4.0f + (1.0f - v) * 192.0f;
        EXPECT_NEAR ((float) brightestRow (image, column), expectedRow, 2.0f) << "x " << x;
    }
}

TEST_F (CurveEditorFixture, EditsAndPaintsRaceTheAudioThreadSafely)
{
    setPoints ({ { 0.0f, 0.0f }, { 0.3f, 0.5f }, { 0.6f, 0.2f }, { 1.0f, 1.0f } });
    std::atomic<bool> stop { false };
    std::atomic<int> bad { 0 }, evaluations { 0 };
    std::thread audio ([&]
    {
        for (int k = 0; ! stop.load(); ++k)
        {
            // Sweeps 0 to 1 in steps of 0.01, both ends included, then starts over.
            const float v = curve.evaluate ((float) (k % 101) / 100.0f, true);
            if (! std::isfinite (v) || v < 0.0f || v > 1.0f)
                ++bad;
            ++evaluations;
        }
    });

    for (int round = 0; round < 30; ++round)
    {
        // Moves from x 50 to x 340 over the rounds, so the edits hit different parts of the curve.
        doubleClick ({ 50.0f + (float) round * 10.0f, 150.0f });
        drag (pixelOf (1), pixelOf (1) + Point (7.0f, -5.0f), 2);
        drag ({ 300.0f, 5.0f }, { 10.0f, 195.0f }, 1); // lasso over most points
        press (copyKey);
        click ({ 200.0f, 199.0f });
        press (pasteKey);
        // A paste selects what it pasted, so this removes those points again and keeps the curve
        // from growing round by round.
        press (juce::KeyPress (juce::KeyPress::deleteKey));
        kova::test::render (editor);
    }
    // Set only after the last edit and paint, so the evaluating thread overlaps all of them.
    stop = true;
    audio.join();
    EXPECT_EQ (bad.load(), 0);
    // Without at least one evaluation the zero above would prove nothing.
    EXPECT_GT (evaluations.load(), 0);
    EXPECT_GE (curve.getNumPoints(), 1);
}

TEST_F (CurveEditorFixture, PaintingWaitsWhileTheAudioThreadHoldsTheLock)
{
    std::atomic<bool> held { false }, released { false };
    std::thread audio ([&]
    {
        const juce::ScopedLock scope (curve.getLock());
        held = true;
        juce::Thread::sleep (60);
        // Set while the lock is still held, since the scope unlocks only when the lambda ends. A
        // painter that waited for the lock must therefore find it true.
        released = true;
    });
    // Painting may start only once the other thread owns the lock, or there would be nothing to
    // wait for.
    while (! held.load())
        std::this_thread::yield();
    kova::test::render (editor);
    EXPECT_TRUE (released.load());
    audio.join();
}

TEST_F (CurveEditorFixture, SnapshotShowsTheCurveSelectedPointsAndPlayPosition)
{
    setPoints ({ { 0.0f, 0.1f }, { 0.2f, 0.9f }, { 0.45f, 0.35f }, { 0.7f, 0.6f }, { 1.0f, 0.05f } });
    // Leaves out the last point, which has no segment to its right.
    for (int i = 0; i < 4; ++i)
        point (i)->curveType = CurvePoint::quadratic;
    point (0)->curve_y = 0.8f;
    point (2)->curve_y = 0.2f;
    curve.updatePath (0.0f, 1.0f);
    click (pixelOf (2));
    curve.evaluate (0.6f, true);

    const auto image = kova::test::snapshot (editor);
    ASSERT_EQ (image.getWidth(), 400);
    // The selected point's outline is in the selection colour, the others' not.
    const auto ring = [&] (int i) { return image.getPixelAt (juce::roundToInt (4.0f + point (i)->x * 392.0f) + 3,
                                                             juce::roundToInt (4.0f + (1.0f - point (i)->y) * 192.0f)); };
    const auto selected = editor.findColour (10005);
    // The sample is taken 3 px right of the point's drawn centre, on its outline and not its fill.
    EXPECT_LT (std::abs (ring (2).getHue() - selected.getHue()), 0.05f);
    // Hue and brightness differences are added up, so an outline that differs in either one is
    // enough.
    EXPECT_GT (std::abs (ring (1).getHue() - selected.getHue()) + std::abs (ring (1).getBrightness() - ring (2).getBrightness()), 0.05f);
}
} // namespace

// A still curve is not repainted; an edit, a moved play position or a lasso
// is, once each; a curve the audio thread plays repaints while it moves.
// Points with hostile places settle like any other.
TEST_F (CurveEditorFixture, RepaintsOnlyWhenWhatItDrawsChanged)
{
    FrameDriver frames (editor);
    EXPECT_EQ (frames.run (10), 1) << "the first picture";
    EXPECT_EQ (frames.run (100), 0) << "a still curve";

    // Press, four motions and release all arrive before the next frame, and together they cost one
    // repaint.
    drag (pixelOf (1), pixelOf (1) + Point (-30.0f, 20.0f));
    EXPECT_EQ (frames.run (100), 1) << "a dragged point";

    curve.setLastPosition (0.25f);
    EXPECT_EQ (frames.run (100), 1) << "a new play position";

    int moving = 0;
    for (int k = 1; k <= 40; ++k)
    {
        // The steps run from 1/41 to 40/41, each different from the one before, so each frame has
        // a change to show.
        curve.setLastPosition ((float) k / 41.0f);
        moving += frames.run (1);
    }
    EXPECT_EQ (moving, 40) << "a playing curve repaints every frame";

    // NaN never equals itself, so a plain comparison with the last drawn value would see a change
    // on every one of the 100 frames. One repaint means the comparison copes with it.
    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -1.0e30f })
    {
        {
            const juce::ScopedLock scope (curve.getLock());
            point (0)->y = bad;
        }
        curve.setLastPosition (bad);
        EXPECT_EQ (frames.run (100), 1) << bad;
    }

    // The audio thread holding the lock never stalls the frame: it is drawn.
    std::atomic<bool> held { false }, release { false };
    std::thread audio ([&]
    {
        const juce::ScopedLock scope (curve.getLock());
        held = true;
        while (! release.load())
            std::this_thread::yield();
    });
    // The spin count is bounded so that a thread that never gets going fails the test instead of
    // hanging it.
    for (int spins = 0; ! held.load() && spins < 100000000; ++spins)
        std::this_thread::yield();
    // The lock is released only after this call, so a frame that waited for it would hang here.
    // With the curve out of reach, each frame repaints instead of assuming nothing changed.
    EXPECT_EQ (frames.run (2), 2);
    release = true;
    audio.join();
}
