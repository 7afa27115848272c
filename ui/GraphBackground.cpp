#include "ui/GraphBackground.h"

#include <cmath>

void paintGraphBackground (juce::Graphics& g, juce::Component& component)
{
    const int width = component.getWidth(), height = component.getHeight();
    if (width <= 0 || height <= 0)
        return;

    const auto c = component.findColour (10020).interpolatedWith (juce::Colours::white, 0.33f);

    // Off screen the component stands in for its display.
    const auto screen = component.getScreenBounds();
    auto monitor = screen;
    if (auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (screen))
        monitor = display->userArea;

    const float theta = std::atan2 ((float) screen.getX() + (float) screen.getWidth() * 0.5f
                                        - (float) (monitor.getX() + monitor.getWidth() / 2),
                                    -((float) screen.getY() + (float) screen.getHeight() * 0.5f))
                        + juce::MathConstants<float>::pi;

    const float r = (float) juce::jmin (height / 2, width / 2) * 1.25f;
    const juce::Point<float> centre ((float) (width / 2) + r * std::sin (theta), (float) (height / 2) - r * std::cos (theta));
    const float s = (float) juce::jmax (height / 2, width / 2) * 0.9f;

    juce::ColourGradient sheen (c.withAlpha (0.05f), centre,
                                c.withAlpha (0.05f).withBrightness (0.0f).withRotatedHue (0.2f), centre + juce::Point<float> (s, s),
                                true);
    sheen.addColour (0.4, c.withAlpha (0.0f).withRotatedHue (0.1f));
    sheen.addColour (0.6, c.withAlpha (0.0f).withRotatedHue (0.15f));
    g.setGradientFill (sheen);
    g.fillAll();
}
