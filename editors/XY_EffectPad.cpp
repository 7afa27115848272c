/*
 * Draws a coloured glow and a dot at the point given by two macro values. describePicture lists
 * the macros and values the picture depends on, while drawGraph passes the graph's back buffer to
 * drawInto, which can paint any image.
 */
#include "editors/XY_EffectPad.h"

#include "framework/MidiParam.h"

XY_EffectPad::XY_EffectPad() : XY_Graph (nullptr, -1, -1)
{
    setName ("XY Pad");
}

void XY_EffectPad::setMacros (MidiParam* x, MidiParam* y)
{
    setParameterObjects (x, y);
}

void XY_EffectPad::drawGraph()
{
    if (! isActiveOnScreen())
        return;
    drawInto (getBackBuffer());
}

bool XY_EffectPad::describePicture (PictureKey& key)
{
    // The macro goes in beside its value, so that binding another macro with an equal value still
    // counts as a change.
    for (auto* macro : { getXParameter(), getYParameter() })
        key.add (macro).add (macro != nullptr ? macro->getValue() : 0.0f);
    return true;
}

void XY_EffectPad::drawInto (juce::Image& image)
{
    auto* x = getXParameter();
    auto* y = getYParameter();
    if (image.isNull() || x == nullptr || y == nullptr)
        return;

    updateColours();
    const float w = (float) image.getWidth(), h = (float) image.getHeight();
    const float nx = juce::jlimit (0.0f, 1.0f, x->getValue());
    const float ny = juce::jlimit (0.0f, 1.0f, y->getValue());

    juce::Graphics g (image);
    g.fillAll (findColour (10034, true));

    const juce::Point<float> p (nx * w, (1.0f - ny) * h);
    const auto base = findColour (10005, true);
    // The hue turns with the position, by 0.3 of the circle at the bottom left up to 0.6 at the
    // top right.
    const auto c = base.withRotatedHue (0.3f + 0.2f * nx + 0.1f * ny);
    g.setGradientFill (juce::ColourGradient (c, p, c.withAlpha (0.1f), { 0.0f, 0.0f }, true));
    g.fillRect (image.getBounds());

    const juce::Rectangle<float> dot (p.x - 2.0f, p.y - 2.0f, 4.0f, 4.0f);
    g.setColour (c.withAlpha (0.5f));
    g.fillEllipse (dot);
    g.setColour (c);
    g.drawEllipse (dot, 1.0f);
}
