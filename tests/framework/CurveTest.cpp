/*
 * Checks a Curve as a list of points with a shape between neighbours, read either through
 * evaluate, which sees the live points at once, or through Curve::Reader, which sees the list as
 * updatePath last published it. Edits are made through getPoints under the curve's lock, and
 * updatePath must follow before order, path and readers agree with them; loadState leaves the
 * points sorted and the path built without that extra call. The tests go from shapes and lookup
 * through saved and damaged trees to an editor thread that keeps publishing while the test thread
 * reads.
 */
#include <gtest/gtest.h>

#include "framework/Curve.h"
#include "support/AllocationCounter.h"
#include "support/SameBits.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace
{
// Changes only the segment that starts at the first point, since a point holds the shape of the
// stretch to its right. Positions stay as they are, so the order still holds and evaluate sees the
// change without updatePath; the drawn path and the readers do not.
void setSegment (Curve& curve, int type, float bend)
{
    const juce::ScopedLock scope (curve.getLock());
    curve.getPoints()[0]->curveType = type;
    curve.getPoints()[0]->curve_y = bend;
}
} // namespace

TEST (Curve, ANewCurveIsTheIdentity)
{
    Curve curve;
    for (float x : { 0.0f, 0.25f, 0.5f, 0.9f, 1.0f })
        EXPECT_NEAR (curve.evaluate (x, false), x, 1e-6f);
    // Positions outside 0 to 1 are held at the end points, so these compare exactly rather than
    // within a tolerance.
    EXPECT_EQ (curve.evaluate (-1.0f, false), 0.0f);
    EXPECT_EQ (curve.evaluate (3.0f, false), 1.0f);
}

TEST (Curve, SegmentShapes)
{
    // One segment from (0, 0) to (1, 1), so the expected value is the shape's own output. With
    // bend 1 at t = 0.5 that is 2 · 0.5 - 0.25 = 0.75, with bend 0 at t = 0.2 it is 0.2² = 0.04.
    struct Case { int type; float bend; float x; float expected; };
    const Case cases[] = {
        { CurvePoint::quadratic, 1.0f, 0.5f, 0.75f },  // 2t - t²
        { CurvePoint::quadratic, 0.0f, 0.5f, 0.25f },  // t²
        { CurvePoint::quadratic, 0.0f, 0.2f, 0.04f },
        { CurvePoint::straight, 0.0f, 0.3f, 0.3f },    // the bend does not matter
        { 2, 0.5f, 0.3f, 1.0f },                       // unknown shapes read as 1
    };
    for (const auto& c : cases)
    {
        Curve curve;
        setSegment (curve, c.type, c.bend);
        EXPECT_NEAR (curve.evaluate (c.x, false), c.expected, 1e-6f) << c.type << " " << c.bend << " " << c.x;
    }
}

TEST (Curve, FindsTheSegmentAndScalesPositions)
{
    Curve curve;
    {
        // The lock is held while the list is out of order, so a locked evaluation on another
        // thread cannot search it half edited.
        const juce::ScopedLock scope (curve.getLock());
        auto* middle = new CurvePoint();
        middle->x = 0.5f;
        middle->y = 1.0f;
        middle->curveType = CurvePoint::straight;
        curve.getPoints().add (middle); // out of order until the path is rebuilt
    }
    curve.updatePath (0.0f, 1.0f);
    // Index 1 was the end point before the rebuild; finding 0.5 there shows that updatePath sorted
    // the list by x.
    EXPECT_EQ (curve.getPoint (1).x, 0.5f);
    // 0.25 lies half way along the segment from (0, 0) to (0.5, 1), so t = 0.5 and the value is
    // 0.5.
    EXPECT_NEAR (curve.evaluate (0.25f, false), 0.5f, 1e-6f);
    EXPECT_NEAR (curve.evaluate (0.75f, false), 1.0f, 1e-6f) << "straight at y = 1 to the end point";

    // The position is divided by the scale before the lookup: 0.5 / 2 = 0.25, which gives 0.5 as
    // above. Multiplying instead would reach the end of the curve and give 1.
    curve.lengthScale = 2.0f;
    EXPECT_NEAR (curve.evaluate (0.5f, true), 0.5f, 1e-6f);
    EXPECT_EQ (curve.getLastPosition(), 0.5f) << "the position before scaling is remembered";
}

