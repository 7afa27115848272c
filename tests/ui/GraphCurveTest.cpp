/*
 * Tests the filled area built under a graph curve and the painting of curve and fill together. The
 * area is compared element by element with an expected path; the painting is judged by the alpha
 * and brightness of pixels at chosen heights. Because y grows downwards, a point above the curve
 * has the smaller y.
 */
#include <gtest/gtest.h>

#include "support/Snapshot.h"
#include "ui/GraphCurve.h"

namespace
{
struct Element
{
    juce::Path::Iterator::PathElementType type;
    std::vector<float> points;
};

// Flattens a path into a list that can be compared by index, keeping just the coordinates each
// element type uses: one point for a line, two for a quadratic, three for a cubic and none for a
// close.
std::vector<Element> elementsOf (const juce::Path& path)
{
    using Type = juce::Path::Iterator::PathElementType;
    std::vector<Element> elements;
    for (juce::Path::Iterator it (path); it.next();)
    {
        switch (it.elementType)
        {
            case Type::startNewSubPath:
            case Type::lineTo:      elements.push_back ({ it.elementType, { it.x1, it.y1 } }); break;
            case Type::quadraticTo: elements.push_back ({ it.elementType, { it.x1, it.y1, it.x2, it.y2 } }); break;
            case Type::cubicTo:     elements.push_back ({ it.elementType, { it.x1, it.y1, it.x2, it.y2, it.x3, it.y3 } }); break;
            case Type::closePath:   elements.push_back ({ it.elementType, {} }); break;
        }
    }
    return elements;
}

TEST (GraphCurve, TheAreaFollowsTheFirstSubPathDownToTheBaseLine)
{
    using Type = juce::Path::Iterator::PathElementType;
    juce::Path curve;
    curve.startNewSubPath (10.0f, 5.0f);
    curve.lineTo (20.0f, 1.0f);
    curve.quadraticTo (25.0f, 0.0f, 30.0f, 4.0f);
    curve.cubicTo (32.0f, 5.0f, 34.0f, 6.0f, 36.0f, 7.0f);
    curve.closeSubPath();
    curve.startNewSubPath (0.0f, 50.0f); // a marker sub-path, left out
    curve.lineTo (100.0f, 50.0f);

    const auto elements = elementsOf (makeAreaUnderCurve (curve, 8.0f));
    // The curve's own start becomes a line from the base line, and its close is dropped. The base
    // corners lie at x = 0 and x = 100, the extent of the whole path with its marker, although the
    // first sub-path spans only 10 to 36.
    const std::vector<Element> expected {
        { Type::startNewSubPath, { 0.0f, 8.0f } },
        { Type::lineTo, { 10.0f, 5.0f } },
        { Type::lineTo, { 20.0f, 1.0f } },
        { Type::quadraticTo, { 25.0f, 0.0f, 30.0f, 4.0f } },
        { Type::cubicTo, { 32.0f, 5.0f, 34.0f, 6.0f, 36.0f, 7.0f } },
        { Type::lineTo, { 100.0f, 8.0f } },
    };
    // Stops here on a mismatch, as the loop below indexes both lists.
    ASSERT_EQ (elements.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (elements[i].type, expected[i].type) << i;
        EXPECT_EQ (elements[i].points, expected[i].points) << i;
    }
}

// Holds a 100 × 50 component and a triangular hill with its feet at y = 40 and its peak at (50,
// 10).
struct CurveCanvas : ::testing::Test
{
    CurveCanvas()
    {
        component.setColour (10034, juce::Colour (0xff101830)); // a dark scheme
        component.setSize (100, 50);
        hill.startNewSubPath (0.0f, 40.0f);
        hill.lineTo (50.0f, 10.0f);
        hill.lineTo (100.0f, 40.0f);
    }

    juce::Image paint (float baseLine)
    {
        // The image keeps its full size even when a test shrinks the component, so drawing outside
        // the component would be seen too.
        juce::Image image (juce::Image::ARGB, 100, 50, true);
        juce::Graphics g (image);
        paintGraphCurve (g, component, hill, baseLine);
        return image;
    }

    juce::Component component;
    juce::Path hill;
};

TEST_F (CurveCanvas, ADarkSchemeGetsALightCurveOverAnAreaThatFadesToTheBaseLine)
{
    const auto image = paint (45.0f);
    kova::test::saveSnapshot (image);

    const auto curve = image.getPixelAt (50, 10);
    EXPECT_GT (curve.getAlpha(), 150);
    // The background's largest channel is 0x30, a brightness of about 0.19; half a turn brings it
    // to about 0.69.
    EXPECT_GT (curve.getBrightness(), 0.5f) << "brightness turned half-way round";

    EXPECT_EQ (image.getPixelAt (50, 3).getAlpha(), 0) << "nothing above the curve";
    EXPECT_EQ (image.getPixelAt (50, 48).getAlpha(), 0) << "nothing below the base line";
    // Both samples lie below the peak at y = 10 and above the base line at y = 45, one near each
    // end of the fade.
    const auto high = image.getPixelAt (50, 20).getAlpha();
    const auto low = image.getPixelAt (50, 43).getAlpha();
    EXPECT_GT (high, 0);
    EXPECT_GT (high, low) << "the fill fades out towards the base line";
}

TEST_F (CurveCanvas, TinyComponentsAndEmptyPathsDrawNothing)
{
    auto blank = [] (const juce::Image& image)
    {
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getAlpha() != 0)
                    return false;
        return true;
    };

    // One short side is enough: first the width is too small with plenty of height, then the
    // height with plenty of width.
    component.setSize (19, 50);
    EXPECT_TRUE (blank (paint (45.0f)));
    component.setSize (100, 9);
    EXPECT_TRUE (blank (paint (45.0f)));
    // Back to a size that does draw, so the path alone is the reason for the blank image.
    component.setSize (100, 50);
    hill = juce::Path();
    // This path does contain a line, but both its ends coincide, so it has no extent.
    hill.startNewSubPath (5.0f, 5.0f);
    hill.lineTo (5.0f, 5.0f);
    EXPECT_TRUE (blank (paint (45.0f)));
}

TEST_F (CurveCanvas, ABaseLineAtTheTopFadesTheTopInstead)
{
    // With the base line at 0 the fill runs from the peak at y = 10 up to the top, so y = 5 is
    // inside it and y = 45 is not.
    const auto image = paint (0.0f);
    EXPECT_EQ (image.getPixelAt (50, 45).getAlpha(), 0) << "the area lies between the curve and the top";
    EXPECT_GT (image.getPixelAt (50, 5).getAlpha(), 0);
}
} // namespace
