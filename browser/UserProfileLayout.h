#pragma once

#include "ui/ColorShiftingComponent.h"

class LoginLayout;

// Stand-in for the "MY ACCOUNT" page: it shows the sign-in pages until the profile page itself is built.
class UserProfileLayout : public ColorShiftingComponent,
                          public juce::ChangeBroadcaster
{
public:
    UserProfileLayout();
    ~UserProfileLayout() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    std::unique_ptr<LoginLayout> loginLayout;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UserProfileLayout)
};
