#include "browser/PresetSavePanel.h"

PresetSavePanel::PresetSavePanel (InternalPlugin* processorToShow) : processor (processorToShow)
{
    setSize (400, 300);
}

PresetSavePanel::~PresetSavePanel() = default;

void PresetSavePanel::paint (juce::Graphics& g)
{
    updateColours();
    g.fillAll (findColour (10000));
    g.setColour (findColour (10006));
    g.drawFittedText ("Save Preset", getLocalBounds(), juce::Justification::centred, 1);
}
