/*
 * Builds one knob for each of the processor's parameters, in parameter order, and lays them out in
 * equal columns under the graph.
 */
#include "effects/dynamics/EnvFollowerUI.h"

#include "effects/dynamics/EnvFollowerProcessor.h"

EnvFollowerUI::EnvFollowerUI (EnvFollowerProcessor& follower)
    : graph (follower)
{
    for (int i = 0; i < follower.getNumParams(); ++i)
        addAndMakeVisible (knobs.add (new QL_Slider (follower.getExistingParam (i))));
    addAndMakeVisible (graph);
    // Comes last, since sizing triggers resized(), which places the knobs made above.
    setSize (480, 240);
}

EnvFollowerUI::~EnvFollowerUI() = default;

void EnvFollowerUI::resized()
{
    const int w = getWidth(), h = getHeight();
    graph.setBounds (0, 0, w, h / 2);
    const int knobWidth = w / juce::jmax (1, knobs.size());
    for (int k = 0; k < knobs.size(); ++k)
    {
        knobs[k]->setBounds (k * knobWidth, h / 2, knobWidth, h / 2);
        knobs[k]->setVisible (true);
    }
}
