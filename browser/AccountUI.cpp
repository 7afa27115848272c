#include "browser/AccountUI.h"

AccountUI::AccountUI (InternalPlugin* processorToShow) : processor (processorToShow)
{
    setSize (400, 300);
}

AccountUI::~AccountUI() = default;

void AccountUI::paint (juce::Graphics& g)
{
    updateColours();
    g.fillAll (findColour (10000));
    g.setColour (findColour (10006));
    g.drawFittedText ("My Account", getLocalBounds(), juce::Justification::centred, 1);
}