TEST (Curve, StateRoundTripRestoresPointsAndPath)
{
    Curve source;
    setSegment (source, CurvePoint::quadratic, 0.9f);
    source.updatePath (0.0f, 1.0f);
    source.windowLength = 4.0f;
    juce::ValueTree tree ("curve");
    // A child left from an earlier save. saveState has to drop it, or a tree used again would keep
    // points that the curve no longer has.
    tree.appendChild (juce::ValueTree ("stale"), nullptr);
    source.saveState (tree);
    EXPECT_EQ ((int) tree["numPts"], 2);
    EXPECT_FALSE (tree.getChildWithName ("stale").isValid());
    EXPECT_TRUE (tree.getChildWithName ("pt1").isValid());

    Curve restored;
    restored.loadState (tree);
    EXPECT_EQ (restored.windowLength, 4.0f);
    EXPECT_EQ (restored.getPoint (0).curve_y, 0.9f);
    EXPECT_NEAR (restored.evaluate (0.3f, false), source.evaluate (0.3f, false), 1e-7f);
    // No updatePath is called on the restored curve, so equal bounds show that loadState rebuilt
    // the path itself.
    EXPECT_EQ (restored.getPath().getBounds(), source.getPath().getBounds());
}

TEST (Curve, LoadingMorePointsAppendsDefaultsThatSortIn)
{
    // The tree claims three points but has no child for any of them. The curve keeps its own two
    // and adds one default point at (0.5, 0.5), which sorts in between them and moves the end
    // point to index 2.
    juce::ValueTree tree ("curve");
    tree.setProperty ("numPts", 3, nullptr);
    Curve curve;
    curve.loadState (tree);
    ASSERT_EQ (curve.getNumPoints(), 3);
    EXPECT_EQ (curve.getPoint (1).x, 0.5f);
    EXPECT_EQ (curve.getPoint (1).y, 0.5f);
    EXPECT_EQ (curve.getPoint (2).x, 1.0f);

    // The same curve is loaded again, so the count must also shrink the list, here from three
    // points to none.
    tree.setProperty ("numPts", 0, nullptr);
    curve.loadState (tree);
    EXPECT_EQ (curve.getNumPoints(), 0);
    EXPECT_EQ (curve.evaluate (0.5f, false), 0.0f) << "an empty curve is silent, not a crash";
}

// The audio thread evaluates whatever a saved state or an editor left:
// no position and no list may read past the points.
TEST (Curve, AnyPositionOnAnyListGivesAFiniteValue)
{
    // NaN compares false with everything, so a search built on comparisons alone can run off the
    // list or pick no segment; infinity can turn the division by a segment's width into NaN.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case { int points; float x; float expected; };
    // With no points the value is 0, with one it is that point's y. With two, NaN and positions
    // left of the first point give the first y, 0.25, and positions right of the last give 1.
    const Case cases[] = {
        { 0, nan, 0.0f }, { 0, inf, 0.0f }, { 0, 0.5f, 0.0f },
        { 1, nan, 0.25f }, { 1, inf, 0.25f }, { 1, -inf, 0.25f }, { 1, 0.25f, 0.25f }, { 1, 0.9f, 0.25f },
        { 2, nan, 0.25f }, { 2, inf, 1.0f }, { 2, -inf, 0.25f },
    };
    for (const auto& c : cases)
    {
        Curve curve;
        {
            const juce::ScopedLock scope (curve.getLock());
            curve.getPoints().clear();
            for (int i = 0; i < c.points; ++i)
            {
                auto* point = curve.getPoints().add (new CurvePoint());
                point->x = i == 0 ? 0.25f : 1.0f;
                point->y = i == 0 ? 0.25f : 1.0f;
            }
        }
        curve.updatePath (0.0f, 1.0f);
        // Exact equality also catches a NaN result, because NaN equals nothing, itself included.
        EXPECT_EQ (curve.evaluate (c.x, false), c.expected) << c.points << " points at " << c.x;
    }
}

