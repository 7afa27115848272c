/*
 * Turns pointer positions on the panel into band gains. The constructor makes a slider for each
 * parameter, and resized() lays out those from firstBandParameter on, so the earlier ones keep
 * empty bounds. Presses and drags on the bars reach the panel through its nested mouse listener
 * and end in setBandAt().
 */
#include "effects/dynamics/GraphicEQUI.h"

#include "effects/dynamics/GraphicEQProcessor.h"
#include "ui/PanelPainters.h"

namespace
{
constexpr int inset = 4;
}

GraphicEQUI::GraphicEQUI (GraphicEQProcessor& eq)
    : processor (&eq), bandCount (eq.getBandCount())
{
    for (int i = 0; i < eq.getNumParams(); ++i)
    {
        auto* slider = sliders.add (new EQSlider (eq.getExistingParam (i)));
        slider->hideNameLabel();
        addAndMakeVisible (slider);
    }
    // The bars pass their presses on: registered once, on itself and on every
    // child below it.
    removeMouseListener (this);
    addMouseListener (this, true);
    setSize (450, 150);
}

GraphicEQUI::~GraphicEQUI()
{
    removeMouseListener (this);
}

void GraphicEQUI::paint (juce::Graphics& g)
{
    updateColours();
    // Its own area, wherever the frame places it.
    paintPanelBackground (g, getLocalBounds().toFloat(), findColour (10034));
}

void GraphicEQUI::resized()
{
    // Whole pixels: 31 bands at a width of 450 give 442 / 31 = 14 each. The jmax keeps a count of
    // zero from dividing by zero.
    const int b = (getWidth() - 2 * inset) / juce::jmax (1, bandCount);
    for (int i = 0; i < bandCount; ++i)
        if (auto* slider = sliders[GraphicEQProcessor::firstBandParameter + i])
            slider->setBounds (i * b + inset, inset, b, getHeight() - 2 * inset);
}

void GraphicEQUI::mouseDown (const juce::MouseEvent& e)
{
    // The event may come from a bar, with its position in that bar's coordinates, so it is
    // converted to the panel's first.
    setBandAt (e.getEventRelativeTo (this).getPosition());
}

void GraphicEQUI::mouseDrag (const juce::MouseEvent& e)
{
    setBandAt (e.getEventRelativeTo (this).getPosition());
}

void GraphicEQUI::setBandAt (juce::Point<int> position)
{
    auto* eq = dynamic_cast<GraphicEQProcessor*> (processor.get());
    // The weak reference gives null once the processor is gone.
    if (eq == nullptr || bandCount <= 0 || getWidth() <= 2 * inset || getHeight() <= 0)
        return;
    const float across = (float) (position.x - inset) / (float) (getWidth() - 2 * inset);
    // With 31 bands at width 450, x = 225 gives 0.5 * 31 = 15.5, so band 15. The limit catches x =
    // 446, which gives 31, and drags beyond the edges.
    const int band = juce::jlimit (0, bandCount - 1, (int) (across * (float) bandCount));
    const float value = juce::jlimit (0.0f, 1.0f, 1.0f - (float) position.y / (float) getHeight());
    eq->getBandGain (band).setValueNormalised (value, true);
    if (auto* slider = sliders[GraphicEQProcessor::firstBandParameter + band])
        slider->repaint();
}
