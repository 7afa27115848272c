#include "ui/GraphBackground.h"

#include <cmath>

void paintGraphBackground (juce::Graphics& g, const juce::Component& component)
{
    const auto c = component.findColour (10020).interpolatedWith (juce::Colour (0xffffffff), 0.33f);

    const auto screen = component.getScreenBounds();
    auto monitor = screen;
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (screen))
        monitor = display->totalArea;
    const float theta = std::atan2 ((float) screen.getX() + (float) screen.getWidth() * 0.5f
                                        - (float) (monitor.getX() + monitor.getWidth() / 2),
                                    -((float) screen.getY() + (float) screen.getHeight() * 0.5f))
                      + juce::MathConstants<float>::pi;

    const int halfWidth = component.getWidth() / 2;
    const int halfHeight = component.getHeight() / 2;
    const float r = (float) juce::jmin (halfHeight, halfWidth) * 1.25f;
    const juce::Point<float> centre ((float) halfWidth + r * std::sin (theta), (float) halfHeight - r * std::cos (theta));
    const float s = (float) juce::jmax (halfHeight, halfWidth) * 0.9f;

    juce::ColourGradient sheen (c.withAlpha (0.05f), centre,
                                c.withAlpha (0.05f).withBrightness (0.0f).withRotatedHue (0.2f), centre.translated (s, s),
                                true);
    sheen.addColour (0.4, c.withAlpha (0.0f).withRotatedHue (0.1f));
    sheen.addColour (0.6, c.withAlpha (0.0f).withRotatedHue (0.15f));
    g.setGradientFill (sheen);
    g.fillAll();
}