TEST (Curve, DamagedStatesKeepUsablePoints)
{
    // The count and one child, pt0, are what is damaged. A coordinate that is not finite makes the
    // whole point keep its old place: in the first case y = 0.5 is dropped along with x, or the
    // value at 0.5 would not stay 0.5.
    struct Case { const char* what; int count; const char* x; const char* y; int expectedPoints; float expectedAtHalf; };
    const Case cases[] = {
        { "not a number", 2, "nan", "0.5", 2, 0.5f },       // the first point stays at (0, 0)
        { "infinite", 2, "0.0", "inf", 2, 0.5f },
        { "claims billions", 2147483647, "0.0", "0.2", Curve::maxLoadedPoints, 0.5f },
        { "negative count", -5, "0.0", "0.2", 0, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::ValueTree tree ("curve");
        tree.setProperty ("numPts", c.count, nullptr);
        // Text rather than a number, as properties read from XML are, so the value becomes NaN
        // only when loadState converts it.
        tree.setProperty ("windowLength", "nan", nullptr);
        juce::ValueTree point ("pt0");
        point.setProperty ("x", c.x, nullptr);
        point.setProperty ("y", c.y, nullptr);
        tree.appendChild (point, nullptr);

        Curve curve;
        curve.loadState (tree);
        EXPECT_EQ (curve.getNumPoints(), c.expectedPoints);
        EXPECT_TRUE (std::isfinite (curve.windowLength));
        for (int i = 0; i < curve.getNumPoints(); ++i)
            ASSERT_TRUE (curve.getPoint (i).isFinite()) << i;
        const float atHalf = curve.evaluate (0.5f, false);
        EXPECT_TRUE (std::isfinite (atHalf));
        // Only the cases with two points have their value compared; for the other counts it is
        // enough that the value is finite.
        if (c.count == 2)
        {
            EXPECT_NEAR (atHalf, c.expectedAtHalf, 1e-6f);
        }
    }
}

TEST (Curve, SettingThePositionMovesOnlyTheMarker)
{
    Curve curve;
    // Evaluating with true stores 0.25 as the last position, so the 0.75 set next has something to
    // replace.
    const float before = curve.evaluate (0.25f, true);
    curve.setLastPosition (0.75f);
    EXPECT_EQ (curve.getLastPosition(), 0.75f);
    EXPECT_EQ (curve.evaluate (0.25f, false), before);
    EXPECT_EQ (curve.getLastPosition(), 0.75f) << "evaluating without remembering keeps it";
}

// The audio thread's reader gives the bits the locked evaluation gives, on
// every shape, on lists up to the loadable most and at hostile positions.
TEST (Curve, TheReaderGivesTheSameBitsAsTheLockedEvaluation)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // The fixed seed gives the same points in each run, so a failure can be repeated.
    juce::Random random (7);
    for (const int count : { 0, 1, 2, 5, 64, Curve::maxLoadedPoints })
    {
        Curve curve;
        {
            const juce::ScopedLock scope (curve.getLock());
            curve.getPoints().clear();
            for (int i = 0; i < count; ++i)
            {
                auto* point = curve.getPoints().add (new CurvePoint());
                point->x = random.nextFloat();
                point->y = random.nextFloat();
                point->curve_y = random.nextFloat();
                // Draws 0, 1 or 2, so the unknown shape that reads as 1 is covered as well.
                point->curveType = random.nextInt (3);
            }
        }
        curve.updatePath (0.0f, 1.0f);
        // Set after updatePath and before the reader is made: the reader must pick up the scale
        // without another rebuild. An odd count such as 5 gets 0.8, and there 3.0e38 / 0.8 passes
        // the largest float and becomes infinite inside the lookup.
        curve.lengthScale = count % 2 == 0 ? 1.0f : 0.8f;
        const Curve::Reader reader (curve);
        for (const float x : { nan, inf, -inf, -1.0f, 0.0f, 1.0e-7f, 0.3f, 0.5f, 0.999f, 1.0f, 2.0f, 3.0e38f })
            EXPECT_TRUE (kova::test::sameBits (reader.evaluate (x, false), curve.evaluate (x, false))) << count << " points at " << x;
        for (int k = 0; k < 200; ++k)
        {
            // Runs from -0.1 to 1.1, so some positions fall beyond either end.
            const float x = random.nextFloat() * 1.2f - 0.1f;
            EXPECT_TRUE (kova::test::sameBits (reader.evaluate (x, false), curve.evaluate (x, false))) << count << " points at " << x;
        }
    }
}

