#include "browser/UserProfileLayout.h"

#include "browser/LoginLayout.h"

UserProfileLayout::UserProfileLayout() : loginLayout (std::make_unique<LoginLayout>())
{
    addAndMakeVisible (*loginLayout);
    setSize (400, 200);
}

UserProfileLayout::~UserProfileLayout() = default;

void UserProfileLayout::paint (juce::Graphics& g)
{
    updateColours();
    g.fillAll (findColour (10000));
}

void UserProfileLayout::resized()
{
    loginLayout->setBounds (getLocalBounds().withSizeKeepingCentre (400, 200));
}
