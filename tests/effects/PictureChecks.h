#pragma once

// Reading what an editor's picture shows at known places: a colour near a
// point, the row a curve crosses a column at, how far two colours are apart,
// a goniometer's trace of a mono signal.

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <cmath>

namespace kova::test
{
// The largest difference of two colours' channels (alpha included), 0 .. 1.
inline float colourDistance (juce::Colour a, juce::Colour b)
{
    const int d = juce::jmax (std::abs ((int) a.getRed() - (int) b.getRed()), std::abs ((int) a.getGreen() - (int) b.getGreen()),
                              std::abs ((int) a.getBlue() - (int) b.getBlue()), std::abs ((int) a.getAlpha() - (int) b.getAlpha()));
    return (float) d / 255.0f;
}

// How far the pixels within `radius` of a point stray from a colour at most:
// ink drawn near the point shows as a large value, untouched ground as ~0.
inline float inkNear (const juce::Image& image, juce::Point<int> at, juce::Colour ground, int radius = 2)
{
    float most = 0.0f;
    for (int y = juce::jmax (0, at.y - radius); y <= juce::jmin (image.getHeight() - 1, at.y + radius); ++y)
        for (int x = juce::jmax (0, at.x - radius); x <= juce::jmin (image.getWidth() - 1, at.x + radius); ++x)
            most = juce::jmax (most, colourDistance (image.getPixelAt (x, y), ground));
    return most;
}

// The row of column x, between `from` and `to` (exclusive), whose pixel is
// nearest to a colour: where a line of that colour crosses the column.
inline int rowNearestTo (const juce::Image& image, int x, juce::Colour colour, int from, int to)
{
    int best = -1;
    float bestDistance = 2.0f;
    for (int y = juce::jmax (0, from); y < juce::jmin (image.getHeight(), to); ++y)
        if (const float d = colourDistance (image.getPixelAt (x, y), colour); d < bestDistance)
        {
            best = y;
            bestDistance = d;
        }
    return best;
}

// A goniometer plots each sample pair (l, r) at (w/2 + w l/4, h/2 + h r/4):
// a mono signal draws the falling diagonal. Half its peak out along that
// diagonal there is trace; as far out on the rising one, where only a stereo
// signal could reach, the ground shows. Only the upper half is read where
// controls cover the lower one.
inline void expectMonoDiagonal (const juce::Image& image, juce::Rectangle<int> scope, float peak, bool upperHalfOnly = false)
{
    const auto ground = image.getPixelAt (scope.getX() + 3, scope.getY() + 3);
    const auto centre = scope.getPosition() + juce::Point<int> (scope.getWidth() / 2, scope.getHeight() / 2);
    const int dx = juce::roundToInt (0.25f * (float) scope.getWidth() * 0.5f * peak);
    const int dy = juce::roundToInt (0.25f * (float) scope.getHeight() * 0.5f * peak);
    for (int side : { -1, 1 })
    {
        const juce::Point<int> on (side * dx, side * dy), off (side * dx, -side * dy);
        if (! upperHalfOnly || on.y < 0)
        {
            EXPECT_GT (inkNear (image, centre + on, ground), 0.1f) << "no trace on the diagonal at " << on.x << ", " << on.y << " from the centre";
        }
        if (! upperHalfOnly || off.y < 0)
        {
            EXPECT_LT (inkNear (image, centre + off, ground, 1), 0.05f) << "trace off the diagonal at " << off.x << ", " << off.y << " from the centre";
        }
    }
}

} // namespace kova::test
