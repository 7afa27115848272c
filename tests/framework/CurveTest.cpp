#include <gtest/gtest.h>

#include "framework/Curve.h"

#include <cmath>
#include <limits>

namespace
{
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
    EXPECT_EQ (curve.evaluate (-1.0f, false), 0.0f);
    EXPECT_EQ (curve.evaluate (3.0f, false), 1.0f);
}

TEST (Curve, SegmentShapes)
{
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
        const juce::ScopedLock scope (curve.getLock());
        auto* middle = new CurvePoint();
        middle->x = 0.5f;
        middle->y = 1.0f;
        middle->curveType = CurvePoint::straight;
        curve.getPoints().add (middle); // out of order until the path is rebuilt
    }
    curve.updatePath (0.0f, 1.0f);
    EXPECT_EQ (curve.getPoint (1).x, 0.5f);
    EXPECT_NEAR (curve.evaluate (0.25f, false), 0.5f, 1e-6f);
    EXPECT_NEAR (curve.evaluate (0.75f, false), 1.0f, 1e-6f) << "straight at y = 1 to the end point";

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
    EXPECT_EQ (restored.getPath().getBounds(), source.getPath().getBounds());
}

TEST (Curve, LoadingMorePointsAppendsDefaultsThatSortIn)
{
    juce::ValueTree tree ("curve");
    tree.setProperty ("numPts", 3, nullptr);
    Curve curve;
    curve.loadState (tree);
    ASSERT_EQ (curve.getNumPoints(), 3);
    EXPECT_EQ (curve.getPoint (1).x, 0.5f);
    EXPECT_EQ (curve.getPoint (1).y, 0.5f);
    EXPECT_EQ (curve.getPoint (2).x, 1.0f);

    tree.setProperty ("numPts", 0, nullptr);
    curve.loadState (tree);
    EXPECT_EQ (curve.getNumPoints(), 0);
    EXPECT_EQ (curve.evaluate (0.5f, false), 0.0f) << "an empty curve is silent, not a crash";
}

// The audio thread evaluates whatever a saved state or an editor left:
// no position and no list may read past the points.
TEST (Curve, AnyPositionOnAnyListGivesAFiniteValue)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case { int points; float x; float expected; };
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
        EXPECT_EQ (curve.evaluate (c.x, false), c.expected) << c.points << " points at " << c.x;
    }
}

TEST (Curve, DamagedStatesKeepUsablePoints)
{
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
        if (c.count == 2)
        {
            EXPECT_NEAR (atHalf, c.expectedAtHalf, 1e-6f);
        }
    }
}

TEST (Curve, SettingThePositionMovesOnlyTheMarker)
{
    Curve curve;
    const float before = curve.evaluate (0.25f, true);
    curve.setLastPosition (0.75f);
    EXPECT_EQ (curve.getLastPosition(), 0.75f);
    EXPECT_EQ (curve.evaluate (0.25f, false), before);
    EXPECT_EQ (curve.getLastPosition(), 0.75f) << "evaluating without remembering keeps it";
}
