/*
 * Paints a rounded vertical gradient that brightens under the mouse; mouse activity and a 500 ms
 * timer both cause the repaints.
 */
#include "effects/time/IR_Histogram.h"

IR_Histogram::IR_Histogram (ConvolutionProcessor& processorToUse) : processor (processorToUse)
{
    setOpaque (true);
    setRepaintsOnMouseActivity (true);
    startTimer (500);
}

void IR_Histogram::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    if (w < 8 || h < 8)
        return;

    // Lit under the mouse, brighter still while pressed.
    auto top = findColour (10020, true).withMultipliedBrightness (0.5f);
    // The hue turns with the width: 600 pixels shift it by 0.04 of the colour circle.
    auto bottom = findColour (10001, true).withRotatedHue ((float) w / 15000.0f);
    if (isMouseOver (true))
    {
        top = top.withMultipliedBrightness (1.2f);
        bottom = bottom.withMultipliedBrightness (1.25f);
    }
    // Stacks on the hover factors: a hovered and pressed bottom colour gets 1.25 * 1.5 = 1.875
    // times its brightness, capped at full.
    if (isMouseButtonDown())
    {
        bottom = bottom.withMultipliedBrightness (1.5f);
        top = top.withMultipliedBrightness (1.4f);
    }
    // Opaque: the corners outside the rounded field take the panel's colour.
    g.fillAll (findColour (10000, true));
    g.setGradientFill (juce::ColourGradient::vertical (top, 0.0f, bottom, (float) h));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 2.0f);
}
