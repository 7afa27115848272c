/*
 * Fills the area between a curve and its base line, then strokes the curve over it.
 * makeAreaUnderCurve supplies the outline, and the painter fits its gradient to where the base
 * line lies.
 */
#include "ui/GraphCurve.h"

#include <cmath>

juce::Path makeAreaUnderCurve (const juce::Path& path, float baseLineY)
{
    const auto bounds = path.getBounds();
    juce::Path area;
    // A curve from (10, 50) to (90, 20) with base 100 becomes (10, 100), (10, 50), (90, 20), (90,
    // 100); filling closes the last side.
    area.startNewSubPath (bounds.getX(), baseLineY);

    bool started = false;
    for (juce::Path::Iterator it (path); it.next();)
    {
        using Type = juce::Path::Iterator::PathElementType;
        if (it.elementType == Type::startNewSubPath)
        {
            if (started)
                break;
            started = true;
            area.lineTo (it.x1, it.y1);
        }
        else if (it.elementType == Type::lineTo)
            area.lineTo (it.x1, it.y1);
        else if (it.elementType == Type::quadraticTo)
            area.quadraticTo (it.x1, it.y1, it.x2, it.y2);
        else if (it.elementType == Type::cubicTo)
            area.cubicTo (it.x1, it.y1, it.x2, it.y2, it.x3, it.y3);
    }

    area.lineTo (bounds.getRight(), baseLineY);
    return area;
}

void paintGraphCurve (juce::Graphics& g, juce::Component& component, juce::Path path, float baseLineY)
{
    const float w = (float) component.getWidth(), h = (float) component.getHeight();
    const auto bounds = path.getBounds();
    // A single point is skipped, while a flat line still has width and is drawn.
    if (w < 20.0f || h < 10.0f || (bounds.getWidth() == 0.0f && bounds.getHeight() == 0.0f))
        return;

    const auto graph = component.findColour (10034, true);
    // The wrap at 1 turns 0.2 into 0.7 and 0.8 into 0.3.
    const auto k = graph.withBrightness (std::fmod (graph.getBrightness() + 0.5f, 1.0f));

    const auto edge = k.withAlpha (0.4f).withRotatedHue (0.1f);
    juce::ColourGradient fill (edge, 0.0f, 0.0f, edge, 0.0f, h, false);
    // A base line at the top or bottom becomes an end stop of the gradient; elsewhere it is a
    // third stop, such as 0.75 for y = 150 in a height of 200.
    if (baseLineY <= 1.0f)
        fill = juce::ColourGradient (k.withAlpha (0.0f), 0.0f, 0.0f, edge, 0.0f, h, false);
    else if (baseLineY >= h - 1.0f)
        fill = juce::ColourGradient (edge, 0.0f, 0.0f, k.withAlpha (0.0f), 0.0f, h, false);
    else
        fill.addColour (juce::jlimit (0.01, 0.99, (double) (baseLineY / h)), k.withAlpha (0.0f));
    g.setGradientFill (fill);
    g.fillPath (makeAreaUnderCurve (path, baseLineY));

    juce::ColourGradient stroke (k, w / 2.0f, h / 2.0f, k.withRotatedHue (0.2f).withAlpha (0.2f), 0.0f, 0.0f, true);
    stroke.addColour (0.7, k.withAlpha (0.8f));
    g.setGradientFill (stroke);
    g.strokePath (path, juce::PathStrokeType (1.5f));
}
