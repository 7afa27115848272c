/*
 * Paints one equaliser band as a translucent bar whose height, brightness and hue follow the
 * parameter's normalised value.
 */
#include "effects/dynamics/EQSlider.h"

#include "framework/MidiParam.h"

void EQSlider::paint (juce::Graphics& g)
{
    if (getWidth() < 10 || getHeight() < 10)
        return;
    hideNameLabel();

    auto* p = getParameter();
    const float v = juce::jlimit (0.0f, 1.0f, p != nullptr ? p->getValue() : 0.0f);
    const float height = (float) getHeight();
    // The cap keeps a sliver visible at zero: with height 100 and v 0, top is 98 and the bar 1
    // pixel high; v 0.75 gives top 25.
    const float top = juce::jlimit (0.0f, height - 2.0f, (1.0f - v) * height);

    const float panelWidth = getParentComponent() != nullptr ? (float) juce::jmax (1, getParentWidth()) : 1.0f;
    const auto k = findColour (10002)
                       .withBrightness (0.5f + 0.5f * v)
                       .withRotatedHue (0.1f * v + 0.15f * (float) getX() / panelWidth)
                       .withAlpha (0.15f);
    const juce::Rectangle<float> bar (1.0f, top, (float) getWidth() - 2.0f, height - top - 1.0f);
    g.setColour (k);
    g.fillRect (bar);
    g.setColour (k.withSaturation (0.5f).withAlpha (0.7f));
    g.drawRect (bar, 1.0f);
}
