#include "editors/KovaUI.h"

#include "synth/KovaAP.h"
#include "ui/QL_Slider.h"

KovaUI::KovaUI (KovaAP& processorToShow) : processor (processorToShow)
{
    for (int i = 0; i < processor.getNumParams(); ++i)
        if (auto* parameter = processor.getExistingParam (i))
            addAndMakeVisible (knobs.add (new QL_Slider (parameter)));

    const int rows = juce::jmax (1, (knobs.size() + knobsPerRow - 1) / knobsPerRow);
    setSize (knobsPerRow * knobSize + 8, rows * knobSize + 8);
}

KovaUI::~KovaUI() = default;

void KovaUI::paint (juce::Graphics& g)
{
    updateColours();
    g.fillAll (findColour (10000));
}

void KovaUI::resized()
{
    for (int i = 0; i < knobs.size(); ++i)
        knobs[i]->setBounds (4 + (i % knobsPerRow) * knobSize, 4 + (i / knobsPerRow) * knobSize, knobSize, knobSize);
}
