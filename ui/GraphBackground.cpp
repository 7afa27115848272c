/*
 * Paints shading that depends on where a component sits on its display. The sheen and the edge
 * shade both take the component's and the display's rectangles from screenPlaceOf, turn their
 * offset into an angle, and derive a gradient centre or strip brightness from it. The panel face
 * ignores position and reacts to the mouse instead. Nothing is kept between calls.
 */
#include "ui/GraphBackground.h"

#include <cmath>

namespace
{
struct ScreenPlace
{
    juce::Rectangle<int> bounds, monitor;
};

// Where the component is on screen and the area of its display. Off screen
// the component's own bounds stand in for both. (isShowing would ask the
// window system whether the window is minimised, a round trip to the X
// server on every picture.)
ScreenPlace screenPlaceOf (const juce::Component& component)
{
    ScreenPlace place { component.getLocalBounds(), component.getLocalBounds() };
    if (component.getPeer() != nullptr)
    {
        place.bounds = component.getScreenBounds();
        place.monitor = place.bounds;
        // With no matching display the monitor stays equal to the component's own screen bounds.
        if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (place.bounds))
            place.monitor = display->totalArea;
    }
    return place;
}

// A strip that fades from `colour` at `outer` to the same colour at alpha 0.1
// at `inner`, filling `area`.
void fillFadingStrip (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour,
                      juce::Point<float> outer, juce::Point<float> inner)
{
    if (area.isEmpty())
        return;
    g.setGradientFill (juce::ColourGradient (colour, outer, colour.withAlpha (0.1f), inner, false));
    g.fillRect (area);
}
} // namespace

void paintGraphBackground (juce::Graphics& g, const juce::Component& component)
{
    const int w = component.getWidth(), h = component.getHeight();
    if (w <= 0 || h <= 0)
        return;

    const auto c = component.findColour (10020, true).interpolatedWith (juce::Colour (0xffffffff), 0.33f);
    const auto place = screenPlaceOf (component);
    const auto& screenBounds = place.bounds;
    const auto& monitor = place.monitor;

    // The angle runs clockwise from straight up and points from the component's centre to the top
    // centre of the display; adding pi reverses the vector that atan2 measured. A component
    // straight below that point gets 2 pi, which is up, and one to the right leans up and left.
    const float theta = std::atan2 ((float) screenBounds.getX() + (float) screenBounds.getWidth() * 0.5f
                                        - (float) (monitor.getX() + monitor.getWidth() / 2),
                                    -((float) screenBounds.getY() + (float) screenBounds.getHeight() * 0.5f))
                        + juce::MathConstants<float>::pi;

    // For 200 x 100, r is 62.5, which puts an upward centre at y = -12.5, just outside the top
    // edge.
    const float r = (float) juce::jmin (h / 2, w / 2) * 1.25f;
    const juce::Point<float> centre ((float) (w / 2) + r * std::sin (theta), (float) (h / 2) - r * std::cos (theta));
    const float s = (float) juce::jmax (h / 2, w / 2) * 0.9f;

    juce::ColourGradient sheen (c.withAlpha (0.05f), centre,
                                c.withAlpha (0.05f).withBrightness (0.0f).withRotatedHue (0.2f),
                                centre.translated (s, s), true);
    // Both inner stops have zero alpha, so a clear band separates the light centre from the dark
    // outer ring.
    sheen.addColour (0.4, c.withAlpha (0.0f).withRotatedHue (0.1f));
    sheen.addColour (0.6, c.withAlpha (0.0f).withRotatedHue (0.15f));
    g.setGradientFill (sheen);
    g.fillAll();
}

void paintEdgeShade (juce::Graphics& g, const juce::Component& component)
{
    const int w = component.getWidth(), h = component.getHeight();
    if (w <= 0 || h <= 0)
        return;

    const auto place = screenPlaceOf (component);
    const auto& s = place.bounds;
    const auto& m = place.monitor;
    // Positive while the right edge is left of the display's centre line. At 500 pixels left and
    // 500 down it is 0.785, giving brightness 0.785 for three edges and 0.707 for the bottom. Past
    // the centre line it is negative and both clamp to black.
    const float a = std::atan2 ((float) (m.getX() + m.getWidth() / 2 - (s.getX() + s.getWidth())),
                                (float) s.getY() + (float) s.getHeight() * 0.5f);

    const auto base = component.findColour (10001, true);
    const auto edge = base.withBrightness (juce::jlimit (0.0f, 1.0f, a));
    const auto bottom = base.withBrightness (juce::jlimit (0.0f, 1.0f, std::sin (a)));

    const float W = (float) w, H = (float) h;
    const float across = (float) juce::jmin (4, w), down = (float) juce::jmin (4, h);
    fillFadingStrip (g, { W - across, 0.0f, across, H }, edge, { W, 0.0f }, { W - across, 0.0f });
    fillFadingStrip (g, { 0.0f, 0.0f, across, H }, edge, { 0.0f, 0.0f }, { across, 0.0f });
    fillFadingStrip (g, { 0.0f, 0.0f, W, down }, edge, { 0.0f, 0.0f }, { 0.0f, down });
    fillFadingStrip (g, { 0.0f, H - down, W, down }, bottom, { 0.0f, H }, { 0.0f, H - down });
}

void paintPanelFace (juce::Graphics& g, const juce::Component& component)
{
    auto face = component.findColour (10001, true);
    auto rim = component.findColour (10002, true);
    if (component.isMouseOver (true))
    {
        face = face.withMultipliedBrightness (1.3f);
        rim = rim.withMultipliedBrightness (1.3f);
    }
    // The lifts multiply: hovered and pressed gives 1.3 x 1.5 = 1.95.
    if (component.isMouseButtonDown())
    {
        face = face.withMultipliedBrightness (1.5f);
        rim = rim.withMultipliedBrightness (1.5f);
    }

    const auto bounds = component.getLocalBounds().toFloat();
    g.setColour (face);
    g.fillRoundedRectangle (bounds, 4.0f);
    g.setColour (rim);
    // Inset by 1 so that the stroke, centred on its path, stays inside the bounds.
    g.drawRoundedRectangle (bounds.reduced (1.0f), 4.0f, 1.0f);
}
