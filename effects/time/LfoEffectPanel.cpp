#include "effects/time/LfoEffectPanel.h"

#include "effects/time/WaveGenProcessor.h"

LfoEffectPanel::LfoEffectPanel (InternalPlugin& effect, WaveGenProcessor& lfo)
    : processor (&effect)
{
    for (int i = 0; i < effect.getNumParams(); ++i)
    {
        auto* knob = sliders.add (new QL_Slider (effect.getExistingParam (i)));
        addAndMakeVisible (knob);
        knob->updateNameLabel();
    }
    graph.reset (lfo.createGraph());
    addAndMakeVisible (*graph);
    setWantsKeyboardFocus (false);
}

LfoEffectPanel::~LfoEffectPanel() = default;
