#include "effects/time/LfoEffectPanel.h"

#include "effects/time/WaveGenProcessor.h"

// The LFO's graph (what WaveGenProcessor::createGraph makes), tied to the
// effect so that its axes set the effect's parameters and it looks disabled
// while the effect is off.
class LfoEffectPanel::LinkedGraph : public WaveGeneratorGraph
{
public:
    LinkedGraph (InternalPlugin& effect, WaveGenProcessor& lfo, int xParameter, int yParameter)
        : WaveGeneratorGraph (lfo.getGenerator())
    {
        valueQueue = lfo.getDisplayQueue();
        processor = &effect;
        setParameters (xParameter, yParameter);
    }
};

LfoEffectPanel::LfoEffectPanel (InternalPlugin& effect, WaveGenProcessor& lfo, int xParameter, int yParameter)
    : processor (&effect), lfoProcessor (&lfo)
{
    for (int i = 0; i < effect.getNumParams(); ++i)
    {
        auto* knob = sliders.add (new QL_Slider (effect.getExistingParam (i)));
        addAndMakeVisible (knob);
        knob->updateNameLabel();
    }
    graph = std::make_unique<LinkedGraph> (effect, lfo, xParameter, yParameter);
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
