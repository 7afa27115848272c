/*
 * Drives the curve editor with synthetic mouse and key events, then checks what it draws, which
 * points the bank holds and what gain the processor applies. Points are stored linearly in dB,
 * from 0 at -60 dB to 1 at 0 dB, while the graph spaces its axes by a power law, so the tests go
 * through the graph's own conversions to find pixels. Code that swaps the points of the shown bank
 * behind the graph's back has to rebuild its path before pressing on it. The point arrays are read
 * and written under the curve's lock.
 */
#include <gtest/gtest.h>

#include "effects/dynamics/CurveGraph.h"
#include "effects/dynamics/VeyraAP.h"
#include "support/ComponentTestSupport.h"
#include "support/TestEnvironment.h"

#include <cmath>

namespace
{
constexpr int side = 300;

class CurveGraphTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The curve is set before the first setSize, so the first layout already draws these three
        // points. With in equal to out at each of them, bank A starts as a straight diagonal with
        // no gain change.
        veyra.prepareToPlay (48000.0, 480);
        setCurve (0, { { -60.0f, -60.0f }, { -30.0f, -30.0f }, { 0.0f, 0.0f } });
        graph.setSize (side, side);
    }

    void setCurve (int bank, std::initializer_list<std::pair<float, float>> points)
    {
        // Replaces the points directly, without telling the graph. Both coordinates map -60..0 dB
        // to 0..1, so -30 dB is stored as 0.5.
        auto& curve = veyra.curveBanks[(size_t) bank];
        {
            const juce::ScopedLock lock (curve.getLock());
            curve.getPoints().clear();
            for (const auto& [in, out] : points)
            {
                auto* point = curve.getPoints().add (new CurvePoint());
                point->x = (in + 60.0f) / 60.0f;
                point->y = (out + 60.0f) / 60.0f;
            }
        }
        // The gain lookups go by the bank's table, not by the points, so the table has to be built
        // again after the points change.
        veyra.buildCurveTable (bank);
    }

    // Where a level pair sits on the graph.
    juce::Point<float> at (float inDb, float outDb) const { return { graph.levelToX (inDb), graph.levelToY (outDb) }; }

    std::vector<std::pair<float, float>> pointsDb (int bank)
    {
        // Undoes the scaling of setCurve under the same lock: 0.5 gives 60 * 0.5 - 60 = -30 dB.
        // The values are copied out, so the result stays usable after the lock is released.
        auto& curve = veyra.curveBanks[(size_t) bank];
        const juce::ScopedLock lock (curve.getLock());
        std::vector<std::pair<float, float>> result;
        for (auto* p : curve.getPoints())
            result.emplace_back (60.0f * p->x - 60.0f, 60.0f * p->y - 60.0f);
        return result;
    }

    // Turns the dB level into a linear amplitude and returns the gain in dB, that is output minus
    // input: a curve point at -15 in and -45 out gives -30.
    float gainAt (float dB) const { return veyra.applyBandCurve (std::pow (10.0f, dB / 20.0f), 0.0f); }

    juce::MouseEvent event (juce::Point<float> position, int clicks = 1)
    {
        // The position and time serve as both the current and the mouse-down values, and the drag
        // flag is false, so this describes a press on the spot.
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position,
                                 juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                 &graph, &graph, now, position, now, clicks, false);
    }

    // The press that comes before a double click, then the double click.
    void doubleClick (juce::Point<float> position)
    {
        graph.mouseDown (event (position));
        graph.mouseDoubleClick (event (position, 2));
    }

    // Members are built in this order and destroyed in reverse: the data folders exist before the
    // processor is created, and the graph, which is built on the processor, goes first.
    kova::test::ScopedDataFolders folders;
    VeyraAP veyra;
    CurveGraph graph { veyra };
};

