#include "browser/LoginLayout.h"

LoginLayout::LoginLayout()
{
    setSize (400, 200);
}

LoginLayout::~LoginLayout() = default;

void LoginLayout::paint (juce::Graphics& g)
{
    g.setColour (findColour (10006));
    g.drawFittedText ("Login", getLocalBounds(), juce::Justification::centred, 1);
}
