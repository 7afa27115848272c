#include "browser/PresetBrowserLayout.h"

PresetBrowserLayout::PresetBrowserLayout (InternalPlugin* processorToShow) : processor (processorToShow)
{
    setSize (400, 300);
}

PresetBrowserLayout::~PresetBrowserLayout() = default;

void PresetBrowserLayout::paint (juce::Graphics& g)
{
    updateColours();
    g.fillAll (findColour (10000));
    g.setColour (findColour (10006));
    g.drawFittedText ("Presets", getLocalBounds(), juce::Justification::centred, 1);
}
