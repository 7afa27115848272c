#include "effects/time/LfoEffectPanel.h"

#include "effects/time/WaveGenProcessor.h"

LfoEffectPanel::LfoEffectPanel (InternalPlugin& effect, WaveGenProcessor& lfo, int xParameter, int yParameter)
    : processor (&effect), lfoProcessor (&lfo)
{
    for (int i = 0; i < effect.getNumParams(); ++i)
    {
        auto* knob = sliders.add (new QL_Slider (effect.getExistingParam (i)));
        addAndMakeVisible (knob);
        knob->updateNameLabel();
    }
    // The LFO's graph, tied to the effect so that its axes set the effect's
    // parameters and it freezes while the effect is off.
    graph = std::make_unique<WaveGeneratorGraph> (lfo.getGenerator());
    graph->valueQueue = lfo.getDisplayQueue();
    graph->setProcessor (&effect, xParameter, yParameter);
    addAndMakeVisible (*graph);
    setWantsKeyboardFocus (false);

    // The LFO announces a loaded wave; the effect a loaded preset.
    effect.addChangeListener (this);
    lfo.addChangeListener (this);
}

LfoEffectPanel::~LfoEffectPanel()
{
    cancelPendingUpdate();
    if (auto* effect = processor.get())
        effect->removeChangeListener (this);
    if (auto* lfo = lfoProcessor.get())
        lfo->removeChangeListener (this);
}

void LfoEffectPanel::changeListenerCallback (juce::ChangeBroadcaster*)
{
    triggerAsyncUpdate();
}

void LfoEffectPanel::handleAsyncUpdate()
{
    if (! isActiveOnScreen() || processor == nullptr)
        return;
    ++refreshCount;
    for (auto* knob : sliders)
        knob->refreshFromParameter();
    graph->refreshIfWaveChanged();
    repaint();
}
