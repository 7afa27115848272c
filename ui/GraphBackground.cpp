#include "ui/GraphBackground.h"

void paintGraphBackground (juce::Graphics& g, const juce::Component& component)
{
    const int w = component.getWidth(), h = component.getHeight();
    if (w <= 0 || h <= 0)
        return;

    const auto c = component.findColour (10020, true).interpolatedWith (juce::Colour (0xffffffff), 0.33f);

    // Off screen the component's own bounds stand in for its monitor.
    auto screenBounds = component.getLocalBounds();
    auto monitor = screenBounds;
    if (component.isShowing())
    {
        screenBounds = component.getScreenBounds();
        if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (screenBounds))
            monitor = display->totalArea;
    }

    const float theta = std::atan2 ((float) screenBounds.getX() + (float) screenBounds.getWidth() * 0.5f
                                        - (float) (monitor.getX() + monitor.getWidth() / 2),
                                    -((float) screenBounds.getY() + (float) screenBounds.getHeight() * 0.5f))
                        + juce::MathConstants<float>::pi;

    const float r = (float) juce::jmin (h / 2, w / 2) * 1.25f;
    const juce::Point<float> centre ((float) (w / 2) + r * std::sin (theta), (float) (h / 2) - r * std::cos (theta));
    const float s = (float) juce::jmax (h / 2, w / 2) * 0.9f;

    juce::ColourGradient sheen (c.withAlpha (0.05f), centre,
                                c.withAlpha (0.05f).withBrightness (0.0f).withRotatedHue (0.2f),
                                centre.translated (s, s), true);
    sheen.addColour (0.4, c.withAlpha (0.0f).withRotatedHue (0.1f));
    sheen.addColour (0.6, c.withAlpha (0.0f).withRotatedHue (0.15f));
    g.setGradientFill (sheen);
    g.fillAll();
}
