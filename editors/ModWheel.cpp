/*
 * Draws a parameter as a thumb in a slot and leaves the rest to QL_Slider. paint() keeps the value
 * it drew in paintedValue, and timerCallback() asks for a repaint once the parameter differs from
 * it.
 */
#include "editors/ModWheel.h"

#include "framework/MidiParam.h"

#include <cmath>

ModWheel::ModWheel (const juce::String& name, MidiParam* parameterToUse)
    : QL_Slider (parameterToUse)
{
    setName (name);
    setOpaque (true);
    style = 1;
    hideNameLabel();
}

float ModWheel::thumbCentreY (float value, int height)
{
    // The 20 px thumb stays 2 px inside the ends: at a height of 124, value 1 gives 12 and value 0
    // gives 112.
    return (float) (height - 24) * (1.0f - juce::jlimit (0.0f, 1.0f, value)) + 12.0f;
}

void ModWheel::paint (juce::Graphics& g)
{
    updateColours();
    if (getName().isNotEmpty())
        setName ({});

    const int w = getWidth(), h = getHeight();
    g.fillAll (findColour (10034));

    auto* p = getParameter();
    const float value = p != nullptr ? p->getValue() : 0.0f;
    paintedValue = value;
    const float y = thumbCentreY (std::isfinite (value) ? value : 0.0f, h);
    const juce::Rectangle<float> thumb (2.0f, y - 10.0f, (float) w - 4.0f, 20.0f);
    g.setColour (findColour (10000));
    g.fillRect (thumb);
    g.setColour (findColour (10002));
    g.drawRect (thumb, 1.0f);

    g.setColour (findColour (10020));
    g.drawRect (getLocalBounds().toFloat(), 2.0f);
}

void ModWheel::timerCallback()
{
    auto* p = getParameter();
    const float value = p != nullptr ? p->getValue() : 0.0f;
    // NaN differs even from itself, so without the second test a NaN value would repaint on every
    // tick.
    if (value != paintedValue && ! (std::isnan (value) && std::isnan (paintedValue)))
        repaint();
}
