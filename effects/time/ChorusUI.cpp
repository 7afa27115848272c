#include "effects/time/ChorusUI.h"

#include "effects/time/ChorusProcessor.h"

#include <cmath>

ChorusUI::ChorusUI (ChorusProcessor& chorusToShow)
    : LfoEffectPanel (chorusToShow, chorusToShow.lfo, 1, 3), // Freq across, Depth up
      chorus (chorusToShow)
{
    setSize (450, 200);
    // The delay marker has no data notification of its own.
    startTimerHz (markerRefreshHz);
}

void ChorusUI::timerCallback()
{
    if (isActiveOnScreen())
        repaint (0, 0, getWidth(), markerHeight + 1);
}

void ChorusUI::resized()
{
    const int w = getWidth(), h = getHeight(), d = w / 4;
    graph->setBounds (0, 0, w, h / 2);
    // "Stereo" (knob 4) has no effect on the sound and is not shown.
    for (int k = 0; k < 4; ++k)
        slider (k).setBounds (k * d, h / 2 + 4, d, h / 2 - 8);
}

float ChorusUI::getDelayMarkerX() const
{
    const auto& line = chorus.getDelayLine();
    const double length = line.getRingLength();
    const double delay = std::fmod (std::floor (line.getWritePosition() - line.getReadPosition() + length), length);
    return (float) ((0.5 - delay / (length * 0.5)) * getWidth());
}

void ChorusUI::paintOverChildren (juce::Graphics& g)
{
    const float w = (float) getWidth();
    g.setColour (juce::Colours::white);
    g.drawLine (w * 0.5f, 0.0f, w * 0.5f, (float) markerHeight);
    g.setColour (juce::Colour (0xff9acd32));
    const float x = getDelayMarkerX();
    g.drawLine (x, 0.0f, x, (float) markerHeight);
}