// An edit reaches the reader when the editor rebuilds the path, not half
// way; a reader made before keeps the points it started with.
TEST (Curve, TheReaderSeesAnEditOnceThePathIsRebuilt)
{
    Curve curve;
    // Made before the edit and kept to the end of the test, so the list it reads must outlive the
    // one that replaces it.
    const Curve::Reader before (curve);
    {
        const juce::ScopedLock scope (curve.getLock());
        curve.getPoints()[1]->y = 0.0f; // from (0, 0) to (1, 0)
        // The live end point is already at y = 0, yet a new reader still gives 0.5, as it takes
        // the published list and not the live one.
        EXPECT_NEAR (Curve::Reader (curve).evaluate (0.5f, false), 0.5f, 1e-6f) << "not yet published";
    }
    curve.updatePath (0.0f, 1.0f);
    EXPECT_EQ (Curve::Reader (curve).evaluate (0.5f, false), 0.0f);
    EXPECT_NEAR (before.evaluate (0.5f, false), 0.5f, 1e-6f) << "the copy it holds stays valid";

    // The reader is a temporary, so the position has to be stored in the curve itself to be there
    // afterwards.
    Curve::Reader (curve).evaluate (0.4f, true);
    EXPECT_EQ (curve.getLastPosition(), 0.4f) << "a reader remembers the position too";
}

// The audio thread evaluates while an editor holds the curve's lock for long
// stretches and publishes edit after edit: it never waits, never allocates,
// and every value it reads is one of the two curves the editor switches
// between (never a mixture).
TEST (Curve, ReadingNeverWaitsForAnEditorThatHoldsTheLock)
{
    if (! kova::test::ScopedAllocationCounter::countsMallocAndLocks())
        GTEST_SKIP() << "a sanitizer's runtime owns the lock functions here";

    Curve curve;
    std::atomic<bool> stop { false };
    std::atomic<int> edits { 0 };
    std::thread editor ([&]
    {
        for (int k = 0; ! stop.load(); ++k)
        {
            const juce::ScopedLock scope (curve.getLock());
            auto& points = curve.getPoints();
            // Both ends change on each edit. At 0.25 a rising curve gives 0.25 and a falling one
            // 0.75; a reader that saw one new end with one old end would get 0 or 1, which counts
            // as a mixture.
            points[0]->y = (k & 1) != 0 ? 1.0f : 0.0f; // rising or falling
            points[1]->y = (k & 1) != 0 ? 0.0f : 1.0f;
            curve.updatePath (0.0f, 1.0f);
            // Keeps the lock for 500 µs after publishing, so the reads below nearly always meet a
            // held lock and one that tried to take it would show up as a wait.
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds (500);
            while (std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
            ++edits;
        }
    });

    std::size_t waits = 0, calls = 0, allocations = 0, mixtures = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (300);
    // Runs for at least 300 ms, and longer on a busy machine until ten edits are published;
    // otherwise the zero counts could come from an editor that hardly ran.
    while (std::chrono::steady_clock::now() < until || edits.load() < 10)
    {
        const kova::test::ScopedAllocationCounter counter;
        for (int i = 0; i < 256; ++i)
        {
            // A new reader for each value, as making one is part of what must neither lock nor
            // allocate.
            const Curve::Reader reader (curve);
            const float v = reader.evaluate (0.25f, false);
            if (std::abs (v - 0.25f) > 1e-6f && std::abs (v - 0.75f) > 1e-6f)
                ++mixtures;
        }
        waits += counter.getLockWaits();
        calls += counter.getLockCalls();
        allocations += counter.getAllocations() + counter.getDeallocations();
    }
    stop = true;
    editor.join();

    EXPECT_EQ (waits, 0u);
    EXPECT_EQ (calls, 0u);
    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (mixtures, 0u);
    EXPECT_GE (edits.load(), 10);
}

TEST (Curve, EachPointReadsTheFirstChildNamedAfterIt)
{
    // Children out of order, a repeated name (the first one counts), names
    // that only look like a point's ("pt01", "pt-1", "ptx", "pt" and a number
    // past any count) and a point with no child, which keeps its place.
    auto point = [] (const juce::String& name, float x, float y)
    {
        return juce::ValueTree (name).setProperty ("x", x, nullptr).setProperty ("y", y, nullptr)
                                    .setProperty ("curveType", CurvePoint::straight, nullptr);
    };
    juce::ValueTree tree ("curve");
    tree.setProperty ("numPts", 4, nullptr);
    for (auto child : { point ("pt2", 0.75f, 0.3f), point ("pt01", 0.9f, 0.9f), point ("pt0", 0.0f, 0.1f),
                        point ("pt1", 0.5f, 0.2f), point ("pt1", 0.6f, 0.8f), point ("pt-1", 0.1f, 0.9f),
                        point ("ptx", 0.2f, 0.9f), point ("pt", 0.3f, 0.9f), point ("pt99999999999", 0.4f, 0.9f),
                        point ("PT3", 0.45f, 0.9f) })
        tree.appendChild (child, nullptr);

    Curve curve;
    curve.loadState (tree);
    ASSERT_EQ (curve.getNumPoints(), 4);
    // Sorted by x: pt0, pt1, pt2, then the fourth point left as made.
    const float xs[] { 0.0f, 0.5f, 0.75f, CurvePoint().x }, ys[] { 0.1f, 0.2f, 0.3f, CurvePoint().y };
    std::vector<std::pair<float, float>> wanted;
    for (int i = 0; i < 4; ++i)
        wanted.emplace_back (xs[i], ys[i]);
    // The default point shares x = 0.5 with pt1, so the order expected is pt0, pt1, the default
    // point, pt2. A stable sort keeps pt1 first, and the curve has to break the tie in the same
    // way.
    std::stable_sort (wanted.begin(), wanted.end(), [] (auto a, auto b) { return a.first < b.first; });
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (curve.getPoint (i).x, wanted[(size_t) i].first) << i;
        EXPECT_EQ (curve.getPoint (i).y, wanted[(size_t) i].second) << i;
    }
}

