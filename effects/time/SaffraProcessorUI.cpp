/*
 * Builds the panel from what the processor supplies: two switches, one knob per parameter, the
 * compressor's curve and the equaliser's editor, which may be null. The size is set last because
 * that triggers resized, which places children that must already exist.
 */
#include "effects/time/SaffraProcessorUI.h"

#include "effects/time/SaffraProcessor.h"

SaffraProcessorUI::SaffraProcessorUI (SaffraProcessor* processor)
    : limiterButton (&processor->useLimiter),
      filterButton (&processor->filterMix),
      transferCurve (processor->compressor.createTransferCurve()),
      equaliserEditor (processor->equaliser.createInternalEditor())
{
    addAndMakeVisible (limiterButton);
    addAndMakeVisible (filterButton);
    for (int i = 0; i < processor->getNumParams(); ++i)
    {
        auto* knob = knobs.add (new QL_Slider (processor->getParam (i)));
        knob->forceRotary = true;
        addAndMakeVisible (knob);
    }
    addAndMakeVisible (*transferCurve);
    if (equaliserEditor != nullptr)
        addAndMakeVisible (*equaliserEditor);
    setSize (670, 280);
}

SaffraProcessorUI::~SaffraProcessorUI() = default;

void SaffraProcessorUI::paint (juce::Graphics&)
{
    updateColours();
}

void SaffraProcessorUI::resized()
{
    const int w = getWidth(), h = getHeight();
    if (equaliserEditor != nullptr)
        equaliserEditor->setBounds (0, 4, w - 58, h - 4);
    const int a = w - 58 + 4;
    limiterButton.setBounds (a, 4, 50, 22);
    filterButton.setBounds (a, limiterButton.getBottom(), 50, 22);
    const int f = filterButton.getBottom() + 4;
    const int g = (int) ((h - f - 8) * 0.5);
    // Only knobs 1 and 3 get bounds, so the processor needs at least four parameters. At 670 x
    // 280, f is 52 and g is 110: the knobs span 52 to 162 and 166 to 276.
    knobs[3]->setBounds (a, f, w - a - 4, g);
    knobs[1]->setBounds (a, f + g + 4, w - a - 4, g);
}