TEST_F (CurveGraphTest, TheFirstLayoutShowsBankAWithBankBAsGhostOnAScaleOfOneAndAHalfPower)
{
    EXPECT_EQ (graph.getBank(), 0);
    EXPECT_FALSE (graph.getGhostPath().isEmpty());

    struct Case { float db, proportion; };
    // The expected proportion is (-dB / 60) to the power 2/3, measured from 0 dB. For -7.5 dB that
    // is 0.125^(2/3) = 0.25. Levels of -80 and 6 dB lie outside the scale and land on its ends.
    for (auto c : { Case { 0.0f, 0.0f }, Case { -60.0f, 1.0f }, Case { -80.0f, 1.0f }, Case { 6.0f, 0.0f },
                    Case { -21.2132f, 0.5f }, Case { -7.5f, 0.25f } })
    {
        EXPECT_NEAR (graph.levelToY (c.db), side * c.proportion, 0.05f) << c.db;
        EXPECT_NEAR (graph.levelToX (c.db), side * (1.0f - c.proportion), 0.05f) << c.db;
    }
    EXPECT_FLOAT_EQ (CurveGraph::positionToLevel (0.5f), -60.0f * std::pow (0.5f, 1.5f));

    // A point at x = 0 on the left edge, x = 1 on the right, y = 1 at the top.
    EXPECT_FLOAT_EQ (graph.pointX (0), 0.0f);
    EXPECT_FLOAT_EQ (graph.pointY (0), (float) side);
    EXPECT_FLOAT_EQ (graph.pointX (2), (float) side);
    EXPECT_FLOAT_EQ (graph.pointY (2), 0.0f);
    EXPECT_FLOAT_EQ (graph.pointX (9), (float) side) << "an index past the end is the last point";

    // The drawn curve spans the component.
    const auto bounds = graph.getCurvePath().getBounds();
    EXPECT_EQ (bounds, juce::Rectangle<float> (0.0f, 0.0f, side, side));
}

TEST_F (CurveGraphTest, DraggingAPointMovesItAndTheBankTableFollows)
{
    // The starting diagonal gives no gain at -15 dB, so the cut measured after the drag comes from
    // the drag alone.
    EXPECT_NEAR (gainAt (-15.0f), 0.0f, 0.2f);
    kova::test::dragOn (graph, at (-30.0f, -30.0f), at (-15.0f, -45.0f));
    const auto points = pointsDb (0);
    ASSERT_EQ (points.size(), 3u);
    // On 300 pixels, one pixel is worth about 0.19 dB near -15 and 0.27 dB near -45, so the
    // tolerance allows for roughly one pixel.
    EXPECT_NEAR (points[1].first, -15.0f, 0.3f);
    EXPECT_NEAR (points[1].second, -45.0f, 0.3f);
    // -15 dB in now comes out at -45 dB: 30 dB of cut.
    EXPECT_NEAR (gainAt (-15.0f), -30.0f, 0.5f);
    // Just above the bottom of the scale the curve still starts from the untouched first point, so
    // the gain there stays near 0.
    EXPECT_NEAR (gainAt (-60.0f + 0.01f), 0.0f, 0.5f);
    EXPECT_EQ (graph.getSelectedIndex(), 1);
}

TEST_F (CurveGraphTest, DraggingAPointPastItsNeighbourResortsTheCurve)
{
    // The second point is dragged from -40 to -10 dB, past the third at -20. Sorted by input level
    // the order becomes -60, -20, -10, 0, which puts the dragged point at index 2.
    setCurve (0, { { -60.0f, -60.0f }, { -40.0f, -20.0f }, { -20.0f, -20.0f }, { 0.0f, 0.0f } });
    graph.rebuildCurvePath();
    kova::test::dragOn (graph, at (-40.0f, -20.0f), at (-10.0f, -30.0f));
    const auto points = pointsDb (0);
    ASSERT_EQ (points.size(), 4u);
    EXPECT_NEAR (points[1].first, -20.0f, 0.01f);
    EXPECT_NEAR (points[2].first, -10.0f, 0.3f);
    EXPECT_EQ (graph.getSelectedIndex(), 2) << "the selection follows the point";
    EXPECT_NEAR (gainAt (-20.0f), 0.0f, 0.5f);
    EXPECT_NEAR (gainAt (-10.0f), -20.0f, 0.5f);
}