TEST (Curve, ThePathFollowsTheCurveOverManyPoints)
{
    // Thousands of points, some sharing a place: the drawn path holds, at
    // each of its 500 steps, what the curve evaluates there.
    juce::ValueTree tree ("curve");
    const int count = Curve::maxLoadedPoints;
    tree.setProperty ("numPts", count, nullptr);
    juce::Random random (45);
    // Only 600 places for thousands of points, so many share an x and form segments of zero width.
    for (int i = 0; i < count; ++i)
        tree.appendChild (juce::ValueTree ("pt" + juce::String (i))
                              .setProperty ("x", (double) (random.nextInt (600) / 600.0f), nullptr)
                              .setProperty ("y", (double) random.nextFloat(), nullptr)
                              .setProperty ("curve_y", (double) random.nextFloat(), nullptr)
                              .setProperty ("curveType", random.nextInt (2), nullptr), nullptr);
    Curve curve;
    curve.loadState (tree);

    int step = 0;
    // The iterator refers to the path it walks, so the path needs a name that outlives the loop.
    const auto path = curve.getPath();
    for (juce::Path::Iterator it (path); it.next();)
    {
        if (it.elementType != juce::Path::Iterator::startNewSubPath && it.elementType != juce::Path::Iterator::lineTo)
            continue;
        const float x = (float) step / 500.0f;
        EXPECT_FLOAT_EQ (it.x1, x);
        // The path is drawn with y growing downwards, so a value of 1 lies at height 0.
        EXPECT_FLOAT_EQ (it.y1, 1.0f - curve.evaluate (x, false)) << step;
        ++step;
    }
    // Steps 0 to 499 are drawn, so the last one is at x = 499 / 500 = 0.998 and not at 1.
    EXPECT_EQ (step, 500);

    // The saved tree names every point once, in order, and reads back the same.
    juce::ValueTree saved ("curve");
    curve.saveState (saved);
    ASSERT_EQ (saved.getNumChildren(), count);
    EXPECT_EQ (saved.getChild (count - 1).getType().toString(), "pt" + juce::String (count - 1));
    Curve again;
    again.loadState (saved);
    // Every 97th point is enough to show a shift in the order, which points with the same x would
    // reveal if loading did not keep them as saved.
    for (int i = 0; i < count; i += 97)
    {
        EXPECT_EQ (again.getPoint (i).x, curve.getPoint (i).x);
        EXPECT_EQ (again.getPoint (i).y, curve.getPoint (i).y);
    }
}

TEST (Curve, APointMadeAsATreeIsWhatItsSaveWrites)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A default point, an ordinary one with y outside 0 to 1, and one with values that are not
    // finite and an unknown shape: both ways of writing must agree even on what loading would
    // refuse.
    CurvePoint points[3];
    points[1].active = true;
    points[1].x = 0.125f;
    points[1].y = -2.0f;
    points[1].curveType = CurvePoint::straight;
    points[2].x = nan;
    points[2].curve_y = std::numeric_limits<float>::infinity();
    points[2].curveType = -7;
    for (const auto& point : points)
    {
        juce::ValueTree saved ("pt0");
        point.saveState (saved);
        const auto made = point.makeStateTree ("pt0");
        // Comparing the written bytes works for NaN too, where comparing the values would fail
        // even if both trees held the same.
        juce::MemoryOutputStream a, b;
        saved.writeToStream (a);
        made.writeToStream (b);
        EXPECT_EQ (a.getMemoryBlock(), b.getMemoryBlock()); // same values, kinds and order
    }
}
