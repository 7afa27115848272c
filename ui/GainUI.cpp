/*
 * Builds a slider per parameter of the gain processor and keeps the first in the middle of the
 * panel.
 */
#include "ui/GainUI.h"

#include "framework/GainProcessor.h"

GainUI::GainUI (GainProcessor& processorToShow)
    : processor (&processorToShow)
{
    for (int i = 0; i < processorToShow.getNumParams(); ++i)
    {
        auto* slider = sliders.add (new QL_Slider (processorToShow.getExistingParam (i)));
        slider->style = effectPanelStyle;
        addAndMakeVisible (slider);
    }
    setSize (150, 150);
}

GainUI::~GainUI() = default;

void GainUI::resized()
{
    // getFirst gives null when there are no parameters, so nothing is placed.
    if (auto* first = sliders.getFirst())
    {
        first->setVisible (true);
        first->setBounds (getWidth() / 2 - 30, getHeight() / 2 - 30, 60, 60);
    }
}