TEST_F (CurveGraphTest, DoubleClicksAddSelectAndDeletePoints)
{
    // Empty space at the centre: a point at proportion 0.5 on both axes.
    doubleClick ({ side / 2.0f, side / 2.0f });
    auto points = pointsDb (0);
    ASSERT_EQ (points.size(), 4u);
    EXPECT_NEAR (points[2].first, -21.21f, 0.05f);
    EXPECT_NEAR (points[2].second, -21.21f, 0.05f);
    EXPECT_EQ (graph.getSelectedIndex(), 2);

    // A double click on the selected point deletes it.
    doubleClick (at (-21.21f, -21.21f));
    EXPECT_EQ (pointsDb (0).size(), 3u);
    EXPECT_EQ (graph.getSelectedIndex(), -1);

    // A new point under the curve changes the table at once.
    doubleClick (at (-40.0f, -50.0f));
    EXPECT_EQ (pointsDb (0).size(), 4u);
    EXPECT_NEAR (gainAt (-40.0f), -10.0f, 0.5f);
}

TEST_F (CurveGraphTest, DeleteKeyRemovesTheSelectedPointAndNeverEmptiesTheBank)
{
    // A press on a point is enough to select it, and the key then acts on that selection.
    graph.mouseDown (event (at (-30.0f, -30.0f)));
    ASSERT_EQ (graph.getSelectedIndex(), 1);
    EXPECT_TRUE (graph.keyPressed (juce::KeyPress (juce::KeyPress::deleteKey), &graph));
    EXPECT_EQ (pointsDb (0).size(), 2u);

    // A single point is the edge case for deletion: removing it would leave nothing to build a
    // curve from.
    setCurve (0, { { -30.0f, -50.0f } });
    graph.rebuildCurvePath();
    graph.mouseDown (event (at (-30.0f, -50.0f)));
    ASSERT_EQ (graph.getSelectedIndex(), 0);
    EXPECT_TRUE (graph.keyPressed (juce::KeyPress (juce::KeyPress::backspaceKey), &graph));
    // Deleting the last point brings back the default curve, not an empty bank.
    const auto points = pointsDb (0);
    ASSERT_EQ (points.size(), 5u);
    // The middle default point is stored as 0.333 and 0.667, hence 60 * 0.333 - 60 = -40.02 in and
    // -19.98 out, a gain of 20.04 dB.
    EXPECT_NEAR (points[2].first, -40.02f, 0.01f);
    EXPECT_NEAR (points[2].second, -19.98f, 0.01f);
    EXPECT_NEAR (gainAt (-40.02f), 20.04f, 0.5f);

    EXPECT_TRUE (graph.keyPressed (juce::KeyPress ('a'), &graph)) << "every key is taken";
}

TEST_F (CurveGraphTest, BendingChangesOnlyTheSegmentUnderThePress)
{
    setCurve (0, { { -60.0f, -60.0f }, { -30.0f, -50.0f }, { 0.0f, 0.0f } });
    graph.rebuildCurvePath();
    // The press lands halfway between two points, at about x = 205, far enough from both to take
    // hold of the segment and not of a point.
    const float x = (graph.pointX (1) + graph.pointX (2)) / 2.0f;
    const float y0 = graph.pointY (1), y1 = graph.pointY (2);
    // The control is a fraction of the way from the left point's height to the right one's. Here
    // the heights are about pixels 266 and 0, so 0.8 of the way is pixel 53.
    kova::test::dragOn (graph, { x, (y0 + y1) / 2.0f }, { x, y0 + 0.8f * (y1 - y0) });
    auto& curve = veyra.curveBanks[0];
    const juce::ScopedLock lock (curve.getLock());
    // A segment's bend is stored in its left point, so the first segment keeps the neutral 0.5
    // while point 1 takes the new value.
    EXPECT_FLOAT_EQ (curve.getPoints()[0]->curve_y, 0.5f);
    EXPECT_NEAR (curve.getPoints()[1]->curve_y, 0.8f, 0.01f);
    EXPECT_EQ (graph.getSelectedIndex(), -1);

}

