#include "effects/time/GaterMachineUI.h"

#include "effects/time/GaterProcessor.h"

GaterMachineUI::GaterMachineUI (GaterProcessor* gater)
    : chanceEditor (&gater->sequence)
{
    setTooltip ("Gater Machine\nA simple Gater effect, used to stutter short portions of the audio");
    setFocusContainerType (FocusContainerType::focusContainer);
    addAndMakeVisible (chanceEditor);
    for (int i = 0; i < gater->getNumParams(); ++i)
        addAndMakeVisible (knobs.add (new QL_Slider (gater->getParam (i))));
    setSize (450, 200);
}

GaterMachineUI::~GaterMachineUI() = default;

void GaterMachineUI::resized()
{
    chanceEditor.setBounds (0, 0, getWidth(), getHeight() / 2);
    const int bottom = chanceEditor.getBottom();
    const int c = getHeight() - bottom;
    // Square knobs under the chance editor, 5 pixels below it and ending at
    // the editor's bottom edge, so their names are not cut off there.
    const int side = juce::jmax (0, c - 5);
    for (int k = 0; k < knobs.size(); ++k)
        knobs[k]->setBounds (k * c, bottom + 5, side, side);
}
