#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Stand-in for the sign-in pages the profile page shows while nobody is logged in; it shows its
// title until the pages themselves are built.
class LoginLayout : public juce::Component,
                    public juce::ChangeBroadcaster
{
public:
    LoginLayout();
    ~LoginLayout() override;

    void paint (juce::Graphics& g) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoginLayout)
};