TEST_F (CurveGraphTest, BendingAFlatSegmentLeavesItsControlAlone)
{
    // Both ends have the same height, so a drag cannot be expressed as a fraction of the height
    // difference, which is zero.
    setCurve (0, { { -60.0f, -40.0f }, { 0.0f, -40.0f } });
    graph.rebuildCurvePath();
    const float y = graph.levelToY (-40.0f);
    // The press is 20 pixels below the line but inside the segment's horizontal range. The curve
    // must stay at -40 dB, which at -30 dB in means a gain of -10.
    kova::test::dragOn (graph, { side / 2.0f, y + 20.0f }, { side / 2.0f, y + 60.0f });
    auto& curve = veyra.curveBanks[0];
    const juce::ScopedLock lock (curve.getLock());
    EXPECT_FLOAT_EQ (curve.getPoints()[0]->curve_y, 0.5f);
    EXPECT_NEAR (gainAt (-30.0f), -10.0f, 0.5f);
}

TEST_F (CurveGraphTest, SetBankShowsTheOtherBankAndKeepsTheLastAsGhost)
{
    setCurve (1, { { -60.0f, -30.0f }, { 0.0f, -30.0f } });
    // A copy is taken before the switch, because afterwards this path belongs to the ghost.
    const auto bankA = graph.getCurvePath();
    graph.setBank (1);
    EXPECT_EQ (graph.getBank(), 1);
    EXPECT_EQ (graph.getGhostPath().getBounds(), bankA.getBounds());
    EXPECT_NEAR (graph.getGhostPath().getLength(), bankA.getLength(), 0.01f);
    EXPECT_GT (std::abs (graph.getCurvePath().getLength() - bankA.getLength()), 10.0f);
    EXPECT_NEAR (graph.pointY (0), graph.levelToY (-30.0f), 0.01f);
    // Edits now go to bank B only.
    doubleClick (at (-20.0f, -50.0f));
    EXPECT_EQ (pointsDb (1).size(), 3u);
    EXPECT_EQ (pointsDb (0).size(), 3u);
}

TEST_F (CurveGraphTest, TheMorphedCurveIsDrawnOnlyStrictlyBetweenTheBanks)
{
    graph.setVisible (true);
    struct Case { bool enabled; float value; bool drawn; };
    for (auto c : { Case { true, 50.0f, true }, Case { true, 0.0f, false }, Case { true, 100.0f, false },
                    Case { false, 50.0f, false } })
    {
        veyra.morph.setEnabled (c.enabled);
        veyra.morph.setPlainValue (c.value);
        // Painting has to run after the parameters change, as the path is checked in the state the
        // last render left it. At 0 and 100 the morph equals one of the banks and needs no third
        // curve.
        kova::test::render (graph);
        EXPECT_EQ (! graph.getMorphPath().isEmpty(), c.drawn) << c.enabled << " " << c.value;
    }
}

TEST_F (CurveGraphTest, AStateReadRedrawsTheCurve)
{
    // Builds the saved form by hand: a point count, then one child per point, named by index, with
    // the levels in dB under its own in_dB and out_dB children.
    juce::ValueTree state ("state");
    state.setProperty ("numCntlPoints", 2, nullptr);
    for (auto [i, in, out] : { std::tuple { 0, -60.0, -20.0 }, { 1, 0.0, -20.0 } })
    {
        juce::ValueTree point ("cntl" + juce::String (i));
        point.appendChild (juce::ValueTree ("in_dB").setProperty ("value", in, nullptr), nullptr);
        point.appendChild (juce::ValueTree ("out_dB").setProperty ("value", out, nullptr), nullptr);
        state.appendChild (point, nullptr);
    }
    // A point is selected first, so that the later check for -1 shows the selection being cleared
    // and not merely never set.
    graph.mouseDown (event (at (-30.0f, -30.0f)));
    ASSERT_EQ (graph.getSelectedIndex(), 1);
    const auto before = graph.getCurvePath();
    veyra.readCurveBank (0, state, {});
    // The selection went with the old points; the path follows the new ones.
    ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] { return graph.getCurvePath() != before; }));
    EXPECT_EQ (graph.getSelectedIndex(), -1);
    EXPECT_NEAR (graph.pointY (0), graph.levelToY (-20.0f), 0.01f);
}
} // namespace
